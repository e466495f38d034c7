#pragma once
// Running the pages tool: in-process through runTool, or as the built program.
#include <filesystem>
#include <string>
#include <vector>

#include "VelvaneCore/platform/ChildProcess.h"
#include "pdf-pages/ToolFrame.h"

namespace velvane::testsupport {

// Arguments after the program path.
pdfpages::ToolResult runPages(const std::vector<std::string>& arguments, const std::string& standardInput = "");
std::filesystem::path pagesProgram();
core::ChildProcessResult runPagesProgram(const std::vector<std::string>& arguments, const std::string& standardInput,
                                         const std::filesystem::path& workingDirectory);

}  // namespace velvane::testsupport
