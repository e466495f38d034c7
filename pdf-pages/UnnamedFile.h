#pragma once
// A file without a name in a given folder, reachable only through its descriptor path
// "/dev/fd/N" while it is open: staging copies that vanish with the run.
#include <cstdio>
#include <memory>
#include <string>

namespace velvane::pdfpages {

class UnnamedFile {
public:
    // Creates it in the folder that holds siblingPath. Throws std::runtime_error with the given
    // words: "Cannot create <what>", "Cannot secure <what>", "Cannot open <what>".
    UnnamedFile(const std::string& siblingPath, const std::string& what);
    ~UnnamedFile();
    UnnamedFile(const UnnamedFile&) = delete;
    UnnamedFile& operator=(const UnnamedFile&) = delete;

    FILE* stream() const { return stream_; }
    const std::string& descriptorPath() const { return path_; }

private:
    FILE* stream_ = nullptr;
    std::string path_;
};

}  // namespace velvane::pdfpages
