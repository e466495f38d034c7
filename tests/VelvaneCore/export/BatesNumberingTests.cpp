#include <gtest/gtest.h>

#include "VelvaneCore/cases/BatesNumbering.h"
#include "VelvaneCore/cases/PDFTextBand.h"
#include "tests/support/TestFolder.h"

using namespace velvane::core;
using velvane::testsupport::thrownMessage;

namespace {

BatesNumbering numbering(const std::string& prefix = "證-", int64_t start = 1, const std::string& pages = "",
                         int64_t digits = 4, bool automatic = false) {
    return BatesNumbering::make(prefix, "", start, automatic, digits, pages, BatesNumbering::Position::bottomRight,
                                BatesNumbering::Font::sans, 12);
}

std::string makeMessage(const std::string& prefix, const std::string& suffix, int64_t start, bool automatic,
                        int64_t digits, const std::string& pages, int64_t size) {
    return thrownMessage([&] {
        BatesNumbering::make(prefix, suffix, start, automatic, digits, pages, BatesNumbering::Position::topLeft,
                             BatesNumbering::Font::mono, size);
    });
}

}  // namespace

TEST(BatesNumberingValidation, OptionsAndAffixes) {
    const std::string options = BatesNumbering::optionsMessage;
    const std::string affix = BatesNumbering::affixMessage;
    struct Row {
        std::string prefix, suffix;
        int64_t start;
        bool automatic;
        int64_t digits, size;
        std::string expected;
    };
    const std::string cjk64 = [] { std::string s; for (int i = 0; i < 64; ++i) s += "證"; return s; }();
    const std::string astral32 = [] { std::string s; for (int i = 0; i < 32; ++i) s += "𠀀"; return s; }();
    const Row rows[] = {
        {"", "", 0, false, 4, 12, ""},
        {"", "", 999'999'999, false, 4, 12, ""},
        {"", "", -1, false, 4, 12, options},
        {"", "", 1'000'000'000, false, 4, 12, options},
        {"", "", -5, true, 4, 12, ""},  // the automatic start ignores the typed value
        {"", "", 1, false, 0, 12, options},
        {"", "", 1, false, 10, 12, options},
        {"", "", 1, false, 1, 8, ""},
        {"", "", 1, false, 9, 36, ""},
        {"", "", 1, false, 4, 7, options},
        {"", "", 1, false, 4, 37, options},
        {cjk64, "", 1, false, 4, 12, ""},
        {cjk64 + "證", "", 1, false, 4, 12, affix},
        {astral32, "", 1, false, 4, 12, ""},
        {astral32 + "a", "", 1, false, 4, 12, affix},  // a scalar outside the basic plane counts twice
        {"A\tB", "", 1, false, 4, 12, affix},
        {"", "x\ny", 1, false, 4, 12, affix},
        {"", "x\u2028", 1, false, 4, 12, affix},
        {"", "x\u200B", 1, false, 4, 12, affix},
        {"\xff", "", 1, false, 4, 12, affix},
        {"A\tB", "", -1, false, 4, 12, options},  // the options are checked before the affixes
    };
    for (const Row& row : rows)
        EXPECT_EQ(makeMessage(row.prefix, row.suffix, row.start, row.automatic, row.digits, "", row.size),
                  row.expected)
            << row.prefix << "|" << row.suffix << "|" << row.start;
    EXPECT_EQ(numbering("A", -5, "", 4, true).start, 1);
    EXPECT_TRUE(numbering("A", -5, "", 4, true).automaticStart);
}

TEST(BatesNumberingValidation, PageRangeText) {
    struct Row {
        std::string text;
        std::optional<PageNumberRange> range;
        bool refused;
    };
    const Row rows[] = {
        {"", std::nullopt, false},        {" \n ", std::nullopt, false},    {"3", PageNumberRange{3, 3}, false},
        {"  2-5\n", PageNumberRange{2, 5}, false}, {"+2-+4", PageNumberRange{2, 4}, false},
        {"5-2", std::nullopt, true},      {"0", std::nullopt, true},        {"0-3", std::nullopt, true},
        {"2-", std::nullopt, true},       {"-2", std::nullopt, true},       {"2--5", std::nullopt, true},
        {"1-2-3", std::nullopt, true},    {"a", std::nullopt, true},        {"2 - 5", std::nullopt, true},
        {"99999999999999999999", std::nullopt, true}, {"++2", std::nullopt, true},
    };
    for (const Row& row : rows) {
        std::string message = thrownMessage([&] { numbering("A", 1, row.text); });
        if (row.refused) {
            EXPECT_EQ(message, BatesNumbering::pagesMessage) << row.text;
        } else {
            ASSERT_EQ(message, "") << row.text;
            EXPECT_EQ(numbering("A", 1, row.text).range, row.range) << row.text;
        }
    }
}

TEST(BatesNumberingValidation, WithStartKeepsOptionsAndRevalidates) {
    BatesNumbering automatic = BatesNumbering::make("K", "-X", 1, true, 3, "2-2", BatesNumbering::Position::topCenter,
                                                    BatesNumbering::Font::serif, 20);
    BatesNumbering fixed = automatic.withStart(121);
    EXPECT_FALSE(fixed.automaticStart);
    EXPECT_EQ(fixed.start, 121);
    EXPECT_EQ(fixed.range, (PageNumberRange{2, 2}));
    EXPECT_EQ(fixed.prefix, "K");
    EXPECT_EQ(fixed.suffix, "-X");
    EXPECT_EQ(fixed.font, BatesNumbering::Font::serif);
    EXPECT_EQ(fixed.position, BatesNumbering::Position::topCenter);
    EXPECT_EQ(fixed.size, 20);
    EXPECT_EQ(thrownMessage([&] { automatic.withStart(1'000'000'000); }), BatesNumbering::optionsMessage);
}

TEST(BatesNumberingRange, CheckRange) {
    EXPECT_EQ(thrownMessage([] { numbering().checkRange(0); }), BatesNumbering::rangeMessage);
    EXPECT_EQ(thrownMessage([] { numbering("A", 1, "2-5").checkRange(4); }), BatesNumbering::rangeMessage);
    EXPECT_EQ(thrownMessage([] { numbering("A", 1, "2-5").checkRange(5); }), "");
    EXPECT_EQ(thrownMessage([] { numbering("A", 999'999'990).checkRange(10); }), "");
    EXPECT_EQ(thrownMessage([] { numbering("A", 999'999'990).checkRange(11); }), BatesNumbering::lastNumberMessage);
    // Only the numbered pages count towards the last number.
    EXPECT_EQ(thrownMessage([] { numbering("A", 999'999'990, "3-12").checkRange(40); }), "");
}

TEST(BatesNumberingLabels, RangeAndPadding) {
    BatesNumbering ranged = numbering("A", 100, "2-5");
    EXPECT_EQ(ranged.label(1), std::nullopt);
    EXPECT_EQ(ranged.label(6), std::nullopt);
    EXPECT_EQ(ranged.label(2), "A0100");
    EXPECT_EQ(ranged.label(5), "A0103");
    BatesNumbering whole = numbering("A", 7);
    EXPECT_EQ(whole.label(1), "A0007");
    EXPECT_EQ(whole.label(4), "A0010");
    EXPECT_EQ(numbering("A", 12345).firstLabel(), "A12345");
    EXPECT_EQ(BatesNumbering::formatLabel("K", 12, 4, "-X"), "K0012-X");
    EXPECT_EQ(numbering("證-", 0, "", 1).firstLabel(), "證-0");
}

TEST(BatesNumberingLabels, PositionsAndFonts) {
    ASSERT_EQ(BatesNumbering::allPositions().size(), 6u);
    for (BatesNumbering::Position position : BatesNumbering::allPositions())
        EXPECT_EQ(BatesNumbering::positionFromRaw(BatesNumbering::rawValue(position)), position);
    EXPECT_EQ(BatesNumbering::positionFromRaw("middle"), std::nullopt);
    EXPECT_EQ(BatesNumbering::title(BatesNumbering::Position::bottomCenter), "下方中央");
    EXPECT_TRUE(BatesNumbering::isBottom(BatesNumbering::Position::bottomLeft));
    EXPECT_FALSE(BatesNumbering::isBottom(BatesNumbering::Position::topRight));
    EXPECT_EQ(BatesNumbering::column(BatesNumbering::Position::topRight), TextAlignment::right);
    EXPECT_EQ(BatesNumbering::fontFromRaw("serif"), BatesNumbering::Font::serif);
    EXPECT_EQ(BatesNumbering::title(BatesNumbering::Font::mono), "等寬");
}

TEST(PDFTextBandRendering, SizesAndPlacement) {
    PDFTextBand small = PDFTextBand::render("證-0001", TextAlignment::left, BatesNumbering::Font::sans, 8, 612);
    ASSERT_LT(small.rect.height, 16);
    EXPECT_DOUBLE_EQ(small.height, 32);
    EXPECT_DOUBLE_EQ(small.rect.y, (32 - small.rect.height) / 2);
    EXPECT_DOUBLE_EQ(small.rect.x, 8);
    EXPECT_EQ(small.image.width, int(small.rect.width * 3));
    EXPECT_EQ(small.image.height, int(small.rect.height * 3));
    // White ground with ink: corners are opaque white, some pixel is dark.
    EXPECT_EQ(small.image.row(0)[0], 255);
    EXPECT_EQ(small.image.row(0)[3], 255);
    bool dark = false;
    for (int y = 0; y < small.image.height && !dark; ++y)
        for (int x = 0; x < small.image.width && !dark; ++x) dark = small.image.row(y)[4 * x] < 100;
    EXPECT_TRUE(dark);

    PDFTextBand big = PDFTextBand::render("證-0001", TextAlignment::right, BatesNumbering::Font::serif, 36, 612);
    EXPECT_GE(big.height, 88);
    EXPECT_DOUBLE_EQ(big.rect.x, 612 - 8 - big.rect.width);
    PDFTextBand centred = PDFTextBand::render("A", TextAlignment::center, BatesNumbering::Font::mono, 12, 300);
    EXPECT_DOUBLE_EQ(centred.rect.x, (300 - centred.rect.width) / 2);
}

TEST(PDFTextBandRendering, RefusesLinesWiderThanThePageOrWithoutInk) {
    PDFTextBand band = PDFTextBand::render("證-00012345", TextAlignment::left, BatesNumbering::Font::sans, 12, 612);
    const double fits = band.rect.width + 16;  // ceiling(ink) + 20
    EXPECT_EQ(thrownMessage([&] {
                  PDFTextBand::render("證-00012345", TextAlignment::left, BatesNumbering::Font::sans, 12, fits);
              }),
              "");
    EXPECT_EQ(thrownMessage([&] {
                  PDFTextBand::render("證-00012345", TextAlignment::left, BatesNumbering::Font::sans, 12, fits - 0.5);
              }),
              PDFTextBand::tooWideMessage);
    EXPECT_EQ(thrownMessage([] { PDFTextBand::render("   ", TextAlignment::left, BatesNumbering::Font::sans, 12, 612); }),
              PDFTextBand::tooWideMessage);
}
