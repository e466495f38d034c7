#include <gtest/gtest.h>

#include <QClipboard>
#include <QLabel>
#include <QMessageBox>
#include <QGuiApplication>
#include <QPushButton>
#include <QUrlQuery>
#include <fstream>

#include "tests/desktop/support/DesktopTestSupport.h"
#include "Velvane/shell/AboutView.h"
#include "Velvane/main-window/ProblemReport.h"
#include "Velvane/windows/FileManager.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/ProductSupport.h"
#include "VelvaneCore/updates/UpdateTarget.h"

using namespace velvane::desktop;
using namespace velvane::core;
using velvane::testsupport::MachineProbe;
using velvane::testsupport::machine;

namespace {

struct ProblemReportTest : ::testing::Test {
    std::vector<std::string> opened;
    std::filesystem::path settingsFile = AppPaths::sharedDataRoot() / "settings.json";
    void SetUp() override {
        setDesktopOpener([this](const std::string& address) {
            opened.push_back(address);
            return true;
        });
        QGuiApplication::clipboard()->setText("untouched");
        lastProblemReportError().reset();
        std::filesystem::remove(settingsFile);
    }
    void TearDown() override {
        setDesktopOpener({});
        std::filesystem::remove(settingsFile);
        lastProblemReportError().reset();
    }
    // The report's fields, decoded from the fragment of the last address opened.
    std::map<std::string, std::string> fields() const {
        const QString address = QString::fromStdString(opened.back());
        QUrlQuery query(address.mid(address.indexOf('#') + 1));
        std::map<std::string, std::string> result;
        for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded)) result[name.toStdString()] = value.toStdString();
        return result;
    }
};

TEST(ProblemReportTextTest, SystemTextRoundsMemoryDown) {
    const uint64_t memory = uint64_t(17.9 * 1073741824.0);
    EXPECT_EQ(systemText("6.1.0-18-amd64", "x86_64", memory), "Linux 6.1.0-18-amd64／x86_64／17 GB");
    EXPECT_EQ(systemText("6.1.0", "aarch64", 8ull << 30), "Linux 6.1.0／aarch64／8 GB");
}

TEST(ProblemReportTextTest, SettingsSummaryListsKindsInCodePointOrder) {
    AppSettings settings;
    settings.ocr = OCRPreference::paddle;
    settings.kinds = {PIIKind::phone, PIIKind::address, PIIKind::name, PIIKind::email};
    EXPECT_EQ(processingSettingsSummary(settings), "自動帶入的處理設定：OCR=paddle；遮蔽類別=address, email, name, phone");
    settings.kinds.clear();
    EXPECT_EQ(processingSettingsSummary(settings), "自動帶入的處理設定：OCR=paddle；遮蔽類別=");
}

// The build carries its version and build number; it never shows the placeholder of a build without them.
TEST(ProblemReportTextTest, VersionIsTheBuildsOwn) {
    const std::string text = appVersionText();
    EXPECT_TRUE(text.starts_with(std::string(UpdateTarget::current) + "（")) << text;
    EXPECT_TRUE(text.ends_with("）")) << text;
    EXPECT_EQ(text.find("開發版"), std::string::npos) << text;
    EXPECT_EQ(text.find("—"), std::string::npos) << text;
}

TEST_F(ProblemReportTest, WithoutAnErrorTheClipboardIsLeftAlone) {
    MachineProbe probe(machine(16));
    openProblemReport(std::nullopt);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "untouched");
    EXPECT_EQ(opened.back().rfind(ProductSupport::website() + "/support#", 0), 0u);
    auto report = fields();
    EXPECT_EQ(report.count("error"), 0u);
    EXPECT_EQ(report.count("summary"), 0u);
    EXPECT_EQ(report["version"], appVersionText());
    EXPECT_TRUE(report["system"].starts_with("Linux ")) << report["system"];
    EXPECT_TRUE(report["system"].ends_with("／16 GB")) << report["system"];
}

TEST_F(ProblemReportTest, KeptErrorTravelsWithALaterReport) {
    MachineProbe probe(machine(16));
    openProblemReport(std::string("某人的地址在台北市"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "某人的地址在台北市");
    QGuiApplication::clipboard()->setText("cleared");
    openProblemReport(std::nullopt);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "某人的地址在台北市");
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], opened[1]);
    // The unknown message never travels in the address; the fragment says it was copied.
    auto report = fields();
    EXPECT_EQ(report["error"], ProductSupport::unclassifiedErrorMessage());
    EXPECT_EQ(opened.back().find("%E5%8F%B0%E5%8C%97"), std::string::npos);
    openProblemReport(std::string("另一個錯誤"));
    EXPECT_EQ(*lastProblemReportError(), "另一個錯誤");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "另一個錯誤");
}

TEST_F(ProblemReportTest, PlanAndSettingsComeFromTheFileOrStayEmpty) {
    MachineProbe probe(machine(16));
    openProblemReport(std::nullopt);
    auto defaults = fields();
    EXPECT_EQ(defaults["plan"], "低階／standard");  // automatic is compact without a GPU runtime
    EXPECT_EQ(defaults["details"], processingSettingsSummary(AppSettings()));
    std::filesystem::create_directories(settingsFile.parent_path());
    std::ofstream(settingsFile) << "{ not json";
    openProblemReport(std::nullopt);
    auto unreadable = fields();
    EXPECT_EQ(unreadable["plan"], "");
    EXPECT_EQ(unreadable["details"], "");
}

TEST_F(ProblemReportTest, RefusedBrowserShowsWhereToGo) {
    setDesktopOpener([](const std::string&) { return false; });
    openProblemReport(std::string("錯誤"));
    QMessageBox* alert = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) alert = box;
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), "無法開啟問題回報頁");
    EXPECT_EQ(alert->informativeText().toStdString(), "請用瀏覽器開啟 " + ProductSupport::website() + "/support，或寄信至 " +
                                                         ProductSupport::supportEmail() + "。");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "錯誤");
    alert->close();
}

TEST_F(ProblemReportTest, AboutWindowScreenshotAndReportButton) {
    MachineProbe probe(machine(16));
    AboutView view;
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_EQ(view.tab(), 0);
    auto* version = view.findChild<QLabel*>("version");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text(), QString::fromStdString("版本 " + appVersionText()));
    velvane::testsupport::saveScreenshot(view, "about.png");
    velvane::testsupport::findByText<QPushButton>(view, "回報問題…")->click();
    EXPECT_EQ(opened.size(), 1u);
    view.setTab(5);
    EXPECT_TRUE(view.findChild<QLabel*>("notices")->isVisible());
}

}  // namespace
