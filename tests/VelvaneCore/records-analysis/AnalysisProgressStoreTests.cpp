#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "../records/LockHolderProcess.h"
#include "../records/TestFolder.h"
#include "Fixtures.h"
#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/records/PDFAnalysisProgress.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::LockHolderProcess;
using testing::TestFolder;
using testing::thrownMessage;
using testing::pdfKey;

const std::string staleText = "文件工作已結束或識別不符，未保存過期結果。";
const std::string reviewBusyText = "文件紀錄正在使用中，請稍後重試。";

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

unsigned permissionsOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

TEST(AnalysisProgressStore, DefaultLayoutLivesInTheDataFolder) {
    TestFolder folder;
    const char* previous = std::getenv("VELVANE_DATA_DIR");
    std::string saved = previous ? previous : "";
    ::setenv("VELVANE_DATA_DIR", folder.path().c_str(), 1);
    AnalysisProgressStore store;
    if (previous) ::setenv("VELVANE_DATA_DIR", saved.c_str(), 1); else ::unsetenv("VELVANE_DATA_DIR");

    EXPECT_EQ(store.directory, folder / "Progress");
    EXPECT_EQ(store.historyDirectory, folder / "History");
    EXPECT_EQ(store.projectsDirectory, folder / "Projects");
    EXPECT_EQ(store.gateRoot(), folder.path());
    EXPECT_EQ(store.leaseRoot(), folder.path());
    EXPECT_FALSE(fs::exists(folder / "Progress"));  // nothing is created by building a store
}

TEST(AnalysisProgressStore, FolderRules) {
    struct Case {
        const char* folder;
        const char* gate;
        const char* lease;
    } cases[] = {
        {"/d/Cache", "/d/Cache", "/d/Cache"},
        {"/d/PROGRESS", "/d", "/d"},
        {"/d/History", "/d", "/d/History"},
        {"/d/Outlines", "/d", "/d/Outlines"},
        {"/d/jobs", "/d", "/d"},
    };
    for (const Case& c : cases) {
        AnalysisProgressStore store{fs::path(c.folder)};
        EXPECT_EQ(store.gateRoot(), fs::path(c.gate)) << c.folder;
        EXPECT_EQ(store.leaseRoot(), fs::path(c.lease)) << c.folder;
        EXPECT_FALSE(store.historyDirectory);
        EXPECT_FALSE(store.projectsDirectory);
    }
    AnalysisProgressStore withCatalog{fs::path("/d/Cache"), fs::path("/d/Projects")};
    EXPECT_EQ(withCatalog.projectsDirectory, fs::path("/d/Projects"));
}

TEST(AnalysisProgressStore, WritesSortedCompactEnvelopesUnderTheStem) {
    TestFolder folder;
    AnalysisProgressStore store{folder / "data" / "Progress"};
    PDFAnalysisProgress progress(pdfKey(), 3);
    store.writeEnvelope(progress, progress.key(), AnalysisProgressStore::analysisKind);

    fs::path file = folder / "data" / "Progress" / "9e62c79b7b39e75a918cdf562437975c32d5ee80f8e1bc33e16fcf3859141c15.analysis.json";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(permissionsOf(file), 0600u);
    EXPECT_EQ(permissionsOf(folder / "data" / "Progress"), 0700u);
    EXPECT_TRUE(fs::exists(folder / "data" / "new-document.gate"));
    std::string text = readAll(file);
    std::string key = CanonicalJSON::write(progress.key().toJSON());
    EXPECT_EQ(text, "{\"key\":" + key +
                        ",\"value\":{\"firstPage\":3,\"issues\":[],\"key\":" + key +
                        ",\"masks\":[],\"nextPage\":3,\"regions\":[],\"warnings\":{}},\"version\":2}");
    EXPECT_EQ(PDFAnalysisProgress::fromJSON(CanonicalJSON::parse(text)["value"]), progress);

    // Another configuration keeps a record of its own.
    PDFAnalysisProgress other(pdfKey("review-v2|compact|native|rules|email|0..<12"), 0);
    store.writeEnvelope(other, other.key(), AnalysisProgressStore::analysisKind);
    EXPECT_TRUE(fs::exists(store.recordPath(other.key(), "analysis")));
    EXPECT_NE(store.recordPath(other.key(), "analysis"), file);
}

TEST(AnalysisProgressStore, UnwritableRecordsLeaveTheEarlierOneInPlace) {
    TestFolder folder;
    AnalysisProgressStore store{folder / "Progress"};
    PDFAnalysisProgress progress(pdfKey(), 0);
    store.writeEnvelope(progress, progress.key(), "analysis");
    fs::path file = store.recordPath(progress.key(), "analysis");
    std::string before = readAll(file);

    PDFAnalysisProgress broken(pdfKey(), 0);
    TextRegion bad = testing::region(0);
    bad.bounds.width = std::numeric_limits<double>::quiet_NaN();
    broken.beginPage({bad}, {}, {}, std::nullopt, {});
    EXPECT_THROW(store.writeEnvelope(broken, broken.key(), "analysis"), std::exception);
    EXPECT_EQ(readAll(file), before);

    AnalysisCheckpointKey wrongVersion(fs::path("/tmp/scan.pdf"), testing::fingerprintABC, "c",
                                       TextExtractionVersion::wordControlsV1);
    EXPECT_EQ(thrownMessage([&] { store.writeEnvelope(json::object(), wrongVersion, "text"); }),
              "文字座標版本與文件格式不符，未變更既有紀錄。");
    EXPECT_FALSE(fs::exists(store.recordPath(wrongVersion, "text")));
    for (const auto& entry : fs::directory_iterator(folder / "Progress"))
        EXPECT_EQ(entry.path().filename().string().rfind(".state-", 0), std::string::npos);
}

TEST(AnalysisProgressStore, EnvelopeSizeLimit) {
    EXPECT_NO_THROW(AnalysisProgressStore::checkEnvelopeSize(268435456));
    EXPECT_EQ(thrownMessage([] { AnalysisProgressStore::checkEnvelopeSize(268435457); }), "分析進度超過 256 MB 上限。");
}

// A record whose key comes first, padded with a hole to the given size.
void writeSparseRecord(const fs::path& path, const std::string& keyJSON, uint64_t size) {
    {
        std::ofstream out(path, std::ios::binary);
        out << "{\"key\":" << keyJSON << ",\"value\":";
    }
    ASSERT_EQ(::truncate(path.c_str(), off_t(size)), 0);
}

TEST(AnalysisProgressStore, HeaderIsReadFromTheBeginningOfLargeRecords) {
    TestFolder folder;
    std::string keyJSON = CanonicalJSON::write(pdfKey().toJSON());
    fs::path atLimit = folder / "at-limit.analysis.json";
    writeSparseRecord(atLimit, keyJSON, 268435456);
    // The rest of the file is a hole of zero bytes: reading it whole could not decode.
    json key = AnalysisProgressStore::readEnvelopeKey(atLimit);
    EXPECT_EQ(AnalysisCheckpointKey::fromJSON(key), pdfKey());

    fs::path above = folder / "above-limit.analysis.json";
    writeSparseRecord(above, keyJSON, 268435457);
    EXPECT_EQ(thrownMessage([&] { AnalysisProgressStore::readEnvelopeKey(above); }),
              "檔案必須是一般檔案且不超過 256 MB。");
}

TEST(AnalysisProgressStore, HeaderOfOtherLayoutsAndUnsafeFiles) {
    TestFolder folder;
    json keyJSON = pdfKey().toJSON();
    fs::path pretty = folder / "pretty.json";
    std::ofstream(pretty) << "{\n  \"value\" : {\"key\" : 1},\n  \"version\" : 2,\n  \"key\" : " << keyJSON.dump() << "\n}";
    EXPECT_EQ(AnalysisProgressStore::readEnvelopeKey(pretty), keyJSON);

    fs::path missingKey = folder / "missing.json";
    std::ofstream(missingKey) << "{\"value\":{},\"version\":2}";
    EXPECT_THROW(AnalysisProgressStore::readEnvelopeKey(missingKey), JSONFieldError);

    fs::path link = folder / "link.json";
    fs::create_symlink(pretty, link);
    EXPECT_EQ(thrownMessage([&] { AnalysisProgressStore::readEnvelopeKey(link); }), "無法安全開啟檔案。");
    EXPECT_EQ(thrownMessage([&] { AnalysisProgressStore::readEnvelopeKey(folder.path()); }),
              "檔案必須是一般檔案且不超過 256 MB。");
}

TEST(AnalysisProgressStore, FingerprintHeaderSurvivesAKeyThatFailsItsCheck) {
    json envelope{{"version", 2},
                  {"value", json::object()},
                  {"key",
                   {{"source", "file:///tmp/scan.pdf"},
                    {"fingerprint", testing::fingerprintABC},
                    {"configuration", {{"format", 1}, {"version", "wordControlsV1"}, {"value", "c"}}}}}};
    EXPECT_EQ(AnalysisProgressStore::decodeFingerprintHeader(envelope), testing::fingerprintABC);
    EXPECT_EQ(thrownMessage([&] { AnalysisProgressStore::decodeHeader(envelope); }),
              "文字座標版本與文件格式不符，未變更既有紀錄。");
    EXPECT_THROW(AnalysisProgressStore::decodeFingerprintHeader(json{{"version", 2}}), JSONFieldError);
}

TEST(AnalysisProgressStore, FolderEntriesIncludeHiddenNamesWithDates) {
    TestFolder folder;
    AnalysisProgressStore store{folder / "Progress"};
    EXPECT_TRUE(store.progressFolderEntries().empty());
    fs::create_directories(folder / "Progress");
    std::ofstream(folder / "Progress" / ".hidden") << "x";
    std::ofstream(folder / "Progress" / "a.analysis.json") << "x";
    auto entries = store.progressFolderEntries();
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& entry : entries) EXPECT_TRUE(entry.modified.has_value());
}

TEST(AnalysisProgressStore, GuardsTakeGateThenLeaseThenReviewLock) {
    TestFolder folder;
    AnalysisProgressStore store{folder / "Progress"};
    AnalysisCheckpointKey key = pdfKey();

    int result = store.withReviewLock(key, [&] {
        EXPECT_THROW(DocumentWorkLease::open(key.fingerprint, folder.path()), DocumentWorkBusy);
        EXPECT_EQ(thrownMessage([&] { store.lockReview(key, [] {}); }), reviewBusyText);
        EXPECT_EQ(thrownMessage([&] {
                      DocumentInitialization::openGateFile(folder / DocumentInitialization::gateFileName, true);
                  }),
                  "新工作正在保存，請稍後重試。");
        return 5;
    });
    EXPECT_EQ(result, 5);
    fs::path lock = store.reviewLockPath(key);
    EXPECT_TRUE(fs::is_regular_file(lock));
    EXPECT_EQ(fs::file_size(lock), 0u);
    EXPECT_EQ(permissionsOf(folder / "Progress"), 0700u);

    // Everything is released after a failing body.
    EXPECT_THROW(store.withReviewLock(key, []() -> int { throw std::runtime_error("body"); }), std::runtime_error);
    EXPECT_NO_THROW(store.withReviewLock(key, [] {}));
    EXPECT_NO_THROW(DocumentWorkLease::open(key.fingerprint, folder.path()));
}

TEST(AnalysisProgressStore, AGivenLeaseIsReusedAndAStaleOneRefused) {
    TestFolder folder;
    AnalysisCheckpointKey key = pdfKey();
    auto lease = DocumentWorkLease::open(key.fingerprint, folder.path());
    AnalysisProgressStore store = AnalysisProgressStore{folder / "Progress"}.withLease(lease);
    store.withGateAndLease(key, [&](const std::shared_ptr<DocumentWorkLease>& inUse) {
        EXPECT_EQ(inUse.get(), lease.get());
        // Nested operations of the same lease on the same thread re-enter it.
        store.withReviewLock(key, [&] { EXPECT_EQ(lease->transactions(), 2); });
    });
    EXPECT_GE(lease->descriptor(), 0);

    AnalysisProgressStore foreign =
        AnalysisProgressStore{folder / "progress"}.withLease(DocumentWorkLease::open(std::string(64, 'e'), folder.path()));
    EXPECT_EQ(thrownMessage([&] { foreign.withReviewLock(key, [] {}); }), staleText);
    EXPECT_FALSE(fs::exists(foreign.reviewLockPath(key)));

    lease->close();
    EXPECT_EQ(thrownMessage([&] { store.withGateAndLease(key, [](const auto&) {}); }), staleText);
}

TEST(AnalysisProgressStore, ABusyDocumentReleasesTheGate) {
    TestFolder folder;
    AnalysisCheckpointKey key = pdfKey();
    auto elsewhere = DocumentWorkLease::open(key.fingerprint, folder.path());
    AnalysisProgressStore store{folder / "Progress"};
    EXPECT_THROW(store.withGateAndLease(key, [](const auto&) {}), DocumentWorkBusy);
    EXPECT_NO_THROW(DocumentInitialization::openGateFile(folder / DocumentInitialization::gateFileName, true));
}

TEST(AnalysisProgressStore, ReviewLockHeldByAnotherProcess) {
    TestFolder folder;
    AnalysisCheckpointKey key = pdfKey();
    AnalysisProgressStore store{folder / "Progress"};
    for (bool killed : {false, true}) {
        LockHolderProcess holder("review-lock", {(folder / "Progress").string(), key.fingerprint, key.configuration},
                                 folder.path());
        EXPECT_EQ(thrownMessage([&] { store.withReviewLock(key, [] {}); }), reviewBusyText);
        if (killed) holder.killHard(); else holder.finish();
        EXPECT_NO_THROW(store.withReviewLock(key, [] {}));
    }
}

TEST(AnalysisProgressStore, ACommitInAnotherProcessRefusesWritesAtOnce) {
    TestFolder folder;
    AnalysisProgressStore store{folder / "Progress"};
    PDFAnalysisProgress progress(pdfKey(), 0);
    LockHolderProcess holder("gate", {folder.path().string(), "exclusive"}, folder.path());
    EXPECT_EQ(thrownMessage([&] { store.writeEnvelope(progress, progress.key(), "analysis"); }),
              "新工作正在保存，請稍後重試。");
    EXPECT_FALSE(fs::exists(store.recordPath(progress.key(), "analysis")));
    holder.finish();
    EXPECT_NO_THROW(store.writeEnvelope(progress, progress.key(), "analysis"));
}

}  // namespace
}  // namespace velvane::core
