// A Word document along the command-line road in rules mode: analysed, reviewed with its unit
// texts, marked, confirmed and exported as a Word copy without the masked values.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "CommandLineProcess.h"
#include "VelvaneCore/text-documents/TextDocument.h"
#include "tests/VelvaneCore/office/OfficeFixtures.h"

using namespace clitest;
namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(OfficeCommands, WordRoadFromAnalysisToCopy) {
    CommandLineHome home;
    const fs::path folder = home.path() / "docs";
    fs::create_directories(folder);
    const fs::path file = folder / "x.docx";
    std::ofstream(file, std::ios::binary) << velvane::testing::wordPackage(
        "<w:p><w:r><w:t>聯絡電話 0912-345-678，</w:t></w:r><w:r><w:t>承辦人王小明</w:t></w:r></w:p>"
        "<w:p><w:r><w:t>電子郵件 xiaoming.wang@example.com</w:t></w:r></w:p>");
    home.reply({"settings", "--mode", "rules"});
    home.reply({"analyze", file.string()});
    const nlohmann::json review = home.reply({"review", file.string(), "--include-text"});
    ASSERT_FALSE(review["masks"].empty()) << review.dump();
    for (const auto& mask : review["masks"]) EXPECT_TRUE(mask["page"] == 1 || mask["page"] == 2) << mask.dump();
    home.reply({"mark", file.string(), "--text", "王小明", "--kind", "name", "--all"});
    home.reply({"output-mode", file.string(), "--mode", "irreversible"});
    home.reply({"confirm", file.string(), "--all"});
    const nlohmann::json exported = home.reply({"export", file.string()});
    const fs::path copy = folder / "x_去識別化.docx";
    EXPECT_EQ(exported["output"], copy.string());
    const velvane::core::TextDocument document = velvane::core::TextDocuments::load(
        read(copy), "docx", velvane::core::TextExtractionVersion::wordControlsV1);
    ASSERT_EQ(document.units.size(), 2u);
    std::string all = document.units[0].text + document.units[1].text;
    for (const char* secret : {"0912-345-678", "王小明", "xiaoming.wang@example.com"})
        EXPECT_EQ(all.find(secret), std::string::npos) << all;
    EXPECT_NE(all.find("聯絡電話"), std::string::npos) << all;
}

TEST(OfficeCommands, BatchItemOfAWorkbookIsExportedAutomatically) {
    CommandLineHome home;
    const fs::path folder = home.path() / "docs";
    fs::create_directories(folder);
    const fs::path file = folder / "名單.xlsx";
    std::ofstream(file, std::ios::binary) << velvane::testing::excelPackage(
        {{"名單", "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>電話</t></is></c></row>"
                 "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>0912-345-678</t></is></c></row>"}});
    home.reply({"settings", "--mode", "rules"});
    const std::string project = home.reply({"project-create", "--name", "測試案件"})["id"];
    home.reply({"project-add", "--project", project, "--files-json", nlohmann::json::array({file.string()}).dump()});
    home.reply({"batch", "auto-export", "--project", project, "--enabled", "on"});
    home.reply({"batch", "enqueue", "--project", project});
    const nlohmann::json run = home.reply({"batch", "run", "--project", project});
    ASSERT_EQ(run["items"][0]["state"], "completed") << run.dump();
    const fs::path copy = folder / "名單_AI編碼.xlsx";
    ASSERT_TRUE(fs::exists(copy));
    const velvane::core::TextDocument document =
        velvane::core::TextDocuments::load(read(copy), "xlsx", velvane::core::TextExtractionVersion::legacy);
    ASSERT_EQ(document.units.size(), 3u);
    EXPECT_EQ(document.units[0].text, "電話");
    EXPECT_EQ(document.units[1].text.find("0912-345-678"), std::string::npos) << document.units[1].text;
}

}  // namespace
