#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

#include "tests/desktop/support/MainWindowFixture.h"
#include "Velvane/windows/FileManager.h"
#include "VelvaneCore/foundation/Geometry.h"

using namespace velvane::desktop;
using namespace velvane::core;
using velvane::testsupport::MainWindowWorld;
using velvane::testsupport::findByText;
using velvane::testsupport::saveScreenshot;
using velvane::testsupport::waitUntil;

namespace {

// The canvas's own picture and where a mask's padded box lies in it.
struct CanvasPicture {
    QImage image;
    QRect box(const PageCanvas& canvas, const Mask& mask, double padding) const {
        const auto& content = canvas.content();
        return canvas.toView(geometry::paddedRect(mask.bounds, content.image.width(), content.image.height(), padding))
            .toAlignedRect();
    }
    // The share of pixels in the box whose red clearly exceeds green and blue.
    double redShare(const QRect& box) const {
        int red = 0, all = 0;
        for (int y = box.top() + 2; y < box.bottom() - 1; ++y)
            for (int x = box.left() + 2; x < box.right() - 1; ++x) {
                QColor c = image.pixelColor(x, y);
                ++all;
                red += c.red() > c.green() + 25 && c.red() > c.blue() + 25;
            }
        return all ? double(red) / all : 0;
    }
    double darkShare(const QRect& box) const {
        int dark = 0, all = 0;
        for (int y = box.top() + 2; y < box.bottom() - 1; ++y)
            for (int x = box.left() + 2; x < box.right() - 1; ++x) {
                ++all;
                dark += image.pixelColor(x, y).lightness() < 40;
            }
        return all ? double(dark) / all : 0;
    }
};

TEST(MainWindowRoad, DropAnalyseEditExportAndShow) {
    MainWindowWorld world;
    auto& view = *world.view;
    auto& model = world.model();
    saveScreenshot(view, "main-empty.png");
    EXPECT_NE(findByText<QLabel>(view, "將檔案拖到這裡"), nullptr);

    const auto pdf = world.twoPagePDF();
    ASSERT_TRUE(world.dropFiles({pdf}));
    EXPECT_TRUE(world.batch->received.empty());
    ASSERT_TRUE(world.previewShown()) << model.status();
    ASSERT_TRUE(waitUntil([&] { return view.pagePane().pageLabel().text() == "第 1／2 頁"; }));

    QTest::keyClick(&view, Qt::Key_Right);
    ASSERT_TRUE(waitUntil([&] { return view.pagePane().pageLabel().text() == "第 2／2 頁"; }));
    QTest::keyClick(&view, Qt::Key_Left);
    ASSERT_TRUE(waitUntil([&] { return view.pagePane().pageLabel().text() == "第 1／2 頁"; }));

    QPushButton* start = findByText<QPushButton>(view, "開始轉換");
    ASSERT_NE(start, nullptr);
    ASSERT_TRUE(start->isEnabled());
    start->click();
    ASSERT_TRUE(waitUntil([&] { return model.analyzed() && !model.busy(); }, 300000)) << model.status();
    EXPECT_NE(model.status().find("頁轉換分析完成"), std::string::npos) << model.status();
    ASSERT_TRUE(world.previewShown());
    ASSERT_TRUE(waitUntil([&] { return !view.pagePane().canvas().content().masks.empty(); }));
    saveScreenshot(view, "main-analysed.png");

    // Active masks are tinted red on the page.
    PageCanvas& canvas = view.pagePane().canvas();
    const auto masks = canvas.content().masks;
    CanvasPicture picture{canvas.grab().toImage()};
    const Mask* target = nullptr;
    for (const auto& mask : masks)
        if (mask.enabled && (!target || mask.bounds.width > target->bounds.width)) target = &mask;
    ASSERT_NE(target, nullptr);
    EXPECT_GT(picture.redShare(picture.box(canvas, *target, target->effectivePadding())), 0.3);
    const UUID targetID = target->id;
    const QPoint centre = picture.box(canvas, *target, 0).center();

    // Click it, Delete cancels it, the undo button names the edit, Ctrl+Z brings it back.
    QTest::mouseClick(&canvas, Qt::LeftButton, Qt::NoModifier, centre);
    ASSERT_TRUE(waitUntil([&] { return model.selectedMaskID() == targetID; })) << "no selection";
    QTest::keyClick(&view, Qt::Key_Delete);
    ASSERT_TRUE(waitUntil([&] { return !model.review().findMask(targetID)->enabled; }));
    ASSERT_TRUE(waitUntil([&] { return view.pagePane().undoButton().toolTip() == "復原「取消遮蔽」（Ctrl＋Z）"; }))
        << view.pagePane().undoButton().toolTip().toStdString();
    QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return model.review().findMask(targetID)->enabled; }));

    // Export through the model (the buttons are the review panel's): confirm both pages.
    for (int64_t page = 0; page < 2 && !model.output(); ++page) {
        model.goToPage(page);
        ASSERT_TRUE(world.previewShown());
        model.confirmCurrentPage();
        ASSERT_TRUE(waitUntil([&] { return !model.busy(); }, 120000));
        ASSERT_FALSE(model.error()) << *model.error();
    }
    ASSERT_TRUE(model.output()) << model.status();
    ASSERT_TRUE(waitUntil([&] { return findByText<QPushButton>(view, "查看文件") &&
                                       findByText<QPushButton>(view, "查看文件")->isVisible(); }));
    std::vector<std::string> revealed;
    setDesktopOpener([&](const std::string& address) {
        revealed.push_back(address);
        return true;
    });
    findByText<QPushButton>(view, "查看文件")->click();
    setDesktopOpener({});
    ASSERT_EQ(revealed.size(), 1u);
    EXPECT_EQ(revealed[0], "reveal:" + model.output()->string());

    // The exported copy switches the page to the solid preview: black in the mask's box.
    model.goToPage(0);
    ASSERT_TRUE(waitUntil([&] { return model.solidPreview() && model.previewIsCurrent() && model.previewImage() &&
                                       view.pagePane().canvas().content().solid; }, 60000));
    QTest::qWait(100);
    CanvasPicture solid{canvas.grab().toImage()};
    EXPECT_GT(solid.darkShare(solid.box(canvas, *model.review().findMask(targetID), 0)), 0.8);
    saveScreenshot(view, "main-exported.png");
}

}  // namespace
