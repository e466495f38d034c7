// The case search run over a generated case: hits and their places, limits, reuse and rebuild of
// the per-document index, and each way one document can fail without stopping the others.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "VelvaneCore/case-search/CaseSearchAnalysis.h"
#include "VelvaneCore/jobs/DocumentWorkLease.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/FileURL.h"
#include "tests/VelvaneCore/case-search/CaseSearchFixture.h"
#include "tests/support/HeldByChild.h"

namespace velvane::core {
namespace {

namespace fs = std::filesystem;
using casesearchtest::CaseFixture;

std::vector<CaseSearchHit> hitsOf(const CaseSearchResult& result, const std::string& fingerprint) {
    std::vector<CaseSearchHit> hits;
    for (const CaseSearchHit& hit : result.hits)
        if (hit.fingerprint == fingerprint) hits.push_back(hit);
    return hits;
}

using casesearchtest::thrownMessage;

TEST(CaseSearchRun, FindsEveryOccurrenceWithItsPlace) {
    CaseFixture fixture;
    CaseSearchResult result = fixture.index().search(fixture.project.id, "  ab \n", 1000);
    ASSERT_EQ(result.documents.size(), 3u);
    for (const CaseSearchCoverage& coverage : result.documents) {
        EXPECT_EQ(coverage.status, "ready") << coverage.source << " " << coverage.message;
        EXPECT_EQ(coverage.message, "已搜尋");
        EXPECT_FALSE(coverage.reused);
    }
    // Document order of the case, then unit order, then place.
    ASSERT_FALSE(result.hits.empty());
    EXPECT_EQ(result.hits.front().fingerprint, fixture.pdfFingerprint);
    EXPECT_EQ(result.hits.back().fingerprint, fixture.txtFingerprint);

    std::vector<CaseSearchHit> pdf = hitsOf(result, fixture.pdfFingerprint);
    ASSERT_EQ(pdf.size(), 5u);  // ABAB ab: 3, third abab: 2
    EXPECT_EQ(pdf[0].location, "第 1 頁");
    EXPECT_EQ(pdf[0].offset, 0);
    EXPECT_EQ(pdf[1].offset, 2);
    EXPECT_EQ(pdf[2].occurrence, 3);
    EXPECT_EQ(pdf[2].label(), "第 1 頁 · 第 3 處");
    EXPECT_EQ(pdf[3].position, 2);
    EXPECT_EQ(pdf[0].coordinateKind, (TextCoordinateConfiguration{"pdf", TextExtractionVersion::legacy}));
    EXPECT_EQ(pdf[0].markedContext(), "【AB】AB ab");

    std::vector<CaseSearchHit> png = hitsOf(result, fixture.pngFingerprint);
    ASSERT_EQ(png.size(), 3u);
    EXPECT_EQ(png[0].location, "圖片");
    EXPECT_EQ(png[0].coordinateKind.value, "image");
    EXPECT_EQ(png[0].pageTextDigest, FileDigest::sha256Hex("ABAB ab"));

    std::vector<CaseSearchHit> txt = hitsOf(result, fixture.txtFingerprint);
    ASSERT_EQ(txt.size(), 3u);
    EXPECT_EQ(txt[0].coordinateKind.value, "text");
    EXPECT_EQ(txt[2].offset, 5);
    EXPECT_FALSE(result.truncated);

    // One match in a unit: no occurrence.
    CaseSearchResult single = fixture.index().search(fixture.project.id, "second", 10);
    ASSERT_EQ(single.hits.size(), 1u);
    EXPECT_FALSE(single.hits[0].occurrence);
}

TEST(CaseSearchRun, LimitsCutAndRefuse) {
    CaseFixture fixture;
    const int64_t all = int64_t(fixture.index().search(fixture.project.id, "ab", 1000).hits.size());
    ASSERT_EQ(all, 11);
    CaseSearchResult exact = fixture.index().search(fixture.project.id, "ab", all);
    EXPECT_EQ(int64_t(exact.hits.size()), all);
    EXPECT_FALSE(exact.truncated);
    CaseSearchResult cut = fixture.index().search(fixture.project.id, "ab", all - 1);
    EXPECT_EQ(int64_t(cut.hits.size()), all - 1);
    EXPECT_TRUE(cut.truncated);

    const std::string refused = CaseSearchIndex::queryMessage;
    const UUID id = fixture.project.id;
    CaseSearchIndex index = fixture.index();
    EXPECT_EQ(thrownMessage([&] { index.search(id, "ab", 1001); }), refused);
    EXPECT_EQ(thrownMessage([&] { index.search(id, "ab", 0); }), refused);
    EXPECT_EQ(thrownMessage([&] { index.search(id, " \n\t ", 10); }), refused);
    EXPECT_EQ(thrownMessage([&] { index.search(id, std::string(201, 'a'), 10); }), refused);
    EXPECT_EQ(thrownMessage([&] { index.search(id, std::string(200, 'a'), 1000); }), "");
}

TEST(CaseSearchRun, ReusesUntilTheAnalysisChanges) {
    CaseFixture fixture;
    CaseSearchIndex index = fixture.index();
    index.refresh(fixture.project.id, false);
    CaseSearchResult second = index.refresh(fixture.project.id, false);
    for (const CaseSearchCoverage& coverage : second.documents) EXPECT_TRUE(coverage.reused) << coverage.source;
    EXPECT_TRUE(second.hits.empty());

    // Finished recognition of the image with other text, and saved recognition of one PDF page.
    casesearchtest::saveRecognition(fixture.png, fixture.pngFingerprint, 1,
                                    {casesearchtest::recognisedRegion(0, "新的文字")});
    casesearchtest::saveRecognition(fixture.pdf, fixture.pdfFingerprint, 3,
                                    {casesearchtest::recognisedRegion(0, "OCR 第一頁"),
                                     casesearchtest::recognisedRegion(2, "OCR 第三頁")});
    CaseSearchResult third = index.search(fixture.project.id, "ab", 1000);
    EXPECT_FALSE(fixture.coverage(third, fixture.pngFingerprint).reused);
    EXPECT_FALSE(fixture.coverage(third, fixture.pdfFingerprint).reused);
    EXPECT_TRUE(fixture.coverage(third, fixture.txtFingerprint).reused);
    EXPECT_TRUE(hitsOf(third, fixture.pngFingerprint).empty());
    // The recognised page without regions is missing though the PDF has text there.
    const CaseSearchCoverage& pdf = fixture.coverage(third, fixture.pdfFingerprint);
    EXPECT_EQ(pdf.status, "partial");
    EXPECT_EQ(pdf.missingPositions, (std::vector<int64_t>{1}));
    EXPECT_EQ(pdf.searchableUnits, 2);

    // Rebuild ignores what is stored.
    CaseSearchResult rebuilt = index.refresh(fixture.project.id, true);
    for (const CaseSearchCoverage& coverage : rebuilt.documents) EXPECT_FALSE(coverage.reused);
}

TEST(CaseSearchRun, OneDocumentFailsAlone) {
    CaseFixture fixture;
    CaseSearchIndex index = fixture.index();
    index.refresh(fixture.project.id, false);
    const fs::path txtIndex = fixture.indexFile(fixture.txtFingerprint);
    const std::string storedIndex = storetest::readFile(txtIndex);

    storetest::writeFile(fixture.txt, "ABAB ab changed\n");
    fs::remove(fixture.png);
    CaseSearchResult result = index.search(fixture.project.id, "ab", 1000);
    const CaseSearchCoverage& changed = fixture.coverage(result, fixture.txtFingerprint);
    EXPECT_EQ(changed.status, "changed");
    EXPECT_EQ(changed.message, CaseSearchIndex::changedMessage);
    EXPECT_EQ(changed.searchableUnits, 0);
    EXPECT_EQ(storetest::readFile(txtIndex), storedIndex);
    const CaseSearchCoverage& missing = fixture.coverage(result, fixture.pngFingerprint);
    EXPECT_EQ(missing.status, "missing");
    EXPECT_EQ(missing.message, CaseSearchIndex::missingMessage);
    EXPECT_FALSE(missing.reused);
    EXPECT_EQ(hitsOf(result, fixture.pdfFingerprint).size(), 5u);
    EXPECT_FALSE(result.allCoverageReady());
}

TEST(CaseSearchRun, BusyDocumentIsReportedAndSkipped) {
    CaseFixture fixture;
    const fs::path root = fixture.data.path();
    const std::string fingerprint = fixture.pdfFingerprint;
    velvane::testsupport::HeldByChild holder([&] {
        static std::shared_ptr<DocumentWorkLease> held;
        held = DocumentWorkLease::open(fingerprint, root);
        return true;
    });
    ASSERT_TRUE(holder.held());
    CaseSearchResult result = fixture.index().search(fixture.project.id, "ab", 1000);
    const CaseSearchCoverage& busy = fixture.coverage(result, fingerprint);
    EXPECT_EQ(busy.status, "busy");
    EXPECT_EQ(busy.message, DocumentWorkBusy::text);
    EXPECT_TRUE(hitsOf(result, fingerprint).empty());
    EXPECT_EQ(hitsOf(result, fixture.txtFingerprint).size(), 3u);
}

TEST(CaseSearchRun, DocumentListChangedMidRunKeepsBuiltIndexes) {
    CaseFixture fixture;
    const fs::path extra = fixture.data.path() / "in" / "d.txt";
    storetest::writeFile(extra, "added later\n");
    CaseSearchIndex index = fixture.index();
    bool added = false;
    auto addOnce = [&](int64_t at, int64_t) {
        if (at == 1 && !added) {
            added = true;
            fixture.store.addDocuments({fileurl::encode(extra)}, fixture.project.id);
        }
    };
    EXPECT_EQ(thrownMessage([&] { index.run(fixture.project.id, std::string("ab"), 10, false, addOnce, std::nullopt, nullptr); }),
              CaseSearchIndex::listChangedMessage);
    EXPECT_TRUE(fs::exists(fixture.indexFile(fixture.pdfFingerprint)));
    CaseSearchResult next = index.refresh(fixture.project.id, false);
    EXPECT_TRUE(fixture.coverage(next, fixture.pdfFingerprint).reused);
    EXPECT_EQ(next.documents.size(), 4u);
}

TEST(CaseSearchRun, DocumentLimitIsCheckedBeforeAnyRead) {
    CaseFixture fixture;
    auto fill = [&](size_t total) {
        fixture.store.update([&](ProjectStore::Catalog& catalog) {
            for (CaseProject& project : catalog.projects) {
                if (project.id != fixture.project.id) continue;
                project.documents.resize(3);
                char name[80];
                for (size_t i = project.documents.size(); i < total; ++i) {
                    std::snprintf(name, sizeof name, "%064zx", i + 1);
                    ProjectDocument document;
                    document.fingerprint = name;
                    document.source = "file:///nowhere/" + std::to_string(i) + ".txt";
                    project.documents.push_back(std::move(document));
                }
            }
        });
    };
    fill(10'001);
    CaseSearchIndex index = fixture.index();
    EXPECT_EQ(thrownMessage([&] { index.refresh(fixture.project.id, false); }), CaseSearchIndex::tooManyDocumentsMessage);
    EXPECT_FALSE(fs::exists(fixture.data.path() / "CaseIndex"));
    fill(10'000);
    CaseSearchResult accepted = index.refresh(fixture.project.id, false);
    EXPECT_EQ(accepted.documents.size(), 10'000u);
    EXPECT_EQ(accepted.documents.back().status, "missing");
}

TEST(CaseSearchRun, OnlyAndVisitorSeeOneDocument) {
    CaseFixture fixture;
    std::vector<std::string> visited;
    CaseSearchResult result = fixture.index().run(
        fixture.project.id, std::nullopt, 1, false, nullptr, fixture.txtFingerprint,
        [&](const std::string& fingerprint, const std::string&, const CaseSearchCache& cache, TextExtractionVersion) {
            visited.push_back(fingerprint);
            EXPECT_EQ(cache.kind, "text");
        });
    EXPECT_EQ(visited, std::vector<std::string>{fixture.txtFingerprint});
    EXPECT_EQ(result.documents.size(), 1u);
    CaseSearchResult none = fixture.index().run(fixture.project.id, std::string("ab"), 10, false, nullptr,
                                                std::string(64, '0'), nullptr);
    EXPECT_TRUE(none.documents.empty());
    EXPECT_TRUE(none.hits.empty());
}

TEST(CaseSearchRun, TamperedFingerprintNeverBecomesAPath) {
    CaseFixture fixture;
    fixture.store.update([&](ProjectStore::Catalog& catalog) {
        for (CaseProject& project : catalog.projects)
            if (project.id == fixture.project.id) project.documents[2].fingerprint = "../../../escape";
    });
    CaseSearchResult result = fixture.index().refresh(fixture.project.id, false);
    EXPECT_EQ(result.documents[2].status, "error");
    EXPECT_EQ(result.documents[2].message, CaseSearchIndex::badFingerprintMessage);
    EXPECT_FALSE(fs::exists(fixture.data.path() / "escape.json"));
    EXPECT_EQ(thrownMessage([&] { fixture.index().indexFileURL(fixture.project.id, std::string(64, 'A')); }),
              CaseSearchIndex::badFingerprintMessage);
}

TEST(CaseSearchAnalysis, SignatureGoldenBytes) {
    CaseSearchAnalysis state;
    state.regions = {casesearchtest::recognisedRegion(0, "甲/乙")};
    state.removedPages = {2};
    state.recognisedPages = {0};
    state.failedPages = {1};
    state.completedPages = std::set<int64_t>{0, 1};
    state.configuration = "standard-v1";
    const std::string fingerprint(64, 'f');
    const std::string expected =
        "{\"completed\":[0,1],\"configuration\":\"standard-v1\",\"failed\":[1],\"fingerprint\":\"" + fingerprint +
        "\",\"format\":\"pdf\",\"ocr\":[{\"page\":0,\"text\":\"甲\\/乙\"}],\"ocrPages\":[0],\"removed\":[2],"
        "\"textCoordinates\":\"legacy\",\"version\":4}";
    EXPECT_EQ(state.signature(fingerprint, "pdf", TextExtractionVersion::legacy), FileDigest::sha256Hex(expected));
    CaseSearchAnalysis none;
    const std::string empty = "{\"completed\":null,\"configuration\":\"\",\"failed\":[],\"fingerprint\":\"" +
                              fingerprint +
                              "\",\"format\":\"\",\"ocr\":[],\"ocrPages\":[],\"removed\":[],"
                              "\"textCoordinates\":\"wordControlsV1\",\"version\":4}";
    EXPECT_EQ(none.signature(fingerprint, "", TextExtractionVersion::wordControlsV1), FileDigest::sha256Hex(empty));
}

TEST(CaseSearchAnalysis, DerivedPageSets) {
    SavedRecognition saved;
    saved.removedPages = {3};
    saved.failurePages = {1, 3};
    saved.unavailablePages = {2};
    saved.readPages = std::set<int64_t>{0, 1, 2, 3};
    CaseSearchAnalysis state = CaseSearchAnalysis::derive(saved, std::string("c"), std::nullopt);
    EXPECT_EQ(state.recognisedPages, (std::set<int64_t>{0, 1, 3}));
    EXPECT_EQ(state.failedPages, (std::set<int64_t>{1, 2}));
    EXPECT_EQ(state.completedPages, (std::set<int64_t>{0, 1, 2, 3}));
    EXPECT_FALSE(CaseSearchAnalysis::derive(std::nullopt, std::nullopt, std::nullopt).completedPages);
}

}  // namespace
}  // namespace velvane::core
