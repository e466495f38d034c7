// The road a new user takes through the real application window: opening every kind of file,
// a review list with room to work at every window size, exporting before the review is done,
// a confirmation another program refuses, zooming, and the side windows.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QSplitter>
#include <QTranslator>
#include <QWheelEvent>
#include <fstream>
#include <iostream>

#include "tests/VelvaneCore/pages/PDFFixtures.h"
#include "tests/desktop/support/MainWindowFixture.h"
#include "Velvane/main-window/ContentView.h"
#include "Velvane/main-window/PagePane.h"
#include "Velvane/review/ReviewPanel.h"
#include "Velvane/shell/QtTranslations.h"
#include "Velvane/shell/VelvaneApp.h"
#include "Velvane/windows/FileManager.h"
#include "Velvane/windows/ToolRegistry.h"
#include "Velvane/windows/WindowCoordinator.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/SettingsStore.h"
#include "VelvaneCore/jobs/DocumentWorkLease.h"

namespace fs = std::filesystem;
using namespace velvane;
using velvane::desktop::MainWindow;
using velvane::desktop::VelvaneApp;
using velvane::testsupport::FakeBatchIntake;
using velvane::testsupport::MachineProbe;
using velvane::testsupport::TemporaryFolder;
using velvane::testsupport::findByText;
using velvane::testsupport::saveScreenshot;
using velvane::testsupport::waitUntil;

namespace {

// The application as a user starts it: rules mode, an empty data folder, no batch window.
struct AppWorld {
    AppWorld() {
        fs::remove_all(core::AppPaths::dataRoot());
        fs::create_directories(core::AppPaths::dataRoot());
        core::AppSettings settings;
        settings.mode = core::AuditMode::rules;
        core::SettingsStore().save(settings);
        app::SessionServices services;
        services.batchIntake = std::make_shared<FakeBatchIntake>();
        services.openPanel = [this](const std::vector<std::string>& extensions) {
            offered = extensions;
            return std::optional<fs::path>();
        };
        app = std::make_unique<VelvaneApp>(services);
        app->window().show();
        QTest::qWaitForWindowExposed(&app->window());
    }
    ~AppWorld() {
        model().cancelTask();
        waitUntil([this] { return !model().busy(); }, 60000);
        app.reset();
        for (const char* id : {"about", "settings", "work-recovery", "export-archive"})
            desktop::ToolRegistry::shared().removeFactory(id);
    }
    app::AppModel& model() const { return app->model(); }
    MainWindow& window() const { return app->window(); }
    app::ReviewPanel* panel() const { return window().findChild<app::ReviewPanel*>(); }

    // Opens through the session and waits until it is idle again; whether a page is shown.
    bool open(const fs::path& file) {
        model().setError(std::nullopt);
        app::OpenRequest request;
        request.url = file;
        model().open(std::move(request));
        return waitUntil([this] { return !model().busy(); }, 60000) && model().source() == file &&
               waitUntil([this] { return model().previewImage() && model().previewIsCurrent(); }, 60000);
    }
    bool analyse() {
        model().startAnalysis(std::nullopt);
        return waitUntil([this] { return model().analyzed() && !model().busy(); }, 300000) &&
               waitUntil([this] { return panel() && panel()->isVisible(); });
    }
    // The page area (the window without its menu bar) at that size.
    void showAt(int width, int height) {
        window().showNormal();
        const QSize size(width, height + window().menuBar()->sizeHint().height());
        window().resize(size);
        QTest::qWait(50);
        waitUntil([&] { return window().size() == size; }, 2000);
        if (auto* p = panel()) p->renderNow();
        QTest::qWait(150);
    }

    MachineProbe probe{testsupport::machine(16)};
    TemporaryFolder folder;
    std::unique_ptr<VelvaneApp> app;
    std::vector<std::string> offered;
};

// Five people with a phone and an e-mail each: fifteen groups over two pages.
fs::path thirteenPlusGroups(const fs::path& folder) {
    const std::vector<std::string> people = {"王小明", "林大華", "陳美玲", "張志強", "李淑芬"};
    std::vector<std::vector<pagetest::TextLine>> pages(2);
    for (size_t i = 0; i < people.size(); ++i) {
        std::string line = "聯絡人" + people[i] + "，電話0912-345-6" + std::to_string(10 + i) + "，信箱person" +
                           std::to_string(i) + "@example.com。";
        pages[i < 3 ? 0 : 1].push_back({72, 100 + 40.0 * double(i % 3), line});
    }
    fs::path file = folder / "people.pdf";
    std::ofstream(file, std::ios::binary) << pagetest::cairoTextPDF(pages);
    return file;
}

// Labels whose text is wider than the label (cut off at the side) or wrapped lines taller than
// the label (cut through the glyphs), among the visible ones under root.
std::vector<std::string> clippedLabels(QWidget& root) {
    std::vector<std::string> clipped;
    for (QLabel* label : root.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&root) || label->text().isEmpty() || !label->pixmap().isNull()) continue;
        if (label->textFormat() == Qt::RichText || Qt::mightBeRichText(label->text())) continue;
        const QRect inside = label->contentsRect();
        if (label->wordWrap()) {
            if (label->height() + 1 < label->heightForWidth(label->width()))
                clipped.push_back("squeezed: " + label->text().toStdString());
        } else if (label->fontMetrics().horizontalAdvance(label->text()) > inside.width() + 1) {
            clipped.push_back("cut: " + label->text().toStdString());
        }
    }
    // Anything outside a scrolling list must lie inside the window: nothing pushed off its bottom.
    const auto scrolls = [&root](QWidget* widget) {
        for (QWidget* up = widget->parentWidget(); up && up != &root; up = up->parentWidget())
            if (qobject_cast<QAbstractScrollArea*>(up)) return true;
        return false;
    };
    for (QLabel* label : root.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&root) || label->text().isEmpty() || scrolls(label)) continue;
        const QRect area(label->mapTo(&root, QPoint(0, 0)), label->size());
        if (!root.rect().contains(area)) clipped.push_back("outside: " + label->text().toStdString());
    }
    // Buttons and checkboxes narrower than their text needs.
    for (QAbstractButton* button : root.findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(&root) || button->text().isEmpty()) continue;
        if (button->sizeHint().width() > button->width() + 1)
            clipped.push_back("narrow: " + button->text().toStdString());
    }
    return clipped;
}

// Group entries of the review list that can be seen in its viewport, counted fully or half shown.
int visibleCards(app::ReviewPanel& panel, const app::AppModel& model) {
    QWidget* viewport = panel.listArea()->viewport();
    int shown = 0;
    for (const auto& group : model.reviewGroups()) {
        auto* entry = panel.listContent()->findChild<QWidget*>(QString::fromStdString(group.id.lowercaseString()));
        if (!entry) continue;
        QRect area(entry->mapTo(viewport, QPoint(0, 0)), entry->size());
        if (area.intersected(viewport->rect()).height() * 2 >= area.height()) ++shown;
    }
    return shown;
}

double listShare(app::ReviewPanel& panel) { return double(panel.listArea()->height()) / double(panel.height()); }

TEST(NewUserRoad, ReviewListTakesTheRemainingHeightAtEverySize) {
    AppWorld world;
    ASSERT_TRUE(world.open(thirteenPlusGroups(world.folder.path()))) << world.model().status();
    ASSERT_TRUE(world.analyse()) << world.model().status();
    ASSERT_GE(world.model().reviewGroups().size(), 13u);
    app::ReviewPanel& panel = *world.panel();

    struct Size {
        int width, height;
        double share;
        int cards;
    };
    for (const Size& size : {Size{1000, 700, 0.25, 2}, Size{1180, 820, 0.35, 3}, Size{1920, 1080, 0.55, 7}}) {
        world.showAt(size.width, size.height);
        const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
        saveScreenshot(world.window(), "review-list-" + name + ".png");
        EXPECT_GE(listShare(panel), size.share) << name << ": list " << panel.listArea()->height() << " of "
                                                << panel.height();
        EXPECT_GE(visibleCards(panel, world.model()), size.cards) << name;
        EXPECT_EQ(clippedLabels(panel), std::vector<std::string>{}) << name;
    }

    // A selected item's details take a bounded share; the list keeps working room.
    world.showAt(1000, 700);
    world.model().selectMask(world.model().reviewGroups().front().occurrences.front().id);
    ASSERT_TRUE(waitUntil([&] { return world.model().selectedMaskID().has_value(); }));
    QTest::qWait(150);
    saveScreenshot(world.window(), "review-list-1000x700-selected.png");
    EXPECT_GE(panel.listArea()->height(), app::ReviewPanel::minimumListHeight);
    EXPECT_EQ(clippedLabels(panel), std::vector<std::string>{});

    // The user can give the panel more room; the page keeps its share.
    QSplitter& splitter = world.window().content().pagePane().splitter();
    const int before = panel.width();
    splitter.setSizes({splitter.width() - 520, 520});
    QTest::qWait(50);
    EXPECT_GT(panel.width(), before + 100);
    EXPECT_GE(splitter.sizes().front(), desktop::PagePane::minimumPageWidth);
}

TEST(NewUserRoad, NothingIsCutOffAtTheMinimumWindowSize) {
    AppWorld world;
    const fs::path file = world.folder / "一份名稱相當長的民事起訴狀與附件掃描影本（第一次補正）最終版本.pdf";
    fs::copy_file(thirteenPlusGroups(world.folder.path()), file);
    ASSERT_TRUE(world.open(file)) << world.model().status();
    ASSERT_TRUE(world.analyse()) << world.model().status();
    world.showAt(1000, 700);
    EXPECT_EQ(world.window().content().size(), QSize(1000, 700));
    EXPECT_EQ(world.window().size(), world.window().minimumSize());
    saveScreenshot(world.window(), "minimum-size.png");
    EXPECT_EQ(clippedLabels(world.window()), std::vector<std::string>{});
    // The file name is shortened in the middle and told in full on hover.
    auto* name = world.window().findChild<QLabel*>("fileName");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->toolTip(), QString::fromStdString(file.filename().string()));
}

TEST(NewUserRoad, ABlockedConfirmationSaysWhyAndLeadsToTheItem) {
    AppWorld world;
    // A page with one short line is an item to look at in the rules mode (a page check).
    const fs::path file = world.folder / "sparse.pdf";
    std::ofstream(file, std::ios::binary) << pagetest::cairoTextPDF({{{72, 100, "王小明與林大同"}}, {{72, 100, "王小明出席"}}});
    ASSERT_TRUE(world.open(file)) << world.model().status();
    ASSERT_TRUE(world.analyse()) << world.model().status();
    auto& model = world.model();
    auto pending = model.pendingIssues();
    ASSERT_FALSE(pending.empty());
    model.goToPage(pending.front().page);
    ASSERT_TRUE(waitUntil([&] { return model.previewIsCurrent() && model.currentPageHasPendingIssue(); }));
    world.showAt(1180, 820);
    app::ReviewPanel& panel = *world.panel();
    panel.renderNow();
    EXPECT_FALSE(panel.confirmButton()->isEnabled());
    ASSERT_TRUE(panel.blockedReason()->isVisible());
    EXPECT_TRUE(panel.blockedReason()->text().contains("本頁仍有辨識問題待確認"));
    saveScreenshot(world.window(), "confirm-blocked.png");

    // The link selects the item; its buttons sit right under it, inside the visible list.
    emit panel.blockedReason()->linkActivated("#pending");
    ASSERT_TRUE(waitUntil([&] { return model.selectedIssueID().has_value(); }));
    QTest::qWait(200);
    panel.renderNow();
    QTest::qWait(100);
    QPushButton* checked = findByText<QPushButton>(panel, "已檢查，無須遮蔽");
    ASSERT_NE(checked, nullptr);
    QWidget* viewport = panel.listArea()->viewport();
    QRect button(checked->mapTo(viewport, QPoint(0, 0)), checked->size());
    EXPECT_TRUE(viewport->rect().contains(button)) << "the resolving button needs scrolling";
    saveScreenshot(world.window(), "confirm-blocked-item.png");
    const size_t before = model.pendingIssues().size();
    checked->click();
    ASSERT_TRUE(waitUntil([&] { return !model.busy() && model.pendingIssues().size() + 1 == before; }));
    // The next item is chosen and its page shown; once none is left the reason goes away.
    while (!model.pendingIssues().empty()) model.resolveIssue(model.pendingIssues().front().id, core::AnalysisIssue::Resolution::noRedaction);
    ASSERT_TRUE(waitUntil([&] { return model.previewIsCurrent(); }));
    panel.renderNow();
    EXPECT_FALSE(panel.blockedReason()->isVisible());
    EXPECT_TRUE(panel.confirmButton()->isEnabled());
}

TEST(NewUserRoad, ExportBeforeEveryPageIsConfirmedKeepsTheReviewGoing) {
    AppWorld world;
    ASSERT_TRUE(world.open(thirteenPlusGroups(world.folder.path()))) << world.model().status();
    ASSERT_TRUE(world.analyse()) << world.model().status();
    auto& model = world.model();
    ASSERT_TRUE(model.reviewed().empty());
    app::ReviewPanel& panel = *world.panel();
    panel.renderNow();
    ASSERT_TRUE(panel.exportButton()->isEnabled());
    panel.exportButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !model.busy(); }, 120000));
    ASSERT_FALSE(model.error()) << *model.error();
    ASSERT_TRUE(model.output());
    EXPECT_TRUE(fs::exists(*model.output()));
    EXPECT_EQ(model.status(), "已另存文件，原檔與檢查進度保留。尚有未檢查內容，可稍後繼續補遮。");
    EXPECT_TRUE(model.reviewed().empty());

    // "查看文件" without a file manager says where the file is instead of doing nothing.
    desktop::setDesktopOpener([](const std::string&) { return false; });
    QPushButton* show = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (show = findByText<QPushButton>(world.window(), "查看文件")) && show->isVisible(); }));
    show->click();
    desktop::setDesktopOpener({});
    ASSERT_TRUE(model.error());
    EXPECT_EQ(*model.error(), desktop::StatusArea::noFileManagerText + model.output()->string());
}

TEST(NewUserRoad, AConfirmationAnotherProgramRefusesStaysUnconfirmed) {
    AppWorld world;
    ASSERT_TRUE(world.open(thirteenPlusGroups(world.folder.path()))) << world.model().status();
    ASSERT_TRUE(world.analyse()) << world.model().status();
    auto& model = world.model();
    model.goToPage(0);
    ASSERT_TRUE(waitUntil([&] { return model.previewIsCurrent() && model.page() == 0; }));
    {
        // What a second window or the command line holds while it works on the same document.
        auto other = core::DocumentWorkLease::open(model.fingerprint(), core::AppPaths::dataRoot());
        model.confirmCurrentPage();
        ASSERT_TRUE(model.error());
        EXPECT_NE(model.error()->find(core::DocumentWorkBusy::text), std::string::npos) << *model.error();
        EXPECT_FALSE(model.reviewed().count(0));
        EXPECT_EQ(model.page(), 0);
        EXPECT_EQ(model.status(), "本頁未確認，已保存的確認與人工決定保留。");
        world.panel()->renderNow();
        EXPECT_EQ(world.panel()->confirmButton()->text(), "確認本頁");
    }
    model.setError(std::nullopt);
    model.confirmCurrentPage();
    EXPECT_FALSE(model.error());
    EXPECT_TRUE(model.reviewed().count(0));
    EXPECT_EQ(model.page(), 1);
}

TEST(NewUserRoad, CtrlWheelAndCtrlPlusMinusZoomWithinTheSlider) {
    AppWorld world;
    ASSERT_TRUE(world.open(thirteenPlusGroups(world.folder.path()))) << world.model().status();
    world.showAt(1180, 820);
    auto& content = world.window().content();
    desktop::PageCanvas& canvas = content.pagePane().canvas();
    ASSERT_DOUBLE_EQ(content.zoom(), 1.0);
    const QPointF at(canvas.width() / 2.0, canvas.height() / 2.0);
    QWheelEvent wheel(at, canvas.mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::ControlModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&canvas, &wheel);
    EXPECT_DOUBLE_EQ(content.zoom(), 1.25);
    struct Key {
        Qt::Key key;
        double zoom;
    };
    for (const Key& step : {Key{Qt::Key_Minus, 1.0}, Key{Qt::Key_Minus, 1.0}, Key{Qt::Key_Equal, 1.25},
                            Key{Qt::Key_Plus, 1.5}, Key{Qt::Key_0, 1.0}}) {
        QTest::keyClick(&canvas, step.key, Qt::ControlModifier);
        EXPECT_DOUBLE_EQ(content.zoom(), step.zoom) << int(step.key);
    }
    for (int i = 0; i < 12; ++i) QTest::keyClick(&canvas, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(content.zoom(), 3.0);
    EXPECT_EQ(content.pagePane().findChild<QLabel*>("zoomPercent")->text(), "300%");
}

// Every kind of file a user may pick ends at once in a document or in a sentence.
TEST(NewUserRoad, EveryFileKindEndsInADocumentOrASentence) {
    AppWorld world;
    auto& model = world.model();
    const fs::path pdf = thirteenPlusGroups(world.folder.path());
    const std::string bytes = testsupport::readText(pdf);
    std::ofstream(world.folder / "half.pdf", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    fs::copy_file(pdf, world.folder / "SCAN.PDF");
    QImage picture(80, 60, QImage::Format_RGB32);
    picture.fill(Qt::white);
    ASSERT_TRUE(picture.save(QString::fromStdString((world.folder / "photo.png").string())));
    for (const char* name : {"notes.txt", "brief.docx", "sheet.xlsx", "slides.pptx", "paper.odt", "scan.tiff", "data.xyz"})
        std::ofstream(world.folder / name) << "PK not really";

    const std::string text = "此版本的視窗尚不能檢查文字文件，請先轉成 PDF，或改用命令列工具處理。";
    const std::string office = "不支援此格式或超過 32 MB。";
    const std::string kind = "請拖入 PDF、JPG、PNG、Word、ODT、Excel、PowerPoint 或支援的文字檔案。";
    struct Case {
        const char* file;
        std::string sentence;  // empty: opens as a document
    };
    for (const Case& c : {Case{"notes.txt", text}, Case{"brief.docx", office}, Case{"sheet.xlsx", office},
                          Case{"slides.pptx", office}, Case{"paper.odt", office}, Case{"scan.tiff", kind},
                          Case{"data.xyz", kind}, Case{"photo.png", ""}, Case{"SCAN.PDF", ""}}) {
        model.setError(std::nullopt);
        app::OpenRequest request;
        request.url = world.folder / c.file;
        model.open(std::move(request));
        if (!c.sentence.empty()) {
            // Refused at once: nothing left running, the sentence shown.
            EXPECT_FALSE(model.busy()) << c.file;
            ASSERT_TRUE(model.error()) << c.file;
            EXPECT_EQ(*model.error(), c.sentence) << c.file;
            EXPECT_NE(model.status(), "正在查找 Office 工作副本…") << c.file;
            EXPECT_FALSE(model.textSource()) << c.file;
        } else {
            ASSERT_TRUE(waitUntil([&] { return !model.busy(); }, 60000)) << c.file;
            EXPECT_FALSE(model.error()) << c.file << ": " << model.error().value_or("");
            EXPECT_EQ(model.source(), world.folder / c.file);
        }
    }
    // A damaged PDF ends too: in a document when it can be read at all, else in the open sentence.
    model.setError(std::nullopt);
    app::OpenRequest damaged;
    damaged.url = world.folder / "half.pdf";
    model.open(std::move(damaged));
    ASSERT_TRUE(waitUntil([&] { return !model.busy(); }, 60000));
    if (model.source() != world.folder / "half.pdf") {
        ASSERT_TRUE(model.error());
        EXPECT_EQ(*model.error(), "無法開啟 PDF。請先解除密碼保護，並確認檔案未損壞。");
    }

    // The open panel lists exactly what opens, in both letter cases, from the documents folder.
    model.chooseDocument();
    EXPECT_EQ(world.offered, (std::vector<std::string>{"pdf", "jpg", "jpeg", "png"}));
    const QString filter = desktop::openPanelFilter(world.offered);
    for (const char* pattern : {"*.pdf", "*.PDF", "*.jpeg", "*.JPEG", "*.png", "*.PNG"})
        EXPECT_TRUE(filter.contains(pattern)) << pattern;
    EXPECT_FALSE(filter.contains("*.txt"));
}

TEST(NewUserRoad, OpenPanelStartsInTheDocumentsFolder) {
    TemporaryFolder home;
    const QByteArray previous = qgetenv("HOME");
    qputenv("HOME", QByteArray::fromStdString(home.path().string()));
    EXPECT_EQ(desktop::openPanelFolder().toStdString(), home.path().string());
    fs::create_directories(home / "Documents");
    EXPECT_EQ(fs::path(desktop::openPanelFolder().toStdString()), home / "Documents");
    qputenv("HOME", previous);
}

TEST(NewUserRoad, QtsOwnTextsAreTraditionalChinese) {
    ASSERT_TRUE(desktop::installQtTranslations(*qApp));
    for (const auto& [context, english] : std::vector<std::pair<const char*, const char*>>{
             {"QPlatformTheme", "OK"}, {"QPlatformTheme", "Cancel"}, {"QFileDialog", "Look in:"},
             {"QFileDialog", "File &name:"}, {"QFileDialog", "Files of type:"}}) {
        const QString shown = QCoreApplication::translate(context, english);
        EXPECT_NE(shown, QString::fromLatin1(english)) << context << " " << english;
    }
    EXPECT_EQ(QLocale().name(), "zh_TW");
    for (QTranslator* translator : qApp->findChildren<QTranslator*>()) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    QLocale::setDefault(QLocale::c());
}

TEST(NewUserRoad, SideWindowsOpenOverTheirParentAndStayOnTheScreen) {
    using desktop::WindowCoordinator;
    const QRect screen(0, 0, 1600, 1000);
    const QRect parent(300, 150, 1180, 820);
    struct Case {
        QSize size;
        std::optional<QRect> opener;
        QRect expected;
    };
    for (const Case& c : {
             Case{QSize(600, 550), parent, QRect(590, 285, 600, 550)},       // About: centred on its parent
             Case{QSize(880, 700), QRect(-300, -100, 1180, 820), QRect(0, 0, 880, 700)},  // moved back onto the screen
             Case{QSize(880, 1150), parent, QRect(450, 0, 880, 1000)},       // taller than the screen: fitted
             Case{QSize(620, 540), std::nullopt, QRect(490, 230, 620, 540)},  // no opener: the screen's middle
         }) {
        const QRect placed = WindowCoordinator::placement(c.size, c.opener, screen);
        EXPECT_EQ(placed, c.expected) << placed.x() << "," << placed.y() << " " << placed.width() << "×" << placed.height();
        EXPECT_TRUE(screen.contains(placed));
    }
}

TEST(NewUserRoad, AboutOpensOverTheWindowAndSideWindowsCloseOnEscape) {
    AppWorld world;
    MainWindow& window = world.window();
    window.move(200, 100);
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    QPointer<QWidget> about = desktop::WindowCoordinator::shared().openWindow("about");
    ASSERT_TRUE(about);
    const QPoint offset = about->geometry().center() - window.frameGeometry().center();
    EXPECT_LE(offset.manhattanLength(), 4) << offset.x() << "," << offset.y();
    about->close();

    for (const char* id : {"export-archive", "work-recovery", "settings"}) {
        QPointer<QWidget> side = desktop::WindowCoordinator::shared().openWindow(id);
        ASSERT_TRUE(side) << id;
        EXPECT_TRUE(window.screen()->availableGeometry().contains(side->geometry())) << id;
        side->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(side)) << id << " " << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className() : "none");
        // The recovery window refuses to close while its first check runs; Esc works once it ends.
        EXPECT_TRUE(waitUntil([&] {
            if (side && side->isVisible())
                QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : side.data(), Qt::Key_Escape);
            return !side || !side->isVisible();
        })) << id;
    }
}

TEST(NewUserRoad, TheMaximisedWindowIsRemembered) {
    AppWorld world;
    MainWindow& window = world.window();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.showMaximized();
    ASSERT_TRUE(waitUntil([&] { return window.isMaximized(); }));
    EXPECT_TRUE(MainWindow::wasMaximized());
    window.showNormal();
    ASSERT_TRUE(waitUntil([&] { return !window.isMaximized(); }));
    EXPECT_FALSE(MainWindow::wasMaximized());
}

}  // namespace
