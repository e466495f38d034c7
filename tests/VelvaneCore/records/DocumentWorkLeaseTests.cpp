#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "LockHolderProcess.h"
#include "TestFolder.h"
#include "VelvaneCore/records/DocumentFileKey.h"
#include "VelvaneCore/jobs/DocumentWorkLease.h"

namespace velvane::core {
namespace {

namespace fs = std::filesystem;
using testing::LockHolderProcess;
using testing::TestFolder;
using testing::thrownMessage;

const std::string fingerprint(64, 'a');
const std::string busyText =
    "這份文件正在另一個視窗或 CLI 中處理。請先暫停或等待完成，再重試；已保存的進度與人工決定不會被覆蓋。";
const std::string staleText = "文件工作已結束或識別不符，未保存過期結果。";

unsigned permissionsOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

TEST(DocumentWorkLease, LockFileIsNamedByTheFingerprintDigest) {
    TestFolder folder;
    auto lease = DocumentWorkLease::open("abc", folder / "data");
    // SHA-256 of "abc".
    fs::path lock = folder / "data" / "DocumentWork" /
                    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.lock";
    EXPECT_TRUE(fs::is_regular_file(lock));
    EXPECT_EQ(fs::file_size(lock), 0u);
    EXPECT_EQ(permissionsOf(lock), 0600u);
    EXPECT_EQ(permissionsOf(folder / "data" / "DocumentWork"), 0700u);
    EXPECT_EQ(permissionsOf(folder / "data"), 0700u);
    EXPECT_EQ(lease->directory(), folder / "data");
}

TEST(DocumentWorkLease, SecondLeaseInTheSameProcessIsBusyUntilTheFirstCloses) {
    TestFolder folder;
    auto first = DocumentWorkLease::open(fingerprint, folder.path());
    EXPECT_THROW(DocumentWorkLease::open(fingerprint, folder.path()), DocumentWorkBusy);
    EXPECT_EQ(thrownMessage([&] { DocumentWorkLease::open(fingerprint, folder.path()); }), busyText);
    first->close();
    first->close();  // idempotent
    EXPECT_NO_THROW(DocumentWorkLease::open(fingerprint, folder.path()));
}

TEST(DocumentWorkLease, DroppingTheLastReferenceReleasesTheLock) {
    TestFolder folder;
    DocumentWorkLease::open(fingerprint, folder.path());
    EXPECT_NO_THROW(DocumentWorkLease::open(fingerprint, folder.path()));
}

TEST(DocumentWorkLease, OtherDataFolderOrFingerprintIsIndependent) {
    TestFolder folder;
    auto first = DocumentWorkLease::open(fingerprint, folder / "one");
    EXPECT_NO_THROW(DocumentWorkLease::open(fingerprint, folder / "two"));
    EXPECT_NO_THROW(DocumentWorkLease::open(std::string(64, 'b'), folder / "one"));
}

TEST(DocumentWorkLease, FingerprintLengthLimits) {
    TestFolder folder;
    EXPECT_NO_THROW(DocumentWorkLease::open(std::string(512, 'x'), folder.path()));
    EXPECT_EQ(thrownMessage([&] { DocumentWorkLease::open(std::string(513, 'x'), folder.path()); }), "文件識別無效。");
    EXPECT_EQ(thrownMessage([&] { DocumentWorkLease::open("", folder.path()); }), "文件識別無效。");
    // 512 bytes, not characters: 171 three-byte characters are 513 bytes.
    std::string wide;
    for (int i = 0; i < 171; ++i) wide += "字";
    EXPECT_EQ(thrownMessage([&] { DocumentWorkLease::open(wide, folder.path()); }), "文件識別無效。");
}

TEST(DocumentWorkLease, RefusesALinkedWorkFolderAndALinkedLockFile) {
    TestFolder folder;
    fs::create_directories(folder / "elsewhere");
    fs::create_directories(folder / "data");
    fs::create_directory_symlink(folder / "elsewhere", folder / "data" / "DocumentWork");
    EXPECT_EQ(thrownMessage([&] { DocumentWorkLease::open(fingerprint, folder / "data"); }), "文件工作鎖不可使用連結。");

    fs::create_directories(folder / "data2" / "DocumentWork");
    fs::path lock = DocumentWorkLease::lockFilePath(folder / "data2", fingerprint);
    fs::create_symlink(folder / "target.lock", lock);
    EXPECT_EQ(thrownMessage([&] { DocumentWorkLease::open(fingerprint, folder / "data2"); }),
              "無法確認文件的工作狀態。");
    EXPECT_FALSE(fs::exists(folder / "target.lock"));
}

TEST(DocumentWorkLease, RootDirectoryOfStoreFolders) {
    struct Case {
        const char* folder;
        const char* root;
    } cases[] = {
        {"/d/Jobs", "/d"},        {"/d/PROGRESS", "/d"},     {"/d/progress/", "/d"},
        {"/d/History", "/d/History"}, {"/d/my-jobs", "/d/my-jobs"}, {"/d/Outlines", "/d/Outlines"},
    };
    for (const Case& c : cases) EXPECT_EQ(DocumentWorkLease::rootDirectory(c.folder), fs::path(c.root)) << c.folder;
}

TEST(DocumentWorkLease, CommitChecksFingerprintAndFolderAfterResolvingLinks) {
    TestFolder folder;
    auto lease = DocumentWorkLease::open(fingerprint, folder / "data");
    fs::create_directory_symlink(folder / "data", folder / "alias");
    EXPECT_EQ(lease->commit(fingerprint, folder / "alias", [](const auto&) { return 7; }), 7);
    EXPECT_EQ(thrownMessage([&] { lease->commit(std::string(64, 'b'), folder / "data", [](const auto&) {}); }), staleText);
    EXPECT_EQ(thrownMessage([&] { lease->validate(fingerprint, folder / "other"); }), staleText);
    lease->close();
    EXPECT_EQ(thrownMessage([&] { lease->validate(fingerprint, folder / "data"); }), staleText);
}

TEST(DocumentWorkLease, CloseInsideATransactionWaitsForTheOutermostOne) {
    TestFolder folder;
    auto lease = DocumentWorkLease::open(fingerprint, folder.path());
    bool bodyCompleted = false;
    lease->commit(fingerprint, folder.path(), [&](const std::shared_ptr<DocumentWorkLease>& inUse) {
        inUse->commit(fingerprint, folder.path(), [&](const auto&) {
            inUse->close();
            EXPECT_EQ(thrownMessage([&] { inUse->commit(fingerprint, folder.path(), [](const auto&) {}); }), staleText);
            EXPECT_GE(inUse->descriptor(), 0);
        });
        // Still held: the outer transaction runs.
        EXPECT_THROW(DocumentWorkLease::open(fingerprint, folder.path()), DocumentWorkBusy);
        bodyCompleted = true;
    });
    EXPECT_TRUE(bodyCompleted);
    EXPECT_EQ(lease->descriptor(), -1);
    EXPECT_NO_THROW(DocumentWorkLease::open(fingerprint, folder.path()));
}

TEST(DocumentWorkLease, CloseFromAnotherThreadReturnsAfterTheRunningTransaction) {
    TestFolder folder;
    auto lease = DocumentWorkLease::open(fingerprint, folder.path());
    std::promise<void> started;
    std::atomic<bool> bodyDone{false};
    std::thread worker([&] {
        lease->commit(fingerprint, folder.path(), [&](const auto&) {
            started.set_value();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            bodyDone = true;
        });
    });
    started.get_future().wait();
    lease->close();
    EXPECT_TRUE(bodyDone.load());
    EXPECT_EQ(lease->descriptor(), -1);
    worker.join();
}

TEST(DocumentWorkLease, WithLeaseTakesAndReleasesOneWhenNoneIsGiven) {
    TestFolder folder;
    int ran = DocumentWorkLease::withLease(fingerprint, folder.path(), nullptr, [&](const auto& inUse) {
        EXPECT_EQ(inUse->fingerprint(), fingerprint);
        EXPECT_THROW(DocumentWorkLease::open(fingerprint, folder.path()), DocumentWorkBusy);
        return 1;
    });
    EXPECT_EQ(ran, 1);
    EXPECT_NO_THROW(DocumentWorkLease::open(fingerprint, folder.path()));

    // Released on failure as well.
    EXPECT_THROW(DocumentWorkLease::withLease(fingerprint, folder.path(), nullptr,
                                              [](const auto&) -> int { throw std::runtime_error("body"); }),
                 std::runtime_error);
    EXPECT_NO_THROW(DocumentWorkLease::open(fingerprint, folder.path()));

    auto held = DocumentWorkLease::open(fingerprint, folder.path());
    EXPECT_THROW(DocumentWorkLease::withLease(fingerprint, folder.path(), nullptr, [](const auto&) {}), DocumentWorkBusy);
    EXPECT_EQ(DocumentWorkLease::withLease(fingerprint, folder.path(), held, [&](const auto& inUse) {
                  EXPECT_EQ(inUse.get(), held.get());
                  return 2;
              }),
              2);
    EXPECT_GE(held->descriptor(), 0);  // a given lease stays open
}

TEST(DocumentWorkLease, AnotherProcessHoldingTheLockRefusesAtOnceUntilItEnds) {
    TestFolder folder;
    for (bool killed : {false, true}) {
        LockHolderProcess holder("work-lease", {(folder / "data").string(), fingerprint}, folder.path());
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(thrownMessage([&] { DocumentWorkLease::open(fingerprint, folder / "data"); }), busyText);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
        if (killed) {
            holder.killHard();
        } else {
            holder.finish();
        }
        EXPECT_NO_THROW(DocumentWorkLease::open(fingerprint, folder / "data")) << "killed: " << killed;
    }
}

}  // namespace
}  // namespace velvane::core
