// The export commands through real processes on the generated sample complaint.
#include <gtest/gtest.h>

#include "tests/support/CommandOutput.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "CommandLineProcess.h"
#include "StoreTestSupport.h"

using namespace clitest;
namespace fs = std::filesystem;

namespace {

using velvane::testsupport::commandOutput;

std::vector<std::string> folderNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class ExportCommands : public ::testing::Test {
protected:
    ExportCommands() {
        folder = home.path() / "docs";
        fs::create_directories(folder);
        file = folder / "範例_起訴狀.pdf";
        EXPECT_EQ(std::system(("'" MAKE_SAMPLE_PROGRAM "' '" + file.string() + "' > /dev/null").c_str()), 0);
    }

    nlohmann::json reply(const std::vector<std::string>& arguments) { return home.reply(arguments); }
    std::string refusal(const std::vector<std::string>& arguments) { return home.refusal(arguments); }

    CommandLineHome home;
    fs::path folder;
    fs::path file;
};

TEST_F(ExportCommands, RoadFromAnalysisToCopies) {
    reply({"settings", "--mode", "rules"});
    reply({"analyze", file.string()});
    std::vector<std::string> before = folderNames(folder);
    EXPECT_EQ(refusal({"export", file.string()}), "請完成整份文件的分析，並確認所有保留頁面，再匯出。");
    EXPECT_EQ(folderNames(folder), before);

    reply({"confirm", file.string(), "--all"});
    nlohmann::json exported = reply({"export", file.string()});
    fs::path copy = folder / "範例_起訴狀_去識別化.pdf";
    EXPECT_EQ(exported["output"], copy.string());
    EXPECT_EQ(exported["archive"]["status"], "archived");
    EXPECT_TRUE(exported["archive"].contains("recordID"));
    EXPECT_TRUE(exported["elapsedSeconds"].is_number());
    std::string text = commandOutput("pdftotext '" + copy.string() + "' - 2>/dev/null");
    for (const char* secret : {"A123456789", "0912-345-678", "xiaoming.wang@example.com"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    EXPECT_NE(commandOutput("pdfinfo '" + copy.string() + "'").find("Pages:           3"), std::string::npos);

    EXPECT_EQ(reply({"export", file.string()})["output"], (folder / "範例_起訴狀_去識別化_2.pdf").string());
    nlohmann::json numbered = reply({"export-numbered", file.string()});
    EXPECT_EQ(numbered["firstLabel"], "證-0001");
    EXPECT_EQ(numbered["output"], (folder / "範例_起訴狀_去識別化_卷證編號.pdf").string());
    nlohmann::json compressed = reply({"export-compressed", file.string(), "--dpi", "72", "--quality", "20"});
    EXPECT_EQ(compressed["output"], (folder / "範例_起訴狀_去識別化_壓縮.pdf").string());
    EXPECT_EQ(compressed["bytes"], int64_t(fs::file_size(folder / "範例_起訴狀_去識別化_壓縮.pdf")));
}

TEST_F(ExportCommands, OptionRefusalsWriteNothing) {
    reply({"settings", "--mode", "rules"});
    reply({"analyze", file.string()});
    reply({"confirm", file.string(), "--all"});
    std::vector<std::string> before = folderNames(folder);
    struct Case {
        std::vector<std::string> options;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{"export", "--dpi", "72"}, "不支援的參數，請執行 velvane help。"},
        {{"export-compressed", "--dpi", "1.5"}, "DPI 與品質請使用整數。"},
        {{"export-compressed", "--dpi", "301"}, "解析度須在 72–300 DPI，JPEG 品質須在 20–95。"},
        {{"export-compressed", "--quality", "19"}, "解析度須在 72–300 DPI，JPEG 品質須在 20–95。"},
        {{"export-numbered", "--position", "middle"},
         "請確認起號、位數、字級、位置或字型。位置可選 topLeft/topCenter/topRight/bottomLeft/bottomCenter/bottomRight，字型可選 sans/serif/mono。"},
        {{"export-numbered", "--start", "-1"}, "起號須為 0–999999999，位數為 1–9，字級為 8–36。"},
        {{"export-numbered", "--pages", "3-2"}, "請輸入輸出頁次，例如 2 或 2-5。"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {c.options.front(), file.string()};
        arguments.insert(arguments.end(), c.options.begin() + 1, c.options.end());
        EXPECT_EQ(refusal(arguments), c.expected) << c.options.front() << " " << c.options[1];
    }
    EXPECT_EQ(folderNames(folder), before);
}

TEST_F(ExportCommands, MarkedCopyAndCompressionPreview) {
    reply({"settings", "--mode", "rules"});
    reply({"analyze", file.string()});
    reply({"confirm", file.string(), "--all"});

    nlohmann::json marked = reply({"export-marked", file.string(), "--header", "  機密  ", "--footer",
                                   "第 {page} / {pages} 頁", "--watermark", "僅供審閱", "--size", "+10"});
    fs::path markedCopy = folder / "範例_起訴狀_去識別化_頁面標示.pdf";
    EXPECT_EQ(marked["output"], markedCopy.string());
    EXPECT_EQ(marked["archive"]["status"], "archived");
    EXPECT_NE(commandOutput("pdfinfo '" + markedCopy.string() + "'").find("Pages:           3"), std::string::npos);
    EXPECT_EQ(commandOutput("pdffonts '" + markedCopy.string() + "' | tail -n +3"), "");
    std::string text = commandOutput("pdftotext '" + markedCopy.string() + "' - 2>/dev/null");
    for (const char* secret : {"A123456789", "0912-345-678", "xiaoming.wang@example.com"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;

    // Three kept pages are all sampled, so the estimate is the compressed copy's exact size.
    fs::path image = folder / "預覽.JPEG";
    std::vector<std::string> before = folderNames(folder);
    nlohmann::json preview = reply({"compression-preview", file.string(), "--dpi", "100", "--quality", "50",
                                    "--page", "2", "--image", image.string()});
    EXPECT_EQ(preview["page"], 2);
    EXPECT_EQ(preview["total"], 3);
    EXPECT_EQ(preview["sampleCount"], 3);
    EXPECT_EQ(preview["originalBytes"], int64_t(fs::file_size(file)));
    EXPECT_NEAR(preview["effectiveDpi"].get<double>(), 100, 0.5);
    EXPECT_EQ(preview["image"], image.string());
    EXPECT_EQ(preview.size(), 7u);
    std::string jpeg = storetest::readFile(image);
    ASSERT_GT(jpeg.size(), 4u);
    EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
    before.push_back(image.filename().string());
    std::sort(before.begin(), before.end());
    EXPECT_EQ(folderNames(folder), before);
    nlohmann::json compressed = reply({"export-compressed", file.string(), "--dpi", "100", "--quality", "50"});
    EXPECT_EQ(preview["estimatedBytes"], compressed["bytes"]);
    EXPECT_EQ(reply({"compression-preview", file.string()}).size(), 6u);

    // An existing name is never written over.
    EXPECT_EQ(refusal({"compression-preview", file.string(), "--image", image.string()}),
              "無法建立新檔案；請選擇可寫入且尚未存在的檔名。");
    EXPECT_EQ(storetest::readFile(image), jpeg);
}

TEST_F(ExportCommands, MarkingPreviewAndSearchableRefusals) {
    reply({"settings", "--mode", "rules"});
    reply({"analyze", file.string()});
    reply({"confirm", file.string(), "--all"});
    std::vector<std::string> before = folderNames(folder);
    const char* markings = "請檢查位置、字型、字級與不透明度。";
    const char* searchable = "請使用 --mode redacted 或 original；每頁 OCR 時間為 10～600 秒。";
    struct Case {
        std::vector<std::string> options;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{"export-marked"}, "請填寫頁首、頁尾或浮水印。"},
        {{"export-marked", "--header", "   "}, "請填寫頁首、頁尾或浮水印。"},
        {{"export-marked", "--header", "甲", "--header-align", "Left"}, markings},
        {{"export-marked", "--header", "甲", "--placement", "top"}, markings},
        {{"export-marked", "--header", "甲", "--font", "Sans"}, markings},
        {{"export-marked", "--header", "甲", "--opacity", "25%"}, markings},
        {{"export-marked", "--header", "甲", "--opacity", "81"}, "頁緣字級為 8–36，浮水印字級為 8–96，不透明度為 5–80%。"},
        {{"export-marked", "--header", "甲", "--opacity", "4"}, "頁緣字級為 8–36，浮水印字級為 8–96，不透明度為 5–80%。"},
        {{"export-marked", "--header", std::string(161, 'x')}, "頁面標示限單行，每欄最多 160 字元。"},
        {{"export-marked", "--dpi", "72"}, "不支援的參數，請執行 velvane help。"},
        {{"compression-preview", "--page", "x"}, "請輸入有效的輸出頁次。"},
        {{"compression-preview", "--page", "0"}, "輸出頁次須在 1 到 3 之間。"},
        {{"compression-preview", "--page", "4"}, "輸出頁次須在 1 到 3 之間。"},
        {{"compression-preview", "--dpi", "71"}, "解析度須在 72–300 DPI，JPEG 品質須在 20–95。"},
        {{"compression-preview", "--quality", "high"}, "DPI 與品質請使用整數。"},
        {{"compression-preview", "--image", "preview.png"}, "請為預覽圖指定新的 .jpg 檔名。"},
        {{"compression-preview", "--header", "甲"}, "不支援的參數，請執行 velvane help。"},
        {{"pdf-searchable"}, "缺少 --mode。"},
        {{"pdf-searchable", "--mode", "masked"}, searchable},
        {{"pdf-searchable", "--mode", "masked", "--page-timeout", "5"}, searchable},
        {{"pdf-searchable", "--mode", "original", "--page-timeout", "9"}, searchable},
        {{"pdf-searchable", "--mode", "original", "--page-timeout", "601"}, searchable},
        {{"pdf-searchable", "--mode", "original", "--page-timeout", "1e2"}, searchable},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {c.options.front(), file.string()};
        arguments.insert(arguments.end(), c.options.begin() + 1, c.options.end());
        ProcessOutcome outcome = home.run(arguments);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, "") << c.options.front();
        std::string message = outcome.err.empty() ? "" : nlohmann::json::parse(outcome.err).value("error", "");
        EXPECT_EQ(message, c.expected) << c.options.front() << " " << (c.options.size() > 1 ? c.options[1] : "");
    }
    EXPECT_EQ(folderNames(folder), before);

    // The text layer needs a fresh recognition.
    reply({"settings", "--ocr", "native"});
    EXPECT_EQ(refusal({"pdf-searchable", file.string(), "--mode", "original"}),
              "可搜尋 PDF 需重新 OCR，請在設定將文字讀取改成自動、系統或精細文字辨識。");
    EXPECT_EQ(folderNames(folder), before);
}

// A searchable copy of the masked pages: every page recognised again by a worker process, and
// no masked value in its text layer.
TEST_F(ExportCommands, SearchableCopyOfTheMaskedPages) {
    fs::create_directory(home.path() / "scratch");  // the workers' private scratch, given by the caller
    fs::permissions(home.path() / "scratch", fs::perms::owner_all);
    reply({"settings", "--mode", "rules"});
    reply({"analyze", file.string()});
    reply({"settings", "--ocr", "vision"});  // the page workers' engine needs no model files
    reply({"remove-page", file.string(), "--page", "3", "--enabled", "on"});
    nlohmann::json result = reply({"pdf-searchable", file.string(), "--mode", "redacted", "--page-timeout", "120"});
    fs::path copy = result["output"].get<std::string>();
    EXPECT_EQ(copy.parent_path(), folder);
    EXPECT_EQ(result["mode"], "redacted");
    EXPECT_EQ(result["redacted"], true);
    EXPECT_EQ(result["verifiedForAI"], false);
    EXPECT_EQ(result["pages"], 2);
    EXPECT_EQ(result["unreviewedPages"], 2);  // nothing confirmed; page 3 removed
    EXPECT_EQ(result["archive"]["status"], "archived");
    EXPECT_EQ(result["archive"].size(), 3u);
    EXPECT_FALSE(result["archive"]["recordId"].get<std::string>().empty());
    std::string text = commandOutput("pdftotext '" + copy.string() + "' - 2>/dev/null");
    for (const char* secret : {"A123456789", "0912-345-678", "xiaoming.wang@example.com"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    EXPECT_NE(text.find_first_not_of(" \n\f"), std::string::npos);  // the layer holds the kept words
    nlohmann::json history = reply({"history", file.string()});
    bool recorded = false;
    for (const auto& event : history["events"])
        recorded = recorded || (event.value("kind", "") == "export" && event.value("output", "") == copy.string());
    EXPECT_TRUE(recorded) << history.dump();
}

// Plain text needs no PDF on its way: analysed by the rules, confirmed and exported as text.
TEST(TextExportCommand, RoadFromAnalysisToTextCopies) {
    CommandLineHome home;
    fs::path folder = home.path() / "notes";
    fs::create_directories(folder);
    fs::path file = folder / "紀錄.txt";
    const std::string content = "聯絡電話 0912-345-678\n電子郵件 xiaoming.wang@example.com\n身分證 A123456789\n";
    std::ofstream(file) << content;
    home.reply({"settings", "--mode", "rules"});
    home.reply({"analyze", file.string()});
    home.reply({"confirm", file.string(), "--all"});
    // Outside a case a coded copy needs a restore file: refused without its location, nothing written.
    EXPECT_EQ(home.refusal({"export", file.string()}), "請選擇私有還原檔位置；若啟用加密，密碼至少 12 字元。");
    EXPECT_EQ(folderNames(folder), (std::vector<std::string>{"紀錄.txt"}));

    home.reply({"output-mode", file.string(), "--mode", "irreversible"});
    home.reply({"confirm", file.string(), "--all"});
    nlohmann::json exported = home.reply({"export", file.string()});
    fs::path copy = folder / "紀錄_去識別化.txt";
    EXPECT_EQ(exported["output"], copy.string());
    EXPECT_EQ(exported["archive"]["status"], "archived");
    std::ifstream in(copy);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("聯絡電話 "), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
    for (const char* secret : {"0912-345-678", "xiaoming.wang@example.com", "A123456789"})
        EXPECT_EQ(text.find(secret), std::string::npos) << text;
    EXPECT_EQ(home.reply({"export", file.string()})["output"], (folder / "紀錄_去識別化_2.txt").string());
    std::ifstream original(file);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(original)), {}), content);
}

}  // namespace
