#include "VelvaneCore/page-assembly/CopiedPageResolver.h"

#include <cmath>
#include <map>
#include <set>
#include <unordered_map>

#include <poppler.h>

#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/records/DocumentFileKey.h"
#include "VelvaneCore/records/CopiedIdentityService.h"
#include "VelvaneCore/pdf/PDFService.h"

namespace velvane::core {

namespace {

std::vector<CopiedPDFPage> pastedPages(const PDFPageArrangement& arrangement) {
    arrangement.validate();
    std::vector<CopiedPDFPage> copies;
    for (const auto& item : arrangement.pages)
        if (item.copied) copies.push_back(*item.copied);
    return copies;
}

ProjectStore caseStore(const PageTransferStore& store) { return ProjectStore(store.root() / "Projects"); }

// A group of outline mappings comes from one copy: one stored outline, each page once.
void checkNavigationList(const std::vector<PageOutlineReference>& references) {
    std::map<std::string, std::pair<std::set<std::string>, std::set<int64_t>>> groups;
    for (const auto& reference : references) {
        auto& [hashes, pages] = groups[reference.group];
        hashes.insert(reference.hash);
        if (!pages.insert(reference.page).second || hashes.size() > 1)
            throw RedactError("貼入目錄群組的來源或頁面重複。");
    }
}

}  // namespace

CopiedPageResolver::CopiedPageResolver(const PDFPageArrangement& arrangement, const PageTransferStore& store)
    : CopiedPageResolver(arrangement.fingerprint, pastedPages(arrangement), store) {}

CopiedPageResolver::CopiedPageResolver(const std::string& fingerprint, std::vector<CopiedPDFPage> copies,
                                       const PageTransferStore& store)
    : fingerprint_(fingerprint), copies_(std::move(copies)), store_(store) {
    if (!digest::isSHA256HexDigest(fingerprint_)) throw RedactError("目標文件識別無效。");
    for (const auto& copy : copies_) copy.validate();
    if (copies_.empty()) return;
    ProjectStore::Ownership owner = caseStore(store_).copiedIdentityContext(fingerprint_);
    project_ = owner.project;
    if (owner.project) context_.projectId = owner.project->id.lowercaseString();
    context_.signature = owner.contractSignature;
}

void CopiedPageResolver::checkAgainst(const CopiedPDFPage& page, const PageTransferSnapshot& stored) const {
    page.validateMasks(stored);
    if (page.reviewed && !stored.analyzed) throw RedactError("未辨識的複製頁面不能標成已確認。");
}

PageTransferAsset CopiedPageResolver::snapshot(const CopiedPDFPage& page, std::stop_token stop) const {
    page.validate();
    PageTransferAsset asset = store_.loadAsset(page.snapshot, stop);
    asset.snapshot.requireTargetProject(context_.projectId);
    page.validateMasks(asset.snapshot);
    CopiedIdentityService::validate(page.identityDecisions, project_ ? &*project_ : nullptr);
    if (page.reviewed && !asset.snapshot.analyzed) throw RedactError("未辨識的複製頁面不能標成已確認。");
    return asset;
}

void CopiedPageResolver::checkOutlines() const {
    std::vector<PageOutlineReference> references;
    for (const auto& copy : copies_)
        if (copy.navigation) references.push_back(*copy.navigation);
    checkNavigationList(references);
    std::map<std::string, int64_t> highestPage;
    for (const auto& reference : references) {
        auto [it, fresh] = highestPage.emplace(reference.hash, reference.page);
        if (!fresh) it->second = std::max(it->second, reference.page);
    }
    for (const auto& [hash, page] : highestPage)
        if (page >= store_.loadOutline(hash).pageCount) throw RedactError("貼入目錄目的頁超出來源範圍。");
}

void CopiedPageResolver::resolve(std::stop_token stop) const {
    if (copies_.empty()) return;
    ProjectStore::TransferContext now = caseStore(store_).transferContext(fingerprint_, nullptr);
    if (now.projectId != context_.projectId || now.signature != context_.signature)
        throw RedactError("複製頁面的目標案件已變更，請重新開啟文件。");
    checkOutlines();
    std::unordered_map<std::string, PageTransferSnapshot> loaded;
    for (const auto& copy : copies_) {
        CopiedIdentityService::validate(copy.identityDecisions, project_ ? &*project_ : nullptr);
        auto found = loaded.find(copy.snapshot);
        if (found == loaded.end()) {
            loaded.emplace(copy.snapshot, snapshot(copy, stop).snapshot);
            continue;
        }
        checkAgainst(copy, found->second);
    }
}

CopiedPageResolver::RenderedPage CopiedPageResolver::page(const CopiedPDFPage& copy, double dotsPerInch) const {
    PageTransferAsset asset = snapshot(copy);
    std::optional<PDFDocument> document;
    try {
        document = PDFDocument::openData(asset.pdf);
    } catch (const PDFDocument::OpenError&) {
        throw RedactError("無法讀取複製頁面。");
    }
    std::optional<PDFPage> first = document->page(0);
    if (!first) throw RedactError("無法讀取複製頁面。");
    PageBitmap image = PDFService::renderPageImage(*first, dotsPerInch);
    PageSize size = PDFService::pageSize(*first);
    return RenderedPage{std::move(image), size.width, size.height};
}

}  // namespace velvane::core
