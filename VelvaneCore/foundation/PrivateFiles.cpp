#include "VelvaneCore/foundation/PrivateFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/DocumentFiles.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/UUID.h"

namespace velvane::core {

namespace fs = std::filesystem;

std::string PrivateFiles::read(const fs::path& path, int64_t limit) {
    int raw = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (raw < 0) throw RedactError("無法安全開啟檔案。");
    files::FileDescriptor fd(raw);
    struct stat info{};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || limit < 0 || info.st_size > limit)
        throw RedactError("檔案必須是一般檔案且不超過 " + std::to_string(limit < 0 ? 0 : limit / 1048576) + " MB。");
    files::requirePinnedIdentity(path, fd.get());
    std::string result;
    result.reserve(size_t(info.st_size));
    char chunk[65536];
    for (;;) {
        int64_t room = limit + 1 - int64_t(result.size());
        size_t ask = size_t(std::min<int64_t>(int64_t(sizeof chunk), room));
        ssize_t got = ::read(fd.get(), chunk, ask);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "read " + path.string());
        }
        if (got == 0) break;
        result.append(chunk, size_t(got));
        if (int64_t(result.size()) > limit) throw RedactError("檔案超過大小上限。");
    }
    return result;
}

void PrivateFiles::writeNew(std::string_view data, const fs::path& path) {
    int raw = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (raw < 0) throw RedactError("無法建立新檔案；請選擇可寫入且尚未存在的檔名。");
    bool written = true;
    try {
        files::writeAll(raw, data);
        if (::fsync(raw) != 0) written = false;
    } catch (...) {
        written = false;
    }
    if (::close(raw) != 0) written = false;
    if (!written) {
        ::unlink(path.c_str());
        throw RedactError("寫入失敗，已清除未完成的輸出。");
    }
}

files::FileDescriptor PrivateFiles::makeTemporaryPDF(const fs::path& folder) {
    fs::path path = folder / ("ostrell-private-" + UUID::random().uuidString());
    int raw = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (raw < 0) throw RedactError("無法在工作目錄建立 PDF 暫存檔。");
    files::FileDescriptor fd(raw);
    if (::unlink(path.c_str()) != 0) {
        fd.reset();
        ::unlink(path.c_str());
        throw RedactError("無法準備私有 PDF 暫存檔。");
    }
    return fd;
}

fs::path PrivateFiles::availableURL(const fs::path& base, std::string_view suffix,
                                    std::optional<std::string> extension) {
    fs::path folder = base.parent_path();
    std::string stem = base.stem().string();
    std::string ext = extension ? *extension : base.extension().string();
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    for (uint64_t n = 1;; ++n) {
        std::string name = stem + std::string(suffix) + (n == 1 ? "" : "_" + std::to_string(n));
        if (!ext.empty()) name += "." + ext;
        std::error_code ec;
        if (!fs::exists(folder / name, ec)) return folder / name;
    }
}

std::string sha256Hex(std::string_view data) { return FileDigest::sha256Hex(data); }

}  // namespace velvane::core
