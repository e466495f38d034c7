#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "CommitChild.h"
#include "TransactionTestSupport.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/jobs/NewDocumentJournalValidation.h"
#include "VelvaneCore/intake/NewDocumentRecoveryStatus.h"
#include "VelvaneCore/platform/FileURL.h"
#include "VelvaneCore/platform/SafeFiles.h"

namespace velvane::core {
namespace {

using testing::Scenario;
using testing::ScratchFolder;
using testing::thrownMessage;
namespace init = initialization;
namespace fs = std::filesystem;

struct Stop : std::runtime_error {
    Stop() : std::runtime_error("stopped") {}
};

class RecoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        scenario.prepare();
        EXPECT_EQ(thrownMessage([&] {
                      scenario.commitSingle([](const std::string& phase) {
                          if (phase == "intent") throw Stop();
                      });
                  }),
                  "stopped");
        pending = files::readFile(init::pendingJournalURL(root()));
    }
    fs::path root() const { return scenario.root(); }
    void truncatePending() {
        std::ofstream(init::pendingJournalURL(root()), std::ios::trunc) << pending.substr(0, pending.size() / 2);
    }
    std::vector<fs::path> setAside() const {
        std::vector<fs::path> found;
        if (!fs::exists(root() / "InitializationRecovery")) return found;
        for (const auto& entry : fs::directory_iterator(root() / "InitializationRecovery")) found.push_back(entry.path());
        std::sort(found.begin(), found.end());
        return found;
    }

    ScratchFolder folder;
    Scenario scenario{folder.path()};
    std::string pending;
};

TEST(RecoveryNoneTest, NothingToRecover) {
    ScratchFolder folder;
    InitializationRecoveryStatus status = init::recoveryStatus(folder.path());
    EXPECT_EQ(status.state, "none");
    EXPECT_EQ(status.snapshot, "missing");
    EXPECT_TRUE(status.files.empty());
    EXPECT_EQ(status.message, "沒有待恢復的新工作。");
    EXPECT_EQ(InitializationRecoveryStatus::fromJSON(status.toJSON()), status);
    EXPECT_EQ(thrownMessage([&] { init::recover("missing", false, folder.path()); }), "目前沒有可直接重試的新工作。");
}

TEST_F(RecoveryTest, PendingJournalIsRetriedWithItsToken) {
    InitializationRecoveryStatus status = init::recoveryStatus(root());
    EXPECT_EQ(status.state, "pending");
    EXPECT_TRUE(status.canRetry);
    EXPECT_FALSE(status.canRestoreBackup);
    EXPECT_EQ(status.files, std::vector<std::string>{"new.pdf"});
    EXPECT_EQ(status.snapshot, init::journalSnapshot(pending, pending));
    EXPECT_EQ(thrownMessage([&] { init::recover(std::string(64, '0'), false, root()); }),
              "工作紀錄已變更，請重新檢查後再恢復。");
    EXPECT_TRUE(fs::exists(init::pendingJournalURL(root())));
    EXPECT_EQ(init::recover(status.snapshot, false, root()).state, "none");
    EXPECT_TRUE(fs::exists(scenario.out() / "new.pdf"));
}

TEST_F(RecoveryTest, DamagedJournalIsRestoredFromTheRecoveryCopy) {
    truncatePending();
    std::string damaged = files::readFile(init::pendingJournalURL(root()));
    EXPECT_NE(thrownMessage([&] { scenario.storeRead(); }), "");
    InitializationRecoveryStatus status = init::recoveryStatus(root());
    EXPECT_EQ(status.state, "damaged");
    EXPECT_TRUE(status.canRestoreBackup);
    EXPECT_FALSE(status.canRetry);
    EXPECT_EQ(status.files, std::vector<std::string>{"new.pdf"});
    EXPECT_EQ(thrownMessage([&] { init::recover(status.snapshot, false, root()); }), "目前沒有可直接重試的新工作。");

    EXPECT_EQ(init::recover(status.snapshot, true, root()).state, "none");
    std::vector<fs::path> kept = setAside();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].filename().string().starts_with("damaged-"));
    EXPECT_EQ(files::readFile(kept[0]), damaged);
    struct stat info{};
    ASSERT_EQ(::stat((root() / "InitializationRecovery").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(kept[0].c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(fs::exists(scenario.out() / "new.pdf"));
    scenario.storeRead();
}

TEST_F(RecoveryTest, ChangedRecoveryCopyRefusesTheRestore) {
    truncatePending();
    InitializationRecoveryStatus status = init::recoveryStatus(root());
    std::ofstream(init::recoveryJournalURL(root()), std::ios::app) << " ";
    EXPECT_EQ(thrownMessage([&] { init::recover(status.snapshot, true, root()); }),
              "工作紀錄已變更，請重新檢查後再恢復。");
    EXPECT_TRUE(setAside().empty());
}

// An unreadable journal without a usable copy locks every store until the user, having been
// shown the state, confirms that it may be set aside.
TEST_F(RecoveryTest, UnrecoverableJournalIsSetAsideOnlyWithConfirmation) {
    truncatePending();
    fs::remove(init::recoveryJournalURL(root()));
    std::string damaged = files::readFile(init::pendingJournalURL(root()));
    InitializationRecoveryStatus status = init::recoveryStatus(root());
    EXPECT_EQ(status.state, "unrecoverable");
    EXPECT_TRUE(status.files.empty());
    EXPECT_FALSE(status.canRetry || status.canRestoreBackup);
    EXPECT_EQ(status.snapshot, sha256Hex(sha256Hex(damaged) + ":missing"));
    EXPECT_EQ(thrownMessage([&] { init::recover(status.snapshot, false, root()); }), "目前沒有可直接重試的新工作。");
    EXPECT_EQ(thrownMessage([&] { init::recover(status.snapshot, true, root()); }),
              "恢復副本無效或工作紀錄已變更，請重新檢查。");
    EXPECT_NE(thrownMessage([&] { scenario.storeRead(); }), "");

    EXPECT_EQ(thrownMessage([&] { init::setAsideDamagedJournal(status.snapshot, false, root()); }),
              "請先確認要將無法讀取的工作交易紀錄移至恢復資料夾。");
    EXPECT_EQ(thrownMessage([&] { init::setAsideDamagedJournal("missing", true, root()); }),
              "工作紀錄已變更，請重新檢查後再恢復。");
    EXPECT_TRUE(fs::exists(init::pendingJournalURL(root())));

    EXPECT_EQ(init::setAsideDamagedJournal(status.snapshot, true, root()).state, "none");
    std::vector<fs::path> kept = setAside();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(files::readFile(kept[0]), damaged);
    scenario.storeRead();
    // The data folder works again, and a new commit sweeps the original the journal had staged.
    scenario.commitSingle();
    for (const auto& entry : fs::directory_iterator(root()))
        EXPECT_FALSE(init::isStagedOriginalName(entry.path().filename())) << entry.path();
}

TEST_F(RecoveryTest, ReadableJournalCannotBeSetAside) {
    InitializationRecoveryStatus status = init::recoveryStatus(root());
    EXPECT_EQ(thrownMessage([&] { init::setAsideDamagedJournal(status.snapshot, true, root()); }),
              "目前沒有無法讀取的工作交易紀錄。");
    EXPECT_TRUE(fs::exists(init::pendingJournalURL(root())));
}

TEST_F(RecoveryTest, LinkedJournalIsNotFollowed) {
    fs::rename(init::pendingJournalURL(root()), root() / "elsewhere.json");
    fs::create_symlink(root() / "elsewhere.json", init::pendingJournalURL(root()));
    EXPECT_EQ(thrownMessage([&] { init::recoveryStatus(root()); }), "工作恢復紀錄必須是一般檔案，不能使用連結。");
}

TEST(RecoveryBusyTest, StatusFailsWhileACommitHoldsTheGate) {
    ScratchFolder folder;
    Scenario scenario{folder.path()};
    scenario.prepare();
    std::string seen;
    scenario.commitSingle([&](const std::string& phase) {
        if (phase == "jobs") seen = thrownMessage([&] { init::recoveryStatus(scenario.root()); });
    });
    EXPECT_EQ(seen, "新工作正在保存，請稍後重試。");
}

// The checks of a journal, each against one change of a valid intent.
TEST(JournalValidationTest, IntentTable) {
    ScratchFolder folder;
    Scenario scenario{folder.path()};
    scenario.prepare();
    init::Part part = scenario.singlePart();
    InitializationWrite catalog = ProjectStore(scenario.root() / "Projects")
                                      .registerNewDocuments({{part.job, part.review.review}}, scenario.project());
    const init::Intent valid = init::makeIntent(part, UUID::random(), catalog);
    auto rewrite = [](init::Intent& intent, const std::string& part, const std::function<void(nlohmann::json&)>& edit) {
        for (InitializationWrite& write : intent.files) {
            if (write.path.find(part) == std::string::npos) continue;
            nlohmann::json value = nlohmann::json::parse(*write.after);
            edit(value);
            write.after = value.dump();
        }
    };
    struct Case {
        const char* name;
        std::function<void(init::Intent&)> change;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"valid", [](auto&) {}, ""},
        {"eighth write", [](auto& i) { i.files.push_back({"Jobs/extra.json", std::nullopt, std::string("{}")}); },
         "新工作交易含有無關檔案。"},
        {"job write with before", [](auto& i) { i.files[0].before = std::string("{}"); }, "新工作交易含有無關檔案。"},
        {"missing outline content", [](auto& i) { i.files[3].path = "Outlines/other.json"; }, "新工作交易含有無關檔案。"},
        {"too many pages", [](auto& i) { i.job.pageCount = 20001; }, "新工作交易格式無效。"},
        {"pdfx source", [](auto& i) { i.job.key.source += "x"; }, "新工作交易格式無效。"},
        {"oversized outline",
         [](auto& i) { i.files[3].after = std::string(2'097'153, ' '); }, "新工作紀錄超過讀取上限。"},
        {"job differs", [](auto& i) { i.job.analyzedPages = {0, 1}; }, "工作與交易識別不符。"},
        {"mask of width 0",
         [&](auto& i) {
             rewrite(i, ".review.json", [](auto& v) { v["value"]["review"]["masks"][0]["bounds"] = {{0.1, 0.1}, {0, 0.1}}; });
         },
         "新工作人工決定不符。"},
        {"mask past the edge",
         [&](auto& i) {
             rewrite(i, ".review.json", [](auto& v) { v["value"]["review"]["masks"][0]["bounds"] = {{0.5, 0}, {0.6, 1}}; });
         },
         "新工作人工決定不符。"},
        {"next page past the end",
         [&](auto& i) { rewrite(i, ".analysis.json", [](auto& v) { v["value"]["nextPage"] = 3; }); },
         "新工作辨識進度不符。"},
        {"outline revision 2",
         [&](auto& i) { rewrite(i, "Outlines/", [](auto& v) { v["revision"] = 2; }); },
         "新工作目錄不符。"},
        {"receipt of another output", [](auto& i) { i.archive->outputHash = std::string(64, 'c'); },
         "新工作歸檔收據與輸出不符。"},
    };
    for (const Case& c : cases) {
        init::Intent intent = valid;
        c.change(intent);
        EXPECT_EQ(thrownMessage([&] { init::validateIntent(intent); }), c.message) << c.name;
    }
}

TEST(JournalValidationTest, GroupShape) {
    ScratchFolder folder;
    Scenario scenario{folder.path()};
    scenario.prepare();
    std::vector<init::Part> parts = scenario.splitParts();
    std::vector<std::pair<DocumentJob, DocumentReview>> documents;
    for (auto& part : parts) {
        part.review.review.projectID.reset();
        part.archive.reset();
        documents.emplace_back(part.job, part.review.review);
    }
    InitializationWrite catalog = ProjectStore(scenario.root() / "Projects").registerNewDocuments(documents, std::nullopt);
    init::GroupIntent group;
    group.id = UUID::random();
    group.folder = fileurl::encode(scenario.splitFolder(), true);
    for (auto& part : parts) group.parts.push_back(init::makeIntent(part, UUID::random(), catalog));
    EXPECT_EQ(thrownMessage([&] { init::validateGroup(group); }), "");
    init::GroupIntent root = group;
    root.folder = "file:///";
    EXPECT_EQ(thrownMessage([&] { init::validateGroup(root); }), "拆分工作交易格式無效。");
    init::GroupIntent three = group;
    three.parts.push_back(group.parts[0]);
    EXPECT_EQ(thrownMessage([&] { init::validateGroup(three); }), "拆分工作交易格式無效。");
    init::GroupIntent elsewhere = group;
    elsewhere.folder = fileurl::encode(scenario.out(), true);
    EXPECT_EQ(thrownMessage([&] { init::validateGroup(elsewhere); }), "拆分工作不在指定資料夾內。");
    init::GroupIntent catalogs = group;
    catalogs.parts[1].files.back().after = std::string("{}");
    EXPECT_EQ(thrownMessage([&] { init::validateGroup(catalogs); }), "拆分工作的案件目錄不一致。");
}

}  // namespace
}  // namespace velvane::core
