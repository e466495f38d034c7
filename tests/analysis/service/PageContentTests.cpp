// The page suggestion for photographs, signatures and pages with little text.
#include <gtest/gtest.h>

#include "VelvaneCore/page-transfer/PageContentAssessment.h"

using namespace velvane;

namespace {

const std::string photo = "影像或連續色調占比較高，可能包含照片、圖表或印章，請逐一檢查。";
const std::string lowText = "可辨識文字很少，可能是照片、手寫或空白頁，請對照原頁。";
const std::string signature = "出現簽名／簽章欄位文字，請檢查手寫姓名與印章。";
const std::string suffix = " 若整頁不需提供，可標記移除；保留時仍須人工確認。這是本機版面提示，並非內容判定。";

std::vector<core::TextRegion> textOf(const std::string& text) {
    core::TextRegion region;
    region.text = text;
    return {region};
}

// A colour gradient over the whole page, as a photograph would fill it.
core::PageBitmap gradient(int width, int height) {
    core::PageBitmap picture = core::PageBitmap::filled(width, height, 255, 255, 255);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = picture.row(y) + 4 * x;
            p[0] = uint8_t(40 + 150 * x / width), p[1] = uint8_t(60 + 100 * y / height), p[2] = 90;
        }
    return picture;
}

TEST(PageContentAssessment, HintsFollowTheirConditions) {
    const auto white = core::PageBitmap::filled(600, 800, 255, 255, 255);
    const std::string plenty = "本頁記載申請流程與應備文件的一般說明文字共計二十四字";
    struct Case {
        const char* name;
        core::PageBitmap picture;
        std::string text;
        std::optional<std::string> reason;
    };
    const std::vector<Case> cases{
        {"blank page", white, "", lowText + suffix},
        {"plain text", white, plenty, std::nullopt},
        {"photo with text", gradient(600, 800), plenty, photo + suffix},
        {"photo alone", gradient(300, 300), "", photo + lowText + suffix},
        {"23 characters", white, "一二三四五六七八九十一二三四五六七八九十一二 三", lowText + suffix},
        {"24 characters", white, "一二三四五六七八九十一二三四五六七八九十一二三 四", std::nullopt},
        {"signature word with a space", white, plenty + "簽 名", signature + suffix},
    };
    for (const Case& c : cases) {
        const auto found = core::PageContentAssessment::issue(c.picture, textOf(c.text), 4);
        ASSERT_EQ(found.has_value(), c.reason.has_value()) << c.name;
        if (!found) continue;
        EXPECT_EQ(found->reason, *c.reason) << c.name;
        EXPECT_EQ(found->kind, core::AnalysisIssue::Kind::pageSuggestion);
        EXPECT_EQ(found->page, 4);
        EXPECT_EQ(found->bounds, (core::Rect{0, 0, 1, 1}));
        EXPECT_EQ(found->text, "照片／簽章等頁面檢查");
    }
}

}  // namespace
