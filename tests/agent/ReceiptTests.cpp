// Agent receipts: their JSON form, which files count as receipts, and which receipt vouches.
#include <gtest/gtest.h>

#include <fstream>

#include "VelvaneCore/agent/AgentReceipts.h"
#include "tests/support/TestFolder.h"

using namespace velvane::core;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

AgentReceipt receipt(const std::string& id, const std::string& hash, const fs::path& output) {
    return {id, hash, std::string(64, 'f'), "signature", "/docs/原本 文件.pdf", output, false};
}

}  // namespace

// One process, one share folder: the data folder is set before its first use.
TEST(AgentReceipts, WrittenReadAndMatched) {
    velvane::testsupport::TemporaryFolder folder;
    fs::create_directory_symlink(folder.path(), folder.path().parent_path() / (folder.path().filename().string() + "-link"));
    const fs::path linked = folder.path().parent_path() / (folder.path().filename().string() + "-link");
    ::setenv("VELVANE_DATA_DIR", linked.c_str(), 1);
    // Built from the resolved data folder, like the scope's share folder.
    EXPECT_EQ(AgentReceipts::shareFolder(), folder.path() / "AgentShare");
    EXPECT_TRUE(AgentReceipts::load().empty());

    const fs::path copy = AgentReceipts::shareFolder() / "ID-1" / "document.pdf";
    AgentReceipt first = receipt("ID-1", std::string(64, 'a'), copy);
    AgentReceipts::write(first);
    std::string text;
    {
        std::ifstream in(AgentReceipts::receiptsFolder() / "ID-1.json");
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_EQ(text.find("{\"id\":\"ID-1\",\"hash\":"), 0u);
    EXPECT_NE(text.find("\"source\":\"file:///docs/%E5%8E%9F%E6%9C%AC%20%E6%96%87%E4%BB%B6.pdf\""), std::string::npos);

    // A second receipt for the same copy with another hash, under a name without ".json".
    AgentReceipt second = receipt("ID-2", std::string(64, 'b'), copy);
    std::ofstream(AgentReceipts::receiptsFolder() / "other") << second.toJSON().dump();
    json wrongType = json::parse(receipt("ID-3", std::string(64, 'b'), copy).toJSON().dump());
    wrongType["restorable"] = "true";
    std::ofstream(AgentReceipts::receiptsFolder() / "ID-3.json") << wrongType.dump();
    json oversized = second.toJSON();
    oversized["pad"] = std::string(65'536, ' ');
    std::ofstream(AgentReceipts::receiptsFolder() / "ID-4.json") << oversized.dump();
    fs::create_symlink(AgentReceipts::receiptsFolder() / "ID-1.json", AgentReceipts::receiptsFolder() / "ID-5.json");

    std::vector<AgentReceipt> all = AgentReceipts::load();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(AgentReceipts::matching(copy, std::string(64, 'b'), all)->id, "ID-2");
    EXPECT_EQ(AgentReceipts::matching(copy, std::string(64, 'a'), all)->id, "ID-1");
    const fs::path dotted = AgentReceipts::shareFolder() / "X" / ".." / "ID-1" / "." / "document.pdf";
    EXPECT_EQ(AgentReceipts::matching(dotted, std::string(64, 'a'), all)->id, "ID-1");
    EXPECT_FALSE(AgentReceipts::matching(linked / "AgentShare" / "ID-1" / "document.pdf", std::string(64, 'a'), all));
    EXPECT_FALSE(AgentReceipts::matching(copy, std::string(64, 'c'), all));
    ::unsetenv("VELVANE_DATA_DIR");
    fs::remove(linked);
}
