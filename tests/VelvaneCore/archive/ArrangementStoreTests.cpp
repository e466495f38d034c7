#include <gtest/gtest.h>

#include "ArchiveFixtures.h"
#include "VelvaneCore/jobs/DocumentWorkLease.h"
#include "VelvaneCore/page-assembly/PageArrangementStore.h"
#include "VelvaneCore/platform/CanonicalJSON.h"

using namespace velvane::core;
using namespace archivetest;
namespace fs = std::filesystem;

namespace {

const char* const stale = "頁面安排已由另一個視窗修改，請重新載入。";

struct ArrangementStoreTest : ::testing::Test {
    DataFolder data;
    fs::path source = data / "文件.pdf";
    std::string fingerprint = makeSource(source, "three pages");
    PageArrangementStore store{data.path()};

    PDFPageArrangement reversed() { return planOf(fingerprint, 3, {original(2), original(1), original(0)}); }
    PDFPageArrangement withBlank() { return planOf(fingerprint, 3, {original(0), blank(-1), original(1), original(2)}); }
    fs::path file() { return data / "PageArrangements" / (fingerprint + ".json"); }
    void writeState(const PageArrangementState& state) {
        writeFile(file(), CanonicalJSON::write(state.toJSON()));
    }
};

TEST_F(ArrangementStoreTest, NeverArrangedDocumentLoadsTheIdentityState) {
    PageArrangementState state = store.load(fingerprint, 3);
    EXPECT_EQ(state, PageArrangementState(PDFPageArrangement::identity(fingerprint, 3)));
    EXPECT_EQ(state.revision, 0);
    EXPECT_REDACT(store.load(fingerprint, 0), "頁數無效。");
    EXPECT_REDACT(store.load(fingerprint, 100'001), "頁數無效。");
    EXPECT_FALSE(fs::exists(data / "PageArrangements"));
}

TEST_F(ArrangementStoreTest, SavesRaiseTheRevisionAndAStaleWindowIsRefused) {
    PageArrangementState first = store.save(source, reversed(), 0);
    EXPECT_EQ(first.revision, 1);
    EXPECT_EQ(first.undo.size(), 1u);
    EXPECT_EQ(store.load(fingerprint, 3), first);
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // A second window still showing revision 0.
    EXPECT_REDACT(store.save(source, withBlank(), 0), stale);
    EXPECT_EQ(store.load(fingerprint, 3).plan, reversed());

    // Saving the stored plan again changes nothing and writes nothing.
    std::string before = readFile(file());
    EXPECT_EQ(store.save(source, reversed(), 1).revision, 1);
    EXPECT_EQ(readFile(file()), before);
}

TEST_F(ArrangementStoreTest, UndoRedoAndANewEditEmptiesRedo) {
    store.save(source, reversed(), 0);
    PageArrangementState undone = store.step(false, source, fingerprint, 3, 1);
    EXPECT_EQ(undone.revision, 2);
    EXPECT_EQ(undone.plan.pages, PDFPageArrangement::identity(fingerprint, 3).pages);
    EXPECT_EQ(undone.redo.size(), 1u);
    // Back at the original order, the state still differs from the never-arranged one.
    EXPECT_NE(undone, PageArrangementState(PDFPageArrangement::identity(fingerprint, 3)));

    PageArrangementState redone = store.step(true, source, fingerprint, 3, 2);
    EXPECT_EQ(redone.plan.pages, reversed().pages);
    EXPECT_EQ(store.step(true, source, fingerprint, 3, 3).revision, 3);  // nothing to redo

    store.step(false, source, fingerprint, 3, 3);
    PageArrangementState edited = store.save(source, withBlank(), 4);
    EXPECT_TRUE(edited.redo.empty());
    EXPECT_EQ(edited.undo.size(), 1u);
}

TEST_F(ArrangementStoreTest, UndoHistoryKeepsTheNewestTwoHundredEdits) {
    PageArrangementState state(PDFPageArrangement::identity(fingerprint, 3));
    for (int i = 0; i < 201; ++i) state = state.replacing(i % 2 == 0 ? reversed() : planOf(fingerprint, 3, {original(0), original(1), original(2)}));
    EXPECT_EQ(state.undo.size(), 200u);
    EXPECT_EQ(state.undo.back().after, reversed().pages);
    state.validate();

    // A large page list pushes older edits out by item count.
    PageArrangementState large(PDFPageArrangement::identity(fingerprint, 60'000));
    PDFPageArrangement turned = large.plan;
    for (auto& item : turned.pages) item.clockwiseDegrees = 90;
    large = large.replacing(turned).replacing(large.plan);
    EXPECT_EQ(large.undo.size(), 1u);
}

TEST_F(ArrangementStoreTest, StoredRecordsThatBreakTheRulesFailOnLoad) {
    PageArrangementState state = PageArrangementState(reversed());
    state.revision = 4;

    PageArrangementState other = state;
    other.plan.fingerprint = std::string(64, 'e');
    writeState(other);
    EXPECT_REDACT(store.load(fingerprint, 3), "頁面整理紀錄與來源不符。");

    PageArrangementState brokenRedo = state;
    brokenRedo.redo.push_back({withBlank().pages, reversed().pages});
    writeState(brokenRedo);
    EXPECT_REDACT(store.load(fingerprint, 3), "頁面整理復原紀錄與目前方案不符。");

    PageArrangementState tooFar = state;
    tooFar.revision = 2'147'483'648;
    writeState(tooFar);
    EXPECT_REDACT(store.load(fingerprint, 3), "頁面整理歷史格式或大小無效。");

    PageArrangementState atLimit = state;
    atLimit.revision = 2'147'483'647;
    writeState(atLimit);
    EXPECT_REDACT(store.save(source, withBlank(), 2'147'483'647), "頁面整理修訂已達上限。");
    EXPECT_EQ(store.save(source, reversed(), 2'147'483'647).revision, 2'147'483'647);  // unchanged plan still passes

    writeFile(file(), std::string(PageArrangementStore::recordLimit + 1, ' '));
    EXPECT_REDACT(store.load(fingerprint, 3), "檔案必須是一般檔案且不超過 32 MB。");
}

TEST_F(ArrangementStoreTest, LinksAreRefused) {
    fs::create_directories(data / "elsewhere");
    fs::create_directory_symlink(data / "elsewhere", data / "PageArrangements");
    EXPECT_REDACT(store.load(fingerprint, 3), "頁面整理資料夾不可使用連結。");
    EXPECT_REDACT(store.save(source, reversed(), 0), "頁面整理資料夾不可使用連結。");
    fs::remove(data / "PageArrangements");

    fs::create_directories(data / "PageArrangements");
    fs::create_symlink(data / "missing.json", file());
    EXPECT_REDACT(store.load(fingerprint, 3), "頁面整理紀錄不可使用連結。");
    EXPECT_FALSE(fs::exists(data / "missing.json"));
}

TEST_F(ArrangementStoreTest, AChangedSourceOrAHeldLeaseStopsTheWrite) {
    writeFile(source, "changed content");
    EXPECT_REDACT(store.save(source, reversed(), 0), "來源已變更，未儲存頁面安排。");
    EXPECT_FALSE(fs::exists(file()));
    makeSource(source, "three pages");

    auto lease = DocumentWorkLease::open(fingerprint, data.path());
    EXPECT_THROW(store.save(source, reversed(), 0), DocumentWorkBusy);
    EXPECT_EQ(store.save(source, reversed(), 0, lease).revision, 1);
    lease->close();
}

TEST_F(ArrangementStoreTest, PlansOfAnotherDocumentAreNotRecorded) {
    PageArrangementState state(PDFPageArrangement::identity(fingerprint, 3));
    PDFPageArrangement foreign = PDFPageArrangement::identity(fingerprint, 4);
    EXPECT_REDACT(state.replacing(foreign), "頁面安排與來源文件不符。");
    // A plan of a higher version is an edit even with the same pages.
    PDFPageArrangement newer = state.plan;
    newer.version = 2;
    EXPECT_EQ(state.replacing(newer).undo.size(), 1u);
}

}  // namespace
