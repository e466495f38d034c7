#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "tests/VelvaneCore/archive/ArchiveFixtures.h"
#include "tests/VelvaneCore/archive/ReceiptFixtures.h"
#include "tests/desktop/support/DesktopTestSupport.h"
#include "Velvane/export-archive/ExportArchiveView.h"
#include "Velvane/windows/FileManager.h"
#include "Velvane/windows/QtMainActorExecutor.h"
#include "VelvaneCore/export-records/ExportArchiver.h"

using namespace velvane::desktop;
using namespace velvane::core;
using namespace archivetest;
using velvane::testsupport::findByText;
using velvane::testsupport::waitUntil;
namespace fs = std::filesystem;

namespace {

const std::string caseA = "11111111-1111-4111-8111-111111111111";

struct ArchiveModelTest : ::testing::Test {
    DataFolder data;
    ExportArchiver archiver{data.path()};
    ExportArchiveModel model{data.path(), QtMainActorExecutor::shared()};

    ExportArchiveRecord written(const std::string& name, const std::string& createdAt) {
        writeFile(data / name, "content of " + name);
        writeFile(data / ("原稿-" + name), "original of " + name);
        return receiptFor(data / name, data / ("原稿-" + name), createdAt);
    }
    void load(bool retry = false) {
        bool done = false;
        model.load(retry, [&] { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }
    ExportArchiveModel::Verified verify(bool original) {
        std::optional<ExportArchiveModel::Verified> result;
        auto done = [&](ExportArchiveModel::Verified verified) { result = verified; };
        if (original)
            model.verifiedOriginalURL(done);
        else
            model.verifiedCopyURL(done);
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
        return result.value_or(ExportArchiveModel::Verified{});
    }
    template <typename F>
    void relocate(F&& call) {
        bool done = false;
        call([&] { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }
    std::vector<std::string> visibleNames() const {
        std::vector<std::string> names;
        for (const auto& entry : model.visibleEntries()) names.push_back(fs::path(entry.outputPath()).filename());
        return names;
    }
};

TEST_F(ArchiveModelTest, FiltersCombineCaseStatusAndQuery) {
    ExportArchiveRecord inCase = written("甲案_去識別化.pdf", "2026-03-03T08:00:00.000Z");
    inCase.projectID = caseA;
    inCase.projectName = "甲案";
    ExportArchiveRecord loose = written("Report_去識別化.pdf", "2026-03-02T08:00:00.000Z");
    loose.reviewStatus = "pending";
    ExportArchiveRecord waiting = written("待補登.pdf", "2026-03-01T08:00:00.000Z");
    archiver.archiveStore().save(inCase);
    archiver.archiveStore().save(loose);
    archiver.pendingStore().save(waiting);
    load();

    struct Case {
        std::string project, status, query;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"", "", "", {"甲案_去識別化.pdf", "Report_去識別化.pdf", "待補登.pdf"}},
        {"none", "", "", {"Report_去識別化.pdf", "待補登.pdf"}},
        {caseA, "", "", {"甲案_去識別化.pdf"}},
        {"", "unregistered", "", {"待補登.pdf"}},
        {"", "pending", "", {"Report_去識別化.pdf"}},
        {"", "", "report", {"Report_去識別化.pdf"}},
        {"", "", "甲案", {"甲案_去識別化.pdf"}},
        {"none", "reviewed", "待補", {"待補登.pdf"}},
        {caseA, "pending", "", {}},
    };
    for (const auto& item : cases) {
        model.setProject(item.project);
        model.setStatus(item.status);
        model.setQuery(item.query);
        EXPECT_EQ(visibleNames(), item.names) << item.project << "/" << item.status << "/" << item.query;
    }
}

TEST_F(ArchiveModelTest, SelectionFollowsFiltersAndResetsTheSourceNumber) {
    ExportArchiveRecord one = written("一.pdf", "2026-03-02T08:00:00.000Z");
    archiver.archiveStore().save(one);
    load();
    model.setSelected(one.id);
    model.setSourceIndex(2);
    model.setSelected(one.id);
    EXPECT_EQ(model.sourceIndex(), 2);
    EXPECT_FALSE(model.chosenSourceIndex().has_value());  // a single-source receipt has no choice
    model.setQuery("沒有這個");
    EXPECT_FALSE(model.selectedEntry().has_value());
    EXPECT_EQ(verify(false).error, ExportArchiveModel::noSelectionText);
    model.setQuery("");
    ASSERT_TRUE(model.selectedEntry().has_value());
    model.setSelected(std::nullopt);
    EXPECT_EQ(model.sourceIndex(), -1);
    // A reload that no longer lists the selected receipt clears the selection.
    model.setSelected(one.id);
    fs::remove(data / "ExportArchive" / (one.id + ".json"));
    load();
    EXPECT_FALSE(model.selected().has_value());
}

TEST_F(ArchiveModelTest, BusyGuardRefusesVerificationAndDropsASecondLoad) {
    archiver.archiveStore().save(written("一.pdf", "2026-03-02T08:00:00.000Z"));
    int loads = 0;
    model.load(false, [&] { ++loads; });
    ASSERT_TRUE(model.busy());
    model.load(true, [&] { ++loads; });
    std::optional<ExportArchiveModel::Verified> refused;
    model.verifiedCopyURL([&](ExportArchiveModel::Verified verified) { refused = verified; });
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->error, ExportArchiveModel::busyText);
    ASSERT_TRUE(waitUntil([&] { return !model.busy(); }));
    QTest::qWait(50);
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(model.message(), "");
}

TEST_F(ArchiveModelTest, RetryCountsRegisteredAndStillPendingReceipts) {
    ExportArchiveRecord good = written("好.pdf", "2026-03-03T08:00:00.000Z");
    ExportArchiveRecord gone = written("不見.pdf", "2026-03-02T08:00:00.000Z");
    ExportArchiveRecord changed = written("改過.pdf", "2026-03-01T08:00:00.000Z");
    for (const auto& record : {good, gone, changed}) archiver.pendingStore().save(record);
    fs::remove(gone.output);
    writeFile(changed.output, "different bytes");
    load(true);
    EXPECT_EQ(model.message(), "已補登 1 份；仍待補登 2 份。");
    ASSERT_TRUE(model.catalog().has_value());
    int pending = 0;
    for (const auto& entry : model.catalog()->entries) pending += entry.pending;
    EXPECT_EQ(pending, 2);
    load(false);
    EXPECT_EQ(model.message(), "");
}

TEST_F(ArchiveModelTest, MovedCopyIsFoundAgainAfterRelocation) {
    ExportArchiveRecord record = written("副本.pdf", "2026-03-02T08:00:00.000Z");
    archiver.archiveStore().save(record);
    load();
    model.setSelected(record.id);
    ExportArchiveModel::Verified first = verify(false);
    ASSERT_TRUE(first.url.has_value()) << first.error;
    EXPECT_EQ(*first.url, fs::path(record.output));

    fs::create_directories(data / "moved");
    fs::rename(record.output, data / "moved" / "副本.pdf");
    EXPECT_EQ(verify(false).error, "副本已搬移、遺失或無法讀取；請使用「重新指定副本位置」。");

    writeFile(data / "other.pdf", "not the copy");
    relocate([&](auto done) { model.relocateCopy(record, data / "other.pdf", done); });
    EXPECT_EQ(model.message(), "所選檔案與匯出副本內容不符，未變更位置。");

    relocate([&](auto done) { model.relocateCopy(record, data / "moved" / "副本.pdf", done); });
    EXPECT_EQ(model.message(), "已核對完整內容並記住新位置；原始匯出紀錄保留。");
    ExportArchiveModel::Verified again = verify(false);
    ASSERT_TRUE(again.url.has_value()) << again.error;
    EXPECT_EQ(*again.url, data / "moved" / "副本.pdf");

    writeFile(data / "moved" / "副本.pdf", "changed afterwards");
    EXPECT_EQ(verify(false).error, "副本內容已變更，與匯出時不同。");
}

TEST_F(ArchiveModelTest, MergedOutputNeedsAChosenSource) {
    writeFile(data / "合併.pdf", "merged");
    ExportArchiveRecord merged = mergedReceiptFor(data / "合併.pdf", data.path());
    archiver.archiveStore().save(merged);
    load();
    model.setSelected(merged.id);
    EXPECT_EQ(verify(true).error, "合併成品有多份原文件，請明確選擇來源編號。");
    model.setSourceIndex(1);
    EXPECT_EQ(model.chosenSourceIndex(), 1);
    ExportArchiveModel::Verified second = verify(true);
    ASSERT_TRUE(second.url.has_value()) << second.error;
    EXPECT_EQ(second.url->filename(), "乙.pdf");

    fs::rename(data / "乙.pdf", data / "乙-moved.pdf");
    EXPECT_EQ(verify(true).error, "找不到原文件，請按「原檔搬家了…」重新指定。");
    relocate([&](auto done) { model.relocateOriginal(merged, data / "乙-moved.pdf", done); });
    EXPECT_EQ(model.message(), "已核對原文件並記住新位置，可按「接續原文件」繼續。原有標記與復原紀錄保留。");
    model.setSourceIndex(1);
    ExportArchiveModel::Verified moved = verify(true);
    ASSERT_TRUE(moved.url.has_value()) << moved.error;
    EXPECT_EQ(moved.url->filename(), "乙-moved.pdf");
}

TEST_F(ArchiveModelTest, WindowListsRowsAndHandsTheOriginalToTheMainWindow) {
    ExportArchiveRecord inCase = written("甲案_去識別化.pdf", "2026-03-03T08:00:00.000Z");
    inCase.projectID = caseA;
    inCase.projectName = "甲案";
    archiver.archiveStore().save(inCase);
    ExportArchiveRecord waiting = written("待補登.pdf", "2026-03-01T08:00:00.000Z");
    archiver.pendingStore().save(waiting);
    writeFile(data / "ExportArchive" / "broken.json", "{");

    std::vector<std::pair<fs::path, std::optional<std::string>>> opened;
    auto view = std::make_unique<ExportArchiveView>(
        std::make_unique<ExportArchiveModel>(data.path(), QtMainActorExecutor::shared()),
        [&](const fs::path& url, const std::optional<std::string>& fingerprint) { opened.emplace_back(url, fingerprint); });
    view->resize(880, 700);
    view->show();
    ASSERT_TRUE(waitUntil([&] { return view->model().catalog().has_value() && !view->model().busy(); }));
    auto* list = view->findChild<QListWidget*>();
    ASSERT_EQ(list->count(), 2);
    EXPECT_TRUE(list->item(0)->text().contains("甲案 · "));
    EXPECT_TRUE(list->item(1)->text().endsWith(" · 歸檔待補登"));
    EXPECT_TRUE(list->item(1)->text().contains("未指定案件"));
    EXPECT_NE(findByText<QLabel>(*view, "2 份紀錄"), nullptr);
    EXPECT_NE(findByText<QLabel>(*view, "另有 1 筆紀錄或位置資訊需處理；其餘紀錄仍可使用。"), nullptr);
    EXPECT_FALSE(findByText<QPushButton>(*view, "接續原文件")->isEnabled());

    list->setCurrentRow(0);
    ASSERT_TRUE(view->model().selectedEntry().has_value());
    EXPECT_TRUE(findByText<QPushButton>(*view, "接續原文件")->isEnabled());
    velvane::testsupport::saveScreenshot(*view, "export-archive.png");

    findByText<QPushButton>(*view, "接續原文件")->click();
    ASSERT_TRUE(waitUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(opened[0].first, fs::path(inCase.source));
    EXPECT_EQ(opened[0].second, inCase.sourceHash);

    std::vector<std::string> revealed;
    setDesktopOpener([&](const std::string& address) {
        revealed.push_back(address);
        return true;
    });
    findByText<QPushButton>(*view, "顯示副本位置")->click();
    ASSERT_TRUE(waitUntil([&] { return !revealed.empty(); }));
    setDesktopOpener({});
    EXPECT_EQ(revealed[0], "reveal:" + inCase.output);
    EXPECT_EQ(view->model().message(), "副本與匯出時內容相符。");
}

}  // namespace
