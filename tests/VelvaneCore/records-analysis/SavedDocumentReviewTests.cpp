#include <fstream>

#include <gtest/gtest.h>

#include "../records/TestFolder.h"
#include "Fixtures.h"
#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/records/SavedDocumentReview.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::issue;
using testing::mask;
using testing::pdfKey;
using testing::TestFolder;

DocumentReview reviewWith(std::vector<Mask> masks) { return DocumentReview(masks, {}, true); }

MaskEditHistory historyFor(const AnalysisCheckpointKey& key, const DocumentReview& review,
                           const std::set<int64_t>& removed) {
    return MaskEditHistory::capture(key, review, removed,
                                    {MaskHistoryEntry::forPageRemoval(PageRemovalEdit{1, false, true})}, {});
}

SavedDocumentReview sample() {
    DocumentReview review = reviewWith({mask(0), mask(1)});
    AnalysisCheckpointKey key = pdfKey();
    std::set<int64_t> removed{1};
    AnalysisIssue suggestion = issue(2);
    suggestion.kind = AnalysisIssue::Kind::pageSuggestion;
    return SavedDocumentReview(key, review, {issue(0), suggestion}, {0, 2}, removed, historyFor(key, review, removed));
}

TEST(SavedDocumentReview, JSONRoundTripKeepsAFittingHistory) {
    SavedDocumentReview saved = sample();
    ASSERT_TRUE(saved.maskHistory);
    json encoded = saved.toJSON();
    EXPECT_EQ(encoded["reviewed"], json::parse("[0,2]"));
    EXPECT_EQ(encoded["removedPages"], json::parse("[1]"));
    EXPECT_FALSE(encoded.contains("maskHistoryWasDiscarded"));

    SavedDocumentReview decoded = SavedDocumentReview::fromJSON(CanonicalJSON::parse(CanonicalJSON::write(encoded)));
    EXPECT_EQ(decoded.key, saved.key);
    EXPECT_EQ(decoded.review, saved.review);
    EXPECT_EQ(decoded.issues, saved.issues);
    EXPECT_EQ(decoded.reviewed, saved.reviewed);
    EXPECT_EQ(decoded.removedPages, saved.removedPages);
    EXPECT_EQ(decoded.maskHistory, saved.maskHistory);
    EXPECT_FALSE(decoded.maskHistoryWasDiscarded);
    EXPECT_EQ(decoded.revision(), saved.revision());
}

TEST(SavedDocumentReview, RequiredAndOptionalKeys) {
    json encoded = sample().toJSON();
    for (const char* key : {"key", "review", "issues", "reviewed"}) {
        json broken = encoded;
        broken.erase(key);
        EXPECT_THROW(SavedDocumentReview::fromJSON(broken), JSONFieldError) << key;
    }
    json badResolution = encoded;
    badResolution["issues"][0]["resolution"] = "regionRedaction";
    EXPECT_THROW(SavedDocumentReview::fromJSON(badResolution), JSONFieldError);

    json withoutRemoved = encoded;
    withoutRemoved.erase("removedPages");
    withoutRemoved.erase("maskHistory");
    SavedDocumentReview noRemoved = SavedDocumentReview::fromJSON(withoutRemoved);
    EXPECT_TRUE(noRemoved.removedPages.empty());
    EXPECT_FALSE(noRemoved.maskHistoryWasDiscarded);
}

TEST(SavedDocumentReview, HistoryThatNoLongerFitsIsDroppedAndFlagged) {
    json encoded = sample().toJSON();
    struct Case {
        const char* name;
        json history;
        bool flagged;
    } cases[] = {
        {"null", nullptr, false},
        {"unreadable", json{{"content", 3}}, true},
        {"checksum does not fit", [&] {
             json h = encoded["maskHistory"];
             h["checksum"] = std::string(64, '0');
             return h;
         }(), true},
    };
    for (const Case& c : cases) {
        json changed = encoded;
        changed["maskHistory"] = c.history;
        SavedDocumentReview decoded = SavedDocumentReview::fromJSON(changed);
        EXPECT_FALSE(decoded.maskHistory) << c.name;
        EXPECT_EQ(decoded.maskHistoryWasDiscarded, c.flagged) << c.name;
    }

    // A history for other removed pages does not fit the review it is stored in.
    json otherPages = encoded;
    otherPages["removedPages"] = json::array();
    EXPECT_TRUE(SavedDocumentReview::fromJSON(otherPages).maskHistoryWasDiscarded);

    // The flag is never written: read flagged, written again, read unflagged.
    json flagged = encoded;
    flagged["maskHistory"]["checksum"] = std::string(64, '0');
    SavedDocumentReview once = SavedDocumentReview::fromJSON(flagged);
    EXPECT_FALSE(SavedDocumentReview::fromJSON(once.toJSON()).maskHistoryWasDiscarded);
}

TEST(SavedDocumentReview, ConstructionAndCopiesApplyTheHistoryRule) {
    SavedDocumentReview saved = sample();
    SavedDocumentReview kept(saved.key, saved.review, saved.issues, saved.reviewed, saved.removedPages,
                             saved.maskHistory, true);
    EXPECT_TRUE(kept.maskHistory);
    EXPECT_TRUE(kept.maskHistoryWasDiscarded);

    SavedDocumentReview dropped(saved.key, saved.review, saved.issues, saved.reviewed, {}, saved.maskHistory);
    EXPECT_FALSE(dropped.maskHistory);
    EXPECT_TRUE(dropped.maskHistoryWasDiscarded);

    SavedDocumentReview moved = saved.relocated("/tmp/moved/../scan-moved.pdf");
    EXPECT_EQ(moved.key.source, "file:///tmp/scan-moved.pdf");
    EXPECT_TRUE(moved.key.matchesIgnoringSource(saved.key));
    EXPECT_TRUE(moved.maskHistory);

    UUID token = UUID::random();
    SavedDocumentReview stamped = saved.withStorageToken(token);
    EXPECT_EQ(stamped.review.storageToken, token);
    EXPECT_TRUE(stamped.maskHistory);
    EXPECT_EQ(stamped.issues, saved.issues);
}

TEST(SavedDocumentReview, PendingIssuePages) {
    SavedDocumentReview saved = sample();
    AnalysisIssue settled = issue(3);
    settled.resolution = AnalysisIssue::Resolution::noRedaction;
    AnalysisIssue kindless = issue(4);
    kindless.kind.reset();
    saved.issues = {issue(0), issue(0), issue(1), settled, kindless, saved.issues[1]};
    // Page 1 is removed, page 2 holds only a page suggestion, page 3 is settled.
    EXPECT_EQ(saved.pendingIssuePages(), (std::set<int64_t>{0, 4}));
}

TEST(SavedDocumentReview, RevisionFollowsContentNotOrder) {
    SavedDocumentReview saved = sample();
    SavedDocumentReview reordered = saved;
    std::swap(reordered.issues[0], reordered.issues[1]);
    std::swap(reordered.review.masks[0], reordered.review.masks[1]);
    EXPECT_EQ(reordered.decisionDigest(), saved.decisionDigest());

    SavedDocumentReview changed = saved;
    changed.issues[0].resolution = AnalysisIssue::Resolution::noRedaction;
    EXPECT_NE(changed.revision(), saved.revision());

    SavedDocumentReview withoutHistory(saved.key, saved.review, saved.issues, saved.reviewed, saved.removedPages,
                                       std::nullopt);
    EXPECT_NE(withoutHistory.revision(), saved.revision());
    EXPECT_EQ(saved.revision().size(), 64u);
}

TEST(SavedDocumentReview, EnvelopeVersionsOfWrittenReviews) {
    TestFolder folder;
    AnalysisProgressStore store{folder / "Progress"};
    DocumentReview plain = reviewWith({mask(0)});
    DocumentReview inherited = plain;
    inherited.inheritedIdentityStates = std::map<UUID, InheritedIdentityState>{
        {inherited.groups().at(0).id, InheritedIdentityState::pending}};
    DocumentReview assembled = inherited;
    assembled.initializationID = UUID::random();

    struct Case {
        const char* name;
        DocumentReview review;
        int64_t version;
    } cases[] = {{"plain", plain, 2}, {"inherited identities", inherited, 3}, {"assembled", assembled, 4}};
    for (const Case& c : cases) {
        SavedDocumentReview saved(pdfKey(), c.review, {}, {}, {}, std::nullopt);
        store.writeReviewEnvelope(saved);
        std::ifstream in(store.recordPath(saved.key, "review"));
        json envelope = json::parse(in);
        EXPECT_EQ(envelope["version"], c.version) << c.name;
        SavedDocumentReview back = SavedDocumentReview::fromJSON(envelope["value"]);
        EXPECT_EQ(back.review, c.review) << c.name;
    }
}

}  // namespace
}  // namespace velvane::core
