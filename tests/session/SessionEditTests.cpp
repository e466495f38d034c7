// Mask edits and their history, the canvas tools, and the public-organisation list.
#include <gtest/gtest.h>

#include "VelvaneCore/platform/Unicode.h"
#include "tests/session/ScriptedSession.h"

namespace velvane::app {
namespace {

using testing::maskOn;
using testing::ScriptedWorld;

TEST(MaskHistory, LabelsFollowTheStacksAndANewEditDropsRedo) {
    ScriptedWorld world;
    core::Mask a = maskOn(0, {0.1, 0.1, 0.2, 0.05}), b = maskOn(0, {0.1, 0.3, 0.2, 0.05}, core::PIIKind::phone, "0912");
    auto m = world.analysed(1, {a, b});
    ASSERT_TRUE(m->analyzed());
    EXPECT_EQ(m->undoMaskTitle(), "復原");
    EXPECT_EQ(m->redoMaskTitle(), "重做");
    EXPECT_FALSE(m->canUndoMask());

    struct Step {
        std::function<void()> action;
        std::string undoTitle, redoTitle;
        bool aEnabled;
    };
    std::vector<Step> steps = {
        {[&] { m->setMaskEnabled(a.id, false); }, "復原「取消遮蔽」", "重做", false},
        {[&] { EXPECT_TRUE(m->undo()); }, "復原", "重做「取消遮蔽」", true},
        {[&] { EXPECT_TRUE(m->redo()); }, "復原「取消遮蔽」", "重做", false},
        {[&] { EXPECT_TRUE(m->undo()); }, "復原", "重做「取消遮蔽」", true},
        {[&] { m->setMaskEnabled(b.id, false); }, "復原「取消遮蔽」", "重做", true},
        {[&] { EXPECT_FALSE(m->redo()); }, "復原「取消遮蔽」", "重做", true},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        steps[i].action();
        EXPECT_EQ(m->undoMaskTitle(), steps[i].undoTitle) << i;
        EXPECT_EQ(m->redoMaskTitle(), steps[i].redoTitle) << i;
        EXPECT_EQ(m->review().findMask(a.id)->enabled, steps[i].aEnabled) << i;
        EXPECT_FALSE(m->error()) << i << *m->error();
    }
    EXPECT_EQ(m->status(), "已更新處理規則，請重新確認受影響的 1 頁。");
}

TEST(MaskHistory, KeepsTheNewest200Steps) {
    ScriptedWorld world;
    core::Mask a = maskOn(0, {0.1, 0.1, 0.2, 0.05});
    auto m = world.analysed(1, {a});
    for (int i = 0; i < 201; ++i) m->setMaskEnabled(a.id, i % 2 == 1);
    EXPECT_EQ(m->undoMasks().size(), 200u);
    EXPECT_FALSE(m->error()) << *m->error();
    EXPECT_FALSE(m->review().findMask(a.id)->enabled);
}

TEST(CanvasTools, ClicksCycleThroughOverlappingBoxesSmallestFirst) {
    ScriptedWorld world;
    core::Mask small = maskOn(0, {0.45, 0.45, 0.1, 0.1}), middle = maskOn(0, {0.4, 0.4, 0.2, 0.2}),
               large = maskOn(0, {0.3, 0.3, 0.4, 0.4});
    auto m = world.analysed(1, {large, small, middle});
    ASSERT_TRUE(m->previewIsCurrent());
    std::vector<UUID> expected = {small.id, middle.id, large.id, small.id};
    for (size_t i = 0; i < expected.size(); ++i) {
        m->selectMaskAt({0.5, 0.5});
        EXPECT_EQ(m->selectedMaskID(), expected[i]) << i;
    }
    m->selectMaskAt({0.05, 0.95});
    EXPECT_FALSE(m->selectedMaskID());
}

TEST(CanvasTools, AreaCancelTakesOnlyBoxesWhollyInside) {
    ScriptedWorld world;
    core::Mask inside = maskOn(0, {0.2, 0.2, 0.1, 0.1}), crossing = maskOn(0, {0.35, 0.2, 0.2, 0.1});
    auto m = world.analysed(1, {inside, crossing});
    m->setAreaRemoval(true);
    m->cancelMasksInside({0.1, 0.1, 0.3, 0.3});
    EXPECT_FALSE(m->review().findMask(inside.id)->enabled);
    EXPECT_TRUE(m->review().findMask(crossing.id)->enabled);
    EXPECT_EQ(m->status(), "已取消選區內 1 處遮蔽，請重新確認本頁。可按 Ctrl＋Z 復原；只有部分相交的框仍保留。");
    EXPECT_EQ(m->undoMaskTitle(), "復原「框選取消 1 處遮蔽」");
    m->cancelMasksInside({0.7, 0.7, 0.1, 0.1});
    EXPECT_EQ(m->status(), "選區內沒有完全包含的啟用遮蔽框；請框住整個範圍後再試。");
    m->cancelMasksInside({0.7, 0.7, 0.001, 0.1});  // too thin: ignored
    EXPECT_EQ(m->undoMasks().size(), 1u);
}

TEST(CanvasTools, HandDrawnFrameIsOneStepAndSelected) {
    ScriptedWorld world;
    auto m = world.analysed(1, {maskOn(0, {0.1, 0.1, 0.2, 0.05})});
    m->setManual(true);
    m->addManualFrame({0.5, 0.5, 0.1, 0.05});
    ASSERT_EQ(m->review().masks.size(), 2u);
    auto drawn = m->selectedMask();
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->reason, "手動補框");
    EXPECT_EQ(drawn->padding, 5);
    EXPECT_FALSE(drawn->kind);
    EXPECT_EQ(m->undoMaskTitle(), "復原「補框」");
}

std::string lines(size_t count, const std::string& separator = "\n") {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += "機構" + std::to_string(i) + separator;
    return out;
}

std::string repeated(const std::string& unit, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += unit;
    return out;
}

TEST(PublicOrganizations, ListLimitsAndLineBreaks) {
    struct Case {
        std::string name;
        std::string text;
        std::optional<size_t> count;
    };
    std::vector<Case> cases = {
        {"1000 names", lines(1000), 1000},
        {"1001 names", lines(1001), std::nullopt},
        {"1001 lines, one repeated", lines(1000) + "機構0\n", 1000},
        {"200 graphemes", repeated("國", 200), 1},
        {"201 graphemes", repeated("國", 201), std::nullopt},
        {"200 graphemes of two code points", repeated("e\xCC\x81", 200), 1},
        {"CRLF lines trimmed", "  臺北市政府\r\n\r\n\t法務部　\r\n臺北市政府\r\n", 2},
        {"empty text", "", 0},
        {"NFC duplicates", "Caf\xC3\xA9\nCafe\xCC\x81\n", 1},
    };
    for (const auto& c : cases) {
        auto names = parsePublicOrganizations(c.text);
        EXPECT_EQ(names.has_value(), c.count.has_value()) << c.name;
        if (names && c.count) {
            EXPECT_EQ(names->size(), *c.count) << c.name;
        }
    }
    auto names = parsePublicOrganizations("  臺北市政府\r\n法務部　\r\n");
    EXPECT_EQ(*names, (std::set<std::string>{"法務部", "臺北市政府"}));
}

TEST(PublicOrganizations, RefusalChangesNothingAndAcceptanceEmptiesHistory) {
    ScriptedWorld world;
    core::Mask org = maskOn(0, {0.1, 0.1, 0.2, 0.05}, core::PIIKind::organization, "臺北市政府");
    auto m = world.analysed(1, {org});
    m->setMaskEnabled(org.id, false);
    ASSERT_EQ(m->undoMasks().size(), 1u);
    m->setPublicOrganizations(lines(1001));
    EXPECT_EQ(m->error(), "保留名單最多 1,000 項，每項完整名稱最多 200 字。");
    EXPECT_EQ(m->undoMasks().size(), 1u);
    m->setError(std::nullopt);
    m->setPublicOrganizations("臺北市政府\r\n");
    EXPECT_EQ(m->publicOrganizations(), std::set<std::string>{"臺北市政府"});
    EXPECT_TRUE(m->undoMasks().empty());
    EXPECT_FALSE(m->error());
}

TEST(Formatting, DigitsGroupedAsTaiwanWritesThem) {
    EXPECT_EQ(groupedDecimal(0), "0");
    EXPECT_EQ(groupedDecimal(999), "999");
    EXPECT_EQ(groupedDecimal(1000), "1,000");
    EXPECT_EQ(groupedDecimal(1234567), "1,234,567");
}

}  // namespace
}  // namespace velvane::app
