#include "VelvaneCore/foundation/LocalOriginalCopies.h"

#define POINTERHOLDER_TRANSITION 4  // qpdf: no deprecated PointerHolder

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/LocalStateFiles.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/SafeFiles.h"
#include "VelvaneCore/platform/UUID.h"

namespace velvane::core {

namespace fs = std::filesystem;

void removeQuietly(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

int64_t pdfPageCount(const fs::path& path) {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(path.c_str());
    return int64_t(QPDFPageDocumentHelper(pdf).getAllPages().size());
}

namespace {
bool nameTaken(const fs::path& path) {
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0;
}
}  // namespace

fs::path saveLocalOriginalCopy(const fs::path& source, std::string_view fingerprint, int64_t pageCount,
                               std::string_view folder, std::string_view suffix, const LocalCopyWriter& write) {
    fs::path directory = AppPaths::dataRoot() / std::string(folder);
    auto refuseUnusable = [&] {
        struct stat info{};
        if (::lstat(directory.c_str(), &info) == 0 && (S_ISLNK(info.st_mode) || !S_ISDIR(info.st_mode)))
            throw RedactError("無法使用本機原文副本資料夾。");
    };
    try {
        createOwnerOnlyDirectories(directory);
    } catch (const std::system_error&) {
        refuseUnusable();
        throw;
    }
    struct stat info{};
    if (::lstat(directory.c_str(), &info) != 0)
        throw std::system_error(errno, std::generic_category(), "inspect " + directory.string());
    refuseUnusable();

    fs::path staging = directory / ("." + UUID::random().uuidString() + ".pdf");
    PrivateFiles::writeNew("", staging);
    struct Cleanup {
        const fs::path& staging;
        ~Cleanup() { removeQuietly(staging); }
    } cleanup{staging};

    if (FileDigest::sha256(source) != fingerprint) throw RedactError("原件已變更，請重新開啟。");
    write(staging);
    int64_t pages = -1;
    try {
        pages = pdfPageCount(staging);
    } catch (...) {
        pages = -1;
    }
    if (pages != pageCount || FileDigest::sha256(source) != fingerprint)
        throw RedactError("另存期間原件已變更，或副本頁數不符。");

    std::string stem = source.stem().string() + std::string(suffix);
    fs::path destination = directory / (stem + ".pdf");
    for (int n = 2; nameTaken(destination); ++n) destination = directory / (stem + "_" + std::to_string(n) + ".pdf");
    if (!files::renameNoReplace(staging, destination))
        throw std::system_error(EEXIST, std::generic_category(), "move to " + destination.string());
    return destination;
}

}  // namespace velvane::core
