// Code shapes and the refill of an edited, coded plain-text document.
#include <gtest/gtest.h>

#include <random>

#include "VelvaneCore/codebook/RecoveryTokens.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/text-documents/TextRefill.h"
#include "tests/support/TestFolder.h"

using namespace velvane::core;

namespace {

using velvane::testsupport::thrownMessage;

TEST(RecoveryTokens, CoarseCodeTest) {
    struct Case {
        const char* text;
        bool expected;
    };
    const Case cases[] = {
        {"見〔Rabcdefgh〕。", true},     // lower-case digits
        {"［Ｒ12345678", true},           // full-width bracket and R fold to "[R"
        {"vv-1", true},                   // lower case folds to "VV-"
        {"〔Rule〕", true},               // any bracketed word beginning with R
        {"xR1234ABCD〕", true},           // bare tail of a code
        {"王○2 與 林○明", false},         // readable codes only
        {"普通文字", false},
    };
    for (const Case& c : cases) EXPECT_EQ(RecoveryTokens::containsCode(c.text), c.expected) << c.text;
}

TEST(RecoveryTokens, PatternWidensOnlyForReadableTokens) {
    EXPECT_EQ(RecoveryTokens::tokenPattern({}), RecoveryTokens::pattern);
    EXPECT_EQ(RecoveryTokens::tokenPattern({"〔R00000000〕", "〔VV-0a0B0c0D-12〕"}), RecoveryTokens::pattern);
    EXPECT_EQ(RecoveryTokens::tokenPattern({"〔R00000000〕", "王○2"}), RecoveryTokens::anyCodePattern);
}

TEST(RecoveryTokens, SplitCodes) {
    const std::string refused = "代號可能被換行或定位字元切開，請核對完整代號後再還原；未產生部分還原文件。";
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"〔R12\n345678〕", refused},
        {"〔R12\r\n345678〕", refused},
        {"王○\t2", refused},
        {"〔R12345678〕\n", ""},
        {"\n〔R12345678〕\t王○2\n", ""},
        {"〔R12345678〕 王○2", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(thrownMessage([&] { RecoveryTokens::rejectSplitCodes(c.text); }), c.expected);
}

class EditedTextRefill : public ::testing::Test {
protected:
    const std::vector<RecoveryEntry> entries = {{"〔RAbCd1234〕", "王小明"}, {"陳○2", "陳美玲"}};
    std::string refill(const std::string& text, const std::string& extension = "txt",
                       const std::vector<RecoveryEntry>* given = nullptr) {
        TextDocument document = TextDocuments::load(text, extension, TextExtractionVersion::legacy);
        return TextDocuments::restoreEdited(document, given ? *given : entries);
    }
};

TEST_F(EditedTextRefill, EveryOccurrenceIsRefilledAndEditsKept) {
    EXPECT_EQ(refill("原告〔RAbCd1234〕起訴。\n被告陳○2答辯；〔RAbCd1234〕再陳述。\n新增一段。"),
              "原告王小明起訴。\n被告陳美玲答辯；王小明再陳述。\n新增一段。");
    EXPECT_EQ(refill("{\"a\": \"〔RAbCd1234〕\"}", "json"), "{\"a\": \"王小明\"}");
}

TEST_F(EditedTextRefill, Refusals) {
    const std::vector<RecoveryEntry> shortOnly = {{"〔RAbCd1234〕", "王小明"}};
    const std::vector<RecoveryEntry> doubled = {{"〔RAbCd1234〕", "王小明"}, {"〔RAbCd1234〕", "王大明"}};
    const std::vector<RecoveryEntry> none;
    const std::vector<RecoveryEntry> quoted = {{"〔RAbCd1234〕", "王\"小明"}};
    struct Case {
        std::string text;
        const std::vector<RecoveryEntry>* entries;
        std::string expected;
        std::string extension = "txt";
    };
    const std::vector<Case> cases = {
        {"原告〔RAbCd1234起訴。", nullptr, "部分代號已被修改或截斷，無法安全回填。"},
        {"原告〔RAbCd1234〕與〔RZZZZ9999〕。", nullptr, "文件含有不屬於這份還原檔的代號，停止回填。"},
        {"〔RAbCd1234〕與陳O2。", nullptr, "部分代號已被修改或截斷，無法安全回填。"},
        {"〔RAbCd1234〕與陳O2。", &shortOnly, ""},
        {"〔RAbCd1234〕與林○。", nullptr, "部分代號已被修改或截斷，無法安全回填。"},
        {"〔RAbCd\t1234〕", nullptr, "代號可能被換行或定位字元切開，請核對完整代號後再還原；未產生部分還原文件。"},
        // Plain text is read line by line: the two halves of a code cut by a line feed are damaged codes.
        {"〔RAbCd\n1234〕", nullptr, "部分代號已被修改或截斷，無法安全回填。"},
        {"沒有任何代號。", nullptr, "文件沒有這份還原檔的代號，未產生還原文件。"},
        {"〔RAbCd1234〕", &doubled, "還原對照有重複代號，停止回填。"},
        {"〔RAbCd1234〕", &none, "此格式或還原檔不支援編修後回填，請改用完整原檔還原。"},
        {"{\"n\": 1}\n", nullptr, "文件沒有這份還原檔的代號，未產生還原文件。", "json"},
        {"{\"n\": \"〔RAbCd1234〕\"}", &quoted, "替換會破壞 JSON 結構。請先將個資數值改為字串，或改用純文字副本。", "json"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(thrownMessage([&] { refill(c.text, c.extension, c.entries); }), c.expected) << c.text;
}

// Code-like pieces in any order, with characters outside the basic plane: the refill either
// refuses with a sentence or gives text in which every code is gone and every original placed.
TEST_F(EditedTextRefill, ShuffledPiecesNeverBreakTheRefill) {
    const std::vector<std::string> pieces = {"〔RAbCd1234〕", "陳○2", "〔", "〕", "R", "VV-", "○", "陳", "2",
                                             "𠀀", "\n", "\t", "a", "〔RAbCd", "1234〕", "Ｏ", " "};
    std::mt19937 random(7);
    int refilled = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        for (int n = int(random() % 12); n >= 0; --n) text += pieces[random() % pieces.size()];
        try {
            std::string output = refill(text);
            ++refilled;
            EXPECT_EQ(output.find("〔RAbCd1234〕"), std::string::npos) << text;
            EXPECT_EQ(output.find("陳○2"), std::string::npos) << text;
        } catch (const RedactError&) {
        }
    }
    EXPECT_GT(refilled, 0);
}

}  // namespace
