#include <gtest/gtest.h>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/office/OfficePackage.h"
#include "VelvaneCore/text-documents/TextDocument.h"
#include "VelvaneCore/text-documents/TextRefill.h"
#include "tests/VelvaneCore/office/OfficeFixtures.h"

using namespace velvane::core;
using namespace velvane::testing;

namespace {

std::string refusal(const PackageEntries& entries) {
    try {
        TextDocuments::load(OfficePackageContainer::writePackage(entries, false, 1 << 24, true), "pptx",
                            TextExtractionVersion::legacy);
    } catch (const RedactError& error) {
        return error.description();
    }
    return "";
}

std::string para(const std::string& runs) { return "<a:p>" + runs + "</a:p>"; }
std::string arun(const std::string& text) { return "<a:r><a:t>" + text + "</a:t></a:r>"; }

}  // namespace

TEST(PowerPointTextExtraction, SlidesNotesHiddenSlidesFieldsAndNames) {
    const std::string first = shape(para(arun("王小明") + arun("報告")) + para("") +
                                    para("<a:fld id=\"{1}\" type=\"slidenum\"><a:pPr/><a:t>7</a:t></a:fld>"),
                                    "標題 1");
    const std::string second = shape(para(arun("祕密")));
    const TextDocument document =
        TextDocuments::load(powerPointPackage({first, second}, {false, true}, shape(para(arun("備註")))), "pptx",
                            TextExtractionVersion::legacy);
    std::vector<std::string> seen;
    for (const DocumentUnit& unit : document.units) seen.push_back(unit.location + "=" + unit.text);
    EXPECT_EQ(seen, (std::vector<std::string>{"投影片 1 · 段落 1=王小明報告", "投影片 1 · 段落 3=7",
                                               "投影片 1 · 名稱／替代文字=標題 1", "投影片 2（隱藏） · 段落 1=祕密",
                                               "投影片 1 · 備忘稿 · 段落 1=備註"}));
    EXPECT_EQ(document.units[3].visibilityHint, "隱藏投影片");
    EXPECT_EQ(document.units[0].sourceKey, "ppt/slides/slide1.xml#p:1");
}

TEST(PowerPointTextExtraction, RefusesWhatItCannotReview) {
    EXPECT_EQ(refusal(powerPointEntries({})), "簡報沒有投影片。");
    PackageEntries picture = powerPointEntries({"<p:pic/>"});
    EXPECT_EQ(refusal(picture), "簡報含圖片、影音、圖表或嵌入物件，請另存 PDF 使用 OCR 與人工檢查。");
    PackageEntries oddPart = powerPointEntries({shape(para(arun("x")))});
    oddPart["ppt/slides/Slide9.xml"] = "<x/>";
    EXPECT_EQ(refusal(oddPart), "簡報包含未支援的內容（例如 SmartArt、圖表或新版協作註解），請另存 PDF 處理。");
    PackageEntries oddLink = powerPointEntries({shape(para(arun("x")))});
    oddLink["ppt/slides/_rels/slide1.xml.rels"] =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"a\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/diagramData\" Target=\"x.xml\"/>"
        "</Relationships>";
    EXPECT_EQ(refusal(oddLink), "簡報包含未支援的物件或協作資料，請移除後再處理，或另存 PDF。");
}

TEST(PowerPointTextExtraction, RecoveryBoundariesSplitLinesButNeverCodes) {
    const std::string lines = shape(para(arun("甲") + "<a:br/>" + arun("乙")));
    const std::string package = powerPointPackage({lines});
    EXPECT_EQ(TextDocuments::load(package, "pptx", TextExtractionVersion::legacy, false).units.size(), 1u);
    EXPECT_EQ(TextDocuments::load(package, "pptx", TextExtractionVersion::legacy, true).units.size(), 2u);
    const std::string cut = powerPointPackage({shape(para(arun("〔VV-0123ABCD") + "<a:br/>" + arun("-1〕")))});
    try {
        TextDocuments::load(cut, "pptx", TextExtractionVersion::legacy, true);
        FAIL();
    } catch (const RedactError& error) {
        EXPECT_EQ(error.description(), "PowerPoint 代號被硬換行切開，請將代號放回同一行後再還原；未猜測拼接。");
    }
}

TEST(PowerPointWriteBack, GrownTextShrinksOnOverflow) {
    const TextDocument document = TextDocuments::load(powerPointPackage({shape(para(arun("王") + arun("小明")))}),
                                                      "pptx", TextExtractionVersion::legacy);
    const std::string copy = TextDocuments::writeBack(document, {"王〔已遮蔽〕"}, false);
    const TextDocument again = TextDocuments::load(copy, "pptx", TextExtractionVersion::legacy);
    EXPECT_EQ(again.units[0].text, "王〔已遮蔽〕");
    const std::string slide = OfficePackageContainer::extractEntries(copy).at("ppt/slides/slide1.xml");
    EXPECT_EQ(slide.find("spAutoFit"), std::string::npos);
    EXPECT_NE(slide.find("normAutofit"), std::string::npos);
}
