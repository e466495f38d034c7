// The stores together in a temporary data folder: a document's job, progress, review and history
// survive a move of the file, two programs cannot both win a review save, clearing keeps only the
// history, and damaged records of other documents never block a document.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "StoreTestSupport.h"
#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/analysis-state/ReviewConflict.h"
#include "VelvaneCore/analysis-state/DocumentHistoryStore.h"
#include "VelvaneCore/analysis-state/DocumentJobStore.h"
#include "VelvaneCore/analysis-state/DocumentSession.h"
#include "VelvaneCore/jobs/DocumentWorkLease.h"
#include "VelvaneCore/platform/ChildProcess.h"

using namespace velvane::core;
namespace fs = std::filesystem;
using namespace storetest;

namespace {

std::vector<std::string> eventKinds(const std::string& fingerprint) {
    std::vector<std::string> kinds;
    for (const auto& event : DocumentHistoryStore().events(fingerprint)) kinds.push_back(event.kind);
    return kinds;
}

size_t countOf(const std::vector<std::string>& list, const std::string& value) {
    return size_t(std::count(list.begin(), list.end(), value));
}

// The fingerprints named by the JSON records left in the progress folder.
std::vector<std::string> progressFingerprints(const fs::path& data) {
    std::vector<std::string> result;
    if (!fs::exists(data / "Progress")) return result;
    for (const auto& entry : fs::directory_iterator(data / "Progress"))
        if (entry.path().extension() == ".json")
            result.push_back(nlohmann::json::parse(readFile(entry.path()))["key"]["fingerprint"]);
    return result;
}

}  // namespace

TEST(StoresTogether, aMovedDocumentFindsItsJobReviewAndProgressAgain) {
    DataFolder data;
    fs::path source = data.path() / "案件" / "起訴書.pdf";
    std::string fingerprint = makeDocument(source, "%PDF-1.4 起訴書 內容");
    AnalysisCheckpointKey key = keyFor(source, fingerprint);
    DocumentJobStore().save(jobFor(key, 3, {0, 1, 2}));
    AnalysisProgressStore store;
    store.saveAnalysisProgress(finishedProgress(key, 3));
    SavedDocumentReview saved = store.saveReview(reviewFor(key, {maskOn(0, 0.2), maskOn(2, 0.3)}, {0, 1, 2}));
    ASSERT_TRUE(saved.review.storageToken);

    fs::path moved = data.path() / "移動後" / "起訴書 副本.pdf";
    fs::create_directories(moved.parent_path());
    fs::rename(source, moved);

    auto job = DocumentJobStore().jobFor(moved);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->key.source, standardizedFileURL(moved));
    EXPECT_EQ(DocumentJobStore().job(fingerprint)->key.source, standardizedFileURL(moved));

    auto session = DocumentSession::open(moved);
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->saved);
    EXPECT_EQ(session->saved->key.source, standardizedFileURL(moved));
    EXPECT_EQ(session->saved->review.masks.size(), 2u);
    EXPECT_EQ(session->saved->review.storageToken, saved.review.storageToken);  // nothing rewritten
    ASSERT_TRUE(session->progress);
    EXPECT_EQ(session->progress->nextPage(), 3);
    EXPECT_EQ(session->progress->key().source, standardizedFileURL(moved));
    EXPECT_TRUE(session->canReuseSavedReview());

    auto record = DocumentHistoryStore().readRecord(fingerprint);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->sources, (std::vector<std::string>{standardizedFileURL(source), standardizedFileURL(moved)}));
    auto kinds = eventKinds(fingerprint);
    EXPECT_EQ(countOf(kinds, "analysis"), 1u);
    EXPECT_EQ(countOf(kinds, "review"), 1u);
    EXPECT_EQ(countOf(kinds, "resume"), 1u);
    EXPECT_NO_THROW(DocumentWorkLease::open(fingerprint, data.path())->close());  // no lock left behind
}

TEST(StoresTogether, twoProgramsSavingFromTheSameTokenCannotBothWin) {
    DataFolder data;
    fs::path source = data.path() / "doc.pdf";
    std::string fingerprint = makeDocument(source, "%PDF-1.4 two writers");
    AnalysisCheckpointKey key = keyFor(source, fingerprint);
    DocumentJobStore().save(jobFor(key, 2, {0, 1}));
    SavedDocumentReview base = AnalysisProgressStore().saveReview(reviewFor(key, {maskOn(0, 0.2), maskOn(1, 0.4)}));

    std::vector<std::string> labels = {"first", "second"};
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (const auto& label : labels) {
        ChildProcessOptions options;
        options.arguments = {"--save-review-child", source.string(), label, (data.path() / (label + ".ready")).string(),
                             (data.path() / "go").string(), (data.path() / (label + ".result")).string()};
        children.push_back(std::make_unique<ChildProcess>(currentExecutablePath(), options));
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((!fs::exists(data.path() / "first.ready") || !fs::exists(data.path() / "second.ready")) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    writeFile(data.path() / "go", "go");

    std::vector<int> statuses;
    for (auto& child : children) {
        ChildProcessResult result = child->wait(std::chrono::seconds(60));
        ASSERT_TRUE(result.exited) << result.standardError;
        statuses.push_back(result.exitStatus);
    }
    std::vector<int> sorted = statuses;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(sorted, (std::vector<int>{0, 3})) << readFile(data.path() / "first.result") << " / "
                                                << readFile(data.path() / "second.result");
    size_t winner = statuses[0] == 0 ? 0 : 1;
    EXPECT_EQ(readFile(data.path() / (labels[1 - winner] + ".result")), "conflict");

    auto stored = AnalysisProgressStore().loadReview(key);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->review.storageToken->uuidString(), readFile(data.path() / (labels[winner] + ".result")));
    ASSERT_EQ(stored->review.masks.size(), 2u);
    for (const auto& mask : stored->review.masks) EXPECT_EQ(mask.reason, labels[winner]);
    EXPECT_EQ(stored->reviewed, (std::set<int64_t>{winner == 0 ? 0 : 1}));
    EXPECT_EQ(countOf(eventKinds(fingerprint), "review"), 2u);  // the base and the winner only

    // The old token no longer saves anything either.
    EXPECT_THROW(AnalysisProgressStore().saveReview(base), ReviewConflict);
}

TEST(StoresTogether, clearingRemovesEveryRecordButTheHistory) {
    DataFolder data;
    fs::path source = data.path() / "a.pdf";
    std::string fingerprint = makeDocument(source, "%PDF-1.4 document a");
    fs::path other = data.path() / "b.pdf";
    std::string otherFingerprint = makeDocument(other, "%PDF-1.4 document b");

    AnalysisCheckpointKey key = keyFor(source, fingerprint);
    AnalysisCheckpointKey secondConfiguration = keyFor(source, fingerprint, "enhanced-v1");
    AnalysisCheckpointKey otherKey = keyFor(other, otherFingerprint);
    AnalysisProgressStore store;
    DocumentJobStore().save(jobFor(key, 2, {0, 1}));
    DocumentJobStore().save(jobFor(otherKey, 1, {0}));
    store.saveAnalysisProgress(finishedProgress(key, 2));
    store.saveAnalysisProgress(finishedProgress(secondConfiguration, 1));
    store.saveAnalysisProgress(finishedProgress(otherKey, 1));
    SavedDocumentReview saved = store.saveReview(reviewFor(key, {maskOn(0, 0.2)}));
    store.saveReview(reviewFor(secondConfiguration, {maskOn(0, 0.2)}));
    store.saveTextProgress(TextAnalysisProgress(keyFor(source, fingerprint, "text-v1"), 4, {}));

    store.clearSavedProgress(source);

    EXPECT_EQ(progressFingerprints(data.path()), std::vector<std::string>{otherFingerprint});
    EXPECT_TRUE(fs::exists(store.reviewLockPath(key)));
    EXPECT_FALSE(DocumentJobStore().job(fingerprint));
    EXPECT_TRUE(DocumentJobStore().job(otherFingerprint));
    EXPECT_FALSE(store.hasSavedProgress(fingerprint));

    auto record = DocumentHistoryStore().readRecord(fingerprint);
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->job);
    EXPECT_EQ(record->progressSummary(), "接續進度已清除，歷史仍保留");
    auto events = DocumentHistoryStore().events(fingerprint);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, "clear");
    EXPECT_EQ(events.back().detail, "使用者清除接續進度；歷史紀錄保留");
    EXPECT_FALSE(events.back().configuration);
    EXPECT_GT(events.size(), 3u);  // the earlier events stay

    EXPECT_THROW(store.saveReview(saved), ReviewConflict);
    EXPECT_NO_THROW(store.saveReview(reviewFor(key, {maskOn(0, 0.2)})));  // a fresh start is allowed

    fs::remove(source);
    EXPECT_THROW(store.clearSavedProgress(source), std::system_error);
    EXPECT_EQ(countOf(progressFingerprints(data.path()), fingerprint), 1u);
}

TEST(StoresTogether, damagedRecordsOfOtherDocumentsDoNotBlockANewDocument) {
    DataFolder data;
    writeFile(data.path() / "Jobs" / ("document-" + std::string(64, '1') + ".json"), "{ not json");
    writeFile(data.path() / "Jobs" / "document-foreign.json", "{\"something\": \"else\"}");
    writeFile(data.path() / "elsewhere.txt", "outside");
    fs::create_symlink(data.path() / "elsewhere.txt", data.path() / "Jobs" / "document-link.json");
    writeFile(data.path() / "Progress" / (std::string(64, '2') + ".analysis.json"), "garbage");
    writeFile(data.path() / "Progress" / (std::string(64, '3') + ".review.json"), "{\"key\": 5}");
    writeFile(DocumentHistoryStore().folder(std::string(64, '4')) / "record.json", "[]");

    fs::path source = data.path() / "new.pdf";
    std::string fingerprint = makeDocument(source, "%PDF-1.4 new document");
    EXPECT_FALSE(DocumentJobStore().jobFor(source));
    AnalysisCheckpointKey key = keyFor(source, fingerprint);
    DocumentJobStore().save(jobFor(key, 1, {}));
    auto session = DocumentSession::open(source);
    ASSERT_TRUE(session);
    EXPECT_FALSE(session->saved);

    AnalysisProgressStore store;
    EXPECT_FALSE(store.hasSavedProgress(fingerprint));
    store.saveAnalysisProgress(finishedProgress(key, 1));
    EXPECT_TRUE(store.hasSavedProgress(fingerprint));
    std::map<std::string, AnalysisCheckpointKey> cache;
    EXPECT_EQ(store.latestAnalysisKey(fingerprint, cache)->configuration, key.configuration);
    EXPECT_TRUE(store.loadTextProgress(fingerprint).versions.empty());
    EXPECT_EQ(DocumentJobStore().allJobs().size(), 1u);
    auto records = DocumentHistoryStore().loadRecord();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].fingerprint, fingerprint);
    store.clearSavedProgress(source);  // the other documents' files stay and do not stop it
    EXPECT_TRUE(fs::exists(data.path() / "Progress" / (std::string(64, '2') + ".analysis.json")));

    // A document's own damaged record is reported to that document.
    DocumentJobStore().save(jobFor(key, 1, {}));
    writeFile(DocumentJobStore().jobPath(fingerprint), "{ broken");
    EXPECT_ANY_THROW(DocumentJobStore().jobFor(source));
    EXPECT_ANY_THROW(DocumentHistoryStore().readRecord(std::string(64, '4')).has_value());
}
