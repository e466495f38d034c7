#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/cases/FolderDiscovery.h"
#include "VelvaneCore/platform/FileURL.h"
#include "tests/VelvaneCore/stores/StoreTestSupport.h"

using namespace velvane::core;
using namespace storetest;
using velvane::testsupport::thrownMessage;
namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> statuses(const FolderImportReport& report) {
    std::map<std::string, std::string> result;
    for (const FolderImportEntry& entry : report.entries) result[entry.relativePath] = entry.status;
    return result;
}

std::vector<std::string> order(const FolderImportReport& report) {
    std::vector<std::string> result;
    for (const FolderImportEntry& entry : report.entries) result.push_back(entry.relativePath);
    return result;
}

void sparseFile(const fs::path& path, off_t size) {
    writeFile(path, "");
    ASSERT_EQ(::truncate(path.c_str(), size), 0);
}

}  // namespace

TEST(FolderScan, ClassifiesWhatItMeets) {
    TemporaryFolder folder;
    const fs::path root = folder / "matter";
    writeFile(root / "a.pdf", "pdf");
    writeFile(root / "a" / "b.pdf", "inner");
    writeFile(root / "SCAN.PDF", "upper");
    writeFile(root / "photo.JPEG", "jpeg");
    writeFile(root / "picture.tiff", "tiff");
    writeFile(root / "Ostrell-AI-pack.zip", "zip");
    writeFile(root / "brief_去識別化.pdf", "redacted");
    writeFile(root / "out_去識別化" / "c.pdf", "never seen");
    writeFile(root / ".DS_Store", "hidden");
    writeFile(root / "~$brief.docx", "lock");
    writeFile(root / ".git" / "config.txt", "never seen");
    writeFile(folder / "outside.pdf", "outside");
    fs::create_symlink(folder / "outside.pdf", root / "link.pdf");
    ASSERT_EQ(::mkfifo((root / "pipe.txt").c_str(), 0600), 0);
    sparseFile(root / "exact.txt", FolderDiscovery::textSizeLimit);
    sparseFile(root / "over.md", FolderDiscovery::textSizeLimit + 1);

    std::vector<int64_t> counts;
    FolderImportReport report = FolderDiscovery::scan(root, {}, 10'000, [&](int64_t n) { counts.push_back(n); });
    const std::map<std::string, std::string> expected = {
        {"a.pdf", "ready"},           {"a/b.pdf", "ready"},          {"SCAN.PDF", "ready"},
        {"photo.JPEG", "ready"},      {"picture.tiff", "unsupported"}, {"Ostrell-AI-pack.zip", "unsupported"},
        {"brief_去識別化.pdf", "generated"}, {"out_去識別化", "skipped"}, {".DS_Store", "skipped"},
        {"~$brief.docx", "skipped"},  {".git", "skipped"},           {"link.pdf", "skipped"},
        {"pipe.txt", "skipped"},      {"exact.txt", "ready"},        {"over.md", "skipped"},
    };
    EXPECT_EQ(statuses(report), expected);
    EXPECT_EQ(report.visited, 16);  // the folder "a" counts; what lies in skipped folders does not
    EXPECT_EQ(counts.size(), 16u);
    EXPECT_EQ(counts.back(), 16);
    EXPECT_FALSE(report.truncated);
    EXPECT_EQ(report.root, fs::canonical(root).string());
    // a.pdf before a/b.pdf: the full stop precedes the slash.
    std::vector<std::string> names = order(report);
    EXPECT_LT(std::find(names.begin(), names.end(), "a.pdf"), std::find(names.begin(), names.end(), "a/b.pdf"));
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    for (const FolderImportEntry& entry : report.entries) {
        EXPECT_EQ(entry.fingerprint.has_value(), entry.status == "ready") << entry.relativePath;
        if (entry.relativePath == "pipe.txt") {
            EXPECT_EQ(entry.detail, "只匯入一般檔案。");
        }
        if (entry.relativePath == "over.md") {
            EXPECT_EQ(entry.detail, "檔案超過此格式的匯入大小上限。");
        }
    }
    EXPECT_EQ(report.summary(), "新增 0 份、已在案件 0 份、重複 0 份；其餘 15 項請查看匯入結果。");
    EXPECT_EQ(FolderImportReport::fromJSON(report.toJSON()), report);
}

TEST(FolderScan, LimitsRootsAndDepth) {
    TemporaryFolder folder;
    const fs::path root = folder / "root";
    writeFile(root / "1.pdf", "1");
    writeFile(root / "2.pdf", "2");
    const std::string invalid = "資料夾或掃描上限無效。";
    EXPECT_EQ(thrownMessage([&] { FolderDiscovery::scan(root, {}, 0); }), invalid);
    EXPECT_EQ(thrownMessage([&] { FolderDiscovery::scan(root, {}, 10'001); }), invalid);
    EXPECT_EQ(thrownMessage([&] { FolderDiscovery::scan("relative/root", {}, 10); }), invalid);

    FolderImportReport one = FolderDiscovery::scan(root, {}, 1);
    EXPECT_EQ(one.visited, 1);
    EXPECT_TRUE(one.truncated);
    EXPECT_TRUE(one.summary().ends_with(" 已達掃描上限，請改選較小的子資料夾繼續。"));
    FolderImportReport exact = FolderDiscovery::scan(root, {}, 2);
    EXPECT_EQ(exact.entries.size(), 2u);
    EXPECT_FALSE(exact.truncated);

    const std::string notAFolder = "請選擇一般文件資料夾，不使用連結或軟體私有紀錄資料夾。";
    fs::create_symlink(root, folder / "linked");
    EXPECT_EQ(thrownMessage([&] { FolderDiscovery::scan(folder / "linked", {}, 10); }), notAFolder);
    EXPECT_EQ(thrownMessage([&] { FolderDiscovery::scan(root / "1.pdf", {}, 10); }), notAFolder);
    EXPECT_EQ(thrownMessage([&] { FolderDiscovery::scan(root, {folder.path()}, 10); }), notAFolder);
    // An excluded folder inside the root is one skipped entry and is not entered.
    writeFile(root / "Projects" / "projects.json", "{}");
    EXPECT_EQ(statuses(FolderDiscovery::scan(root, {root / "Projects"}, 10)),
              (std::map<std::string, std::string>{{"1.pdf", "ready"}, {"2.pdf", "ready"}, {"Projects", "skipped"}}));

    // 33 levels: the folder at depth 32 is not entered; files at depth 32 are examined.
    fs::path deep = folder / "deep";
    std::string relative;
    for (int level = 1; level <= 33; ++level) {
        deep /= "d" + std::to_string(level);
        relative += (level > 1 ? "/" : "") + ("d" + std::to_string(level));
        if (level == 31) writeFile(deep / "at32.pdf", "deep file");
        if (level == 33) writeFile(deep / "never.pdf", "too deep");
    }
    FolderImportReport layered = FolderDiscovery::scan(folder / "deep", {}, 10'000);
    EXPECT_TRUE(layered.truncated);
    ASSERT_EQ(layered.entries.size(), 2u);
    EXPECT_EQ(layered.entries[0].relativePath, relative.substr(0, relative.rfind("/d32")) + "/at32.pdf");
    EXPECT_EQ(layered.entries[0].status, "ready");
    EXPECT_EQ(layered.entries[1].detail, "資料夾超過32層，請改選此子資料夾。");
}

TEST(FolderScan, CancelledScanGivesNoReport) {
    TemporaryFolder folder;
    writeFile(folder / "r" / "a.pdf", "a");
    writeFile(folder / "r" / "b.pdf", "b");
    std::stop_source stop;
    EXPECT_THROW(FolderDiscovery::scan(folder / "r", {}, 10, [&](int64_t) { stop.request_stop(); }, stop.get_token()),
                 OperationCancelled);
}

struct ImportCase {
    DataFolder data;
    TemporaryFolder outside;  // the data folder itself is never imported
    ProjectStore store{data.path() / "Projects"};
    CaseProject project, other;
    fs::path root;

    ImportCase() {
        project = store.create("匯入", false, true);
        other = store.create("他案", false, true);
        root = outside / "matter";
    }
    std::string catalogBytes() const { return readFile(data.path() / "Projects" / "projects.json"); }
    std::string enter(const fs::path& path, const std::string& content, const UUID& caseID) {
        std::string print = makeDocument(path, content);
        store.addDocuments({fileurl::encode(path)}, caseID);
        return print;
    }
};

TEST(CaseFolderImport, SettlesEachReadyFile) {
    ImportCase fixture;
    const fs::path& root = fixture.root;
    const fs::path elsewhere = fixture.data.path() / "elsewhere";
    // Already in this case, from a file that still exists elsewhere (stays) and one moved away.
    fixture.enter(elsewhere / "kept.pdf", "kept", fixture.project.id);
    const std::string movedPrint = fixture.enter(elsewhere / "moved.pdf", "moved", fixture.project.id);
    fs::remove(elsewhere / "moved.pdf");
    fixture.enter(elsewhere / "photo.jpeg", "photo", fixture.project.id);
    fixture.enter(elsewhere / "scan.pdf", "scan as pdf", fixture.project.id);
    fixture.enter(elsewhere / "theirs.pdf", "theirs", fixture.other.id);
    // A saved output of the other case's document.
    const std::string outputPrint = makeDocument(root / "output.pdf", "saved output");
    fixture.store.update([&](ProjectStore::Catalog& catalog) {
        catalog.projects[1].documents[0].outputHash = outputPrint;
    });
    writeFile(root / "kept.pdf", "kept");
    writeFile(root / "moved.pdf", "moved");
    writeFile(root / "photo.jpg", "photo");
    writeFile(root / "scan.png", "scan as pdf");
    writeFile(root / "theirs.pdf", "theirs");
    writeFile(root / "new1.pdf", "new");
    writeFile(root / "sub" / "new2.pdf", "new");
    writeFile(root / "copy_去識別化.pdf", "whatever");

    FolderImportReport report = fixture.store.importFolder(root, fixture.project.id, 10'000);
    const std::map<std::string, std::string> expected = {
        {"kept.pdf", "existing"},  {"moved.pdf", "existing"}, {"photo.jpg", "existing"},
        {"scan.png", "conflict"},  {"theirs.pdf", "conflict"}, {"new1.pdf", "added"},
        {"sub/new2.pdf", "duplicate"}, {"output.pdf", "generated"}, {"copy_去識別化.pdf", "generated"},
    };
    EXPECT_EQ(statuses(report), expected);
    for (const FolderImportEntry& entry : report.entries) {
        if (entry.relativePath == "scan.png") {
            EXPECT_EQ(entry.detail, "內容相同但副檔名不同，請保留原格式。");
        }
        if (entry.relativePath == "theirs.pdf") {
            EXPECT_EQ(entry.detail, "同一內容已屬於其他案件，未變更歸屬。");
        }
        if (entry.relativePath == "output.pdf") {
            EXPECT_EQ(entry.detail, "內容符合已保存的輸出副本，未加入原件清單。");
        }
    }
    const CaseProject after = fixture.store.project(fixture.project.id);
    ASSERT_EQ(after.documents.size(), 5u);
    EXPECT_EQ(after.documents[0].source, standardizedFileURL(elsewhere / "kept.pdf"));
    EXPECT_EQ(after.documents[1].fingerprint, movedPrint);
    EXPECT_EQ(after.documents[1].source, standardizedFileURL(fs::canonical(root) / "moved.pdf"));
    EXPECT_EQ(after.documents[4].source, standardizedFileURL(fs::canonical(root) / "new1.pdf"));
    EXPECT_EQ(FolderImportReport::fromJSON(*after.lastFolderImport), report);
    EXPECT_EQ(report.summary(), "新增 1 份、已在案件 3 份、重複 1 份；其餘 4 項請查看匯入結果。");

    // Again: the new file is existing now, and the root is listed once.
    FolderImportReport again = fixture.store.importFolder(root, fixture.project.id, 10'000);
    EXPECT_EQ(statuses(again).at("new1.pdf"), "existing");
    const CaseProject twice = fixture.store.project(fixture.project.id);
    EXPECT_EQ(twice.folders, std::vector<std::string>{fileurl::encode(fs::canonical(root), true)});
    EXPECT_EQ(twice.documents.size(), 5u);
}

TEST(CaseFolderImport, ChangedCancelledAndGoneCasesWriteNothingWrong) {
    ImportCase fixture;
    writeFile(fixture.root / "first" / "a.pdf", "a");
    writeFile(fixture.root / "second" / "b.pdf", "b");
    // When the fourth item is reached, the file of the folder walked first was fingerprinted
    // already: rewriting both makes exactly that one differ from its scan.
    auto rewrite = [&](int64_t visited) {
        if (visited != 4) return;
        writeFile(fixture.root / "first" / "a.pdf", "a, edited");
        writeFile(fixture.root / "second" / "b.pdf", "b, edited");
    };
    FolderImportReport report = fixture.store.importFolder(fixture.root, fixture.project.id, 10'000, rewrite);
    ASSERT_EQ(report.entriesWithStatus("changed").size(), 1u);
    EXPECT_EQ(report.entriesWithStatus("changed")[0].detail, "檔案已變動，請重新更新資料夾。");
    EXPECT_EQ(report.entriesWithStatus("added").size(), 1u);
    EXPECT_EQ(fixture.store.project(fixture.project.id).documents.size(), 1u);

    const std::string before = fixture.catalogBytes();
    std::stop_source stop;
    writeFile(fixture.root / "third.pdf", "c");
    EXPECT_THROW(fixture.store.importFolder(fixture.root, fixture.project.id, 10'000,
                                            [&](int64_t n) {
                                                if (n == 3) stop.request_stop();
                                            },
                                            stop.get_token()),
                 OperationCancelled);
    EXPECT_EQ(fixture.catalogBytes(), before);

    EXPECT_EQ(thrownMessage([&] { fixture.store.importFolder(fixture.root, UUID::random(), 10); }), "找不到案件專案。");
    // The case is deleted while the folder is being scanned.
    EXPECT_EQ(thrownMessage([&] {
                  fixture.store.importFolder(fixture.root, fixture.other.id, 10'000, [&](int64_t n) {
                      if (n != 1) return;
                      fixture.store.update([&](ProjectStore::Catalog& catalog) {
                          std::erase_if(catalog.projects, [&](const CaseProject& p) { return p.id == fixture.other.id; });
                      });
                  });
              }),
              "案件已變更，未匯入。");
}
