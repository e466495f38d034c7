#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "TransactionTestSupport.h"
#include "VelvaneCore/export-records/ExportArchiveStore.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/SafeFiles.h"

namespace velvane::core {
namespace {

using testing::ScratchFolder;
using testing::thrownMessage;

const std::string hashA(64, 'a');
const std::string hashB(64, 'b');

ExportArchiveRecord originalReceipt() {
    ExportArchiveRecord r;
    r.version = 1;
    r.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    r.createdAt = "2026-03-01T08:15:30.250Z";
    r.source = "/cases/source.pdf";
    r.sourceHash = hashA;
    r.output = "/cases/new.pdf";
    r.outputHash = hashB;
    r.bytes = 10;
    r.kind = "original";
    r.reviewStatus = "notApplicable";
    return r;
}

struct RecordCase {
    const char* name;
    std::function<void(ExportArchiveRecord&)> change;
    const char* message;  // "" when valid
};

TEST(ExportArchiveRecordTest, ValidationTable) {
    ExportPageLineage lineage;
    lineage.sources = {{hashA, "a.pdf", 3}};
    lineage.pages = {{"original", 0, 2, 90, std::nullopt, std::nullopt}, {"blank", {}, {}, 0, {}, {}}};
    const std::vector<RecordCase> cases = {
        {"plain original", [](auto&) {}, ""},
        {"original reviewed", [](auto& r) { r.reviewStatus = "reviewed"; }, "歸檔紀錄格式無效。"},
        {"permanent notApplicable", [](auto& r) { r.kind = "permanent"; }, "歸檔紀錄格式無效。"},
        {"upper-case id", [](auto& r) { r.id = "0F8FAD5B-D9CB-469F-A165-70867728950E"; }, "歸檔紀錄格式無效。"},
        {"date without fraction", [](auto& r) { r.createdAt = "2026-03-01T08:15:30Z"; }, "歸檔紀錄格式無效。"},
        {"date with offset", [](auto& r) { r.createdAt = "2026-03-01T08:15:30.250+00:00"; }, "歸檔紀錄格式無效。"},
        {"six fraction digits", [](auto& r) { r.createdAt = "2026-03-01T08:15:30.250000Z"; }, "歸檔紀錄格式無效。"},
        {"drive path source", [](auto& r) { r.source = "C:\\cases\\a.pdf"; }, ""},
        {"relative output", [](auto& r) { r.output = "new.pdf"; }, "歸檔紀錄格式無效。"},
        {"source equals output", [](auto& r) { r.output = r.source; }, "歸檔紀錄格式無效。"},
        {"upper-case hash", [](auto& r) { r.outputHash = std::string(64, 'B'); }, "歸檔紀錄格式無效。"},
        {"name without case", [](auto& r) { r.projectName = "甲案"; }, "歸檔紀錄格式無效。"},
        {"case with empty name",
         [](auto& r) {
             r.projectID = "0f8fad5b-d9cb-469f-a165-70867728950e";
             r.projectName = "";
         },
         "歸檔紀錄格式無效。"},
        {"empty proof", [](auto& r) { r.proof = ""; }, "歸檔紀錄格式無效。"},
        {"longest proof", [](auto& r) { r.proof = std::string(4096, 'p'); }, ""},
        {"too long proof", [](auto& r) { r.proof = std::string(4097, 'p'); }, "歸檔紀錄格式無效。"},
        {"v1 with inputs", [](auto& r) { r.inputs = std::vector<ExportArchiveInput>{}; },
         "單一來源收據不可附加合併來源。"},
        {"v1 with lineage", [&](auto& r) { r.pageLineage = lineage; }, "頁面來源需使用新版歸檔格式。"},
        {"v3 arranged", [&](auto& r) { r.version = 3; r.pageLineage = lineage; }, ""},
        {"v3 with proof", [&](auto& r) { r.version = 3; r.pageLineage = lineage; r.proof = "x"; },
         "頁面來源歸檔格式無效。"},
        {"v2 with table origins",
         [](auto& r) {
             r.version = 2;
             r.tableOrigins = std::vector<ExportTableOrigin>{{0, "word/document.xml", 0, {}}};
         },
         "表格來源需使用新版歸檔格式。"},
        {"v2 single input",
         [](auto& r) {
             r.version = 2;
             r.inputs = std::vector<ExportArchiveInput>{{r.source, r.sourceHash, 2}};
         },
         "合併來源紀錄不完整或格式無效。"},
        {"v4 table workbook",
         [](auto& r) {
             r.version = 4;
             r.source = "/x/a.PDF";
             r.output = "/x/t.XLSX";
             r.inputs = std::vector<ExportArchiveInput>{{r.source, r.sourceHash, 5}};
             r.tableOrigins = std::vector<ExportTableOrigin>{{0, "pages/4", 0, 4}};
         },
         ""},
        {"v4 origin on wrong page",
         [](auto& r) {
             r.version = 4;
             r.source = "/x/a.pdf";
             r.output = "/x/t.xlsx";
             r.inputs = std::vector<ExportArchiveInput>{{r.source, r.sourceHash, 5}};
             r.tableOrigins = std::vector<ExportTableOrigin>{{0, "pages/3", 0, 4}};
         },
         "PDF表格來源頁面不符。"},
    };
    for (const RecordCase& c : cases) {
        ExportArchiveRecord record = originalReceipt();
        c.change(record);
        EXPECT_EQ(thrownMessage([&] { record.validate(); }), c.message) << c.name;
    }
}

TEST(ExportArchiveRecordTest, LineageRules) {
    ExportPageLineage lineage;
    lineage.sources = {{hashA, "a.pdf", 3}, {hashB, "b.pdf", 2}};
    std::string occurrence = "0f8fad5b-d9cb-469f-a165-70867728950e";
    lineage.pages = {{"copied", 1, 1, 0, hashA, occurrence}};
    EXPECT_EQ(thrownMessage([&] { lineage.validate(hashA); }), "");
    EXPECT_EQ(lineage.pageDescription(0), "第 1 頁 ← 貼入 · b.pdf · 第 2 頁");
    lineage.pages.push_back({"copied", 1, 0, 0, hashA, occurrence});
    EXPECT_EQ(thrownMessage([&] { lineage.validate(hashA); }), "貼入頁來源快照或識別無效。");
    lineage.pages = {{"blank", {}, {}, 360, {}, {}}};
    EXPECT_EQ(thrownMessage([&] { lineage.validate(hashA); }), "匯出頁面旋轉紀錄無效。");
    lineage.pages = {{"blank", {}, {}, 0, {}, {}}};
    EXPECT_EQ(thrownMessage([&] { lineage.validate(hashA); }), "匯出來源包含未使用的文件。");
    lineage.sources[1].name = "b\u200d.pdf";
    EXPECT_EQ(thrownMessage([&] { lineage.validate(hashA); }), "匯出頁面來源紀錄無效。");
}

TEST(ExportArchiveRecordTest, JSONRoundTripKeepsAbsentOptionals) {
    ExportArchiveRecord record = originalReceipt();
    record.projectID = "0f8fad5b-d9cb-469f-a165-70867728950e";
    record.projectName = "甲案";
    std::string bytes = ExportArchiveStore::encode(record);
    EXPECT_NE(bytes.find("\"projectId\""), std::string::npos);
    EXPECT_EQ(bytes.find("\"proof\""), std::string::npos);
    EXPECT_NE(bytes.find("\\/cases\\/new.pdf"), std::string::npos);
    EXPECT_EQ(ExportArchiveRecord::fromJSON(nlohmann::json::parse(bytes)), record);
}

std::vector<std::string> folderNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ExportArchiveStoreTest, SaveIsCreateOnlyAndIdempotent) {
    ScratchFolder folder;
    ExportArchiveStore store(folder / "ExportArchive");
    ExportArchiveRecord record = originalReceipt();
    store.save(record);
    store.save(record);
    std::filesystem::path file = folder / "ExportArchive" / (record.id + ".json");
    EXPECT_EQ(folderNames(folder / "ExportArchive"), std::vector<std::string>{record.id + ".json"});
    struct stat info{};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((folder / "ExportArchive").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    std::string before = files::readFile(file);
    ExportArchiveRecord other = record;
    other.bytes = 11;
    EXPECT_EQ(thrownMessage([&] { store.save(other); }), "歸檔紀錄已存在或無法寫入，未覆寫。");
    EXPECT_EQ(files::readFile(file), before);
    EXPECT_EQ(folderNames(folder / "ExportArchive").size(), 1u);
    EXPECT_EQ(store.readRecord(file), record);

    // An unreadable record under the name reports the read failure, not the overwrite refusal.
    ExportArchiveRecord third = originalReceipt();
    third.id = "1f8fad5b-d9cb-469f-a165-70867728950e";
    std::ofstream(folder / "ExportArchive" / (third.id + ".json")) << "{broken";
    EXPECT_NE(thrownMessage([&] { store.save(third); }), "歸檔紀錄已存在或無法寫入，未覆寫。");
    EXPECT_EQ(folderNames(folder / "ExportArchive").size(), 2u);
}

TEST(ExportArchiveStoreTest, ListSortsAndReportsInvalidFiles) {
    ScratchFolder folder;
    ExportArchiveStore store(folder / "ExportArchive");
    EXPECT_TRUE(store.list().records.empty());
    ExportArchiveRecord older = originalReceipt();
    ExportArchiveRecord sameMomentB = originalReceipt();
    sameMomentB.id = "bf8fad5b-d9cb-469f-a165-70867728950e";
    sameMomentB.createdAt = "2026-04-01T00:00:00.000Z";
    ExportArchiveRecord sameMomentA = sameMomentB;
    sameMomentA.id = "af8fad5b-d9cb-469f-a165-70867728950e";
    for (const auto& r : {older, sameMomentB, sameMomentA}) store.save(r);
    std::filesystem::rename(folder / "ExportArchive" / (older.id + ".json"), folder / "ExportArchive" / "moved.json");
    std::ofstream(folder / "ExportArchive" / "note.txt") << "x";
    std::ofstream(folder / "ExportArchive" / "UPPER.JSON") << "x";
    std::filesystem::create_directory(folder / "ExportArchive" / "dir.json");
    ExportArchiveListing listing = store.list();
    ASSERT_EQ(listing.records.size(), 2u);
    EXPECT_EQ(listing.records[0].id, sameMomentA.id);
    EXPECT_EQ(listing.records[1].id, sameMomentB.id);
    EXPECT_EQ(listing.invalidRecords, (std::vector<std::string>{"dir.json", "moved.json"}));
}

TEST(ExportArchiveStoreTest, RemovePendingOnlyWhenEqual) {
    ScratchFolder folder;
    ExportArchiveStore pending = ExportArchiveStore::pending(folder.path());
    ExportArchiveRecord record = originalReceipt();
    record.proof = "a";
    pending.save(record);
    ExportArchiveRecord changed = record;
    changed.proof = "b";
    EXPECT_EQ(thrownMessage([&] { pending.removePending(changed); }), "待補登紀錄已變更。");
    EXPECT_TRUE(std::filesystem::exists(folder / "ExportArchivePending" / (record.id + ".json")));
    pending.removePending(record);
    EXPECT_FALSE(std::filesystem::exists(folder / "ExportArchivePending" / (record.id + ".json")));
    EXPECT_EQ(thrownMessage([&] { pending.removePending(record); }), "無法安全開啟檔案。");
}

TEST(ExportArchiveStoreTest, LinkedFolderIsRefusedBeforeAnythingIsCreated) {
    ScratchFolder folder;
    std::filesystem::create_directory(folder / "real");
    std::filesystem::create_directory_symlink(folder / "real", folder / "data");
    ExportArchiveStore store(folder / "data" / "ExportArchive");
    EXPECT_EQ(thrownMessage([&] { store.save(originalReceipt()); }), "歸檔紀錄資料夾不可使用連結。");
    EXPECT_FALSE(std::filesystem::exists(folder / "real" / "ExportArchive"));
}

TEST(ExportArchiveStoreTest, AvailabilityOfOutput) {
    ScratchFolder folder;
    ExportArchiveStore store(folder / "ExportArchive");
    std::filesystem::path output = folder / "out.pdf";
    std::ofstream(output) << "0123456789";
    ExportArchiveRecord record = originalReceipt();
    record.output = output.string();
    record.outputHash = FileDigest::sha256(output);
    EXPECT_EQ(store.availability(record), ExportArchiveAvailability::available);
    std::ofstream(output) << "0123456780";
    EXPECT_EQ(store.availability(record), ExportArchiveAvailability::changed);
    std::ofstream(output) << "01234567890";
    EXPECT_EQ(store.availability(record), ExportArchiveAvailability::changed);
    std::filesystem::remove(output);
    EXPECT_EQ(store.availability(record), ExportArchiveAvailability::missing);
    std::ofstream(folder / "same.pdf") << "0123456789";
    std::filesystem::create_symlink(folder / "same.pdf", output);
    EXPECT_EQ(store.availability(record), ExportArchiveAvailability::unavailable);
    record.output = "C:\\out.pdf";
    EXPECT_EQ(store.availability(record), ExportArchiveAvailability::unavailable);
    EXPECT_EQ(store.availability(record, folder / "same.pdf"), ExportArchiveAvailability::available);
}

}  // namespace
}  // namespace velvane::core
