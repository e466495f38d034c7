#include <gtest/gtest.h>

#include "ArchiveFixtures.h"
#include "ReceiptFixtures.h"
#include "VelvaneCore/export-records/ExportArchiveCatalog.h"
#include "VelvaneCore/export-records/ExportArchiver.h"
#include "VelvaneCore/platform/CanonicalJSON.h"

using namespace velvane::core;
using namespace archivetest;
namespace fs = std::filesystem;

namespace {

const char* const otherContent = "所選檔案與匯出副本內容不符，未變更位置。";

struct CatalogTest : ::testing::Test {
    DataFolder data;
    ExportArchiver archiver{data.path()};
    ExportArchiveLocations locations{data.path()};
    ExportArchiveSources sources{data.path()};

    ExportArchiveRecord written(const std::string& name, const std::string& createdAt,
                                std::optional<std::string> id = std::nullopt) {
        writeFile(data / name, "content of " + name);
        return receiptFor(data / name, data / "原稿.pdf", createdAt, id);
    }
    std::vector<std::string> ids(const std::vector<ExportArchiveEntry>& entries) {
        std::vector<std::string> result;
        for (const auto& entry : entries) result.push_back(entry.id() + (entry.pending ? "+" : ""));
        return result;
    }
    ExportArchiveCatalog catalog() { return ExportArchiveStore::catalog(data.path()); }
};

TEST_F(CatalogTest, EmptyDataFolder) {
    ExportArchiveCatalog empty = catalog();
    EXPECT_TRUE(empty.entries.empty());
    EXPECT_EQ(empty.invalidCount, 0);
    EXPECT_TRUE(fs::is_directory(data / "ExportArchive"));
    EXPECT_TRUE(fs::is_directory(data / "ExportArchivePending"));
}

TEST_F(CatalogTest, OrderAndMergeOfBothFolders) {
    const std::string a = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa", b = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
    ExportArchiveRecord tiedB = written("b.pdf", "2026-03-01T08:00:00.000Z", b);
    ExportArchiveRecord tiedA = written("a.pdf", "2026-03-01T08:00:00.000Z", a);
    ExportArchiveRecord later = written("later.pdf", "2026-03-02T08:00:00.000Z");
    ExportArchiveRecord both = written("both.pdf", "2026-02-01T08:00:00.000Z");
    archiver.archiveStore().save(tiedB);
    archiver.archiveStore().save(tiedA);
    archiver.pendingStore().save(later);
    archiver.archiveStore().save(both);
    archiver.pendingStore().save(both);

    ExportArchiveCatalog listed = catalog();
    EXPECT_EQ(ids(listed.entries), (std::vector<std::string>{later.id + "+", a, b, both.id}));
    EXPECT_EQ(listed.invalidCount, 0);
    EXPECT_EQ(listed.entries[1].outputPath(), tiedA.output);
    EXPECT_EQ(listed.entries[1].sourcePaths(), std::vector<std::string>{tiedA.source});
}

TEST_F(CatalogTest, DamagedReceiptsAndRelocationRecordsAreCounted) {
    ExportArchiveRecord located = written("located.pdf", "2026-03-01T08:00:00.000Z");
    archiver.archiveStore().save(located);
    writeFile(data / "ExportArchive" / "x.json", "{");
    writeFile(data / "ExportArchiveLocations" / (located.id + ".json"), "{\"version\":1}");

    ExportArchiveCatalog listed = catalog();
    ASSERT_EQ(listed.entries.size(), 1u);
    EXPECT_EQ(listed.invalidCount, 2);
    EXPECT_EQ(listed.entries[0].locationWarning, std::string(ExportArchiveEntry::locationWarningText));
    EXPECT_EQ(listed.entries[0].outputPath(), located.output);
}

TEST_F(CatalogTest, MergedReceiptWithADamagedSourceRecord) {
    writeFile(data / "merged.pdf", "merged");
    ExportArchiveRecord merged = mergedReceiptFor(data / "merged.pdf", data.path());
    archiver.archiveStore().save(merged);
    writeFile(data / "ExportArchiveSources" / (merged.id + "-1.json"), "[]");
    ExportArchiveCatalog listed = catalog();
    ASSERT_EQ(listed.entries.size(), 1u);
    EXPECT_EQ(listed.entries[0].sourceWarning, std::string(ExportArchiveEntry::sourceWarningText));
    EXPECT_FALSE(listed.entries[0].locatedSources);
    EXPECT_EQ(listed.entries[0].sourcePaths().size(), 3u);
    EXPECT_EQ(listed.entries[0].sourcePaths()[1], (*merged.inputs)[1].source);
    EXPECT_EQ(listed.invalidCount, 1);
}

TEST_F(CatalogTest, FiltersAndLabels) {
    ExportArchiveRecord inCase = written("case-output.pdf", "2026-03-03T08:00:00.000Z");
    inCase.projectID = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";
    inCase.projectName = "甲案";
    ExportArchiveRecord pending = written("pending.pdf", "2026-03-02T08:00:00.000Z");
    pending.reviewStatus = "pending";
    ExportArchiveRecord lineage = written("arranged.pdf", "2026-03-01T08:00:00.000Z");
    lineage.version = 3;
    lineage.kind = "original";
    lineage.reviewStatus = "notApplicable";
    lineage.proof.reset();
    lineage.pageLineage = ExportPageLineage{{{lineage.sourceHash, "原稿.pdf", 2}, {std::string(64, 'd'), "Straße附件.pdf", 1}},
                                            {{"original", 0, 0, 0, {}, {}}, {"copied", 1, 0, 0, std::string(64, 'e'),
                                                                             "dddddddd-dddd-4ddd-8ddd-dddddddddddd"}}};
    archiver.archiveStore().save(inCase);
    archiver.pendingStore().save(pending);
    archiver.archiveStore().save(lineage);
    std::vector<ExportArchiveEntry> all = catalog().entries;

    struct Case {
        std::string project, status, query;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {"", "", "", {inCase.id, pending.id + "+", lineage.id}},
        {"none", "", "", {pending.id + "+", lineage.id}},
        {inCase.projectID.value(), "", "", {inCase.id}},
        {"", "unregistered", "", {pending.id + "+"}},
        {"", "reviewed", "", {inCase.id}},
        {"", "pending", "", {pending.id + "+"}},
        {"", "", "CASE-OUTPUT", {inCase.id}},
        {"", "", "甲案", {inCase.id}},
        {"", "", "STRASSE附件", {lineage.id}},  // full case folding: ß matches SS
        {"", "", "no such text", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.project + "|" + c.status + "|" + c.query);
        EXPECT_EQ(ids(ExportArchiveCatalog::filter(all, c.project, c.status, c.query)), c.expected);
    }
    EXPECT_EQ(ExportArchiveEntry::kindLabel("reversible"), "可還原編碼");
    EXPECT_EQ(ExportArchiveEntry::kindLabel("photocopy"), "photocopy");
    EXPECT_EQ(ExportArchiveEntry::statusLabel("unregistered"), "歸檔待補登");
}

// --- relocation records ---

TEST_F(CatalogTest, OutputRelocationRoundTrip) {
    ExportArchiveRecord record = written("out.pdf", "2026-03-01T08:00:00.000Z");
    archiver.archiveStore().save(record);
    EXPECT_EQ(locations.locate(record), record.output);
    EXPECT_TRUE(fs::is_directory(data / "ExportArchiveLocations"));

    fs::path copy = data / "搬移" / "out.pdf";
    writeFile(copy, readFile(data / "out.pdf"));
    locations.relocate(record, "file://" + copy.string());
    fs::path file = data / "ExportArchiveLocations" / (record.id + ".json");
    EXPECT_EQ(ExportArchiveLocation::fromJSON(CanonicalJSON::parse(readFile(file))),
              (ExportArchiveLocation{1, record.id, record.outputHash, record.bytes, copy.string()}));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(locations.outputStatus(record), LocatedFile(copy.string(), ExportArchiveAvailability::available));
    EXPECT_EQ(catalog().entries[0].outputPath(), copy.string());

    // A symbolic link to an identical copy is never available.
    fs::create_symlink(copy, data / "link.pdf");
    EXPECT_EQ(ExportArchiveStore::contentAvailability(data / "link.pdf", record.outputHash, record.bytes),
              ExportArchiveAvailability::unavailable);
}

TEST_F(CatalogTest, RelocationRefusals) {
    ExportArchiveRecord record = written("out.pdf", "2026-03-01T08:00:00.000Z");
    archiver.archiveStore().save(record);
    writeFile(data / "other.pdf", "different bytes");
    fs::create_symlink(data / "out.pdf", data / "link.pdf");
    for (const std::string& chosen : {(data / "other.pdf").string(), (data / "link.pdf").string(),
                                      std::string("https://example.org/out.pdf"), std::string("relative.pdf")})
        EXPECT_REDACT(locations.relocate(record, chosen), otherContent);
    EXPECT_FALSE(fs::exists(data / "ExportArchiveLocations" / (record.id + ".json")));

    ExportArchiveRecord stale = record;
    stale.projectName = "改過";
    stale.projectID = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";
    EXPECT_REDACT(locations.relocate(stale, (data / "out.pdf").string()), "歸檔紀錄已改變，請重新整理後再指定位置。");

    fs::path file = data / "ExportArchiveLocations" / (record.id + ".json");
    ExportArchiveLocation edited{1, record.id, record.outputHash, record.bytes + 1, record.output};
    writeFile(file, CanonicalJSON::write(edited.toJSON()));
    EXPECT_REDACT(locations.locate(record), "副本位置紀錄損毀或與歸檔不符，請重新指定位置。");

    ExportArchiveLocation valid{1, record.id, record.outputHash, record.bytes, record.output};
    writeFile(data / "valid.json", CanonicalJSON::write(valid.toJSON()));
    fs::remove(file);
    fs::create_symlink(data / "valid.json", file);
    EXPECT_REDACT(locations.locate(record), "副本位置紀錄不可使用連結。");

    for (const std::string& path : {"/" + std::string(32'768, 'p'), std::string("/a\0b", 4)}) {
        ExportArchiveLocation bad{1, record.id, record.outputHash, record.bytes, path};
        EXPECT_REDACT(bad.validate(record), "副本位置紀錄損毀或與歸檔不符，請重新指定位置。");
    }
    ExportArchiveLocation longest{1, record.id, record.outputHash, record.bytes, "/" + std::string(32'767, 'p')};
    EXPECT_NO_THROW(longest.validate(record));
}

TEST_F(CatalogTest, SourceRelocationsOfMergedAndSingleReceipts) {
    writeFile(data / "merged.pdf", "merged");
    ExportArchiveRecord merged = mergedReceiptFor(data / "merged.pdf", data.path());
    archiver.archiveStore().save(merged);
    EXPECT_REDACT(sources.locate(merged, std::nullopt), "合併成品有多份原文件，請明確選擇來源編號。");
    for (int64_t index = 0; index < 3; ++index) {
        fs::path moved = data / "moved" / std::to_string(index);
        writeFile(moved, readFile((*merged.inputs)[size_t(index)].source));
        sources.relocate(merged, moved.string(), index);
        EXPECT_TRUE(fs::exists(data / "ExportArchiveSources" / (merged.id + "-" + std::to_string(index) + ".json")));
        EXPECT_EQ(sources.sourceStatus(merged, index), LocatedFile(moved.string(), ExportArchiveAvailability::available));
    }
    EXPECT_REDACT(sources.relocate(merged, (data / "moved" / "0").string(), 1), "所選原檔與歸檔來源內容不符，未變更位置。");

    ExportArchiveRecord single = written("single.pdf", "2026-03-01T08:00:00.000Z");
    writeFile(data / "原稿.pdf", "the original");
    single.sourceHash = receiptFor(data / "原稿.pdf", data / "x").outputHash;
    archiver.pendingStore().save(single);
    EXPECT_EQ(sources.locate(single, 0), single.source);
    fs::path moved = data / "moved" / "原稿.pdf";
    writeFile(moved, "the original");
    sources.relocate(single, moved.string(), std::nullopt);
    std::string stored = readFile(data / "ExportArchiveSources" / (single.id + ".json"));
    EXPECT_EQ(stored.find("sourceIndex"), std::string::npos);
    EXPECT_EQ(sources.locate(single, std::nullopt), moved.string());
}

TEST_F(CatalogTest, SourceContentCheck) {
    writeFile(data / "original.pdf", "original");
    std::string hash = receiptFor(data / "original.pdf", data / "x").outputHash;
    fs::create_symlink(data / "original.pdf", data / "link.pdf");
    fs::create_directories(data / "folder");
    EXPECT_EQ(ExportArchiveSources::sourceAvailability(hash, data / "original.pdf"), ExportArchiveAvailability::available);
    EXPECT_EQ(ExportArchiveSources::sourceAvailability(hash, data / "link.pdf"), ExportArchiveAvailability::unavailable);
    EXPECT_EQ(ExportArchiveSources::sourceAvailability(hash, data / "folder"), ExportArchiveAvailability::unavailable);
    EXPECT_EQ(ExportArchiveSources::sourceAvailability(hash, "C:\\original.pdf"), ExportArchiveAvailability::unavailable);
    writeFile(data / "original.pdf", "edited");
    EXPECT_EQ(ExportArchiveSources::sourceAvailability(hash, data / "original.pdf"), ExportArchiveAvailability::changed);
    fs::remove(data / "original.pdf");
    EXPECT_EQ(ExportArchiveSources::sourceAvailability(hash, data / "original.pdf"), ExportArchiveAvailability::missing);
}

TEST_F(CatalogTest, DataFolderReachedThroughALinkedParent) {
    fs::create_directories(data / "real" / "Velvane");
    fs::create_directory_symlink(data / "real", data / "linked");
    fs::path root = data / "linked" / "Velvane";
    writeFile(data / "out.pdf", "output");
    ExportArchiveRecord record = receiptFor(data / "out.pdf", data / "原稿.pdf");
    ExportArchiver linked(root);
    EXPECT_EQ(linked.archive(true, [&] { return record; }).status, "archived");
    EXPECT_EQ(ExportArchiveStore::catalog(root).entries.size(), 1u);
    EXPECT_NO_THROW(ExportArchiveLocations(root).relocate(record, (data / "out.pdf").string()));
    EXPECT_TRUE(fs::exists(data / "real" / "Velvane" / "ExportArchive" / (record.id + ".json")));

    // A link inside the data folder is still refused.
    fs::create_directories(data / "elsewhere");
    fs::remove_all(data / "real" / "Velvane" / "ExportArchivePending");
    fs::create_directory_symlink(data / "elsewhere", data / "real" / "Velvane" / "ExportArchivePending");
    EXPECT_REDACT(ExportArchiveStore::catalog(root), "歸檔紀錄資料夾不可使用連結。");
}

}  // namespace
