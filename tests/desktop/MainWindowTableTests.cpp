#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <fstream>
#include <set>

#include "tests/desktop/support/MainWindowFixture.h"
#include "Velvane/main-window/MainWindowMenus.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/ProcessingTiming.h"
#include <QAbstractButton>
#include <QLabel>

using namespace velvane::desktop;
using namespace velvane::core;
using velvane::testsupport::FakeVaultSession;
using velvane::testsupport::MainWindowWorld;
using velvane::testsupport::findByText;
using velvane::testsupport::machine;
using velvane::testsupport::waitUntil;
namespace fs = std::filesystem;

namespace {

// Every entry gets a fake factory (a plain dialog) except the ones named; restored afterwards.
struct FakeFactories {
    explicit FakeFactories(std::set<std::string> left = {}) {
        for (const auto& entry : ToolRegistry::shared().entries()) {
            if (ToolRegistry::shared().available(entry.id)) saved.emplace_back(entry.id);
            if (left.count(entry.id)) {
                ToolRegistry::shared().removeFactory(entry.id);
                continue;
            }
            ToolRegistry::shared().registerFactory(entry.id, [this, id = entry.id](const ToolContext& context) {
                contexts.emplace_back(id, context);
                return new QDialog(context.parent);
            });
        }
    }
    ~FakeFactories() {
        for (const auto& entry : ToolRegistry::shared().entries()) ToolRegistry::shared().removeFactory(entry.id);
    }
    std::vector<std::string> saved;
    std::vector<std::pair<std::string, ToolContext>> contexts;
};

// The numbers (from 1) of the disabled items of the tools menu.
std::set<int> disabledTools(ContentView& view) {
    std::set<int> disabled;
    auto items = toolsMenuItems(view);
    for (size_t i = 0; i < items.size(); ++i)
        if (!itemEnabled(items[i])) disabled.insert(int(i) + 1);
    return disabled;
}

fs::path pngFile(const fs::path& folder) {
    QImage image(120, 80, QImage::Format_RGB32);
    image.fill(Qt::white);
    fs::path file = folder / "scan.png";
    image.save(QString::fromStdString(file.string()), "PNG");
    return file;
}

TEST(ToolsMenuTable, EnablingFollowsDocumentMachineVaultAndRegistry) {
    FakeFactories factories({"comparingPDF"});
    const std::set<int> pdfOnly = {1, 12, 13, 14, 15, 16, 21, 24, 25};
    struct Case {
        const char* name;
        std::string document;  // "", "pdf", "png"
        bool passes;
        bool vault;
        std::set<int> disabled;
    };
    std::set<int> none = pdfOnly;
    none.insert({5, 6, 17, 18, 19, 20, 28});
    std::set<int> pdf = {5, 17};
    std::set<int> image = pdfOnly;
    image.insert({5, 6, 17, 28});
    std::set<int> weak = pdf;
    weak.insert(1);
    std::set<int> vault = pdf;
    vault.insert({6, 18, 19, 20});
    const std::vector<Case> cases = {
        {"no document", "", true, false, none}, {"PDF", "pdf", true, false, pdf},
        {"image", "png", true, false, image},   {"PDF, weak machine", "pdf", false, false, weak},
        {"PDF, vault", "pdf", true, true, vault},
    };
    for (const auto& item : cases) {
        velvane::testsupport::TemporaryFolder folder;
        fs::path file = item.document == "png" ? pngFile(folder.path()) : folder / "doc.pdf";
        std::shared_ptr<velvane::app::VaultReviewSession> vaultSession;
        if (item.vault) vaultSession = std::make_shared<FakeVaultSession>(file);
        MainWindowWorld world(machine(item.passes ? 16 : 4), vaultSession);
        if (item.document == "pdf") fs::copy_file(world.twoPagePDF(), file);
        if (!item.document.empty()) ASSERT_TRUE(world.openAndShow(file)) << item.name << ": " << world.model().status();
        auto items = toolsMenuItems(*world.view);
        ASSERT_EQ(items.size(), 28u);
        std::set<int> expected = item.disabled;
        if (!world.model().supportsPageRemoval()) expected.insert(28);  // the session decides page removal
        EXPECT_EQ(disabledTools(*world.view), expected) << item.name;
        // The QMenu follows the same rules when it is about to show.
        emit world.view->toolsMenu().aboutToShow();
        auto actions = world.view->toolsMenu().actions();
        ASSERT_EQ(actions.size(), 28);
        for (int i = 0; i < 28; ++i) EXPECT_EQ(!actions[i]->isEnabled(), expected.count(i + 1) != 0) << item.name << " " << i + 1;
    }
}

TEST(ToolsMenuTable, ModeIsSetOnEveryChoiceAndSourceRulesApply) {
    FakeFactories factories;
    velvane::testsupport::TemporaryFolder folder;
    MainWindowWorld world;
    ASSERT_TRUE(world.openAndShow(pngFile(folder.path())));
    auto items = toolsMenuItems(*world.view);
    items[25].action();  // 圖片合成 PDF…
    ASSERT_NE(world.view->sheet(), nullptr);
    EXPECT_EQ(world.view->pdfToolMode(), 4);
    EXPECT_FALSE(factories.contexts.back().second.source.has_value());  // an image gives the PDF tools nothing
    world.view->sheet()->reject();
    ASSERT_TRUE(waitUntil([&] { return world.view->sheet() == nullptr; }));
    items[22].action();  // 轉成 Markdown…
    EXPECT_EQ(world.view->pdfToolMode(), 2);
    EXPECT_EQ(factories.contexts.back().second.mode, 2);
    world.view->sheet()->reject();
}

TEST(DeferredOpen, RunsOnceAfterTheSheetClosed) {
    FakeFactories factories;
    int opened = 0;
    QDialog* dialog = nullptr;
    ToolRegistry::shared().registerFactory("showingPDFForm", [&](const ToolContext& context) {
        dialog = new QDialog(context.parent);
        // The completion only records the follow-up while the sheet is on screen.
        context.afterClose([&opened] { ++opened; });
        context.afterClose([&opened] { ++opened; });
        return dialog;
    });
    MainWindowWorld world;
    ASSERT_TRUE(world.openAndShow(world.twoPagePDF()));
    ASSERT_NE(world.view->presentSheet("showingPDFForm"), nullptr);
    EXPECT_EQ(world.view->presentSheet("showingPDFForm"), nullptr);  // one sheet at a time
    EXPECT_EQ(opened, 0);
    world.view->sheet()->accept();
    EXPECT_EQ(opened, 1);
    QTest::qWait(20);
    EXPECT_EQ(opened, 1);
}

TEST(DropRouting, OneIdleFileOpensTheRestGoToTheWorkList) {
    velvane::testsupport::TemporaryFolder folder;
    fs::create_directories(folder / "folder");
    struct Case {
        const char* name;
        std::vector<std::string> files;
        bool batchRunning, textBusy, vault;
        bool taken, toBatch, opens;
        std::string error;
    };
    const std::string unsupported = "請拖入支援的本機文件；資料夾請使用案件管理匯入。";
    const std::vector<Case> cases = {
        {"one idle PDF", {"a.pdf"}, false, false, false, true, false, true, ""},
        {"upper-case JPEG", {"b.JPEG"}, false, false, false, true, false, true, ""},
        {"two files", {"a.pdf", "b.JPEG"}, false, false, false, true, true, false, ""},
        {"batch running", {"a.pdf"}, true, false, false, true, true, false, ""},
        {"text work running", {"a.pdf"}, false, true, false, true, true, false, ""},
        {"folder alone", {"folder"}, false, false, false, false, false, false, unsupported},
        {"unsupported file", {"notes.exe"}, false, false, false, false, false, false, unsupported},
        {"vault", {"a.pdf"}, false, false, true, false, false, false, ""},
    };
    for (const auto& item : cases) {
        std::shared_ptr<velvane::app::VaultReviewSession> vault;
        if (item.vault) vault = std::make_shared<FakeVaultSession>(folder / "a.pdf");
        MainWindowWorld world(machine(16), vault);
        if (!fs::exists(folder / "a.pdf")) fs::copy_file(world.twoPagePDF(), folder / "a.pdf");
        if (!fs::exists(folder / "b.JPEG")) {
            QImage(10, 10, QImage::Format_RGB32).save(QString::fromStdString((folder / "b.JPEG").string()), "JPEG");
            std::ofstream(folder / "notes.exe") << "x";
        }
        world.batch->isRunning = item.batchRunning;
        world.model().setTextBusy(item.textBusy);
        std::vector<fs::path> files;
        for (const auto& name : item.files) files.push_back(folder / name);
        EXPECT_EQ(world.dropFiles(files), item.taken) << item.name;
        EXPECT_EQ(!world.batch->received.empty(), item.toBatch) << item.name;
        if (item.toBatch) EXPECT_EQ(world.batch->received.back(), files) << item.name;
        if (item.opens) {
            EXPECT_TRUE(waitUntil([&] { return world.model().source().has_value() && !world.model().busy(); }, 60000))
                << item.name;
        } else {
            EXPECT_FALSE(world.model().source().has_value()) << item.name;
        }
        EXPECT_EQ(world.model().error().value_or(""), item.error) << item.name;
        EXPECT_FALSE(world.view->targeted()) << item.name;
        world.model().setError(std::nullopt);
        QTest::qWait(10);
    }
}

TEST(DropRouting, RefusedWorkListShowsItsMessageInTheAlert) {
    MainWindowWorld world;
    world.batch->refusal = "正在加入檔案，請稍候再拖入。";
    auto pdf = world.twoPagePDF();
    EXPECT_FALSE(world.dropFiles({pdf, pdf}));
    ASSERT_TRUE(waitUntil([&] { return world.view->findChild<QMessageBox*>("errorAlert") != nullptr; }));
    auto* alert = world.view->findChild<QMessageBox*>("errorAlert");
    EXPECT_EQ(alert->informativeText(), "正在加入檔案，請稍候再拖入。");
    alert->button(alert->buttons().front() == nullptr ? QMessageBox::Ok : QMessageBox::NoButton);
    alert->buttons().front()->click();
    ASSERT_TRUE(waitUntil([&] { return !world.model().error(); }));
}

TEST(KeyMonitor, KeysAreIgnoredWhileATextFieldHasFocus) {
    MainWindowWorld world;
    auto& model = world.model();
    QTest::keyClick(world.view.get(), Qt::Key_Right);  // no document: nothing happens
    EXPECT_EQ(model.page(), 0);
    ASSERT_TRUE(world.openAndShow(world.twoPagePDF()));
    auto* field = new QLineEdit(world.view.get());
    field->show();
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Right);
    QTest::qWait(20);
    EXPECT_EQ(model.page(), 0);
    world.view->setFocus();
    QTest::keyClick(world.view.get(), Qt::Key_Right);
    EXPECT_EQ(model.page(), 1);
    world.view->setZoom(2.5);
    QTest::keyClick(world.view.get(), Qt::Key_Left);
    EXPECT_EQ(model.page(), 0);
    ASSERT_TRUE(waitUntil([&] { return world.view->zoom() == 1.0; }));
}

struct CanvasDrag : ::testing::Test {
    PageCanvas canvas;
    std::vector<Rect> added, removed;
    std::vector<std::pair<double, double>> clicks;
    Mask inside, partly;

    void SetUp() override {
        canvas.add = [this](const Rect& rect) { added.push_back(rect); };
        canvas.removeArea = [this](const Rect& rect) { removed.push_back(rect); };
        canvas.select = [this](double x, double y) { clicks.emplace_back(x, y); };
        inside.id = UUID::random();
        inside.bounds = {0.1, 0.1, 0.1, 0.1};
        partly.id = UUID::random();
        partly.bounds = {0.25, 0.1, 0.2, 0.1};
        canvas.show();
    }
    void set(bool manual, bool area) {
        PageCanvas::Content content;
        content.image = QImage(400, 200, QImage::Format_RGB32);
        content.image.fill(Qt::white);
        content.scale = 1;
        content.manual = manual;
        content.areaRemoval = area;
        content.masks = {inside, partly};
        canvas.setContent(content);
    }
    void drag(QPoint from, QPoint to, bool release = true) {
        QTest::mousePress(&canvas, Qt::LeftButton, Qt::NoModifier, from);
        QMouseEvent move(QEvent::MouseMove, QPointF(to), canvas.mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(&canvas, &move);
        if (release) QTest::mouseRelease(&canvas, Qt::LeftButton, Qt::NoModifier, to);
    }
};

TEST_F(CanvasDrag, ShortDragsDoNothingLongOnesClipToThePage) {
    set(true, false);
    drag({50, 50}, {52, 51});
    EXPECT_TRUE(added.empty());
    EXPECT_TRUE(clicks.empty());
    drag({300, 150}, {900, 400});
    ASSERT_EQ(added.size(), 1u);
    EXPECT_DOUBLE_EQ(added[0].x, 0.75);
    EXPECT_DOUBLE_EQ(added[0].y, 0.75);
    EXPECT_DOUBLE_EQ(added[0].maxX(), 1.0);
    EXPECT_DOUBLE_EQ(added[0].maxY(), 1.0);
    EXPECT_FALSE(canvas.draft().has_value());
    QTest::mouseClick(&canvas, Qt::LeftButton, Qt::NoModifier, {60, 60});
    EXPECT_TRUE(clicks.empty());  // clicks select only outside the modes
}

TEST_F(CanvasDrag, PendingCountFollowsTheDragAndCountsWholeMasksOnly) {
    set(false, true);
    drag({30, 10}, {95, 50}, false);
    EXPECT_EQ(canvas.pendingCancels(), std::set<UUID>{inside.id});
    QMouseEvent move(QEvent::MouseMove, QPointF(185, 50), canvas.mapToGlobal(QPointF(185, 50)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&canvas, &move);
    EXPECT_EQ(canvas.pendingCancels(), (std::set<UUID>{inside.id, partly.id}));
    QTest::mouseRelease(&canvas, Qt::LeftButton, Qt::NoModifier, {185, 50});
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_TRUE(added.empty());
    EXPECT_TRUE(canvas.pendingCancels().empty());
}

TEST_F(CanvasDrag, SwitchingModeMidDragDropsTheRectangle) {
    set(true, false);
    drag({30, 30}, {120, 90}, false);
    ASSERT_TRUE(canvas.draft().has_value());
    set(false, false);
    EXPECT_FALSE(canvas.draft().has_value());
    QTest::mouseRelease(&canvas, Qt::LeftButton, Qt::NoModifier, {120, 90});
    EXPECT_TRUE(added.empty());
    EXPECT_TRUE(clicks.empty());
    QTest::mouseClick(&canvas, Qt::LeftButton, Qt::NoModifier, {100, 50});
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_DOUBLE_EQ(clicks[0].first, 0.25);
    EXPECT_DOUBLE_EQ(clicks[0].second, 0.25);
}

TEST(StatusArea, TimingLineForAnAnalysisAndASave) {
    ProcessingTiming timing{65.0, 3.0};
    EXPECT_EQ(timing.summary().value_or(""), "本次處理耗時 1 分 8 秒（分析 1 分 5 秒、儲存 3 秒；不含人工檢查）");
    EXPECT_FALSE(ProcessingTiming{}.summary().has_value());
}

}  // namespace

namespace {

std::vector<QString> alertButtons(ContentView& view) {
    std::vector<QString> texts;
    if (auto* alert = view.findChild<QMessageBox*>("errorAlert"))
        for (QAbstractButton* button : alert->buttons()) texts.push_back(button->text());
    std::sort(texts.begin(), texts.end());
    return texts;
}

TEST(ErrorAlert, OffersInterruptedWorkOnlyWhileItsJournalExists) {
    MainWindowWorld world;
    world.model().setError(std::string("測試錯誤"));
    ASSERT_TRUE(waitUntil([&] { return !alertButtons(*world.view).empty(); }));
    EXPECT_EQ(alertButtons(*world.view), (std::vector<QString>{"好", "複製錯誤並回報…"}));
    auto* alert = world.view->findChild<QMessageBox*>("errorAlert");
    EXPECT_EQ(alert->text(), "無法完成操作");
    EXPECT_EQ(alert->informativeText(), "測試錯誤");
    alert->buttons().front()->click();
    ASSERT_TRUE(waitUntil([&] { return !world.model().error() && !world.view->findChild<QMessageBox*>("errorAlert"); }));

    std::ofstream(velvane::core::AppPaths::dataRoot() / "new-document.pending.json") << "{}";
    world.model().setError(std::string("第二個錯誤"));
    ASSERT_TRUE(waitUntil([&] { return alertButtons(*world.view).size() == 3; }));
    EXPECT_EQ(alertButtons(*world.view), (std::vector<QString>{"好", "檢查中斷工作…", "複製錯誤並回報…"}));
    world.view->findChild<QMessageBox*>("errorAlert")->close();
    ASSERT_TRUE(waitUntil([&] { return !world.model().error(); }));
}

TEST(ErrorAlert, VaultWindowShowsItsBarAndOffersOnlyOk) {
    velvane::testsupport::TemporaryFolder folder;
    MainWindowWorld world(machine(16), std::make_shared<FakeVaultSession>(folder / "a.pdf"));
    EXPECT_TRUE(velvane::testsupport::findByText<QLabel>(*world.view, "保管庫原頁檢查")->isVisible());
    EXPECT_FALSE(velvane::testsupport::findByText<QLabel>(*world.view, "多個文件依序處理")->isVisible());
    world.model().setError(std::string("保管庫錯誤"));
    ASSERT_TRUE(waitUntil([&] { return !alertButtons(*world.view).empty(); }));
    EXPECT_EQ(alertButtons(*world.view), std::vector<QString>{"好"});
    world.view->findChild<QMessageBox*>("errorAlert")->close();
    ASSERT_TRUE(waitUntil([&] { return !world.model().error(); }));
}

}  // namespace
