#include <gtest/gtest.h>

#include <random>

#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/recovery/RecoveryCatalog.h"
#include "VelvaneCore/recovery/RestoreApproval.h"
#include "tests/VelvaneCore/recovery/RecoveryFixtures.h"

using namespace velvane::core;
using namespace restoretest;
namespace fs = std::filesystem;

namespace {

struct MatchingFixture : ::testing::Test {
    storetest::DataFolder data;
    RecoveryCatalog catalog{data.path() / "RecoveryIndex"};

    fs::path document(const std::string& name, const std::string& text) {
        fs::path path = data.path() / "returned" / name;
        fs::remove(path);
        storetest::writeFile(path, text);
        return path;
    }
    fs::path source(const std::string& name, const RecoveryPayload& payload, const std::string& password = "") {
        fs::path path = data.path() / "Recovery" / name;
        writeRestoreFile(path, payload, password);
        catalog.registerFile(path, payload, std::nullopt, std::nullopt);
        return path;
    }
    const RecoveryCandidate& find(const std::vector<RecoveryCandidate>& list, const std::string& id) {
        for (const auto& candidate : list)
            if (candidate.id() == id) return candidate;
        throw std::runtime_error("no candidate " + id);
    }
    static std::string idOf(const fs::path& file) { return "archive:" + RecoveryCatalog::nameKey(file); }
};

}  // namespace

TEST_F(MatchingFixture, candidatesAreRatedAndSummarised) {
    std::vector<RecoveryEntry> five = shortCodes(5);
    std::vector<RecoveryEntry> seven = shortCodes(7);  // the same five and two more
    std::vector<RecoveryEntry> three(five.begin(), five.begin() + 3);
    Export edited = textExport(five);
    fs::path full = source("full.vvrestore", textExport(seven).payload);
    fs::path partial = source("partial.vvrestore", textExport(three).payload);
    fs::path moved = source("moved.vvrestore", textExport(five).payload);
    fs::rename(moved, data.path() / "elsewhere.bin");

    fs::path returned = document("a.txt", "AI 改寫：" + edited.output);
    std::vector<RecoveryCandidate> list = catalog.candidates(returned);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].id(), idOf(full));
    EXPECT_EQ(list[0].summary(), "完整符合 5 個代號");
    EXPECT_EQ(list[1].id(), idOf(partial));
    EXPECT_EQ(list[1].summary(), "僅符合 3／5 個代號");
    EXPECT_EQ(list[2].id(), idOf(moved));
    EXPECT_EQ(list[2].rank(), -1);
    EXPECT_EQ(list[2].summary(), "檔案已移動或更改，請重新加入");
    EXPECT_EQ(RecoveryCatalog::automaticChoice(list), idOf(full));

    auto [restored, project] = catalog.restore(returned, storetest::readFile(returned), "auto", "");
    EXPECT_EQ(restored, "AI 改寫：" + edited.original);
    EXPECT_EQ(project, std::nullopt);
}

TEST_F(MatchingFixture, aPDFOrNoDocumentHasNoCodes) {
    Export exported = textExport(shortCodes(2));
    fs::path file = source("a.vvrestore", exported.payload);
    fs::path pdf = document("a.pdf", "%PDF-1.4 〔R000000A0〕");
    std::vector<RecoveryCandidate> list = catalog.candidates(pdf);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].total, 0);
    EXPECT_EQ(list[0].summary(), "尚無符合代號，可手動選擇");
    EXPECT_EQ(RecoveryCatalog::automaticChoice(list), std::nullopt);
    EXPECT_EQ(catalog.candidates(std::nullopt).size(), 1u);

    fs::path unchanged = document("same.txt", exported.output);
    list = catalog.candidates(unchanged);
    EXPECT_TRUE(list[0].exact);
    EXPECT_EQ(list[0].summary(), "與當時編碼輸出完全相同");
    (void)file;
}

TEST_F(MatchingFixture, damagedCodesStopTheSearch) {
    source("a.vvrestore", textExport(shortCodes(2)).payload);
    struct Case {
        const char* what;
        std::string text;
        std::string message;
    };
    std::vector<Case> cases{
        {"closing bracket deleted", "聯絡人：〔R000000A0\n", "代號已被修改或截斷，請先修正 AI 文件。"},
        {"code cut by a tab", "聯絡人：〔R000\t000A0〕\n",
         "代號可能被換行或定位字元切開，請核對完整代號後再還原；未產生部分還原文件。"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(messageOf([&] { catalog.candidates(document("d.txt", c.text)); }), c.message) << c.what;
}

TEST_F(MatchingFixture, automaticChoiceNeedsOneCompleteSourceBeyondDoubt) {
    Export exported = textExport(shortCodes(2));
    fs::path first = source("first.vvrestore", exported.payload);
    fs::path second = source("second.vvrestore", textExport(shortCodes(3)).payload);
    fs::path returned = document("a.txt", exported.output + "（AI 補充）");
    std::vector<RecoveryCandidate> list = catalog.candidates(returned);
    EXPECT_TRUE(list[0].isComplete() && list[1].isComplete());
    EXPECT_EQ(RecoveryCatalog::automaticChoice(list), std::nullopt);
    EXPECT_EQ(messageOf([&] { catalog.restore(returned, storetest::readFile(returned), "auto", ""); }),
              RecoveryCatalog::noUniqueSourceMessage);
    // An explicit choice works; an incomplete one fails like "auto".
    EXPECT_NO_THROW(catalog.restore(returned, storetest::readFile(returned), idOf(second), ""));
    fs::path other = source("other.vvrestore", textExport(shortCodes(1, 'C')).payload);
    EXPECT_EQ(messageOf([&] { catalog.restore(returned, storetest::readFile(returned), idOf(other), ""); }),
              RecoveryCatalog::noUniqueSourceMessage);
    (void)first;
}

TEST_F(MatchingFixture, readableSourcesNeedTheUser) {
    std::vector<RecoveryEntry> entries{{"王○明", "王小明"}, {"〔R000000A0〕", "0912"}};
    Export exported = textExport(entries);
    source("readable.vvrestore", exported.payload);
    fs::path returned = document("a.txt", exported.output + "改寫");
    std::vector<RecoveryCandidate> list = catalog.candidates(returned);
    EXPECT_EQ(list[0].summary(), "符合 2 個短代號；請確認所屬案件");
    EXPECT_EQ(RecoveryCatalog::automaticChoice(list), std::nullopt);
    EXPECT_EQ(messageOf([&] { catalog.restore(returned, storetest::readFile(returned), "auto", ""); }),
              RecoveryCatalog::noUniqueSourceMessage);

    // The user's approval in the sheet lets "auto" through for this very document.
    catalog.confirmApproval(catalog.makeApproval(returned, list[0].id()), returned);
    auto [restored, project] = catalog.restore(returned, storetest::readFile(returned), "auto", "");
    EXPECT_EQ(restored, exported.original + "改寫");

    // The unchanged output needs no approval: it is the source's own output.
    fs::path unchanged = document("same.txt", exported.output);
    EXPECT_EQ(catalog.automaticCandidateID(unchanged), list[0].id());
    EXPECT_EQ(catalog.restore(unchanged, exported.output, "auto", "").first, exported.original);
}

TEST_F(MatchingFixture, sealedSourcesNeedTheirPasswordAndNoApproval) {
    Export exported = textExport(shortCodes(2));
    fs::path sealed = source("sealed.vvrestore", exported.payload, "a long enough password");
    fs::path returned = document("a.txt", exported.output + "改寫");
    EXPECT_EQ(messageOf([&] { catalog.restore(returned, storetest::readFile(returned), "auto", "wrong password!"); }),
              RecoveryVault::unreadableMessage);
    auto [restored, project] =
        catalog.restore(returned, storetest::readFile(returned), "auto", "a long enough password");
    EXPECT_EQ(restored, exported.original + "改寫");
    EXPECT_EQ(messageOf([&] { catalog.makeApproval(returned, idOf(sealed)); }),
              "請選擇完整符合且未加密的來源；加密還原檔請直接在本機還原。");
    EXPECT_EQ(messageOf([&] { catalog.makeApproval(returned, "auto"); }), "請由使用者選擇還原來源。");
}

TEST_F(MatchingFixture, anApprovalBindsDocumentAndCaseMapping) {
    std::vector<RecoveryEntry> entries = shortCodes(2);
    UUID project = addCase(data.path(), "甲案", entries);
    // A second complete source keeps the automatic choice away: only the approval decides.
    source("copy.vvrestore", textExport(entries).payload);
    std::string caseID = "project:" + project.uuidString();
    fs::path returned = document("a.txt", textExport(entries).output + "AI 摘要");
    EXPECT_EQ(catalog.automaticCandidateID(returned), std::nullopt);

    RestoreApproval approval = catalog.makeApproval(returned, caseID);
    EXPECT_EQ(approval.format, "txt");
    EXPECT_EQ(approval.sourceHash, FileDigest::sha256(returned));
    catalog.confirmApproval(approval, returned);
    EXPECT_EQ(catalog.automaticCandidateID(returned), caseID);
    auto [restored, owner] = catalog.restore(returned, storetest::readFile(returned), "auto", "");
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->name, "甲案");

    // A new person changes the case's mapping: the approval no longer fits.
    ProjectStore(data.path() / "Projects").update([&](ProjectStore::Catalog& catalog) {
        ProjectIdentity added;
        added.id = UUID::random();
        added.canonical = "新人物";
        added.number = 3;
        added.token = "〔R000000Z9〕";
        catalog.projects[0].identities.push_back(added);
    });
    EXPECT_EQ(messageOf([&] { catalog.restore(returned, storetest::readFile(returned), "auto", ""); }),
              RecoveryCatalog::bindingChangedMessage);
    EXPECT_EQ(messageOf([&] { catalog.automaticCandidateID(returned); }), RecoveryCatalog::bindingChangedMessage);
    EXPECT_EQ(messageOf([&] { catalog.confirmApproval(approval, returned); }), RecoveryCatalog::approvalChangedMessage);

    catalog.revokeApproval(returned);
    EXPECT_EQ(catalog.automaticCandidateID(returned), std::nullopt);
    EXPECT_NO_THROW(catalog.revokeApproval(document("never-approved.txt", "x")));
}

TEST(RestoreApprovalStore, validityAndLookupRules) {
    storetest::TemporaryFolder folder;
    RestoreApprovalStore store(folder / "RestoreApprovals");
    const std::string hash(64, 'a'), binding(64, 'b');
    RestoreApproval approval(hash, "TXT", "archive:" + std::string(64, 'c'), binding);
    EXPECT_EQ(approval.format, "txt");
    store.save(approval);
    EXPECT_EQ(store.approval(hash, "TxT"), approval);

    struct Case {
        const char* what;
        std::function<void(RestoreApproval&)> change;
    };
    std::vector<Case> invalid{
        {"upper-case source hash", [](RestoreApproval& a) { a.sourceHash = std::string(64, 'A'); }},
        {"pdf", [](RestoreApproval& a) { a.format = "pdf"; }},
        {"63 digits", [](RestoreApproval& a) { a.candidateID = "archive:" + std::string(63, 'c'); }},
        {"upper-case archive digits", [](RestoreApproval& a) { a.candidateID = "archive:" + std::string(64, 'C'); }},
        {"project without UUID", [](RestoreApproval& a) { a.candidateID = "project:甲案"; }},
        {"version 2", [](RestoreApproval& a) { a.version = 2; }},
        {"short binding", [](RestoreApproval& a) { a.bindingHash = "b"; }},
    };
    for (const Case& c : invalid) {
        RestoreApproval changed(std::string(64, 'd'), "txt", "archive:" + std::string(64, 'c'), binding);
        c.change(changed);
        EXPECT_EQ(messageOf([&] { store.save(changed); }), RestoreApproval::invalidMessage) << c.what;
        // The same record written by hand fails the lookup the same way.
        fs::path file = store.fileURL(changed.sourceHash, "txt");
        fs::remove(file);
        storetest::writeFile(file, changed.toJSON().dump());
        EXPECT_EQ(messageOf([&] { store.approval(changed.sourceHash, "txt"); }), RestoreApproval::invalidMessage)
            << c.what;
    }
    RestoreApproval project(hash, "md", "project:" + UUID::random().uuidString(), binding);
    EXPECT_NO_THROW(project.validate());

    fs::path foreign = store.fileURL(std::string(64, 'e'), "txt");
    storetest::writeFile(foreign, approval.toJSON().dump());
    EXPECT_EQ(messageOf([&] { store.approval(std::string(64, 'e'), "txt"); }), "還原確認與文件不符。");

    fs::path large = store.fileURL(std::string(64, 'f'), "txt");
    storetest::writeFile(large, std::string(4097, ' '));
    EXPECT_EQ(messageOf([&] { store.approval(std::string(64, 'f'), "txt"); }), "檔案必須是一般檔案且不超過 0 MB。");

    store.revoke(hash, "txt");
    EXPECT_EQ(store.approval(hash, "txt"), std::nullopt);
    EXPECT_NO_THROW(store.revoke(std::string(64, '1'), "txt"));
}

TEST(RestoreApprovalStore, mutatedFilesGiveNoneOrAClearError) {
    storetest::TemporaryFolder folder;
    RestoreApprovalStore store(folder / "RestoreApprovals");
    RestoreApproval approval(std::string(64, 'a'), "txt", "archive:" + std::string(64, 'c'), std::string(64, 'b'));
    store.save(approval);
    fs::path file = store.fileURL(approval.sourceHash, "txt");
    std::string good = storetest::readFile(file);
    std::mt19937 random(208);
    for (int round = 0; round < 300; ++round) {
        std::string mutated = good;
        size_t at = random() % mutated.size();
        if (random() % 2)
            mutated[at] = char(random() % 256);
        else
            mutated.erase(at, 1 + random() % 6);
        fs::remove(file);
        storetest::writeFile(file, mutated);
        try {
            auto found = store.approval(approval.sourceHash, "txt");
            if (found) {
                EXPECT_NO_THROW(found->validate());
            }
        } catch (const RedactError&) {
        } catch (const std::exception& error) {
            ADD_FAILURE() << "round " << round << ": not a clear error: " << error.what();
        }
    }
}
