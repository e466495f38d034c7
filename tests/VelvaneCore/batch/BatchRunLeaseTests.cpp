#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "VelvaneCore/jobs/BatchRunLease.h"
#include "tests/support/TestFolder.h"

using namespace velvane::core;
using velvane::testsupport::TemporaryFolder;
using velvane::testsupport::thrownMessage;

namespace {

const char* const busy = "另一個批次處理仍在執行，請稍後再試。";

// Forks a child that tries the lease on `folder`; returns 0 when it got it, 1 when refused.
int leaseInChild(const std::filesystem::path& folder) {
    const pid_t child = ::fork();
    if (child == 0) {
        try {
            auto lease = BatchRunLease::acquire(folder, UUID::random());
            ::_exit(0);
        } catch (...) {
            ::_exit(1);
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WEXITSTATUS(status);
}

TEST(BatchRunLease, SecondLeaseOnOneFolderFailsWhateverTheCase) {
    TemporaryFolder folder;
    const auto queues = folder / "BatchQueues";
    auto first = BatchRunLease::acquire(queues, UUID::random());
    EXPECT_EQ(thrownMessage([&] { BatchRunLease::acquire(queues, UUID::random()); }), busy);
    EXPECT_EQ(thrownMessage([&] { BatchRunLease::acquire(queues, first->project()); }), busy);
    EXPECT_EQ(leaseInChild(queues), 1);
    // Another folder (the vault's) is independent.
    auto other = BatchRunLease::acquire(folder / "vault" / "BatchQueues", UUID::random());
    EXPECT_GE(other->fd(), 0);
    first.reset();
    EXPECT_EQ(leaseInChild(queues), 0);
    EXPECT_TRUE(std::filesystem::exists(queues / "runner.lock"));
    EXPECT_EQ(std::filesystem::status(queues).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
}

TEST(BatchRunLease, DroppedWhenTheHolderDies) {
    TemporaryFolder folder;
    const auto queues = folder / "BatchQueues";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        auto lease = BatchRunLease::acquire(queues, UUID::random());
        (void)!::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(thrownMessage([&] { BatchRunLease::acquire(queues, UUID::random()); }), busy);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_NO_THROW(BatchRunLease::acquire(queues, UUID::random()));
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(BatchRunLease, LinkedLockFileIsRefused) {
    TemporaryFolder folder;
    const auto queues = folder / "BatchQueues";
    std::filesystem::create_directories(queues);
    std::filesystem::create_symlink(folder / "elsewhere", queues / "runner.lock");
    EXPECT_EQ(thrownMessage([&] { BatchRunLease::acquire(queues, UUID::random()); }), "無法取得批次處理鎖。");
}

TEST(BatchRunLease, CoversOnlyItsFolderAndCase) {
    TemporaryFolder folder;
    const UUID project = UUID::random();
    auto lease = BatchRunLease::acquire(folder / "BatchQueues", project);
    EXPECT_TRUE(lease->covers(folder / "BatchQueues", project));
    EXPECT_FALSE(lease->covers(folder / "BatchQueues", UUID::random()));
    EXPECT_FALSE(lease->covers(folder / "Other", project));
    EXPECT_EQ(batchQueueFolderBeside(folder / "Projects/"), folder / "BatchQueues");
    EXPECT_EQ(batchQueueFolderBeside(folder / "Projects"), folder / "BatchQueues");
}

}  // namespace
