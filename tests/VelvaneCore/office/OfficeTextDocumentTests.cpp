#include <gtest/gtest.h>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/office/OfficePackage.h"
#include "VelvaneCore/text-documents/TextDocument.h"
#include "VelvaneCore/text-documents/TextRefill.h"
#include "tests/VelvaneCore/office/OfficeFixtures.h"
#include "tests/VelvaneCore/office/TestZip.h"

using namespace velvane::core;
using namespace velvane::testing;

namespace {

std::vector<std::string> texts(const TextDocument& document) {
    std::vector<std::string> result;
    for (const DocumentUnit& unit : document.units) result.push_back(unit.text);
    return result;
}
std::vector<std::string> locations(const TextDocument& document) {
    std::vector<std::string> result;
    for (const DocumentUnit& unit : document.units) result.push_back(unit.location);
    return result;
}

std::string refusal(const std::string& bytes, const std::string& ext,
                    TextExtractionVersion version = TextExtractionVersion::legacy) {
    try {
        TextDocuments::load(bytes, ext, version);
    } catch (const RedactError& error) {
        return error.description();
    }
    return "";
}

std::string run(const std::string& text) { return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>"; }
std::string paragraph(const std::string& runs) { return "<w:p>" + runs + "</w:p>"; }

// Writes the texts back and opens the copy again.
TextDocument roundTrip(const TextDocument& document, const std::vector<std::string>& replaced) {
    const std::string copy = TextDocuments::writeBack(document, replaced, false);
    return TextDocuments::load(copy, document.fileExtension, document.extractionVersion);
}

}  // namespace

TEST(WordTextExtraction, ParagraphsTablesAndAlternativeTexts) {
    const std::string body =
        paragraph(run("王小明") + run("先生")) + paragraph("") +
        "<w:tbl><w:tr><w:tc>" + paragraph(run("姓名")) + "</w:tc><w:tc>" + paragraph(run("陳大文")) +
        "</w:tc></w:tr></w:tbl>" + paragraph("<w:r><w:drawing><wp:inline><wp:docPr id=\"1\" name=\"p\" descr=\"林美麗的照片\" "
                                            "title=\"\"/></wp:inline></w:drawing></w:r>") +
        paragraph("<w:r><w:rPr><w:vanish/></w:rPr><w:t>隱藏</w:t></w:r>") +
        paragraph("<w:del><w:r><w:delText>刪除</w:delText></w:r></w:del>");
    const TextDocument document = TextDocuments::load(wordPackage(body), "DOCX", TextExtractionVersion::legacy);
    EXPECT_EQ(document.fileExtension, "docx");
    EXPECT_EQ(texts(document), (std::vector<std::string>{"王小明先生", "姓名", "陳大文", "隱藏", "刪除", "林美麗的照片"}));
    EXPECT_EQ(locations(document),
              (std::vector<std::string>{"本文／表格 · 段落 1", "本文／表格 · 表格 1 列 1 欄 1 · 段落 3",
                                        "本文／表格 · 表格 1 列 1 欄 2 · 段落 4", "本文／表格 · 段落 6",
                                        "本文／表格 · 段落 7", "本文／表格 · 描述"}));
    EXPECT_EQ(document.units[2].fieldLabel, "姓名");
    EXPECT_FALSE(document.units[1].fieldLabel);
    EXPECT_EQ(document.units[3].visibilityHint, "含隱藏文字設定");
    EXPECT_EQ(document.units[4].visibilityHint, "含修訂刪除文字");
    EXPECT_EQ(document.notes.size(), 1u);
}

TEST(WordTextExtraction, ControlsBelongToTheUnitOnlyUnderWordControls) {
    const std::string body = paragraph("<w:r><w:t>甲</w:t><w:tab/><w:t>乙</w:t><w:br w:type=\"page\"/><w:t>丙</w:t></w:r>");
    const std::string package = wordPackage(body);
    EXPECT_EQ(texts(TextDocuments::load(package, "docx", TextExtractionVersion::legacy)),
              std::vector<std::string>{"甲乙丙"});
    EXPECT_EQ(texts(TextDocuments::load(package, "docx", TextExtractionVersion::wordControlsV1)),
              std::vector<std::string>{"甲\t乙\f丙"});
    EXPECT_EQ(refusal(wordPackage(paragraph("<w:r><w:br w:type=\"odd\"/></w:r>")), "docx",
                      TextExtractionVersion::wordControlsV1),
              "Word 換行或定位字元格式無效，未變更文件。");
    EXPECT_EQ(refusal(package, "xlsx", TextExtractionVersion::wordControlsV1), "文字版本與來源格式不符。");
}

TEST(WordTextExtraction, NestedParagraphsAndHeaderRows) {
    const std::string textBox = "<w:r><w:pict><w:txbxContent>" + paragraph(run("框內")) + "</w:txbxContent></w:pict></w:r>";
    const std::string table =
        "<w:tbl><w:tr><w:trPr><w:tblHeader/></w:trPr><w:tc>" + paragraph(run("欄A")) + "</w:tc><w:tc>" +
        paragraph(run("欄B")) + "</w:tc></w:tr><w:tr><w:tc>" + paragraph(run("值")) + "</w:tc></w:tr></w:tbl>";
    const TextDocument document =
        TextDocuments::load(wordPackage(paragraph(run("外面") + textBox) + table), "docx", TextExtractionVersion::legacy);
    EXPECT_EQ(texts(document), (std::vector<std::string>{"外面", "框內", "欄A", "欄B", "值"}));
    EXPECT_EQ(document.wordTableHeaders.size(), 1u);
    EXPECT_EQ(document.wordTableHeaders.at(4), std::vector<std::string>{"欄A欄B"});
}

TEST(OfficePackageSanitising, RefusesWhatTheTextModeCannotCheck) {
    PackageEntries image = wordEntries(paragraph(run("x")));
    image["word/media/image1.png"] = "png";
    EXPECT_EQ(refusal(OfficePackageContainer::writePackage(image, false, 1 << 24, true), "docx"),
              "文件含圖片、嵌入物件或巨集；文字模式不會檢查這些內容，請先移除或改用 PDF OCR 流程。");
    PackageEntries external = wordEntries(paragraph(run("x")));
    external["word/_rels/document.xml.rels"] =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"a\" Type=\"x/hyperlink\" Target=\"http://a\" TargetMode=\"External\"/>"
        "<Relationship Id=\"b\" Type=\"x/image\" Target=\"http://b\" TargetMode=\"External\"/></Relationships>";
    EXPECT_EQ(refusal(OfficePackageContainer::writePackage(external, false, 1 << 24, true), "docx"),
              "文件包含外部連結。請移除連結後再處理，避免個資藏在連結或外部資料中。");
    PackageEntries entity = wordEntries(paragraph(run("x")));
    entity["word/styles.xml"] = "<!doctype x [<!entity a \"b\">]><x/>";
    EXPECT_EQ(refusal(OfficePackageContainer::writePackage(entity, false, 1 << 24, true), "docx"),
              "不支援此 XML 編碼或外部實體。");
    PackageEntries missing = wordEntries("");
    missing.erase("word/document.xml");
    EXPECT_EQ(refusal(OfficePackageContainer::writePackage(missing, false, 1 << 24, true), "docx"),
              "Office 文件結構不完整。");
    EXPECT_EQ(refusal(wordPackage(""), "rtf"), "不支援此格式或超過 32 MB。");
    EXPECT_EQ(refusal(std::string(33'554'433, 'x'), "docx"), "不支援此格式或超過 32 MB。");
}

TEST(OfficePackageSanitising, StripsAuthorsCommentsAndRemovedParts) {
    PackageEntries entries = wordEntries("<!-- note -->" + paragraph("<w:ins w:author=\"王小明\" w:date=\"2024\"><w:r w:rsidR=\"00A1\">"
                                                                   "<w:t>文字</w:t></w:r></w:ins>"));
    entries["docProps/core.xml"] = "<cp:coreProperties xmlns:cp=\"c\"><cp:creator>王小明</cp:creator></cp:coreProperties>";
    entries["customXml/item1.xml"] = "<x>秘密</x>";
    entries["docProps/thumbnail.jpeg"] = "jpeg";
    OfficePackage package(OfficePackageContainer::writePackage(entries, false, 1 << 24, true), "docx",
                          TextExtractionVersion::legacy, false);
    EXPECT_FALSE(package.entries.count("customXml/item1.xml"));
    EXPECT_FALSE(package.entries.count("docProps/thumbnail.jpeg"));
    const std::string body = officexml::serialize(package.documents.at("word/document.xml").get());
    EXPECT_EQ(body.find("王小明"), std::string::npos);
    EXPECT_EQ(body.find("rsid"), std::string::npos);
    EXPECT_EQ(body.find("note"), std::string::npos);
    EXPECT_EQ(officexml::serialize(package.documents.at("docProps/core.xml").get()).find("王小明"), std::string::npos);
}

TEST(ExcelTextExtraction, CellsSharedStringsDatesAndNames) {
    const std::string rows =
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c></row>"
        "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>2</v></c><c r=\"B2\"><v>42</v></c><c r=\"C2\" s=\"1\"><v>45000</v></c>"
        "<c r=\"D2\" t=\"b\"><v>1</v></c><c r=\"E2\" t=\"str\"><f>A1</f><v>公式值</v></c><c r=\"F2\"/></row>"
        "<row r=\"3\" hidden=\"1\"><c r=\"A3\" t=\"inlineStr\"><is><t>藏列</t></is></c></row>";
    const std::string shared = "<si><t>姓名</t></si><si><r><t>富</t></r><r><t>文字</t></r><rPh><t>ふ</t></rPh></si>"
                               "<si><t>王小明</t></si>";
    const std::string package = excelPackage({{"名單", rows}, {"秘", "<row><c r=\"A1\" t=\"inlineStr\"><is><t>x</t></is></c></row>", "veryHidden"}}, shared);
    const TextDocument document = TextDocuments::load(package, "xlsx", TextExtractionVersion::legacy);
    EXPECT_EQ(texts(document), (std::vector<std::string>{"姓名", "富文字", "王小明", "42", "2023/03/15", "1", "公式值",
                                                          "藏列", "x", "名單", "秘"}));
    EXPECT_EQ(document.units[0].location, "工作表「名單」 · A1");
    EXPECT_EQ(document.units[2].fieldLabel, "姓名");
    EXPECT_EQ(document.units[7].visibilityHint, "隱藏列");
    EXPECT_EQ(document.units[8].location, "工作表「秘」（隱藏） · A1");
    EXPECT_EQ(document.units[8].visibilityHint, "隱藏工作表");
    EXPECT_EQ(document.units[9].location, "工作表名稱");
    EXPECT_EQ(document.worksheetNameIDs, (std::set<int64_t>{9, 10}));
}

TEST(ExcelTextExtraction, BrokenFormulasAndSharedStringsAreRefused) {
    EXPECT_EQ(refusal(excelPackage({{"a", "<row><c r=\"A1\"><f>1+1</f></c></row>"}}), "xlsx"),
              "試算表有未計算的公式。請先用 Excel 重新計算並儲存。");
    EXPECT_EQ(refusal(excelPackage({{"a", "<row><c r=\"A1\" t=\"s\"><v>3</v></c></row>"}}, "<si><t>x</t></si>"), "xlsx"),
              "試算表共用字串索引損壞。");
    EXPECT_EQ(refusal(excelPackage({{"a", "<row><c r=\"A1\" t=\"s\"><v>-1</v></c></row>"}}, "<si><t>x</t></si>"), "xlsx"),
              "試算表共用字串索引損壞。");
}

TEST(ExcelTextExtraction, OneSharedStringCannotMultiplyTheWorkbook) {
    std::string rows;
    for (int i = 1; i <= 30; ++i) rows += "<row><c r=\"A" + std::to_string(i) + "\" t=\"s\"><v>0</v></c></row>";
    const std::string big = "<si><t>" + std::string(100'000, 'x') + "</t></si>";
    EXPECT_EQ(refusal(excelPackage({{"a", rows}}, big), "xlsx"), "文件文字超過 2 MB 或 20,000 個區段，請先分割文件。");
    rows.clear();
    for (int i = 1; i <= 20; ++i) rows += "<row><c r=\"A" + std::to_string(i) + "\" t=\"s\"><v>0</v></c></row>";
    EXPECT_EQ(refusal(excelPackage({{"a", rows}}, big), "xlsx"), "");
}

TEST(OfficeTextExtraction, OpeningTwiceGivesTheSameBindings) {
    const std::string package = wordPackage(paragraph(run("一") + run("二")) + paragraph(run("三")));
    OfficePackage first(package, "docx", TextExtractionVersion::legacy, false);
    OfficePackage second(package, "docx", TextExtractionVersion::legacy, false);
    EXPECT_EQ(first.units(), second.units());
}

TEST(OfficeWriteBack, WordRunsKeepTheirFormatting) {
    const std::string body = paragraph("<w:r><w:rPr><w:b/></w:rPr><w:t>王小明</w:t></w:r>" + run("先生您好"));
    const TextDocument document = TextDocuments::load(wordPackage(body), "docx", TextExtractionVersion::legacy);
    const std::string copy = TextDocuments::writeBack(document, {"〔已遮蔽〕先生您好"}, false);
    const TextDocument again = TextDocuments::load(copy, "docx", TextExtractionVersion::legacy);
    EXPECT_EQ(texts(again), std::vector<std::string>{"〔已遮蔽〕先生您好"});
    OfficePackage package(copy, "docx", TextExtractionVersion::legacy, false);
    ASSERT_EQ(package.bindings[0].nodes.size(), 2u);
    EXPECT_EQ(OfficePackage::nodeText(package.bindings[0].nodes[0]), "〔已遮蔽〕");
    EXPECT_EQ(OfficePackage::nodeText(package.bindings[0].nodes[1]), "先生您好");
}

TEST(OfficeWriteBack, WordTabsAndBreaksBecomeElements) {
    const std::string body = "<w:tbl><w:tr><w:trPr><w:trHeight w:val=\"200\" w:hRule=\"exact\"/></w:trPr><w:tc>" +
                             paragraph("<w:r><w:t>甲</w:t><w:tab/><w:t>乙</w:t></w:r>") + "</w:tc></w:tr></w:tbl>";
    const TextDocument document = TextDocuments::load(wordPackage(body), "docx", TextExtractionVersion::wordControlsV1);
    ASSERT_EQ(texts(document), std::vector<std::string>{"甲\t乙"});
    const std::vector<std::string> cases{"甲\t乙\n丙\f丁", "甲乙", "X\tY\tZ", "甲\r\n乙"};
    for (const std::string& replaced : cases) {
        SCOPED_TRACE(replaced);
        const std::string copy = TextDocuments::writeBack(document, {replaced}, false);
        const TextDocument again = TextDocuments::load(copy, "docx", TextExtractionVersion::wordControlsV1);
        if (replaced == "甲\r\n乙") {
            EXPECT_EQ(texts(again), std::vector<std::string>{"甲\n乙"});
            continue;
        }
        EXPECT_EQ(texts(again), std::vector<std::string>{replaced});
        const std::string xml = OfficePackageContainer::extractEntries(copy).at("word/document.xml");
        if (replaced.size() > 7) {
            EXPECT_NE(xml.find("atLeast"), std::string::npos);
        }
    }
}

TEST(OfficeWriteBack, ExcelNumbersBecomeInlineAndNamesAreChecked) {
    const std::string package = excelPackage(
        {{"名單", "<row r=\"1\" ht=\"15\" customHeight=\"1\"><c r=\"A1\"><v>912345678</v></c>"
                  "<c r=\"B1\" t=\"s\"><v>0</v></c></row>"},
         {"Other", ""}},
        "<si><r><t>王</t></r><r><t>小明</t></r></si>");
    const TextDocument document = TextDocuments::load(package, "xlsx", TextExtractionVersion::legacy);
    ASSERT_EQ(texts(document), (std::vector<std::string>{"912345678", "王小明", "名單", "Other"}));
    const TextDocument again = roundTrip(document, {"〔已遮蔽〕〔已遮蔽〕", "王〇〇", "名單", "Other"});
    EXPECT_EQ(texts(again), (std::vector<std::string>{"〔已遮蔽〕〔已遮蔽〕", "王〇〇", "名單", "Other"}));
    const PackageEntries entries = OfficePackageContainer::extractEntries(TextDocuments::writeBack(document, {"〔已遮蔽〕〔已遮蔽〕", "王〇〇", "名單", "Other"}, false));
    const std::string sheet = entries.at("xl/worksheets/sheet1.xml");
    EXPECT_EQ(sheet.find("<v>"), std::string::npos);
    EXPECT_NE(sheet.find("customHeight=\"0\""), std::string::npos);
    EXPECT_NE(entries.at("xl/styles.xml").find("wrapText=\"1\""), std::string::npos);
    const char* badName = "替換後的工作表名稱過長、重複或含不允許的字元。請在原檔先縮短工作表名稱，或改用完整名稱補標。";
    for (const std::string& name : {std::string(32, 'n'), std::string("other"), std::string("a/b"), std::string("'a"), std::string("")}) {
        SCOPED_TRACE(name);
        try {
            TextDocuments::writeBack(document, {"1", "王小明", name, "Other"}, false);
            ADD_FAILURE();
        } catch (const RedactError& error) {
            EXPECT_EQ(error.description(), badName);
        }
    }
    EXPECT_NO_THROW(TextDocuments::writeBack(document, {"1", "王小明", std::string(31, 'n'), "Other"}, false));
}

TEST(OfficeWriteBack, UnchangedTextsStillRepackAndCountsMustMatch) {
    const TextDocument document = TextDocuments::load(wordPackage(paragraph(run("一"))), "docx", TextExtractionVersion::legacy);
    EXPECT_EQ(texts(roundTrip(document, {"一"})), std::vector<std::string>{"一"});
    try {
        TextDocuments::writeBack(document, {"一", "二"}, false);
        FAIL();
    } catch (const RedactError& error) {
        EXPECT_EQ(error.description(), "文件區段數量不符。");
    }
}
