#include <gtest/gtest.h>

#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/jobs/DocumentSearch.h"
#include "tests/VelvaneCore/pages/PDFFixtures.h"
#include "tests/support/TestFolder.h"

using namespace velvane::core;
using velvane::testsupport::TemporaryFolder;
using velvane::testsupport::thrownMessage;

namespace {

std::vector<int64_t> offsetsOf(const std::vector<DocumentSearchHit>& hits) {
    std::vector<int64_t> offsets;
    for (const DocumentSearchHit& hit : hits) offsets.push_back(hit.offset);
    return offsets;
}

TextRegion region(int64_t page, const std::string& text, Rect bounds, std::vector<TextGlyph> glyphs = {}) {
    TextRegion r;
    r.id = "r" + std::to_string(page) + text.substr(0, 2);
    r.page = page;
    r.text = text;
    r.bounds = bounds;
    r.glyphs = std::move(glyphs);
    return r;
}

std::filesystem::path blankPDF(const TemporaryFolder& folder, int pages) {
    std::vector<std::vector<pagetest::TextLine>> content(static_cast<size_t>(pages), std::vector<pagetest::TextLine>{});
    return pagetest::writeTemp(folder.path(), "blank.pdf", pagetest::cairoTextPDF(content));
}

std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

}  // namespace

TEST(DocumentSearchMatcher, Table) {
    struct Row {
        std::string query, text;
        std::vector<int64_t> offsets;
    };
    const Row rows[] = {
        {"aa", "aaaa", {0, 2}},
        {"ABC", "xx abc aBc", {3, 7}},
        {"abc", "ＡＢＣ", {}},            // no width folding
        {"  é \n", "café é", {3, 5}},      // the query is trimmed
        {"é", "cafe\u0301", {}},           // no folding of composed and decomposed forms
        {"b", "😀b😀b", {2, 5}},           // offsets count UTF-16 units
        {"   ", "abc", {}},
        {"a", "", {}},
        {std::string(201, 'a'), std::string(300, 'a'), {}},
        {std::string(200, 'a'), std::string(300, 'a'), {0}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(offsetsOf(DocumentSearch::matches(row.query, row.text, 0, 10)), row.offsets) << row.query;
    EXPECT_TRUE(DocumentSearch::matches("a", "aaa", 0, 0).empty());
    EXPECT_EQ(DocumentSearch::matches("a", "aaa", 0, 2).size(), 2u);
}

TEST(DocumentSearchMatcher, ContextWindow) {
    const std::string text = "0123456789abcdefghij0123456789";  // 30 units
    std::vector<DocumentSearchHit> hits = DocumentSearch::matches("ABC", text, 3, 5);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].context, text);
    EXPECT_EQ(hits[0].contextOffset, 10);
    EXPECT_EQ(hits[0].id(), "3:10");
    EXPECT_EQ(hits[0].length, 3);

    // 50 units before the match: the window starts 40 units before it; line feeds become spaces.
    const std::string longer = repeated("x", 45) + "\n\r" + "xxx" + "key" + repeated("y", 70);
    hits = DocumentSearch::matches("key", longer, 0, 5);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].offset, 50);
    EXPECT_EQ(hits[0].contextOffset, 40);
    EXPECT_EQ(hits[0].context, repeated("x", 35) + " \r" + "xxx" + "key" + repeated("y", 60));

    // A window edge inside a combining sequence widens to the whole sequence.
    const std::string combining = "e\u0301" + repeated("z", 39) + "key";  // 'e' at 0, accent at 1
    hits = DocumentSearch::matches("key", combining, 0, 5);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].contextOffset, 41);
    EXPECT_EQ(hits[0].context, combining);
}

TEST(DocumentSearchRun, QueryAndDocumentRefusals) {
    TemporaryFolder folder;
    auto pdf = blankPDF(folder, 1);
    EXPECT_EQ(thrownMessage([&] { DocumentSearch::search("   ", pdf, {}, {}, {}); }), DocumentSearch::queryMessage);
    EXPECT_EQ(thrownMessage([&] { DocumentSearch::search(std::string(200, 'a') + " ", pdf, {}, {}, {}); }),
              DocumentSearch::queryMessage);
    EXPECT_EQ(thrownMessage([&] { DocumentSearch::search(std::string(200, 'a'), pdf, {}, {}, {}); }), "");
    auto notPDF = pagetest::writeTemp(folder.path(), "x.pdf", "not a pdf");
    EXPECT_EQ(thrownMessage([&] { DocumentSearch::search("a", notPDF, {}, {}, {}); }), DocumentSearch::openMessage);
}

TEST(DocumentSearchRun, TextLayerRegionsAndUnsearchablePages) {
    TemporaryFolder folder;
    std::vector<std::vector<pagetest::TextLine>> pages = {
        {{72, 100, "Alpha Beta"}, {72, 120, "Gamma Alpha"}},  // text layer
        {},                                                   // no text at all
        {{72, 100, "Alpha hidden"}},                          // removed
        {},                                                   // recognised, regions only spaces
        {{72, 100, "ignored layer"}},                         // recognised: regions win
    };
    auto pdf = pagetest::writeTemp(folder.path(), "doc.pdf", pagetest::cairoTextPDF(pages));
    std::vector<TextRegion> regions = {
        region(3, "  ", Rect{0.1, 0.1, 0.2, 0.1}),
        region(4, "xx alp", Rect{0.1, 0.1, 0.3, 0.05},
               {{TextRange{3, 1}, Rect{0.2, 0.1, 0.02, 0.05}}, {TextRange{4, 1}, Rect{0.22, 0.1, 0.02, 0.05}},
                {TextRange{5, 1}, Rect{0.24, 0.1, 0.02, 0.05}}}),
        region(4, "ha rest", Rect{0.1, 0.3, 0.3, 0.05}),
    };
    DocumentSearchResult result = DocumentSearch::search("alpha", pdf, regions, {2}, {3, 4});
    EXPECT_EQ(result.unsearchablePages, (std::vector<int64_t>{1, 3}));
    EXPECT_FALSE(result.truncated);
    ASSERT_EQ(result.hits.size(), 2u);
    EXPECT_EQ(result.hits[0].page, 0);
    EXPECT_EQ(result.hits[0].offset, 0);
    ASSERT_EQ(result.hits[0].bounds.size(), 1u);
    EXPECT_LT(result.hits[0].bounds[0].x, 0.2);
    EXPECT_FALSE(result.hits[0].estimated);
    EXPECT_EQ(result.hits[1].page, 0);
    EXPECT_EQ(result.hits[1].id(), "0:17");
    EXPECT_TRUE(DocumentSearch::search("ignored", pdf, regions, {2}, {3, 4}).hits.empty());

    result = DocumentSearch::search("alp\nha", pdf, regions, {2}, {3, 4});
    ASSERT_EQ(result.hits.size(), 1u);
    const DocumentSearchHit& across = result.hits[0];
    EXPECT_EQ(across.page, 4);
    EXPECT_EQ(across.offset, 3);
    EXPECT_EQ(across.length, 6);
    ASSERT_EQ(across.bounds.size(), 2u);
    EXPECT_NEAR(across.bounds[0].x, 0.2, 1e-9);
    EXPECT_NEAR(across.bounds[0].width, 0.06, 1e-9);
    EXPECT_EQ(across.bounds[1], (Rect{0.1, 0.3, 0.3, 0.05}));
    EXPECT_TRUE(across.estimated);
    EXPECT_EQ(across.context, "xx alp ha rest");
}

TEST(DocumentSearchRun, HitLimit) {
    TemporaryFolder folder;
    auto pdf = blankPDF(folder, 3);
    // 1,000 matches: all kept, not truncated.
    std::vector<TextRegion> exact = {region(0, repeated("k ", 600), Rect{0, 0, 1, 1}),
                                     region(1, repeated("k ", 400), Rect{0, 0, 1, 1})};
    DocumentSearchResult all = DocumentSearch::search("k", pdf, exact, {}, {});
    EXPECT_EQ(all.hits.size(), 1000u);
    EXPECT_FALSE(all.truncated);
    // 1,001 matches: the first 1,000 in page order, truncated, later pages unread.
    std::vector<TextRegion> over = {region(0, repeated("k ", 600), Rect{0, 0, 1, 1}),
                                    region(1, repeated("k ", 401), Rect{0, 0, 1, 1}),
                                    region(2, "  ", Rect{0, 0, 1, 1})};
    DocumentSearchResult cut = DocumentSearch::search("k", pdf, over, {}, {});
    ASSERT_EQ(cut.hits.size(), 1000u);
    EXPECT_TRUE(cut.truncated);
    EXPECT_EQ(cut.hits.back().page, 1);
    EXPECT_EQ(cut.hits.back().offset, 2 * 399);
    EXPECT_TRUE(cut.unsearchablePages.empty());  // page 2 was never looked at
}

TEST(DocumentSearchRun, CancellationEndsWithoutResult) {
    TemporaryFolder folder;
    auto pdf = blankPDF(folder, 2);
    std::stop_source source;
    source.request_stop();
    EXPECT_THROW(DocumentSearch::search("a", pdf, {}, {}, {}, source.get_token()), OperationCancelled);
}

TEST(DocumentSearchRun, ContentEncodedAsAnImageIsNotDecodedAsText) {
    TemporaryFolder folder;
    pagetest::PDFBuilder builder;
    const std::string font = "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";
    builder.addPage("BT /F1 24 Tf 50 700 Td (Alpha text) Tj ET", font);
    QPDFObjectHandle bomb = builder.addPage("BT /F1 24 Tf 50 700 Td (Alpha bomb) Tj ET", font);
    QPDFObjectHandle jbig2 = builder.stream("<< /Filter [/FlateDecode /JBIG2Decode] >>", std::string(64, '\0'));
    bomb.replaceKey("/Contents", builder.parse("[" + pagetest::PDFBuilder::ref(bomb.getKey("/Contents")) + " " +
                                               pagetest::PDFBuilder::ref(jbig2) + "]"));
    auto pdf = pagetest::writeTemp(folder.path(), "bomb.pdf", builder.bytes());
    DocumentSearchResult result = DocumentSearch::search("alpha", pdf, {}, {}, {});
    ASSERT_EQ(result.hits.size(), 1u);
    EXPECT_EQ(result.hits[0].page, 0);
    EXPECT_EQ(result.unsearchablePages, (std::vector<int64_t>{1}));
}
