#pragma once
// The command-line PDF tools the output tests judge files with (qpdf, Poppler utilities).
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace outputtest {

struct ToolResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a program found on PATH with the arguments; waits at most two minutes.
ToolResult runTool(const std::string& program, const std::vector<std::string>& arguments);
// qpdf --check passes without warnings.
bool qpdfCheckClean(const std::filesystem::path& pdf, std::string* report = nullptr);
// pdftotext of the whole file to standard output (UTF-8, layout off).
std::string pdftotext(const std::filesystem::path& pdf);
// Lines of pdffonts after its two header lines.
std::vector<std::string> pdffonts(const std::filesystem::path& pdf);
// The file's bytes.
std::string readBytes(const std::filesystem::path& path);
void writeBytes(const std::filesystem::path& path, const std::string& bytes);

// What the body throws: a RedactError's message, "cancelled", or "other: " and the error's
// text; empty when it throws nothing.
std::string errorOf(const std::function<void()>& body);

}  // namespace outputtest
