#include "tests/pdf-pages/support/ToolRunner.h"

namespace velvane::testsupport {

pdfpages::ToolResult runPages(const std::vector<std::string>& arguments, const std::string& standardInput) {
    std::vector<std::string> argv{"OstrellPDFPages"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return pdfpages::runTool(argv, standardInput);
}

std::filesystem::path pagesProgram() { return std::filesystem::path(VELVANE_BUNDLE_DIR) / "bin" / "OstrellPDFPages"; }

core::ChildProcessResult runPagesProgram(const std::vector<std::string>& arguments, const std::string& standardInput,
                                         const std::filesystem::path& workingDirectory) {
    core::ChildProcessOptions options;
    options.arguments = arguments;
    options.stdinText = standardInput;
    options.workingDirectory = workingDirectory;
    return core::ChildProcess::run(pagesProgram(), options, std::chrono::seconds(120));
}

}  // namespace velvane::testsupport
