#include <gtest/gtest.h>

#include "StoreTestSupport.h"
#include "VelvaneCore/jobs/DocumentOutlineStore.h"
#include "VelvaneCore/platform/FileLock.h"

using namespace velvane::core;
namespace fs = std::filesystem;
using storetest::fingerprintOf;

namespace {
DocumentOutline withOneItem(DocumentOutline outline, const std::string& title) {
    outline.items = {OutlineItem{"1B4E28BA-2FA1-11D2-883F-0016D3CCA427", title, 0, 1}};
    return outline;
}
}  // namespace

TEST(OutlineStore, savesRaiseTheRevisionAndStaleCopiesAreRefused) {
    storetest::TemporaryFolder root;
    DocumentOutlineStore store(root.path() / "Outlines");
    DocumentOutline fresh = store.load(fingerprintOf('a'), 3);
    EXPECT_EQ(fresh.revision, 0);
    EXPECT_TRUE(fresh.items.empty());
    EXPECT_FALSE(fs::exists(root.path() / "Outlines"));

    DocumentOutline first = store.save(withOneItem(fresh, "第一章"));
    EXPECT_EQ(first.revision, 1);
    EXPECT_EQ(store.save(first).revision, 2);
    EXPECT_REDACT_ERROR(store.save(withOneItem(first, "過期")), "目錄已被另一個視窗修改，請重新開啟。");
    EXPECT_EQ(store.load(fingerprintOf('a'), 3).items[0].title, "第一章");
    EXPECT_TRUE(fs::exists(root.path() / "new-document.gate"));

    EXPECT_REDACT_ERROR(store.load(fingerprintOf('a'), 4), "目錄與文件不符。");
    DocumentOutline otherCount = store.load(fingerprintOf('b'), 4);
    otherCount.fingerprint = fingerprintOf('a');
    EXPECT_REDACT_ERROR(store.save(otherCount), "目錄與文件不符。");
}

TEST(OutlineStore, aHeldLockRefusesAtOnce) {
    storetest::TemporaryFolder root;
    DocumentOutlineStore store(root.path() / "Custom");
    DocumentOutline fresh = store.load(fingerprintOf('c'), 2);
    fs::create_directories(root.path() / "Custom");
    auto held = FileLock::tryAcquire(root.path() / "Custom" / ".lock", LockMode::exclusive, true);
    ASSERT_TRUE(held);
    EXPECT_REDACT_ERROR(store.save(fresh), "目錄正在由另一個程序修改，請稍後重試。");
    held->release();
    EXPECT_EQ(store.save(fresh).revision, 1);
    EXPECT_TRUE(fs::exists(root.path() / "Custom" / "new-document.gate"));  // its own gate
}

TEST(OutlineStore, linksAndOversizedFilesAreRefused) {
    storetest::TemporaryFolder root;
    DocumentOutlineStore store(root.path() / "Outlines");
    std::string lower = std::string(64, 'd');
    store.save(store.load(lower, 1));

    fs::path target = store.outlinePath(lower);
    fs::rename(target, root.path() / "moved.json");
    fs::create_symlink(root.path() / "moved.json", target);
    EXPECT_REDACT_ERROR(store.load(lower, 1), "無法安全開啟檔案。");
    fs::remove(target);
    storetest::writeFile(target, std::string(DocumentOutlineStore::fileLimit + 1, ' '));
    EXPECT_REDACT_ERROR(store.load(lower, 1), "檔案必須是一般檔案且不超過 2 MB。");
}
