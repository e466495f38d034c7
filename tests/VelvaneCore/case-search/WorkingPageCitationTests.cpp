// Citations from working pages of a saved page arrangement: the page is traced to the document
// page it shows, and blank, removed, foreign or changed pages are refused.
#include <gtest/gtest.h>

#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/case-search/CaseReferenceStore.h"
#include "VelvaneCore/page-assembly/PageArrangementStore.h"
#include "VelvaneCore/records/SavedDocumentReview.h"
#include "VelvaneCore/foundation/LocalStateFiles.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "tests/VelvaneCore/archive/ArchiveFixtures.h"
#include "tests/VelvaneCore/case-search/CaseSearchFixture.h"

namespace velvane::core {
namespace {

using casesearchtest::thrownMessage;

struct ArrangedCase : casesearchtest::CaseFixture {
    CaseReferenceStore store{data.path()};
    int64_t revision = 0;

    ArrangedCase() {
        // Page 3 moved to the front, a blank page inserted after it.
        using Item = PDFPageArrangement::Item;
        std::vector<Item> items = {Item{2, 0, std::nullopt, std::nullopt},
                                   Item{-1, 0, PDFPageArrangement::Blank{595, 842}, std::nullopt},
                                   Item{0, 90, std::nullopt, std::nullopt}, Item{1, 0, std::nullopt, std::nullopt}};
        revision = PageArrangementStore(data.path()).save(pdf, archivetest::planOf(pdfFingerprint, 3, items), 0).revision;
    }
    WorkspacePageTarget target(int64_t sourcePage) const { return {pdfFingerprint, sourcePage, revision, std::nullopt}; }
};

TEST(WorkingPageCitations, OwnPageMovedCitesTheDocumentPage) {
    ArrangedCase fixture;
    ASSERT_EQ(fixture.revision, 1);
    const UUID id = fixture.project.id;
    WorkingPageOrigin origin = fixture.store.workingPageOrigin(id, fixture.target(2));
    EXPECT_EQ(origin, (WorkingPageOrigin{fixture.pdfFingerprint, 2, std::nullopt}));
    CaseReferenceUnit unit = fixture.store.workingPageUnit(id, fixture.target(2));
    EXPECT_EQ(unit.position, 2);
    EXPECT_EQ(unit.location, "第 3 頁");

    CaseSearchHit hit = fixture.index().search(id, "third", 10).hits.at(0);
    CaseReferenceAnchor anchor = fixture.store.workingPageAnchor(id, fixture.target(2), hit);
    EXPECT_EQ(anchor.quote, "third");
    EXPECT_EQ(anchor.position, 2);
    // The hit lies on another page than the working page shows.
    EXPECT_EQ(thrownMessage([&] { fixture.store.workingPageAnchor(id, fixture.target(0), hit); }),
              "工作頁的引用原文已變更，請重新選取。");
    CaseSearchHit noDigest = hit;
    noDigest.pageTextDigest.reset();
    EXPECT_EQ(thrownMessage([&] { fixture.store.workingPageAnchor(id, fixture.target(2), noDigest); }),
              "工作頁的引用原文已變更，請重新選取。");
}

TEST(WorkingPageCitations, Refusals) {
    ArrangedCase fixture;
    const UUID id = fixture.project.id;
    WorkspacePageTarget blank = fixture.target(-1);
    EXPECT_EQ(thrownMessage([&] { fixture.store.workingPageUnit(id, blank); }),
              "空白頁或已移除的工作頁不能建立原文引用。");
    WorkspacePageTarget textDocument{fixture.txtFingerprint, 0, 0, std::nullopt};
    EXPECT_EQ(thrownMessage([&] { fixture.store.workingPageUnit(id, textDocument); }), "工作頁必須來自本案件的 PDF。");
    WorkspacePageTarget unknown{std::string(64, 'e'), 0, 0, std::nullopt};
    EXPECT_EQ(thrownMessage([&] { fixture.store.workingPageUnit(id, unknown); }), "工作頁必須來自本案件的 PDF。");
    WorkspacePageTarget negative = fixture.target(0);
    negative.revision = -1;
    EXPECT_EQ(thrownMessage([&] { fixture.store.workingPageUnit(id, negative); }), "工作頁引用識別無效。");
    WorkspacePageTarget pasted = fixture.target(0);
    pasted.occurrence = UUID::random().lowercaseString();
    EXPECT_EQ(thrownMessage([&] { fixture.store.workingPageUnit(id, pasted); }), WorkspacePageTarget::replacedMessage);
    EXPECT_EQ(thrownMessage([&] { fixture.store.workingPageUnit(id, fixture.target(7)); }),
              WorkspacePageTarget::goneMessage);

    // A page removed in the saved review.
    casesearchtest::saveRecognition(fixture.pdf, fixture.pdfFingerprint, 3,
                                    {casesearchtest::recognisedRegion(0, "一"), casesearchtest::recognisedRegion(1, "二"),
                                     casesearchtest::recognisedRegion(2, "三")});
    AnalysisCheckpointKey key = storetest::keyFor(fixture.pdf, fixture.pdfFingerprint);
    AnalysisProgressStore().saveReview(
        SavedDocumentReview(key, DocumentReview({}, {}, true), {}, {}, {1}, std::nullopt));
    EXPECT_EQ(thrownMessage([&] { fixture.store.workingPageUnit(id, fixture.target(1)); }),
              "此工作頁已移除，請先核對頁面狀態。");
    EXPECT_EQ(fixture.store.workingPageUnit(id, fixture.target(2)).text, "三");

    // The working document's file was replaced.
    storetest::writeFile(fixture.pdf, "%PDF-1.4 replaced");
    EXPECT_EQ(thrownMessage([&] { fixture.store.workingPageUnit(id, fixture.target(2)); }),
              "工作頁原件已變更，請重新開啟。");
}

// A page pasted from `sourceFingerprint` page 1 (of 3), stored with the given case.
PDFPageArrangement::Item pastedFrom(const std::filesystem::path& root, const std::string& sourceFingerprint,
                                    std::optional<std::string> projectId) {
    const std::string pdf = archivetest::onePagePDF();
    PageTransferSnapshot snapshot = PageTransferSnapshot::make(sourceFingerprint, 3, 1, "來源.pdf", std::move(projectId),
                                                               FileDigest::sha256Hex(pdf), true, false, false, {}, {},
                                                               std::nullopt, std::nullopt);
    PageTransferAsset asset = PageTransferStore(root).saveAsset(snapshot, pdf);
    return archivetest::pasted(-2, archivetest::pastedPage(asset, UUID::random().lowercaseString()));
}

TEST(WorkingPageCitations, PastedPagesCiteTheirOrigin) {
    casesearchtest::CaseFixture fixture;
    CaseReferenceStore store(fixture.data.path());
    const UUID id = fixture.project.id;
    PDFPageArrangement::Item ours = pastedFrom(fixture.data.path(), fixture.pdfFingerprint, id.lowercaseString());
    PDFPageArrangement::Item foreign = pastedFrom(fixture.data.path(), fixture.pdfFingerprint, UUID::random().lowercaseString());
    foreign.sourcePage = -3;
    PDFPageArrangement::Item outside = pastedFrom(fixture.data.path(), std::string(64, '7'), id.lowercaseString());
    outside.sourcePage = -4;
    const std::vector<PDFPageArrangement::Item> items = {archivetest::original(0), ours, outside,
                                                         archivetest::original(1), archivetest::original(2)};
    const PageArrangementStore arrangements(fixture.data.path());
    const int64_t revision = arrangements.save(fixture.pdf, archivetest::planOf(fixture.pdfFingerprint, 3, items), 0).revision;
    auto target = [&](const PDFPageArrangement::Item& item) {
        return WorkspacePageTarget{fixture.pdfFingerprint, item.sourcePage, revision, item.copied->occurrence};
    };
    WorkingPageOrigin origin = store.workingPageOrigin(id, target(ours));
    EXPECT_EQ(origin, (WorkingPageOrigin{fixture.pdfFingerprint, 1, ours.copied->snapshot}));
    EXPECT_EQ(store.workingPageUnit(id, target(ours)).location, "第 2 頁");
    EXPECT_EQ(thrownMessage([&] { store.workingPageUnit(id, target(outside)); }),
              "引用原件不在本案件內，請先將相同內容的原件加入案件。");

    // The arrangement store refuses another case's page, so it is found only in a state written
    // behind the store's back.
    PageArrangementState state = arrangements.load(fixture.pdfFingerprint, 3);
    state.plan.pages.insert(state.plan.pages.begin() + 1, foreign);
    state.undo.clear();
    LocalStateFiles::write(PageArrangementStore::encode(state), arrangements.fileURL(fixture.pdfFingerprint));
    EXPECT_EQ(thrownMessage([&] { store.workingPageUnit(id, target(foreign)); }),
              "此頁屬於另一案件，請先確認跨案匯入並重新辨識，不能沿用人物對應。");
}

}  // namespace
}  // namespace velvane::core
