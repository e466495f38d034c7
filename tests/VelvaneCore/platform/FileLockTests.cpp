#include "VelvaneCore/platform/FileLock.h"

#include <gtest/gtest.h>

#include "tests/VelvaneCore/platform/TemporaryFolder.h"

using velvane::core::FileLock;
using velvane::core::LockMode;
using velvane::core::testing::TemporaryFolder;

namespace {

TEST(FileLock, SecondLockInSameProcessConflicts) {
    struct Case {
        LockMode first, second;
        bool conflicts;
    };
    const std::vector<Case> cases = {
        {LockMode::exclusive, LockMode::exclusive, true},
        {LockMode::exclusive, LockMode::shared, true},
        {LockMode::shared, LockMode::exclusive, true},
        {LockMode::shared, LockMode::shared, false},
    };
    TemporaryFolder folder;
    const auto path = folder / "gate.lock";
    for (const auto& c : cases) {
        auto first = FileLock::tryAcquire(path, c.first);
        ASSERT_TRUE(first);
        EXPECT_TRUE(first->held());
        auto second = FileLock::tryAcquire(path, c.second);
        EXPECT_EQ(!second.has_value(), c.conflicts);
    }
}

TEST(FileLock, ReleasedLockCanBeTakenAgain) {
    TemporaryFolder folder;
    const auto path = folder / "work.lock";
    auto lock = FileLock::tryAcquire(path, LockMode::exclusive);
    ASSERT_TRUE(lock);
    EXPECT_FALSE(FileLock::tryAcquire(path, LockMode::exclusive));
    lock->release();
    lock->release();  // idempotent
    EXPECT_FALSE(lock->held());
    {
        auto again = FileLock::tryAcquire(path, LockMode::exclusive);
        ASSERT_TRUE(again);
        FileLock moved = std::move(*again);
        EXPECT_TRUE(moved.held());
        EXPECT_FALSE(FileLock::tryAcquire(path, LockMode::shared));
    }
    EXPECT_TRUE(FileLock::tryAcquire(path, LockMode::exclusive));  // the scope's end released it
}

TEST(FileLock, RefusesLinksAndMissingFilesWithoutCreate) {
    TemporaryFolder folder;
    EXPECT_THROW(FileLock::tryAcquire(folder / "absent.lock", LockMode::shared, false), std::system_error);
    EXPECT_FALSE(std::filesystem::exists(folder / "absent.lock"));
    auto created = FileLock::tryAcquire(folder / "real.lock", LockMode::shared);
    ASSERT_TRUE(created);
    std::filesystem::create_symlink(folder / "real.lock", folder / "link.lock");
    EXPECT_THROW(FileLock::tryAcquire(folder / "link.lock", LockMode::exclusive), std::system_error);
}

}  // namespace
