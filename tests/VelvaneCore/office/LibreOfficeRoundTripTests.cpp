// Files written by LibreOffice load as text documents, and our de-identified copies open in
// LibreOffice again: their text keeps everything but the masked values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "VelvaneCore/text-documents/TextDocument.h"
#include "VelvaneCore/text-documents/TextRefill.h"

using namespace velvane::core;
namespace fs = std::filesystem;

namespace {

class LibreOfficeRoundTrip : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = fs::temp_directory_path() / ("velvane-office-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        const std::string script = std::string(VELVANE_TEST_FIXTURES) + "/office/make-office-fixtures.sh";
        made = std::system(("'" + script + "' '" + folder.string() + "'").c_str()) == 0;
    }
    static void TearDownTestSuite() { fs::remove_all(folder); }

    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    // The copy's text as LibreOffice reads it.
    static std::string convertedText(const std::string& copy, const std::string& name, const std::string& format) {
        const fs::path file = folder / name;
        std::ofstream(file, std::ios::binary) << copy;
        const fs::path out = folder / "converted";
        const std::string profile = "file://" + (folder / "profile").string();
        const std::string filter = format == "csv" ? "'csv:Text - txt - csv (StarCalc):44,34,76'" : format;
        const std::string command = "soffice '-env:UserInstallation=" + profile + "' --headless --convert-to " + filter +
                                    " --outdir '" + out.string() + "' '" + file.string() + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) return "";
        const fs::path converted = out / (file.stem().string() + "." + format);
        if (format != "pdf") return read(converted);
        const fs::path text = out / (file.stem().string() + ".txt");
        std::system(("pdftotext -enc UTF-8 '" + converted.string() + "' '" + text.string() + "'").c_str());
        return read(text);
    }

    // Every unit with its values replaced, written back.
    static std::string masked(const TextDocument& document) {
        std::vector<std::string> texts;
        for (const DocumentUnit& unit : document.units) {
            std::string text = unit.text;
            for (const std::string value : {"王小明", "0912345678", "912345678", "陳大文"})
                for (size_t at; (at = text.find(value)) != std::string::npos;) text.replace(at, value.size(), "〔已遮蔽〕");
            texts.push_back(text);
        }
        return TextDocuments::writeBack(document, texts, false);
    }

    static std::string joined(const TextDocument& document) {
        std::string all;
        for (const DocumentUnit& unit : document.units) all += unit.text + "\n";
        return all;
    }

    static inline fs::path folder;
    static inline bool made = false;
};

TEST_F(LibreOfficeRoundTrip, WordCopyKeepsEverythingButTheMaskedValues) {
    ASSERT_TRUE(made) << "LibreOffice could not write the fixtures";
    const TextDocument document =
        TextDocuments::load(read(folder / "letter.docx"), "docx", TextExtractionVersion::wordControlsV1);
    const std::string all = joined(document);
    for (const char* expected : {"王小明先生的電話是 0912345678", "陳大文", "台北市信義路五段7號", "機密文件 王小明"})
        EXPECT_NE(all.find(expected), std::string::npos) << expected;
    const std::string text = convertedText(masked(document), "letter_去識別化.docx", "txt");
    ASSERT_FALSE(text.empty());
    for (const char* gone : {"王小明", "0912345678", "陳大文"}) EXPECT_EQ(text.find(gone), std::string::npos) << gone;
    for (const char* kept : {"敬啟者", "台北市信義路五段7號", "此致 敬禮", "〔已遮蔽〕"})
        EXPECT_NE(text.find(kept), std::string::npos) << kept;
}

TEST_F(LibreOfficeRoundTrip, ExcelCopyKeepsEverythingButTheMaskedValues) {
    ASSERT_TRUE(made);
    const TextDocument document = TextDocuments::load(read(folder / "roster.xlsx"), "xlsx", TextExtractionVersion::legacy);
    const std::string all = joined(document);
    for (const char* expected : {"王小明", "陳大文", "急件"}) EXPECT_NE(all.find(expected), std::string::npos) << expected;
    const std::string csv = convertedText(masked(document), "roster_去識別化.xlsx", "csv");
    ASSERT_FALSE(csv.empty());
    for (const char* gone : {"王小明", "912345678", "陳大文"}) EXPECT_EQ(csv.find(gone), std::string::npos) << gone;
    for (const char* kept : {"姓名", "987654321", "急件", "〔已遮蔽〕"}) EXPECT_NE(csv.find(kept), std::string::npos) << kept;
}

TEST_F(LibreOfficeRoundTrip, PowerPointCopyKeepsEverythingButTheMaskedValues) {
    ASSERT_TRUE(made);
    const TextDocument document = TextDocuments::load(read(folder / "talk.pptx"), "pptx", TextExtractionVersion::legacy);
    const std::string all = joined(document);
    for (const char* expected : {"專案負責人 王小明", "請聯絡 0912345678", "結論與下一步"})
        EXPECT_NE(all.find(expected), std::string::npos) << expected;
    const std::string text = convertedText(masked(document), "talk_去識別化.pptx", "pdf");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find("王小明"), std::string::npos);
    for (const char* kept : {"專案負責人", "結論與下一步"}) EXPECT_NE(text.find(kept), std::string::npos) << kept;
}

}  // namespace
