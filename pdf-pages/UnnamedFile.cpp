#include "pdf-pages/UnnamedFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "pdf-pages/ToolSupport.h"

namespace velvane::pdfpages {

namespace {

std::string folderOf(const std::string& path) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

// O_TMPFILE where the file system has it; else a unique name removed at once.
int createDescriptor(const std::string& folder, const std::string& what) {
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string pattern = folder + "/.layers-XXXXXX";
    fd = ::mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("Cannot create " + what);
    if (::unlink(pattern.c_str()) != 0 || ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
        ::close(fd);
        throw std::runtime_error("Cannot secure " + what);
    }
    return fd;
}

}  // namespace

UnnamedFile::UnnamedFile(const std::string& siblingPath, const std::string& what) {
    int fd = createDescriptor(folderOf(siblingPath), what);
    stream_ = ::fdopen(fd, "w+b");
    if (!stream_) {
        ::close(fd);
        throw std::runtime_error("Cannot open " + what);
    }
    path_ = "/dev/fd/" + decimalText(static_cast<long long>(fd));
}

UnnamedFile::~UnnamedFile() {
    if (stream_) std::fclose(stream_);
}

}  // namespace velvane::pdfpages
