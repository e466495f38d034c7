#include "VelvaneCore/page-transfer/PageTransferStore.h"

#include <sys/stat.h>

#include <cmath>
#include <system_error>

#include <poppler.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/foundation/StoreRootCheck.h"
#include "VelvaneCore/pdf/PDFDocument.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/JSONFields.h"
#include "VelvaneCore/platform/SafeFiles.h"
#include "VelvaneCore/platform/UUID.h"

namespace velvane::core {

namespace fs = std::filesystem;

namespace {

const char* const linkMessage = "複製頁面資料不可使用連結。";
const char* const damagedMessage = "複製頁面資產損壞或內容不符。";

void checkCancelled(const std::stop_token& stop) {
    if (stop.stop_requested()) throw OperationCancelled();
}

bool existsNoFollow(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Removes a staging folder on every way out.
struct StagingFolder {
    fs::path path;
    ~StagingFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

int64_t pageRotation(const PDFPage& page) {
    if (!page.hasPageObject()) return 0;
    QPDFObjectHandle rotate = page.pageObject().getKey("/Rotate");
    if (rotate.isNull()) return 0;
    if (!rotate.isInteger()) throw RedactError(damagedMessage);
    return rotate.getIntValue();
}

}  // namespace

PageTransferStore::PageTransferStore(const fs::path& root)
    : requestedRoot_(storeroot::standardized(root)), root_(storeroot::resolvedLinks(requestedRoot_)) {}

void PageTransferStore::validateRoot() const { storeroot::validate(requestedRoot_, root_); }

fs::path PageTransferStore::recordDirectory(const std::string& identifier, const char* kind) const {
    validateRoot();
    if (!PageTransferSnapshot::validHash(identifier)) throw RedactError("複製頁面的識別無效。");
    fs::path kindFolder = root_ / kind;
    fs::path record = kindFolder / identifier;
    if (storeroot::resolvedLinks(kindFolder) != kindFolder || storeroot::resolvedLinks(record) != record)
        throw RedactError(linkMessage);
    if (files::isSymbolicLink(kindFolder) || files::isSymbolicLink(record)) throw RedactError(linkMessage);
    return record;
}

std::string PageTransferStore::encode(const PageTransferSnapshot& snapshot) {
    return CanonicalJSON::write(snapshot.toJSON());
}

std::string PageTransferStore::encode(const DocumentOutline& outline) { return CanonicalJSON::write(outline.toJSON()); }

void PageTransferStore::validateAssetPDF(const std::string& pdf, const PageTransferSnapshot& snapshot) {
    if (int64_t(pdf.size()) > pdfLimit || FileDigest::sha256Hex(pdf) != snapshot.pdfHash)
        throw RedactError(damagedMessage);
    std::optional<PDFDocument> document;
    try {
        document = PDFDocument::openData(pdf);
    } catch (const PDFDocument::OpenError&) {
        throw RedactError(damagedMessage);
    }
    QPDF* structure = document->structure();
    if (!structure || structure->isEncrypted() || document->pageCount() != 1) throw RedactError(damagedMessage);
    std::optional<PDFPage> page = document->page(0);
    if (!page) throw RedactError(damagedMessage);
    if (pageRotation(*page) % 90 != 0) throw RedactError(damagedMessage);
    double width = 0, height = 0;
    poppler_page_get_size(page->poppler(), &width, &height);
    auto side = [](double v) { return std::isfinite(v) && v > 0 && v <= 14400; };
    if (!side(width) || !side(height)) throw RedactError("複製頁面尺寸無效。");
}

PageTransferAsset PageTransferStore::loadAsset(const std::string& identifier, std::stop_token stop) const {
    checkCancelled(stop);
    fs::path record = recordDirectory(identifier, assetFolderName);
    std::string manifest = PrivateFiles::read(record / "manifest.json", manifestLimit);
    if (FileDigest::sha256Hex(manifest) != identifier) throw RedactError("複製頁面的紀錄已變更，未使用內容。");
    PageTransferSnapshot snapshot = PageTransferSnapshot::fromJSON(jsonfields::parseRecord(manifest));
    snapshot.validate();
    std::string pdf = PrivateFiles::read(record / "page.pdf", pdfLimit);
    validateAssetPDF(pdf, snapshot);
    checkCancelled(stop);
    return PageTransferAsset{identifier, std::move(snapshot), std::move(pdf)};
}

void PageTransferStore::publish(const std::string& identifier, const char* kind,
                                const std::vector<std::pair<const char*, std::string_view>>& contents,
                                std::stop_token stop) const {
    fs::path kindFolder = root_ / kind;
    storeroot::makePrivateFolders(kindFolder);
    fs::path record = recordDirectory(identifier, kind);
    StagingFolder staging{kindFolder / (".stage-" + UUID::random().uuidString())};
    if (!fs::create_directory(staging.path)) throw std::system_error(EEXIST, std::generic_category());
    fs::permissions(staging.path, fs::perms::owner_all);
    for (const auto& [name, bytes] : contents) PrivateFiles::writeNew(bytes, staging.path / name);
    checkCancelled(stop);
    recordDirectory(identifier, kind);
    if (files::renameNoReplace(staging.path, record)) {
        staging.path.clear();
        return;
    }
    if (!existsNoFollow(record)) throw std::system_error(EIO, std::generic_category(), "rename " + record.string());
}

PageTransferAsset PageTransferStore::saveAsset(const PageTransferSnapshot& snapshot, const std::string& pdf,
                                               std::stop_token stop) const {
    checkCancelled(stop);
    snapshot.validate();
    validateAssetPDF(pdf, snapshot);
    std::string manifest = encode(snapshot);
    if (int64_t(manifest.size()) > manifestLimit) throw RedactError("複製頁面的紀錄超過大小上限。");
    std::string identifier = FileDigest::sha256Hex(manifest);
    fs::path record = recordDirectory(identifier, assetFolderName);
    if (!existsNoFollow(record))
        publish(identifier, assetFolderName, {{"manifest.json", manifest}, {"page.pdf", pdf}}, stop);
    return loadAsset(identifier);
}

DocumentOutline PageTransferStore::loadOutline(const std::string& identifier) const {
    fs::path record = recordDirectory(identifier, outlineFolderName);
    std::string bytes = PrivateFiles::read(record / "outline.json", outlineLimit);
    if (FileDigest::sha256Hex(bytes) != identifier) throw RedactError("貼入頁的目錄快照已變更。");
    DocumentOutline outline = DocumentOutline::fromJSON(jsonfields::parseRecord(bytes));
    outline.validate();
    return outline;
}

std::string PageTransferStore::saveOutline(const DocumentOutline& outline, std::stop_token stop) const {
    outline.validate();
    checkCancelled(stop);
    std::string bytes = encode(outline);
    if (int64_t(bytes.size()) > outlineLimit) throw RedactError("貼入頁的目錄過大。");
    std::string identifier = FileDigest::sha256Hex(bytes);
    fs::path record = recordDirectory(identifier, outlineFolderName);
    if (!existsNoFollow(record)) publish(identifier, outlineFolderName, {{"outline.json", bytes}}, stop);
    loadOutline(identifier);
    return identifier;
}

}  // namespace velvane::core
