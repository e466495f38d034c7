#include "VelvaneCore/platform/FileDigest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "VelvaneCore/platform/DocumentFiles.h"

namespace velvane::core {

namespace {

struct DigestContext {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};

    DigestContext() {
        if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 is unavailable");
    }
    void update(const void* data, size_t size) {
        if (EVP_DigestUpdate(ctx.get(), data, size) != 1) throw std::runtime_error("SHA-256 update failed");
    }
    std::string finish() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) throw std::runtime_error("SHA-256 failed");
        return std::string(reinterpret_cast<const char*>(digest), length);
    }
};

constexpr size_t chunkSize = 1 << 20;

}  // namespace

namespace {

std::string digestOf(int fd, const std::filesystem::path& path, const std::function<void()>& beforeEachRead) {
    DigestContext context;
    std::vector<char> buffer(chunkSize);
    while (true) {
        if (beforeEachRead) beforeEachRead();
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "read " + path.string());
        }
        if (n == 0) break;
        context.update(buffer.data(), static_cast<size_t>(n));
    }
    return FileDigest::hex(context.finish());
}

}  // namespace

std::string FileDigest::sha256(const std::filesystem::path& path, const std::function<void()>& beforeRead) {
    files::FileDescriptor fd = files::openRegularFile(path);
    return digestOf(fd.get(), path, beforeRead);
}

std::string FileDigest::sha256OfRegularFile(const std::filesystem::path& path,
                                            const std::function<void()>& beforeEachRead) {
    files::FileDescriptor fd;
    try {
        fd = files::openRegularFile(path, false);
    } catch (const files::NotRegularFileError&) {
        throw std::system_error(EINVAL, std::generic_category(), "not a regular file " + path.string());
    }
    return digestOf(fd.get(), path, beforeEachRead);
}

std::string FileDigest::sha256OfDescriptor(int fd, const std::filesystem::path& path,
                                           const std::function<void()>& beforeEachRead) {
    return digestOf(fd, path, beforeEachRead);
}

std::string FileDigest::sha256Raw(std::string_view bytes) {
    DigestContext context;
    context.update(bytes.data(), bytes.size());
    return context.finish();
}

std::string FileDigest::sha256Hex(std::string_view bytes) { return hex(sha256Raw(bytes)); }

std::string FileDigest::hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0xF]);
    }
    return text;
}

}  // namespace velvane::core
