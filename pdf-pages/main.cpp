#include <unistd.h>

#include <cstdio>

#include "pdf-pages/ToolFrame.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    velvane::pdfpages::DescriptorRequestSource input(STDIN_FILENO);
    velvane::pdfpages::ToolResult result = velvane::pdfpages::runTool(arguments, input);
    if (!result.standardOutput.empty()) {
        size_t written = std::fwrite(result.standardOutput.data(), 1, result.standardOutput.size(), stdout);
        if (written != result.standardOutput.size() || std::fflush(stdout) != 0) return velvane::pdfpages::kFailure;
    }
    return result.status;
}
