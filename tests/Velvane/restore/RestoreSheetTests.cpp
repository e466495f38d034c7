// The restore sheet and the recovery password sheet, headless: the enabling rules, the
// recommendation, restore into a new file, the Agent confirmation, and what reaches `save`.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "StoreTestSupport.h"
#include "Velvane/restore/RestoreSheets.h"
#include "Velvane/windows/QtMainActorExecutor.h"
#include "VelvaneCore/codebook/RecoveryVault.h"
#include "VelvaneCore/export/RecoveryExporter.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "tests/Velvane/review/QtTestSupport.h"

using namespace velvane::desktop;
using namespace velvane::core;
namespace fs = std::filesystem;

namespace {

const std::vector<RecoveryEntry> entries{{"〔R00000001〕", "王小明"}, {"〔R00000002〕", "0912-345-678"}};
const std::string original = "聯絡人 王小明，電話 0912-345-678。\n";
const std::string coded = "聯絡人 〔R00000001〕，電話 〔R00000002〕。\n";

class RestoreSheetTest : public ::testing::Test {
protected:
    void SetUp() override { velvane::testsupport::application(); }

    fs::path writeRestoreFile(const std::string& name, const std::string& password = "") {
        fs::path path = data.path() / "Recovery" / name;
        fs::create_directories(path.parent_path());
        PrivateFiles::writeNew(RecoveryVault::seal(RecoveryPayload("txt", original, coded, entries), password), path);
        return path;
    }
    fs::path edited() {
        fs::path path = data.path() / "docs" / "AI 改寫.txt";
        storetest::writeFile(path, "AI：" + coded);
        return path;
    }
    std::shared_ptr<RestoreDocumentModel> model(std::optional<fs::path> archive = std::nullopt) {
        return RestoreDocumentModel::make(data.path(), archive, QtMainActorExecutor::shared());
    }
    static bool settle(RestoreDocumentModel& m) {
        return QTest::qWaitFor([&] { return m.controlsEnabled(); }, 20000);
    }

    storetest::DataFolder data;
};

TEST_F(RestoreSheetTest, recommendsTheOneCompleteSourceAndRestoresIntoANewFile) {
    fs::path archive = writeRestoreFile("a.vvrestore");
    auto m = model();
    m->appear();
    ASSERT_TRUE(settle(*m));
    EXPECT_EQ(m->candidates().size(), 1u) << "the Recovery folder is scanned";
    EXPECT_FALSE(m->canRestore());
    EXPECT_FALSE(m->canWithdraw());

    fs::path document = edited();
    m->chooseDocument(document);
    ASSERT_TRUE(settle(*m));
    EXPECT_EQ(m->selected(), "archive:" + RecoveryCatalog::nameKey(archive));
    EXPECT_EQ(m->status(), RestoreDocumentModel::recommendedText);
    EXPECT_EQ(m->sourceURL(), archive);
    EXPECT_TRUE(m->canRestore());
    EXPECT_TRUE(m->canConfirmForAgent());
    ASSERT_EQ(m->entries().size(), 2u);
    EXPECT_EQ(m->entries()[1].label, "a.vvrestore · 完整符合 2 個代號");

    m->setPassword("typed but not needed");
    fs::path destination = data.path() / "docs" / "已還原含個資.txt";
    m->restoreAndSave(destination);
    EXPECT_TRUE(m->password().empty());
    ASSERT_TRUE(settle(*m));
    EXPECT_EQ(m->result(), destination);
    EXPECT_EQ(storetest::readFile(destination), "AI：" + original);
    EXPECT_EQ(m->status(), RestoreDocumentModel::restoredText);

    // The same destination again: never replaced.
    m->restoreAndSave(destination);
    ASSERT_TRUE(settle(*m));
    EXPECT_EQ(m->error(), std::string("無法建立新檔案；請選擇可寫入且尚未存在的檔名。"));
    EXPECT_EQ(m->status(), RestoreDocumentModel::failedText);
    EXPECT_EQ(m->result(), std::nullopt);
}

TEST_F(RestoreSheetTest, aGivenRestoreFileIsKeptAndTheCompleteOriginalModeNeedsIt) {
    fs::path sealed = writeRestoreFile("sealed.vvrestore", "一組夠長的還原密碼啊再加幾個字");
    auto m = model(sealed);
    m->chooseDocument(edited());
    ASSERT_TRUE(settle(*m));
    EXPECT_EQ(m->archive(), sealed);
    EXPECT_TRUE(m->selected().empty());
    EXPECT_TRUE(m->status().empty()) << "no recommendation when a file was given";
    EXPECT_EQ(m->entries()[0].label, "sealed.vvrestore");

    // A sealed file cannot be approved for the agent.
    m->confirmForAgent();
    ASSERT_TRUE(settle(*m));
    EXPECT_EQ(m->error(), std::string("請選擇完整符合且未加密的來源；加密還原檔請直接在本機還原。"));

    // Exact mode with an edited document: the service refuses.
    m->setEdited(false);
    m->setPassword("一組夠長的還原密碼啊再加幾個字");
    m->restoreAndSave(data.path() / "docs" / "原稿.txt");
    ASSERT_TRUE(settle(*m));
    EXPECT_EQ(m->error(), std::string("這份文件與還原檔不符。完整原檔還原須選擇當時匯出的去識別化文件。"));

    // Picking the placeholder forgets the file; nothing is left to restore from.
    m->pickSource("");
    EXPECT_EQ(m->archive(), std::nullopt);
    EXPECT_FALSE(m->canRestore());
}

TEST_F(RestoreSheetTest, agentConfirmationAndWithdrawal) {
    writeRestoreFile("a.vvrestore");
    writeRestoreFile("b.vvrestore");  // two complete sources: the user has to choose
    auto m = model();
    fs::path document = edited();
    m->chooseDocument(document);
    ASSERT_TRUE(settle(*m));
    EXPECT_TRUE(m->selected().empty());
    EXPECT_EQ(m->status(), RestoreDocumentModel::noRecommendationText);
    m->confirmForAgent();
    EXPECT_EQ(m->error(), std::string(RestoreDocumentModel::noSourceText));

    m->pickSource(m->candidates()[0].id());
    m->confirmForAgent();
    ASSERT_TRUE(settle(*m));
    ASSERT_TRUE(m->confirmingAgent());
    EXPECT_NE(m->approvalLabel().find("AI 改寫.txt\n來源："), std::string::npos);
    m->approve();
    ASSERT_TRUE(settle(*m));
    EXPECT_EQ(m->status(), RestoreDocumentModel::approvedText);
    RecoveryCatalog catalog = RecoveryExporter::catalog(data.path());
    EXPECT_EQ(catalog.automaticCandidateID(document), m->candidates()[0].id());

    m->withdraw();
    ASSERT_TRUE(settle(*m));
    EXPECT_EQ(m->status(), RestoreDocumentModel::withdrawnText);
    EXPECT_EQ(catalog.automaticCandidateID(document), std::nullopt);
}

TEST_F(RestoreSheetTest, sheetViewFollowsItsModel) {
    writeRestoreFile("a.vvrestore");
    fs::path document = edited();
    RestorePanels panels;
    panels.chooseFile = [&](const std::vector<std::string>&) -> std::optional<fs::path> { return document; };
    panels.chooseDestination = [&](const fs::path&) -> std::optional<fs::path> {
        return data.path() / "docs" / "還原.txt";
    };
    RestoreDocumentSheet sheet(model(), panels);
    sheet.show();
    ASSERT_TRUE(settle(sheet.model()));
    auto* restore = sheet.findChild<QPushButton*>("restoreButton");
    EXPECT_FALSE(restore->isEnabled());
    QTest::mouseClick(sheet.findChild<QPushButton*>("documentButton"), Qt::LeftButton);
    ASSERT_TRUE(settle(sheet.model()));
    EXPECT_EQ(sheet.findChild<QPushButton*>("documentButton")->text(), QString("AI 改寫.txt"));
    EXPECT_EQ(sheet.findChild<QComboBox*>("sources")->currentIndex(), 1);
    EXPECT_TRUE(restore->isEnabled());
    velvane::testsupport::screenshot(sheet, "restore-sheet.png");
    QTest::mouseClick(restore, Qt::LeftButton);
    ASSERT_TRUE(settle(sheet.model()));
    EXPECT_EQ(storetest::readFile(data.path() / "docs" / "還原.txt"), "AI：" + original);
    EXPECT_TRUE(sheet.findChild<QLabel*>("status")->text().startsWith("已另存"));
    velvane::testsupport::screenshot(sheet, "restore-sheet-restored.png");
}

TEST(RecoveryPasswordSheet, enablingRulesAndWhatReachesSave) {
    velvane::testsupport::application();
    std::string twelveCJK = "一二三四五六七八九十壹貳";
    std::string combining;
    for (int i = 0; i < 12; ++i) combining += i % 2 ? "\xCC\x81" : "e";  // six characters, twelve code points
    struct Case {
        const char* what;
        bool encrypted;
        std::string password, confirmation;
        bool located;
        bool canSave;
    };
    std::vector<Case> cases{
        {"plain with a location", false, "", "", true, true},
        {"no location", false, "", "", false, false},
        {"eleven characters", true, "abcdefghijk", "abcdefghijk", true, false},
        {"twelve characters", true, "abcdefghijkl", "abcdefghijkl", true, true},
        {"confirmation differs", true, "abcdefghijkl", "abcdefghijkL", true, false},
        {"trailing space differs", true, "abcdefghijkl", "abcdefghijkl ", true, false},
        {"twelve CJK characters", true, twelveCJK, twelveCJK, true, true},
        {"combining marks", true, combining, combining, true, false},
    };
    for (const Case& c : cases) {
        RecoveryPasswordModel model({});
        model.encrypted = c.encrypted;
        model.password = c.password;
        model.confirmation = c.confirmation;
        if (c.located) model.location = "/tmp/x.vvrestore";
        EXPECT_EQ(model.canSave(), c.canSave) << c.what;
    }

    std::vector<std::pair<std::string, fs::path>> saved;
    RecoveryPasswordSheet sheet([&](const std::string& p, const fs::path& l) { saved.emplace_back(p, l); },
                                [](const std::string& suggested) -> std::optional<fs::path> {
                                    EXPECT_TRUE(suggested.starts_with("私有還原_"));
                                    EXPECT_TRUE(suggested.ends_with(".vvrestore"));
                                    return fs::path("/tmp/private.vvrestore");
                                });
    sheet.show();
    auto* save = sheet.findChild<QPushButton*>("save");
    EXPECT_FALSE(save->isEnabled());
    QTest::mouseClick(sheet.findChild<QPushButton*>("location"), Qt::LeftButton);
    EXPECT_EQ(sheet.findChild<QPushButton*>("location")->text(), QString("private.vvrestore"));
    EXPECT_TRUE(save->isEnabled());
    // A password typed and then hidden again is not passed on.
    sheet.model().encrypted = true;
    sheet.findChild<QLineEdit*>("password")->setText("一二三四五六七八九十壹貳");
    sheet.model().encrypted = false;
    sheet.refresh();
    velvane::testsupport::screenshot(sheet, "recovery-password-sheet.png");
    QTest::mouseClick(save, Qt::LeftButton);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].first, "");
    EXPECT_EQ(saved[0].second, fs::path("/tmp/private.vvrestore"));
    EXPECT_TRUE(sheet.model().password.empty());
}

}  // namespace
