#pragma once
// The standard output of a shell command, for tests that read files back with command-line tools.
#include <cstdio>
#include <string>

namespace velvane::testsupport {

inline std::string commandOutput(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t read = 0;
    while ((read = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, read);
    pclose(pipe);
    return out;
}

}  // namespace velvane::testsupport
