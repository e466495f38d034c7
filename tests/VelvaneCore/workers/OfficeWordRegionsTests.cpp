#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <gtest/gtest.h>

#include "VelvaneCore/pdf/NativePDFText.h"
#include "VelvaneCore/pdf/PDFService.h"
#include "WorkerTestSupport.h"

using namespace velvane::core;

namespace {

// A line whose glyph entries cover the given characters (UTF-16 location, length 1) with the
// given boxes (x, y, w, h in page fractions).
TextRegion line(const std::string& text, std::vector<std::pair<int64_t, Rect>> glyphs) {
    TextRegion region;
    region.id = "p0n0";
    region.text = text;
    for (auto& [location, bounds] : glyphs) region.glyphs.push_back(TextGlyph{TextRange{location, 1}, bounds});
    return region;
}

std::vector<std::string> texts(const std::vector<TextRegion>& regions) {
    std::vector<std::string> out;
    for (const auto& r : regions) out.push_back(r.text);
    return out;
}

constexpr double h = 0.01;  // 7.92 pt on a 792 pt page

}  // namespace

TEST(OfficeWordRegions, JoiningRules) {
    // 0.45 × 7.92 pt = 3.564 pt of gap on a 612 pt wide page = 0.0058235 of its width.
    const double limit = 3.564 / 612;
    struct Case {
        const char* name;
        TextRegion line;
        double width, height;
        std::vector<std::string> words;
    };
    const std::vector<Case> cases = {
        {"a space splits words", line("ab cd", {{0, {0.10, 0.5, 0.01, h}}, {1, {0.11, 0.5, 0.01, h}},
                                                 {3, {0.12, 0.5, 0.01, h}}, {4, {0.13, 0.5, 0.01, h}}}),
         612, 792, {"ab", "cd"}},
        {"gap at the limit joins", line("ab", {{0, {0.1, 0.5, 0.01, h}}, {1, {0.11 + limit * 0.999, 0.5, 0.01, h}}}),
         612, 792, {"ab"}},
        {"gap over the limit splits", line("ab", {{0, {0.1, 0.5, 0.01, h}}, {1, {0.11 + limit * 1.01, 0.5, 0.01, h}}}),
         612, 792, {"a", "b"}},
        {"rotated page uses the swapped size",
         line("ab", {{0, {0.1, 0.5, 0.01, h}}, {1, {0.11 + limit * 0.999, 0.5, 0.01, h}}}), 792, 612, {"a", "b"}},
        {"vertical shift splits even when touching",
         line("ab", {{0, {0.1, 0.5, 0.01, h}}, {1, {0.11, 0.5 + 0.31 * h, 0.01, h}}}), 612, 792, {"a", "b"}},
        {"small vertical shift joins", line("ab", {{0, {0.1, 0.5, 0.01, h}}, {1, {0.11, 0.5 + 0.29 * h, 0.01, h}}}),
         612, 792, {"ab"}},
        {"running back starts a new word", line("ab", {{0, {0.3, 0.5, 0.01, h}}, {1, {0.1, 0.5, 0.01, h}}}), 612, 792,
         {"a", "b"}},
        {"overlap joins", line("ab", {{0, {0.1, 0.5, 0.02, h}}, {1, {0.11, 0.5, 0.02, h}}}), 612, 792, {"ab"}},
        {"a line without glyphs gives nothing", line("  ", {}), 612, 792, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(texts(NativePDFText::officeWordRegions({c.line}, 0, c.width, c.height)), c.words) << c.name;
}

TEST(OfficeWordRegions, FieldsAndIdentifiersCountAcrossLines) {
    const auto words = NativePDFText::officeWordRegions(
        {line("ab c", {{0, {0.1, 0.2, 0.01, h}}, {1, {0.11, 0.2, 0.01, h}}, {3, {0.2, 0.2, 0.01, h}}}),
         line("d", {{0, {0.1, 0.4, 0.01, h}}})},
        3, 612, 792);
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0].id, "office-3-0");
    EXPECT_EQ(words[1].id, "office-3-1");
    EXPECT_EQ(words[2].id, "office-3-2");
    EXPECT_EQ(words[0].page, 3);
    EXPECT_NEAR(words[0].bounds.x, 0.1, 1e-12);
    EXPECT_NEAR(words[0].bounds.width, 0.02, 1e-12);
    EXPECT_NEAR(words[0].bounds.height, h, 1e-12);
    EXPECT_FLOAT_EQ(words[0].confidence, 1.0f);
    EXPECT_TRUE(words[0].glyphs.empty());
    EXPECT_FALSE(words[0].estimated);
    EXPECT_FALSE(words[0].fieldLabel);
}

TEST(OfficeWordRegions, CairoPagesUprightAndTurned) {
    const std::string upright = workertest::cairoPDF(1, "Hello world");
    const auto words = NativePDFText::officeWordRegions(*PDFDocument::openData(upright).page(0), 0);
    EXPECT_EQ(texts(words), (std::vector<std::string>{"Hello", "world"}));

    QPDF q;
    q.processMemoryFile("upright", upright.data(), upright.size());
    QPDFPageDocumentHelper(q).getAllPages().front().getObjectHandle().replaceKey("/Rotate", QPDFObjectHandle::newInteger(90));
    QPDFWriter writer(q);
    writer.setOutputMemory();
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    const std::string turnedBytes(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
    // The gap test of a turned page measures in its displayed size (table above).
    EXPECT_EQ(PDFService::pageSize(*PDFDocument::openData(turnedBytes).page(0)), (PageSize{792, 612}));
}
