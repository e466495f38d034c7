// A case-search hit opened in its document lands on its words, only while the page text and the
// file are the ones that were searched.
#include <gtest/gtest.h>

#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/jobs/CaseSearchHitCheck.h"
#include "VelvaneCore/jobs/DocumentSearch.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/FileURL.h"
#include "tests/VelvaneCore/case-search/CaseSearchFixture.h"

namespace velvane::core {
namespace {

namespace fs = std::filesystem;
using casesearchtest::CaseFixture;

CaseSearchHit firstHitOf(const CaseSearchResult& result, const std::string& fingerprint) {
    for (const CaseSearchHit& hit : result.hits)
        if (hit.fingerprint == fingerprint) return hit;
    throw std::runtime_error("no hit");
}

TEST(DocumentSearchResolve, TextLayerHitGetsItsRectangles) {
    CaseFixture fixture;
    CaseSearchResult result = fixture.index().search(fixture.project.id, "third", 10);
    CaseSearchHit hit = firstHitOf(result, fixture.pdfFingerprint);
    std::optional<DocumentSearchHit> located = DocumentSearch::resolve(hit, {}, {});
    ASSERT_TRUE(located);
    EXPECT_EQ(located->page, 2);
    EXPECT_EQ(located->offset, hit.offset);
    ASSERT_EQ(located->bounds.size(), 1u);
    EXPECT_FALSE(located->estimated);
    EXPECT_FALSE(located->contextOffset);

    // The page was recognised since: its regions hold other text, so the old place is not trusted.
    EXPECT_FALSE(DocumentSearch::resolve(hit, {casesearchtest::recognisedRegion(2, "other words")}, {2}));
    CaseSearchHit wrongDigest = hit;
    wrongDigest.pageTextDigest = std::string(64, '0');
    EXPECT_FALSE(DocumentSearch::resolve(wrongDigest, {}, {}));
    CaseSearchHit noDigest = hit;
    noDigest.pageTextDigest.reset();
    EXPECT_FALSE(DocumentSearch::resolve(noDigest, {}, {}));
    CaseSearchHit pastEnd = hit;
    pastEnd.offset = 1000;
    EXPECT_FALSE(DocumentSearch::resolve(pastEnd, {}, {}));
}

TEST(DocumentSearchResolve, RecognisedPageGivesRegionBoxes) {
    CaseFixture fixture;
    CaseSearchResult result = fixture.index().search(fixture.project.id, "ab", 100);
    CaseSearchHit hit = firstHitOf(result, fixture.pngFingerprint);
    std::vector<TextRegion> regions = {casesearchtest::recognisedRegion(0, "ABAB ab")};
    std::optional<DocumentSearchHit> located = DocumentSearch::resolve(hit, regions, {0});
    ASSERT_TRUE(located);
    ASSERT_EQ(located->bounds.size(), 1u);
    EXPECT_FALSE(located->estimated);
    // Regions without character boxes give their whole box, marked as an estimate.
    std::optional<DocumentSearchHit> estimated =
        DocumentSearch::resolve(hit, {casesearchtest::recognisedRegion(0, "ABAB ab", false)}, {0});
    ASSERT_TRUE(estimated);
    EXPECT_TRUE(estimated->estimated);
    // Changed recognition: nothing.
    EXPECT_FALSE(DocumentSearch::resolve(hit, {casesearchtest::recognisedRegion(0, "ABAB ac")}, {0}));
}

TEST(DocumentSearchResolve, TableHitsNeedAValidBoxAndAnUnchangedFile) {
    CaseFixture fixture;
    CaseSearchHit hit;
    hit.fingerprint = fixture.pdfFingerprint;
    hit.source = fileurl::encode(fixture.pdf);
    hit.coordinateKind = {"pdf", TextExtractionVersion::legacy};
    hit.position = 1;
    hit.tableBounds = std::vector<double>{0.1, 0.2, 0.5, 0.3};
    std::optional<DocumentSearchHit> located = DocumentSearch::resolve(hit, {}, {});
    ASSERT_TRUE(located);
    EXPECT_EQ(located->bounds, (std::vector<Rect>{Rect{0.1, 0.2, 0.5, 0.3}}));
    for (std::vector<double> bad : std::vector<std::vector<double>>{
             {0.1, 0.2, 0.5}, {0.6, 0.2, 0.5, 0.3}, {0.1, 0.2, 0, 0.3}, {0.1, 0.2, std::nan(""), 0.3}}) {
        CaseSearchHit broken = hit;
        broken.tableBounds = bad;
        EXPECT_FALSE(DocumentSearch::resolve(broken, {}, {}));
        EXPECT_THROW(casesearchhit::verifySource(broken), RedactError);
    }
    storetest::writeFile(fixture.pdf, "changed");
    EXPECT_FALSE(DocumentSearch::resolve(hit, {}, {}));
}

TEST(CaseSearchHitCheck, VerifySourceReadsInChunks) {
    storetest::DataFolder data;
    const fs::path file = data.path() / "exact.pdf";
    storetest::writeFile(file, std::string(1'048'576 * 2, 'x'));
    CaseSearchHit hit;
    hit.source = fileurl::encode(file);
    hit.fingerprint = FileDigest::sha256(file);
    EXPECT_NO_THROW(casesearchhit::verifySource(hit));
    storetest::writeFile(file, std::string(1'048'576 * 2 - 1, 'x') + "y");
    try {
        casesearchhit::verifySource(hit);
        ADD_FAILURE() << "changed file passed";
    } catch (const RedactError& error) {
        EXPECT_EQ(error.description(), casesearchhit::changedMessage);
    }
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(casesearchhit::verifySource(hit, stop.get_token()), OperationCancelled);
}

}  // namespace
}  // namespace velvane::core
