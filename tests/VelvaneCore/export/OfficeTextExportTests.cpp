// De-identified copies of Word, Excel and PowerPoint documents: mask texts and codes written into
// the package, worksheet names replaced whole, and an AI-edited coded copy refilled.
#include <gtest/gtest.h>

#include "StoreTestSupport.h"
#include "VelvaneCore/export/TextDocumentExport.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/Unicode.h"
#include "VelvaneCore/text-documents/TextRefill.h"
#include "tests/VelvaneCore/office/OfficeFixtures.h"

using namespace velvane::core;
using namespace velvane::testing;

namespace {

Mask maskOver(const TextDocument& document, int64_t unit, const std::string& text) {
    const std::string& line = document.units.at(size_t(unit)).text;
    const size_t at = line.find(text);
    EXPECT_NE(at, std::string::npos) << text;
    return storetest::maskOn(unit, double(unicode::utf16Length(line.substr(0, at))) / double(unicode::utf16Length(line)),
                             "姓名", text);
}

std::vector<std::string> texts(const TextDocument& document) {
    std::vector<std::string> result;
    for (const DocumentUnit& unit : document.units) result.push_back(unit.text);
    return result;
}

TextDocument word() {
    return TextDocuments::load(
        wordPackage("<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>王小明</w:t></w:r><w:r><w:t>先生，電話 0912345678</w:t></w:r></w:p>"
                    "<w:p><w:r><w:t>無關的段落</w:t></w:r></w:p>"),
        "docx", TextExtractionVersion::wordControlsV1);
}

}  // namespace

TEST(OfficeTextExport, PermanentCopiesPerFormat) {
    const TextDocument document = word();
    DocumentReview review({maskOver(document, 0, "王小明"), maskOver(document, 0, "0912345678")}, {}, true);
    review.reversibleOutput = false;
    for (Mask& mask : review.masks) mask.replacement.reset();
    const TextExport exported = TextDocuments::exportDocument(document, review, false, "ABCDEF12", true);
    const TextDocument copy = TextDocuments::load(exported.data, "docx", TextExtractionVersion::wordControlsV1);
    EXPECT_EQ(texts(copy), (std::vector<std::string>{"〔已遮蔽〕先生，電話 〔已遮蔽〕", "無關的段落"}));

    const TextDocument sheet = TextDocuments::load(
        excelPackage({{"王小明", "<row><c r=\"A1\" t=\"inlineStr\"><is><t>王小明</t></is></c></row>"}}), "xlsx",
        TextExtractionVersion::legacy);
    ASSERT_EQ(texts(sheet), (std::vector<std::string>{"王小明", "王小明"}));
    DocumentReview sheetReview({maskOver(sheet, 0, "小明"), maskOver(sheet, 1, "小明")}, {}, true);
    sheetReview.reversibleOutput = false;
    for (Mask& mask : sheetReview.masks) mask.replacement.reset();
    const TextExport sheetCopy = TextDocuments::exportDocument(sheet, sheetReview, false, "ABCDEF12", true);
    EXPECT_EQ(texts(TextDocuments::load(sheetCopy.data, "xlsx", TextExtractionVersion::legacy)),
              (std::vector<std::string>{"王〔已遮蔽〕", "工作表-2"}));
}

TEST(OfficeTextExport, ReversibleCodesAreStableAndRefill) {
    const TextDocument document = word();
    DocumentReview review({maskOver(document, 0, "王小明")}, {}, true);
    review.reversibleOutput = true;
    const TextExport first = TextDocuments::exportDocument(document, review, false, "ABCDEF12", true);
    const TextExport second = TextDocuments::exportDocument(document, review, false, "ABCDEF12", true);
    EXPECT_EQ(first.texts, second.texts);
    ASSERT_EQ(first.entries.size(), 1u);
    EXPECT_EQ(first.entries[0].original, "王小明");
    const std::string code = first.entries[0].token;
    EXPECT_EQ(first.texts[0], code + "先生，電話 0912345678");

    // The AI rewrote the copy around the code; refilling puts the original back into it.
    const TextDocument coded = TextDocuments::load(first.data, "docx", TextExtractionVersion::wordControlsV1);
    const std::string edited = TextDocuments::writeBack(coded, {"敬愛的" + code + "先生您好", "改寫後\t的段落"}, false);
    const std::string restored =
        TextDocuments::restoreEdited(TextDocuments::load(edited, "docx", TextExtractionVersion::wordControlsV1), first.entries);
    EXPECT_EQ(texts(TextDocuments::load(restored, "docx", TextExtractionVersion::wordControlsV1)),
              (std::vector<std::string>{"敬愛的王小明先生您好", "改寫後\t的段落"}));

    const TextDocument sheet = TextDocuments::load(
        excelPackage({{"王小明", "<row><c r=\"A1\" t=\"inlineStr\"><is><t>x</t></is></c></row>"}}), "xlsx",
        TextExtractionVersion::legacy);
    DocumentReview sheetReview({maskOver(sheet, 1, "王小明")}, {}, true);
    sheetReview.reversibleOutput = true;
    const TextExport sheetCopy = TextDocuments::exportDocument(sheet, sheetReview, false, "ABCDEF12", true);
    ASSERT_EQ(sheetCopy.entries.size(), 1u);
    EXPECT_EQ(sheetCopy.texts[1], sheetCopy.entries[0].token);
    EXPECT_EQ(sheetCopy.entries[0].original, "王小明");
}
