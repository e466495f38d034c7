#include <gtest/gtest.h>

#include <random>

#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/platform/FileURL.h"
#include "VelvaneCore/recovery/RecoveryCatalog.h"
#include "tests/VelvaneCore/recovery/RecoveryFixtures.h"

using namespace velvane::core;
using namespace restoretest;
namespace fs = std::filesystem;

namespace {

struct CatalogFixture : ::testing::Test {
    storetest::DataFolder data;
    RecoveryCatalog catalog{data.path() / "RecoveryIndex"};

    fs::path recordFile(const fs::path& restoreFile) const {
        return catalog.root / (RecoveryCatalog::nameKey(restoreFile) + ".json");
    }
    RecoveryRecord recordOf(const fs::path& restoreFile) const {
        return RecoveryRecord::decode(storetest::readFile(recordFile(restoreFile)));
    }
};

}  // namespace

TEST_F(CatalogFixture, registeringAgainWithoutNewsChangesNothing) {
    Export exported = textExport(shortCodes(2));
    fs::path file = data.path() / "out" / "a.vvrestore";
    writeRestoreFile(file, exported.payload);
    UUID project = UUID::random();
    catalog.registerFile(file, std::nullopt, std::nullopt, project);
    std::string before = storetest::readFile(recordFile(file));
    RecoveryRecord record = recordOf(file);
    EXPECT_EQ(record.id, "archive:" + RecoveryCatalog::nameKey(file));
    EXPECT_EQ(record.label, "a.vvrestore");
    EXPECT_EQ(record.tokens.size(), 2u);
    EXPECT_EQ(record.outputHash, exported.payload.redactedHash);
    EXPECT_FALSE(record.encrypted);
    EXPECT_EQ(before.find("version"), std::string::npos);

    catalog.registerFile(file, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(storetest::readFile(recordFile(file)), before);

    catalog.registerFile(file, std::nullopt, std::string("新標籤"), std::nullopt);
    RecoveryRecord relabelled = recordOf(file);
    EXPECT_EQ(relabelled.label, "新標籤");
    EXPECT_EQ(relabelled.projectID, project);
    EXPECT_EQ(relabelled.tokens, record.tokens);
    EXPECT_EQ(relabelled.outputHash, record.outputHash);
    EXPECT_GE(relabelled.createdAt, record.createdAt);
}

TEST_F(CatalogFixture, aChangedSealedFileKeepsNothingOfItsOldRecord) {
    Export exported = textExport(shortCodes(2));
    fs::path file = data.path() / "sealed.vvrestore";
    writeRestoreFile(file, exported.payload, "a long enough password");
    catalog.registerFile(file, exported.payload, std::string("舊標籤"), UUID::random());
    EXPECT_EQ(recordOf(file).tokens.size(), 2u);
    EXPECT_TRUE(recordOf(file).encrypted);

    writeRestoreFile(file, exported.payload, "a long enough password");  // new salt: other bytes
    catalog.registerFile(file, std::nullopt, std::nullopt, std::nullopt);
    RecoveryRecord record = recordOf(file);
    EXPECT_EQ(record.label, "sealed.vvrestore");
    EXPECT_EQ(record.projectID, std::nullopt);
    EXPECT_TRUE(record.tokens.empty());
    EXPECT_EQ(record.outputHash, std::nullopt);
    EXPECT_TRUE(record.encrypted);
}

TEST_F(CatalogFixture, onePathWrittenTwoWaysIsOneRecord) {
    fs::path file = data.path() / "a" / "b.vvrestore";
    writeRestoreFile(file, textExport(shortCodes(1)).payload);
    fs::path dotted = data.path() / "a" / "." / "b.vvrestore";
    catalog.registerFile(dotted, std::nullopt, std::nullopt, std::nullopt);
    catalog.registerFile(file, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(recordOf(file).archive, dotted);
    EXPECT_EQ(fs::path(catalog.root).empty(), false);
    EXPECT_EQ(std::distance(fs::directory_iterator(catalog.root), fs::directory_iterator()), 1);
}

TEST_F(CatalogFixture, refusesUnreadableFilesAndWritesNothing) {
    fs::path broken = data.path() / "broken.vvrestore";
    storetest::writeFile(broken, "{\"version\":1}");
    EXPECT_EQ(messageOf([&] { catalog.registerFile(broken, std::nullopt, std::nullopt, std::nullopt); }),
              RecoveryVault::unreadableMessage);
    fs::path link = data.path() / "link.vvrestore";
    fs::create_symlink(broken, link);
    EXPECT_EQ(messageOf([&] { catalog.registerFile(link, std::nullopt, std::nullopt, std::nullopt); }),
              "無法安全開啟檔案。");
    EXPECT_FALSE(fs::exists(catalog.root));
}

TEST_F(CatalogFixture, folderImportTakesTheFirstFiveHundred) {
    fs::path folder = data.path() / "many";
    for (int i = 0; i < 501; ++i)
        writeRestoreFile(folder / ("f" + std::to_string(i) + (i % 2 ? ".VVRESTORE" : ".vvrestore")),
                         textExport(shortCodes(1)).payload);
    storetest::writeFile(folder / "note.txt", "not a restore file");
    catalog.importFolder(folder);
    EXPECT_EQ(std::distance(fs::directory_iterator(catalog.root), fs::directory_iterator()), 500);
}

TEST_F(CatalogFixture, listingSkipsForeignFilesAndAddsCases) {
    EXPECT_TRUE(catalog.records(false).empty());
    UUID project = addCase(data.path(), "甲案", {{"〔R0000000A〕", "王小明"}});
    fs::create_directories(catalog.root);
    storetest::writeFile(catalog.root / "x.JSON", "{}");
    storetest::writeFile(catalog.root / "y.json", "[1,2]");
    RecoveryRecord fake;
    fake.id = "project:" + project.uuidString();
    fake.label = "假的";
    storetest::writeFile(catalog.root / "z.json", fake.encoded());
    std::vector<RecoveryRecord> records = catalog.records(false);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].id, "project:" + project.uuidString());
    EXPECT_EQ(records[0].label, "案件：甲案");
    EXPECT_EQ(records[0].tokens, std::set<std::string>{"〔R0000000A〕"});
    EXPECT_EQ(records[0].archive, std::nullopt);
}

TEST_F(CatalogFixture, labelComesFromTheHistoryOfTheOriginal) {
    Export exported = textExport(shortCodes(1));
    DocumentHistoryRecord history;
    history.fingerprint = exported.payload.originalHash;
    history.sources = {fileurl::encode(data.path() / "old" / "草稿.docx"), fileurl::encode(data.path() / "契約書.docx")};
    RecoveryCatalog withHistory(catalog.root, [&] { return std::vector<DocumentHistoryRecord>{history}; });
    fs::path file = data.path() / "Recovery" / "x.vvrestore";
    writeRestoreFile(file, exported.payload);
    withHistory.registerFile(file, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(recordOf(file).label, "契約書.docx");
}

TEST_F(CatalogFixture, scanRegistersNewFilesInTheRecoveryFolderAndHistoryFolders) {
    fs::path inRecovery = data.path() / "Recovery" / "a.vvrestore";
    fs::path besideDocument = data.path() / "docs" / "b.vvrestore";
    writeRestoreFile(inRecovery, textExport(shortCodes(1)).payload);
    writeRestoreFile(besideDocument, textExport(shortCodes(1, 'B')).payload);
    DocumentHistoryRecord history;
    history.fingerprint = std::string(64, 'a');
    history.sources = {fileurl::encode(data.path() / "docs" / "報告.txt")};
    RecoveryCatalog scanning(catalog.root, [&] { return std::vector<DocumentHistoryRecord>{history}; });
    EXPECT_TRUE(scanning.records(false).empty());
    std::vector<RecoveryRecord> records = scanning.records(true);
    EXPECT_EQ(records.size(), 2u);
    EXPECT_TRUE(fs::exists(recordFile(inRecovery)));
    EXPECT_TRUE(fs::exists(recordFile(besideDocument)));
}

TEST_F(CatalogFixture, mutatedRecordFilesAreSkippedNeverFatal) {
    fs::path file = data.path() / "Recovery" / "a.vvrestore";
    writeRestoreFile(file, textExport(shortCodes(3)).payload);
    catalog.registerFile(file, std::nullopt, std::string("標籤"), UUID::random());
    std::string good = storetest::readFile(recordFile(file));
    std::mt19937 random(35);
    for (int round = 0; round < 300; ++round) {
        std::string mutated = good;
        int edits = 1 + int(random() % 4);
        for (int e = 0; e < edits; ++e) {
            size_t at = random() % mutated.size();
            switch (random() % 3) {
                case 0: mutated[at] = char(random() % 256); break;
                case 1: mutated.erase(at, 1 + random() % 8); break;
                default: mutated.insert(at, std::string(1, "{}[]\",:0\\"[random() % 9])); break;
            }
            if (mutated.empty()) mutated = "x";
        }
        fs::remove(recordFile(file));
        storetest::writeFile(recordFile(file), mutated);
        try {
            std::vector<RecoveryRecord> records = catalog.records(false);
            EXPECT_LE(records.size(), 1u);
        } catch (const std::exception& error) {
            ADD_FAILURE() << "round " << round << ": " << error.what();
        }
    }
}
