#include "OutputTools.h"

#include <fstream>
#include <sstream>

#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/ChildProcess.h"

namespace outputtest {

namespace {
std::filesystem::path onPath(const std::string& program) {
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        std::filesystem::path candidate = std::filesystem::path(dir) / program;
        if (std::filesystem::exists(candidate)) return candidate;
    }
    return program;
}
}  // namespace

ToolResult runTool(const std::string& program, const std::vector<std::string>& arguments) {
    velvane::core::ChildProcessOptions options;
    options.arguments = arguments;
    options.stdinText = "";
    // Tesseract's thread pool crawls on a busy machine; one thread is steady.
    options.environmentAdd["OMP_THREAD_LIMIT"] = "1";
    auto result = velvane::core::ChildProcess::run(onPath(program), options, std::chrono::minutes(2));
    return ToolResult{result.exited ? result.exitStatus : -1, result.standardOutput, result.standardError};
}

bool qpdfCheckClean(const std::filesystem::path& pdf, std::string* report) {
    auto result = runTool("qpdf", {"--check", pdf.string()});
    if (report) *report = result.out + result.err;
    return result.status == 0 && result.err.empty() && result.out.find("WARNING") == std::string::npos;
}

std::string pdftotext(const std::filesystem::path& pdf) {
    return runTool("pdftotext", {"-enc", "UTF-8", pdf.string(), "-"}).out;
}

std::vector<std::string> pdffonts(const std::filesystem::path& pdf) {
    std::istringstream lines(runTool("pdffonts", {pdf.string()}).out);
    std::vector<std::string> result;
    std::string line;
    for (int n = 0; std::getline(lines, line); ++n)
        if (n >= 2 && !line.empty()) result.push_back(line);
    return result;
}

std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::string errorOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const velvane::core::RedactError& e) {
        return e.description();
    } catch (const velvane::core::OperationCancelled&) {
        return "cancelled";
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
    return "";
}

}  // namespace outputtest
