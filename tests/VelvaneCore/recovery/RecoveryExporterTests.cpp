#include <gtest/gtest.h>

#include "VelvaneCore/export/RecoveryExporter.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/SettingsStore.h"
#include "tests/VelvaneCore/recovery/RecoveryFixtures.h"

using namespace velvane::core;
using namespace restoretest;
namespace fs = std::filesystem;
using Mode = RecoveryExporter::Mode;

namespace {

struct ExporterFixture : ::testing::Test {
    storetest::DataFolder data;
    RecoveryExporter exporter{data.path()};
    RecoveryCatalog catalog = RecoveryExporter::catalog(data.path());
    Export exported = textExport(shortCodes(2), "md");
    fs::path folder = data.path() / "work";
    fs::path output = folder / "報告_AI編碼.txt";
    fs::path restoreFile = folder / "報告.vvrestore";

    void SetUp() override {
        storetest::writeFile(output, exported.output);
        writeRestoreFile(restoreFile, exported.payload, "a long enough password");
    }
    DocumentExportCompletion run(const fs::path& document, Mode mode, std::optional<fs::path> target = std::nullopt,
                                 std::function<void()> beforeWrite = {}) {
        return exporter.exportDocument(document, restoreFile, std::nullopt, "a long enough password", mode, target,
                                       catalog, {}, beforeWrite);
    }
    fs::path edited(const std::string& name) {
        fs::path path = folder / name;
        storetest::writeFile(path, "AI：" + exported.output);
        return path;
    }
    size_t filesIn(const fs::path& dir) const {
        return fs::exists(dir) ? size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator())) : 0;
    }
};

}  // namespace

TEST_F(ExporterFixture, modes) {
    struct Case {
        const char* what;
        std::function<fs::path()> document;
        Mode mode;
        std::string bytes;    // expected output; empty when it fails
        std::string name;     // expected file name
        std::string message;  // expected failure
    };
    std::vector<Case> cases{
        {"exact, unchanged output", [&] { return output; }, Mode::exact, exported.original, "報告_AI編碼_已還原含個資.md", ""},
        {"automatic, unchanged output", [&] { return output; }, Mode::automatic, exported.original,
         "報告_AI編碼_已還原含個資_2.md", ""},
        {"automatic, edited text", [&] { return edited("改寫.txt"); }, Mode::automatic, "AI：" + exported.original,
         "改寫_已還原含個資.txt", ""},
        {"edited", [&] { return edited("改寫2.txt"); }, Mode::edited, "AI：" + exported.original,
         "改寫2_已還原含個資.txt", ""},
        {"exact, edited text", [&] { return edited("改寫3.txt"); }, Mode::exact, "", "",
         "這份文件與還原檔不符。完整原檔還原須選擇當時匯出的去識別化文件。"},
        {"automatic, edited PDF", [&] { return edited("改寫.pdf"); }, Mode::automatic, "", "",
         "此 PDF／圖片與還原檔不符。"},
    };
    for (const Case& c : cases) {
        fs::path document = c.document();
        size_t before = filesIn(folder);
        DocumentExportCompletion completion;
        EXPECT_EQ(messageOf([&] { completion = run(document, c.mode); }), c.message) << c.what;
        if (!c.message.empty()) {
            EXPECT_EQ(filesIn(folder), before) << c.what;
            continue;
        }
        EXPECT_EQ(completion.output.filename().string(), c.name) << c.what;
        EXPECT_EQ(storetest::readFile(completion.output), c.bytes) << c.what;
        EXPECT_EQ(completion.archive.status, "archived") << c.what;
        EXPECT_EQ(completion.firstLabel, std::nullopt);
    }
}

TEST_F(ExporterFixture, refusalsLeaveNothing) {
    EXPECT_EQ(messageOf([&] {
                  exporter.exportDocument(output, std::nullopt, std::nullopt, "", Mode::exact, std::nullopt, catalog);
              }),
              "請選擇還原檔。");
    EXPECT_EQ(messageOf([&] {
                  exporter.exportDocument(output, std::nullopt, std::string("auto"), "", Mode::exact, std::nullopt,
                                          catalog);
              }),
              "完整原檔還原需選私有還原檔。");
    EXPECT_EQ(messageOf([&] { run(output, Mode::exact, folder / "原稿.txt"); }), "副檔名須與還原格式一致。");
    fs::path swapped = edited("換掉.txt");
    EXPECT_EQ(messageOf([&] {
                  run(swapped, Mode::edited, std::nullopt, [&] { storetest::writeFile(swapped, "換成別的內容"); });
              }),
              "來源已變更，請重新還原。");
    EXPECT_EQ(messageOf([&] {
                  exporter.exportDocument(output, restoreFile, std::nullopt, "wrong password!!", Mode::exact,
                                          std::nullopt, catalog);
              }),
              RecoveryVault::unreadableMessage);
    EXPECT_FALSE(fs::exists(folder / "換掉_已還原含個資.txt"));
    EXPECT_FALSE(fs::exists(folder / "報告_AI編碼_已還原含個資.md"));
    EXPECT_FALSE(fs::exists(folder / "原稿.txt"));
    EXPECT_FALSE(fs::exists(data.path() / "ExportArchive"));
}

TEST_F(ExporterFixture, archiveRecordAndCatalogEntry) {
    DocumentExportCompletion completion = run(output, Mode::exact);
    ASSERT_TRUE(completion.archive.recordID);
    std::string record =
        storetest::readFile(data.path() / "ExportArchive" / (*completion.archive.recordID + ".json"));
    EXPECT_NE(record.find("\"restored\""), std::string::npos);
    EXPECT_NE(record.find("notApplicable"), std::string::npos);
    std::vector<RecoveryRecord> records = catalog.records(false);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].archive, restoreFile);
    EXPECT_EQ(records[0].tokens.size(), 2u);
    EXPECT_TRUE(records[0].encrypted);
}

TEST_F(ExporterFixture, archivingOffOrUnavailable) {
    AppSettings settings = SettingsStore(data.path() / "settings.json").load();
    settings.archiveExports = false;
    SettingsStore(data.path() / "settings.json").save(settings);
    DocumentExportCompletion off = run(output, Mode::exact);
    EXPECT_EQ(off.archive.status, "disabled");
    EXPECT_EQ(off.archive.recordID, std::nullopt);
    EXPECT_FALSE(fs::exists(data.path() / "ExportArchive"));

    settings.archiveExports = std::nullopt;
    SettingsStore(data.path() / "settings.json").save(settings);
    storetest::writeFile(data.path() / "ExportArchive", "a file where the archive folder belongs");
    DocumentExportCompletion pending = run(output, Mode::exact);
    EXPECT_TRUE(fs::exists(pending.output));
    EXPECT_EQ(pending.archive.status, "pending");
    EXPECT_EQ(pending.archive.warning, std::string(ExportArchiveCompletion::pendingWarning));
}

TEST_F(ExporterFixture, catalogFailureOnlyWarns) {
    storetest::writeFile(data.path() / "RecoveryIndex", "a file where the catalog folder belongs");
    DocumentExportCompletion completion = run(output, Mode::exact);
    EXPECT_TRUE(fs::exists(completion.output));
    EXPECT_EQ(completion.archive.status, "archived");
    EXPECT_EQ(completion.archive.warning, std::string(RecoveryExporter::catalogWarning));
}

TEST_F(ExporterFixture, aCandidateRestoreRegistersNothing) {
    fs::path plain = folder / "plain.vvrestore";
    writeRestoreFile(plain, exported.payload);
    fs::create_directories(data.path() / "Recovery");
    fs::path returned = edited("候選.txt");
    // Only catalogued sources are candidates.
    catalog.registerFile(plain, std::nullopt, std::nullopt, std::nullopt);
    size_t records = filesIn(data.path() / "RecoveryIndex");
    DocumentExportCompletion completion =
        exporter.exportDocument(returned, std::nullopt, std::string("auto"), "", Mode::automatic, std::nullopt, catalog);
    EXPECT_EQ(storetest::readFile(completion.output), "AI：" + exported.original);
    EXPECT_EQ(filesIn(data.path() / "RecoveryIndex"), records);
}
