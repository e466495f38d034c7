// The archive command over receipts written by the archiver.
#include <gtest/gtest.h>

#include "CommandLineProcess.h"
#include "StoreTestSupport.h"
#include "VelvaneCore/export-records/ExportArchiver.h"
#include "VelvaneCore/platform/Clock.h"
#include "VelvaneCore/platform/FileDigest.h"

using namespace clitest;
using namespace velvane::core;
namespace fs = std::filesystem;

namespace {

const std::string receiptID = "5f0c7a3e-1b2d-4c5e-8f90-123456789abc";

class Archive : public ::testing::Test {
protected:
    Archive() {
        source = home.path() / "原件.pdf";
        output = home.path() / "原件_去識別化.pdf";
        storetest::writeFile(source, "original bytes");
        storetest::writeFile(output, "redacted bytes");
        ExportArchiveRecord record;
        record.id = receiptID;
        record.createdAt = ExportArchiveRecord::timestamp(1'760'000'000.0);
        record.source = source.string();
        record.sourceHash = FileDigest::sha256(source);
        record.output = output.string();
        record.outputHash = FileDigest::sha256(output);
        record.bytes = 14;
        record.kind = "permanent";
        record.reviewStatus = "reviewed";
        ExportArchiveCompletion done = ExportArchiver(home.data()).archive(true, [&] { return record; });
        EXPECT_EQ(done.status, "archived") << done.warning.value_or("");
    }
    nlohmann::json reply(const std::vector<std::string>& arguments) { return home.reply(arguments); }
    std::string refusal(const std::vector<std::string>& arguments) { return home.refusal(arguments); }
    CommandLineHome home;
    fs::path source, output;
};

TEST(ArchiveCommand, EmptyFolder) {
    CommandLineHome home;
    EXPECT_EQ(home.run({"archive", "list"}).out,
              "{\n  \"invalidRecords\" : 0,\n  \"pending\" : [],\n  \"readable\" : false,\n  \"records\" : [],\n"
              "  \"verifiedForAI\" : false\n}\n");
    EXPECT_EQ(home.run({"archive", "retry"}).out, "{\n  \"invalidRecords\" : 0,\n  \"results\" : []\n}\n");
}

TEST_F(Archive, Refusals) {
    const std::string usage = "請使用 archive list、check --id UUID、relocate --id UUID --file PATH 、check-source、relocate-source 或 retry。";
    EXPECT_EQ(refusal({"archive"}), usage);
    EXPECT_EQ(refusal({"archive", "LIST"}), usage);
    EXPECT_EQ(refusal({"archive", "retry", "--id", receiptID}), "不支援的參數，請執行 velvane help。");
    EXPECT_EQ(refusal({"archive", "list", "--project", "NONE"}), "無效案件識別碼。");
    EXPECT_EQ(refusal({"archive", "list", "--status", "Reviewed"}), "無效歸檔狀態。");
    EXPECT_EQ(refusal({"archive", "check"}), "找不到歸檔紀錄。");
    EXPECT_EQ(refusal({"archive", "relocate", "--id", receiptID, "--file", "relative.pdf"}), "請指定完整本機檔案路徑。");
    EXPECT_EQ(refusal({"archive", "relocate", "--id", receiptID}), "缺少 --file。");
    for (std::string bad : {"0", "-1", "one"})
        EXPECT_EQ(refusal({"archive", "check-source", "--id", receiptID, "--source", bad}), "來源編號須由 1 起算。");
}

TEST_F(Archive, ListShowsPathsOnlyWhenAsked) {
    ProcessOutcome plain = home.run({"archive", "list"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out.find("原件"), std::string::npos);
    auto records = nlohmann::json::parse(plain.out)["records"];
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], nlohmann::json::parse(R"({"id":"5f0c7a3e-1b2d-4c5e-8f90-123456789abc",
        "createdAt":"2025-10-09T08:53:20.000Z","kind":"permanent","reviewStatus":"reviewed","sourceCount":1,
        "tableCount":0,"lineagePageCount":0,"lineageSourceCount":0})"));
    auto full = reply({"archive", "list", "--include-private", "--query", "去識別化"})["records"];
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(full[0]["output"], output.string());
    EXPECT_EQ(full[0]["originalSource"], source.string());
    EXPECT_EQ(full[0]["projectID"], "");
    EXPECT_EQ(full[0]["sources"][0]["number"], 1);
    EXPECT_EQ(reply({"archive", "list", "--query", "沒有這個"})["records"].size(), 0u);
    EXPECT_EQ(reply({"archive", "list", "--status", "unregistered"})["records"].size(), 0u);
    EXPECT_EQ(reply({"archive", "list", "--project", "none"})["records"].size(), 1u);
}

TEST_F(Archive, CheckAndRelocate) {
    std::string upper = "5F0C7A3E-1B2D-4C5E-8F90-123456789ABC";
    auto checked = reply({"archive", "check", "--id", upper});
    EXPECT_EQ(checked, (nlohmann::json{{"id", receiptID}, {"availability", "available"}, {"verifiedForAI", false}}));
    fs::path moved = home.path() / "moved.pdf";
    fs::rename(output, moved);
    EXPECT_EQ(reply({"archive", "check", "--id", receiptID})["availability"], "missing");
    storetest::writeFile(home.path() / "other.pdf", "other bytes");
    EXPECT_NE(refusal({"archive", "relocate", "--id", receiptID, "--file", (home.path() / "other.pdf").string()}), "");
    EXPECT_EQ(reply({"archive", "relocate", "--id", receiptID, "--file", moved.string()})["availability"], "available");
    auto source = reply({"archive", "check-source", "--id", receiptID, "--source", "1"});
    EXPECT_EQ(source, (nlohmann::json{{"id", receiptID}, {"availability", "available"}, {"verifiedForAI", false},
                                      {"readable", false}, {"containsPersonalData", true}}));
}

}  // namespace
