// Citations made from a working page of a page arrangement: the page is traced to the document
// page it shows (its own page, or a pasted page's origin), read twice around every step.
#include <algorithm>

#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/analysis-state/DocumentJobStore.h"
#include "VelvaneCore/case-search/CaseReferenceStore.h"
#include "VelvaneCore/case-search/CaseSearchIndex.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/jobs/DocumentWorkLease.h"
#include "VelvaneCore/page-assembly/CopiedPageResolver.h"
#include "VelvaneCore/page-assembly/PageArrangementStore.h"
#include "VelvaneCore/page-transfer/PageTransferStore.h"
#include "VelvaneCore/pdf/PDFDocument.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/FileURL.h"
#include "VelvaneCore/records/DocumentFileKey.h"
#include "VelvaneCore/records/SavedDocumentReview.h"

namespace velvane::core {

namespace fs = std::filesystem;

namespace {

constexpr const char* badTargetMessage = "工作頁引用識別無效。";
constexpr const char* notCasePDFMessage = "工作頁必須來自本案件的 PDF。";
constexpr const char* fileChangedMessage = "工作頁原件已變更，請重新開啟。";
constexpr const char* blankMessage = "空白頁或已移除的工作頁不能建立原文引用。";
constexpr const char* otherCaseMessage = "此頁屬於另一案件，請先確認跨案匯入並重新辨識，不能沿用人物對應。";
constexpr const char* removedMessage = "此工作頁已移除，請先核對頁面狀態。";
constexpr const char* originOutsideMessage = "引用原件不在本案件內，請先將相同內容的原件加入案件。";
constexpr const char* changedWhileReadingMessage = "工作頁原件在讀取時已變更。";
constexpr const char* originChangedMessage = "引用來源在讀取時已變更，請重新選取工作頁。";
constexpr const char* unitChangedMessage = "工作頁的引用原文已變更，請重新選取。";
constexpr int64_t workingFileLimit = 268'435'456;  // 256 MiB

const ProjectDocument* onlyDocument(const CaseProject& project, const std::string& fingerprint) {
    const ProjectDocument* found = nullptr;
    for (const ProjectDocument& document : project.documents) {
        if (document.fingerprint != fingerprint) continue;
        if (found) return nullptr;
        found = &document;
    }
    return found;
}

}  // namespace

WorkingPageOrigin CaseReferenceStore::workingPageOrigin(const UUID& project, const WorkspacePageTarget& target,
                                                        std::stop_token stop) const {
    if (!digest::isSHA256HexDigest(target.fingerprint) || target.revision < 0) throw RedactError(badTargetMessage);
    const ProjectStore cases(root / "Projects");
    const CaseProject before = cases.project(project);
    const ProjectDocument* working = onlyDocument(before, target.fingerprint);
    if (!working || working->sourceExtension() != "pdf") throw RedactError(notCasePDFMessage);
    const ProjectDocument arranged = *working;
    std::optional<fs::path> path = fileurl::decode(arranged.source);
    if (!path) throw RedactError(fileChangedMessage);

    std::shared_ptr<DocumentWorkLease> lease = DocumentWorkLease::open(target.fingerprint, root);
    struct Closer {
        DocumentWorkLease* lease;
        ~Closer() { lease->close(); }
    } closer{lease.get()};
    if (stop.stop_requested()) throw OperationCancelled();

    int64_t pageCount = 0;
    try {
        std::string bytes = PrivateFiles::read(*path, workingFileLimit);
        if (sha256Hex(bytes) != target.fingerprint) throw RedactError(fileChangedMessage);
        pageCount = PDFDocument::openData(std::move(bytes)).pageCount();
    } catch (const std::exception&) {
        throw RedactError(fileChangedMessage);
    }

    const PageArrangementState state = PageArrangementStore(root).load(target.fingerprint, pageCount);
    state.validate();
    const PDFPageArrangement::Item& item = state.plan.pages[size_t(target.locate(state.plan, state.revision))];
    if (item.blank || (item.copied && item.copied->removed)) throw RedactError(blankMessage);

    WorkingPageOrigin origin{target.fingerprint, item.sourcePage, std::nullopt};
    if (item.copied) {
        CopiedPageResolver resolver(state.plan, PageTransferStore(root));
        PageTransferAsset asset = resolver.snapshot(*item.copied, stop);
        if (asset.snapshot.projectId && *asset.snapshot.projectId != project.lowercaseString())
            throw RedactError(otherCaseMessage);
        resolver.resolve(stop);
        origin = {asset.snapshot.sourceFingerprint, asset.snapshot.sourcePage, item.copied->snapshot};
    }

    std::optional<DocumentJob> job = DocumentJobStore(root / "Jobs", lease).job(target.fingerprint);
    if (job) {
        AnalysisProgressStore progress(root / "Progress", root / "Projects", lease);
        std::optional<SavedDocumentReview> review = progress.loadReview(*job);
        if (review && review->removedPages.count(item.sourcePage)) throw RedactError(removedMessage);
    }

    const CaseProject again = cases.project(project);
    const ProjectDocument* stillThere = onlyDocument(again, target.fingerprint);
    const bool originInCase = std::any_of(again.documents.begin(), again.documents.end(),
                                          [&](const ProjectDocument& d) { return d.fingerprint == origin.fingerprint; });
    if (!stillThere || stillThere->source != arranged.source || !originInCase) throw RedactError(originOutsideMessage);
    try {
        if (FileDigest::sha256(*path) != target.fingerprint) throw RedactError(changedWhileReadingMessage);
    } catch (const std::system_error&) {
        throw RedactError(changedWhileReadingMessage);
    }
    return origin;
}

CaseReferenceUnit CaseReferenceStore::workingPageUnit(const UUID& project, const WorkspacePageTarget& target,
                                                      std::stop_token stop) const {
    const WorkingPageOrigin origin = workingPageOrigin(project, target, stop);
    CaseReferenceUnit unit =
        CaseSearchIndex(root).locateUnit(project, origin.fingerprint, origin.page, std::nullopt, stop);
    if (workingPageOrigin(project, target, stop) != origin) throw RedactError(originChangedMessage);
    return unit;
}

CaseReferenceAnchor CaseReferenceStore::workingPageAnchor(const UUID& project, const WorkspacePageTarget& target,
                                                          const CaseSearchHit& hit, std::stop_token stop) const {
    const CaseReferenceUnit unit = workingPageUnit(project, target, stop);
    if (hit.fingerprint != unit.fingerprint || hit.position != unit.position ||
        hit.coordinateKind.value != unit.kind || hit.pageTextDigest != casereference::unitDigest(unit.text))
        throw RedactError(unitChangedMessage);
    CaseReferenceAnchor made = anchor(project, hit, stop);
    const CaseReferenceUnit again = workingPageUnit(project, target, stop);
    if (again.fingerprint != made.fingerprint || again.position != made.position ||
        casereference::unitDigest(again.text) != made.unitDigest)
        throw RedactError(unitChangedMessage);
    return made;
}

}  // namespace velvane::core
