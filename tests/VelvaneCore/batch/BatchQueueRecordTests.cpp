// The queue record's rules and the store's locked read-modify-write of the queue file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cmath>
#include <functional>

#include "BatchTestSupport.h"
#include "VelvaneCore/batch/BatchQueueEdits.h"

using namespace batchtest;
using velvane::testsupport::TemporaryFolder;
using velvane::testsupport::thrownMessage;
namespace fs = std::filesystem;

namespace {

const char* const format = "批次紀錄格式不符，未覆蓋原紀錄。";
const char* const busy = "另一個批次處理仍在執行，請稍後再試。";

std::string chinese(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "中";
    return text;
}

TEST(BatchQueueRecord, ValidityRules) {
    const UUID project = UUID::random();
    struct Case {
        const char* name;
        std::function<void(BatchSnapshot&)> change;
        std::string message;  // empty: accepted
    };
    auto first = [](BatchSnapshot& s) -> BatchItem& { return s.items[0]; };
    const std::vector<Case> cases = {
        {"plain", [](BatchSnapshot&) {}, ""},
        {"version 0", [](BatchSnapshot& s) { s.version = 0; }, format},
        {"version 4", [](BatchSnapshot& s) { s.version = 4; }, format},
        {"another case", [](BatchSnapshot& s) { s.projectID = UUID::random(); }, format},
        {"10,000 items", [](BatchSnapshot& s) { for (int i = 2; i <= 10000; ++i) s.items.push_back(item(i)); }, ""},
        {"10,001 items", [](BatchSnapshot& s) { for (int i = 2; i <= 10001; ++i) s.items.push_back(item(i)); }, format},
        {"upper-case fingerprint", [&](BatchSnapshot& s) { first(s).fingerprint = std::string(64, 'A'); }, format},
        {"same fingerprint twice", [](BatchSnapshot& s) { s.items.push_back(s.items[0]); s.items[1].id = UUID::random(); }, format},
        {"same id twice", [](BatchSnapshot& s) { BatchItem i = item(9); i.id = s.items[0].id; s.items.push_back(i); }, format},
        {"running without attempt", [&](BatchSnapshot& s) { first(s).state = BatchState::running; }, format},
        {"queued with attempt", [&](BatchSnapshot& s) { first(s).attempt = UUID::random(); }, format},
        {"two running", [](BatchSnapshot& s) {
             s.items.push_back(item(2));
             for (auto& i : s.items) { i.state = BatchState::running; i.attempt = UUID::random(); }
         }, format},
        {"cancelled without conversion", [&](BatchSnapshot& s) { first(s).state = BatchState::cancelled; }, format},
        {"queued with a phase", [&](BatchSnapshot& s) {
             s.version = 2;
             first(s).conversion = BatchConversion::docx;
             first(s).conversionPhase = BatchConversionPhase::publishing;
         }, format},
        {"conversion in version 1", [&](BatchSnapshot& s) { first(s).conversion = BatchConversion::docx; }, format},
        {"conversion in version 2", [&](BatchSnapshot& s) { s.version = 2; first(s).conversion = BatchConversion::docx; }, ""},
        {"unsuitable conversion", [&](BatchSnapshot& s) { s.version = 2; first(s).conversion = BatchConversion::pdf; }, format},
        {"scope mark in version 2", [&](BatchSnapshot& s) { s.version = 2; first(s).excludedByScope = false; }, format},
        {"scope mark in version 3", [&](BatchSnapshot& s) { s.version = 3; first(s).excludedByScope = true; }, ""},
        {"signature in version 2", [](BatchSnapshot& s) { s.version = 2; s.lastReportScopeSignature = std::string(64, 'a'); }, format},
        {"short signature", [](BatchSnapshot& s) { s.version = 3; s.lastReportScopeSignature = std::string(63, 'a'); }, format},
        {"fraction 1", [&](BatchSnapshot& s) { first(s).fraction = 1; }, ""},
        {"fraction -0", [&](BatchSnapshot& s) { first(s).fraction = -0.0; }, ""},
        {"fraction above 1", [&](BatchSnapshot& s) { first(s).fraction = std::nextafter(1.0, 2.0); }, format},
        {"negative fraction", [&](BatchSnapshot& s) { first(s).fraction = -0.01; }, format},
        {"fraction NaN", [&](BatchSnapshot& s) { first(s).fraction = std::nan(""); }, format},
        {"negative elapsed", [&](BatchSnapshot& s) { first(s).elapsedSeconds = -1; }, format},
        {"attempts 999,999", [&](BatchSnapshot& s) { first(s).attempts = 999999; }, ""},
        {"attempts 1,000,000", [&](BatchSnapshot& s) { first(s).attempts = 1000000; }, format},
        {"1,000 characters", [&](BatchSnapshot& s) { first(s).message = chinese(1000); }, ""},
        {"1,001 characters", [&](BatchSnapshot& s) { first(s).message = chinese(1001); }, format},
        {"long export error", [&](BatchSnapshot& s) { first(s).exportError = chinese(1001); }, format},
        {"output not a file", [&](BatchSnapshot& s) { first(s).output = "https://example.com/a.pdf"; }, format},
        {"empty channel", [&](BatchSnapshot& s) {
             AppSettings settings;
             settings.updates = UpdatePreferences{""};
             first(s).settings = settings;
         }, "更新通道無效。"},
        {"no kind chosen", [&](BatchSnapshot& s) {
             AppSettings settings;
             settings.kinds.clear();
             first(s).settings = settings;
         }, "設定無法使用，請至少選擇一種遮蔽對象。"},
    };
    for (const auto& c : cases) {
        BatchSnapshot snapshot = BatchSnapshot::fresh(project);
        snapshot.items.push_back(item(1));
        c.change(snapshot);
        EXPECT_EQ(thrownMessage([&] { snapshot.validate(project); }), c.message) << c.name;
    }
}

TEST(BatchQueueRecord, DecodingIsStrictAboutValuesAndLenientAboutNulls) {
    BatchSnapshot snapshot = BatchSnapshot::fresh(UUID::random());
    snapshot.version = 2;
    snapshot.items.push_back(item(1));
    snapshot.items[0].conversion = BatchConversion::docx;
    nlohmann::json j = snapshot.toJSON();
    EXPECT_EQ(BatchSnapshot::fromJSON(j), snapshot);
    nlohmann::json nulls = j;
    nulls["autoExport"] = nullptr;
    nulls["items"][0]["output"] = nullptr;
    EXPECT_EQ(BatchSnapshot::fromJSON(nulls), snapshot);
    for (auto [key, value] : std::vector<std::pair<std::string, nlohmann::json>>{
             {"conversion", "PDF"}, {"state", "done"}, {"source", "not a url"}, {"attempts", "1"}}) {
        nlohmann::json bad = j;
        bad["items"][0][key] = value;
        EXPECT_ANY_THROW(BatchSnapshot::fromJSON(bad)) << key;
    }
    nlohmann::json missing = j;
    missing.erase("pauseRequested");
    EXPECT_ANY_THROW(BatchSnapshot::fromJSON(missing));
    // Compact, keys sorted, optionals left out.
    const std::string bytes = snapshot.encoded();
    EXPECT_EQ(bytes.find('\n'), std::string::npos);
    EXPECT_LT(bytes.find("\"items\""), bytes.find("\"pauseRequested\""));
    EXPECT_EQ(bytes.find("autoExport"), std::string::npos);
}

TEST(BatchQueueRecord, ScopedMarksEveryItem) {
    BatchSnapshot snapshot = BatchSnapshot::fresh(UUID::random());
    snapshot.items = {item(1), item(2)};
    BatchSnapshot none = snapshot.scoped({});
    EXPECT_EQ(none.version, 3);
    EXPECT_TRUE(*none.items[0].excludedByScope && *none.items[1].excludedByScope);
    BatchSnapshot all = snapshot.scoped({snapshot.items[0].fingerprint, snapshot.items[1].fingerprint});
    EXPECT_FALSE(*all.items[0].excludedByScope || *all.items[1].excludedByScope);
    EXPECT_EQ(all.updatedAt, snapshot.updatedAt);
}

class BatchStore : public ::testing::Test {
protected:
    TemporaryFolder folder;
    BatchQueueStore store{folder / "BatchQueues"};
    UUID project = UUID::random();
};

TEST_F(BatchStore, ReadingCreatesTheLockButNoQueueFile) {
    BatchSnapshot read = store.snapshot(project);
    EXPECT_EQ(read.version, 1);
    EXPECT_TRUE(read.items.empty());
    EXPECT_TRUE(fs::exists(store.directory() / "catalog.lock"));
    EXPECT_FALSE(fs::exists(store.queueFile(project)));
    store.requestPause(project);
    BatchSnapshot paused = store.snapshot(project);
    EXPECT_TRUE(paused.pauseRequested);
    EXPECT_EQ(paused.version, 1);
    struct stat status {};
    ASSERT_EQ(::stat(store.queueFile(project).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(BatchStore, AnUnchangedUpdateLeavesTheFileAlone) {
    store.enqueue(project, {{item(1).fingerprint, item(1).source, std::nullopt}});
    const fs::path file = store.queueFile(project);
    const std::string before = readAll(file);
    struct utimbuf old {1000000000, 1000000000};
    ASSERT_EQ(::utime(file.c_str(), &old), 0);
    store.update(project, false, [](BatchSnapshot&) {});
    store.requestPause(project);  // changes pauseRequested: written
    struct stat status {};
    ::stat(file.c_str(), &status);
    EXPECT_NE(status.st_mtime, 1000000000);
    const std::string paused = readAll(file);
    ASSERT_EQ(::utime(file.c_str(), &old), 0);
    store.update(project, false, [](BatchSnapshot& s) { s.pauseRequested = true; });
    ::stat(file.c_str(), &status);
    EXPECT_EQ(status.st_mtime, 1000000000);
    EXPECT_EQ(readAll(file), paused);
    EXPECT_NE(before, paused);
}

TEST_F(BatchStore, RefusedChangesWriteNothing) {
    store.enqueue(project, {{item(1).fingerprint, item(1).source, std::nullopt},
                            {item(2).fingerprint, item(2).source, std::nullopt}});
    const std::string before = readAll(store.queueFile(project));
    EXPECT_EQ(thrownMessage([&] {
                  store.update(project, false, [](BatchSnapshot& s) {
                      for (auto& i : s.items) { i.state = BatchState::running; i.attempt = UUID::random(); }
                  });
              }),
              format);
    EXPECT_EQ(thrownMessage([&] {
                  store.enqueue(project, {{item(3).fingerprint, item(3).source, std::nullopt},
                                          {item(4).fingerprint, fileurl::encode("/documents/a.exe"), std::nullopt}});
              }),
              "批次文件格式不支援。");
    EXPECT_EQ(readAll(store.queueFile(project)), before);
}

TEST_F(BatchStore, LinkedQueueFileOrLockIsRefused) {
    store.requestPause(project);
    const fs::path file = store.queueFile(project);
    fs::rename(file, folder / "elsewhere.json");
    fs::create_symlink(folder / "elsewhere.json", file);
    EXPECT_EQ(thrownMessage([&] { store.snapshot(project); }), "無法安全開啟檔案。");
    fs::remove(file);
    fs::remove(store.directory() / "catalog.lock");
    fs::create_symlink(folder / "elsewhere.lock", store.directory() / "catalog.lock");
    EXPECT_EQ(thrownMessage([&] { store.snapshot(project); }), "無法讀取批次紀錄。");
}

TEST_F(BatchStore, ThirtyTwoMebibyteBoundary) {
    // One item whose source path sets the size exactly.
    auto sized = [&](int64_t target) {
        BatchSnapshot snapshot = BatchSnapshot::fresh(project);
        snapshot.items.push_back(item(1));
        int64_t length = 1;
        for (int round = 0; round < 3; ++round) {
            snapshot.items[0].source = fileurl::encode("/" + std::string(size_t(length), 'a') + ".pdf");
            length += target - int64_t(snapshot.encoded().size());
        }
        return snapshot;
    };
    const int64_t limit = BatchQueueStore::fileLimit;
    BatchSnapshot exact = sized(limit);
    ASSERT_EQ(int64_t(exact.encoded().size()), limit);
    store.update(project, false, [&](BatchSnapshot& s) { s = exact; });
    EXPECT_EQ(store.snapshot(project).items[0].source, exact.items[0].source);
    const std::string stored = readAll(store.queueFile(project));
    EXPECT_EQ(thrownMessage([&] { store.update(project, false, [&](BatchSnapshot& s) { s = sized(limit + 1); }); }),
              "批次紀錄過大，請分案處理。");
    EXPECT_EQ(readAll(store.queueFile(project)), stored);
    std::ofstream(store.queueFile(project), std::ios::app) << ' ';  // one byte over the limit on disk
    EXPECT_EQ(thrownMessage([&] { store.snapshot(project); }), "檔案必須是一般檔案且不超過 32 MB。");
}

TEST_F(BatchStore, TheRunLeaseGuardsScopeAutoExportAndRetryButNotPause) {
    store.enqueue(project, {{item(1).fingerprint, item(1).source, std::nullopt}});
    auto lease = store.acquireLease(project);
    EXPECT_EQ(thrownMessage([&] { store.setAutoExport(project, true); }), busy);
    EXPECT_EQ(thrownMessage([&] { store.acquireLease(UUID::random()); }), busy);
    EXPECT_NO_THROW(store.requestPause(project));
    EXPECT_EQ(thrownMessage([&] { store.applyScope(UUID::random(), {}, *lease); }), "批次執行權不符。");
    BatchQueueStore vault(folder / "vault" / "BatchQueues");
    auto vaultLease = vault.acquireLease(project);
    EXPECT_EQ(thrownMessage([&] { store.applyScope(project, {}, *vaultLease); }), "批次執行權不符。");
    EXPECT_EQ(thrownMessage([&] { store.setLastReportScopeSignature(project, std::string(64, 'a'), *vaultLease); }),
              "批次執行權不符。");
    EXPECT_FALSE(store.snapshot(project).items[0].excludedByScope);
    lease.reset();
    store.setAutoExport(project, true, [](const BatchRunLease&) { return std::set<std::string>{}; });
    BatchSnapshot after = store.snapshot(project);
    EXPECT_EQ(after.autoExport, true);
    EXPECT_EQ(after.items[0].excludedByScope, true);
}

TEST(BatchQueueEdits, AddingMovingRetryingAndExporting) {
    BatchSnapshot snapshot = BatchSnapshot::fresh(UUID::random());
    BatchItem jpeg = item(1, "jpeg");
    batchedits::addDocuments(snapshot, {{jpeg.fingerprint, jpeg.source, std::nullopt}}, 1);
    // Same content as JPG (capitals) re-points the item; as PNG it is refused.
    batchedits::addDocuments(snapshot, {{jpeg.fingerprint, fileurl::encode("/moved/file1.JPG"), std::nullopt}}, 2);
    EXPECT_EQ(snapshot.items.size(), 1u);
    EXPECT_EQ(snapshot.items[0].source, fileurl::encode("/moved/file1.JPG"));
    EXPECT_EQ(thrownMessage([&] {
                  batchedits::addDocuments(snapshot, {{jpeg.fingerprint, fileurl::encode("/a/file1.png"), std::nullopt}}, 3);
              }),
              "同一內容副檔名不同，未變更批次。");
    for (int n = 2; n <= 6; ++n) batchedits::addDocuments(snapshot, {{item(n).fingerprint, item(n).source, std::nullopt}}, 4);
    auto order = [&] {
        std::string text;
        for (const auto& i : snapshot.items)
            for (int n = 1; n <= 6; ++n)
                if (i.fingerprint == (n == 1 ? jpeg.fingerprint : item(n).fingerprint)) text += std::to_string(n);
        return text;
    };
    snapshot.items[2].state = BatchState::completed;  // document 3 stays where it is
    auto id = [&](int position) { return snapshot.items[size_t(position)].id; };
    batchedits::move(snapshot, {id(0)}, BatchMove::up, 5);
    EXPECT_EQ(order(), "123456");
    batchedits::move(snapshot, {id(3), id(4)}, BatchMove::up, 5);
    EXPECT_EQ(order(), "143526");  // 2 and 4 swap around the completed 3
    batchedits::move(snapshot, {id(3), id(5)}, BatchMove::first, 5);
    EXPECT_EQ(order(), "563142");
    batchedits::move(snapshot, {id(0)}, BatchMove::down, 5);
    EXPECT_EQ(order(), "653142");
    EXPECT_EQ(thrownMessage([&] { batchedits::move(snapshot, {id(2)}, BatchMove::up, 5); }),
              "只能調整等待或暫停的文件；請重新選取。");
    EXPECT_EQ(thrownMessage([&] { batchedits::retry(snapshot, {id(2)}, 6); }),
              "只能重試範圍內失敗、待處理、已取消或暫停的文件；請先納入範圍。");
    batchedits::setAutoExport(snapshot, true, 7);
    EXPECT_EQ(snapshot.items[2].state, BatchState::queued);
    EXPECT_EQ(snapshot.items[2].message, "等待另存已辨識結果");
}

TEST(BatchQueueEdits, RecoveryFollowsThePhase) {
    BatchSnapshot snapshot = BatchSnapshot::fresh(UUID::random());
    snapshot.version = 3;
    snapshot.pauseRequested = true;
    for (int n = 1; n <= 5; ++n) snapshot.items.push_back(item(n));
    BatchItem& plain = snapshot.items[0];
    BatchItem& publishing = snapshot.items[1];
    BatchItem& pausedIn = snapshot.items[2];
    BatchItem& pausedOut = snapshot.items[3];
    BatchItem& failed = snapshot.items[4];
    plain.state = BatchState::running;
    plain.attempt = UUID::random();
    plain.attempts = 3;
    publishing = plain;
    publishing.id = UUID::random();
    publishing.fingerprint = item(2).fingerprint;
    publishing.conversion = BatchConversion::docx;
    publishing.conversionPhase = BatchConversionPhase::publishing;
    pausedIn.state = BatchState::paused;
    pausedIn.conversion = BatchConversion::docx;
    pausedOut.state = BatchState::paused;
    pausedOut.excludedByScope = true;
    failed.state = BatchState::failed;
    batchedits::resetInterrupted(snapshot, 9);
    EXPECT_EQ(plain.state, BatchState::queued);
    EXPECT_EQ(plain.message, "接續上次未完成的工作");
    EXPECT_EQ(plain.attempts, 3);
    EXPECT_FALSE(plain.attempt);
    EXPECT_EQ(publishing.state, BatchState::attention);
    EXPECT_EQ(publishing.message, "上次儲存副本時中斷，請核對輸出資料夾後再重試");
    EXPECT_EQ(pausedIn.state, BatchState::queued);
    EXPECT_EQ(pausedOut.state, BatchState::paused);
    EXPECT_EQ(failed.state, BatchState::failed);
    EXPECT_FALSE(snapshot.pauseRequested);
}

}  // namespace
