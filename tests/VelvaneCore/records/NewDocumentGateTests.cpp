#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "LockHolderProcess.h"
#include "TestFolder.h"
#include "VelvaneCore/jobs/DocumentInitialization.h"

namespace velvane::core {
namespace {

namespace fs = std::filesystem;
using testing::LockHolderProcess;
using testing::TestFolder;
using testing::thrownMessage;

const std::string busyText = "新工作正在保存，請稍後重試。";

fs::path gateOf(const fs::path& root) { return root / DocumentInitialization::gateFileName; }

TEST(NewDocumentGate, GateRootOfStoreFolders) {
    struct Case {
        const char* folder;
        const char* root;
    } cases[] = {
        {"/d/Outlines", "/d"}, {"/d/OUTLINES", "/d"}, {"/d/Jobs", "/d"},      {"/d/progress", "/d"},
        {"/d/Projects", "/d"}, {"/d/History", "/d"},  {"/d/Custom", "/d/Custom"}, {"/d/jobs2", "/d/jobs2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DocumentInitialization::gateRoot(c.folder), fs::path(c.root)) << c.folder;
}

TEST(NewDocumentGate, FirstOpenCreatesThePrivateFolderAndGateFile) {
    TestFolder folder;
    fs::path root = folder / "new" / "data";
    InitializationAccess access = DocumentInitialization::openSharedGate(root, nullptr);
    EXPECT_TRUE(access.isOpen());
    struct stat info {};
    ASSERT_EQ(::stat(root.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::lstat(gateOf(root).c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    access.close();
    access.close();  // once only
    EXPECT_EQ(access.descriptor(), -1);
}

TEST(NewDocumentGate, SharedHoldersExcludeAnExclusiveOneAndTheReverse) {
    TestFolder folder;
    InitializationAccess first = DocumentInitialization::openGateFile(gateOf(folder.path()), false);
    InitializationAccess second = DocumentInitialization::openGateFile(gateOf(folder.path()), false);
    EXPECT_EQ(thrownMessage([&] { DocumentInitialization::openGateFile(gateOf(folder.path()), true); }), busyText);
    first.close();
    second.close();

    InitializationAccess commit = DocumentInitialization::openGateFile(gateOf(folder.path()), true);
    EXPECT_EQ(thrownMessage([&] { DocumentInitialization::openSharedGate(folder.path(), nullptr); }), busyText);
    EXPECT_EQ(thrownMessage([&] { DocumentInitialization::openGateFile(gateOf(folder.path()), true); }), busyText);
    commit.close();
    EXPECT_NO_THROW(DocumentInitialization::openSharedGate(folder.path(), nullptr));
}

TEST(NewDocumentGate, ALinkedGateFileIsNeverFollowed) {
    TestFolder folder;
    fs::create_symlink(folder / "elsewhere", gateOf(folder.path()));
    EXPECT_EQ(thrownMessage([&] { DocumentInitialization::openSharedGate(folder.path(), nullptr); }),
              "無法開啟新工作交易鎖。");
    EXPECT_FALSE(fs::exists(folder / "elsewhere"));
}

TEST(NewDocumentGate, ALinkOnThePathToTheRootIsRefusedBeforeAnythingIsCreated) {
    TestFolder folder;
    fs::create_directories(folder / "real");
    fs::create_directory_symlink(folder / "real", folder / "link");
    EXPECT_EQ(thrownMessage([&] { DocumentInitialization::openSharedGate(folder / "link" / "data", nullptr); }),
              "複製頁面資料根目錄不可使用連結。");
    EXPECT_FALSE(fs::exists(folder / "real" / "data"));
}

TEST(NewDocumentGate, APendingCommitThatCannotBeCompletedKeepsItsJournal) {
    TestFolder folder;
    fs::path journal = folder / DocumentInitialization::pendingJournalName;
    std::ofstream(journal) << "{}";
    // Whatever stops the completion (here an unreadable journal) is reported, and the journal stays.
    EXPECT_NE(thrownMessage([&] { DocumentInitialization::openSharedGate(folder.path(), nullptr); }), "");
    EXPECT_TRUE(fs::exists(journal));
    // The failed opener left no lock behind.
    EXPECT_NO_THROW(DocumentInitialization::openGateFile(gateOf(folder.path()), true));

    // Another shared holder keeps the opener from taking the gate over for the recovery.
    InitializationAccess other = DocumentInitialization::openGateFile(gateOf(folder.path()), false);
    EXPECT_EQ(thrownMessage([&] { DocumentInitialization::openSharedGate(folder.path(), nullptr); }),
              "新工作正在恢復，請稍後重試。");
}

TEST(NewDocumentGate, AnotherProcessCommittingRefusesStoreOperationsAtOnce) {
    TestFolder folder;
    for (bool killed : {false, true}) {
        LockHolderProcess holder("gate", {folder.path().string(), "exclusive"}, folder.path());
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(thrownMessage([&] { DocumentInitialization::openSharedGate(folder.path(), nullptr); }), busyText);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
        if (killed) {
            holder.killHard();
        } else {
            holder.finish();
        }
        EXPECT_NO_THROW(DocumentInitialization::openSharedGate(folder.path(), nullptr)) << "killed: " << killed;
    }
}

TEST(NewDocumentGate, AStoreOperationInAnotherProcessRefusesACommit) {
    TestFolder folder;
    LockHolderProcess holder("gate", {folder.path().string(), "shared"}, folder.path());
    EXPECT_NO_THROW(DocumentInitialization::openSharedGate(folder.path(), nullptr));
    EXPECT_EQ(thrownMessage([&] { DocumentInitialization::openGateFile(gateOf(folder.path()), true); }), busyText);
    holder.killHard();
    EXPECT_NO_THROW(DocumentInitialization::openGateFile(gateOf(folder.path()), true));
}

}  // namespace
}  // namespace velvane::core
