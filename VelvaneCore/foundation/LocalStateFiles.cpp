#include "VelvaneCore/foundation/LocalStateFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/UUID.h"

namespace velvane::core {

namespace fs = std::filesystem;

void createOwnerOnlyDirectories(const fs::path& folder) {
    std::vector<fs::path> missing;
    for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
        struct stat info{};
        if (::stat(p.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode))
                throw std::system_error(ENOTDIR, std::generic_category(), "create folder " + p.string());
            break;
        }
        if (errno != ENOENT) throw std::system_error(errno, std::generic_category(), "create folder " + p.string());
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) == 0) continue;
        if (errno == EEXIST) {
            struct stat info{};
            if (::stat(it->c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
            errno = EEXIST;
        }
        throw std::system_error(errno, std::generic_category(), "create folder " + it->string());
    }
}

void LocalStateFiles::write(std::string_view content, const fs::path& path) {
    fs::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    createOwnerOnlyDirectories(folder);
    fs::path staging = folder / (".state-" + UUID::random().uuidString());
    struct Cleanup {
        const fs::path& staging;
        ~Cleanup() { ::unlink(staging.c_str()); }
    } cleanup{staging};
    PrivateFiles::writeNew(content, staging);
    if (::rename(staging.c_str(), path.c_str()) != 0) throw RedactError("無法儲存本機設定或工作進度。");
    // Make the new name itself durable; a failure here leaves a complete file either way.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

}  // namespace velvane::core
