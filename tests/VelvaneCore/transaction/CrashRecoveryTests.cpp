#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>

#include "CommitChild.h"
#include "TransactionTestSupport.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/jobs/NewDocumentJournal.h"
#include "VelvaneCore/platform/ChildProcess.h"
#include "VelvaneCore/platform/SafeFiles.h"

namespace velvane::core {
namespace {

using testing::Scenario;
using testing::ScratchFolder;
using testing::thrownMessage;
namespace init = initialization;
namespace fs = std::filesystem;

void wipe(const fs::path& base) {
    for (const auto& entry : fs::directory_iterator(base)) fs::remove_all(entry.path());
}

// Runs the commit in a child that kills itself at the phase; returns the signal that ended it.
int killedCommit(const Scenario& scenario, const std::string& mode, const std::string& phase) {
    ChildProcessOptions options;
    options.arguments = {"--transaction-commit-child", mode, scenario.base.string(), phase};
    ChildProcessResult result = ChildProcess::run(currentExecutablePath(), options, std::chrono::seconds(60));
    EXPECT_TRUE(result.standardError.empty()) << result.standardError;
    return result.exited ? -result.exitStatus : result.signal;
}

std::vector<std::string> stagedOriginals(const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root)) {
        if (init::isStagedOriginalName(entry.path().filename())) names.push_back(entry.path().filename());
    }
    return names;
}

struct CrashCase {
    const char* mode;
    std::vector<std::string> phases;
};

class KilledCommitTest : public ::testing::TestWithParam<CrashCase> {};

// A commit killed at any phase ends, after the next plain store read (and, when the journal was
// never written, the user's retry), exactly as the uninterrupted commit does.
TEST_P(KilledCommitTest, DataFolderEndsAsIfNothingHappened) {
    const CrashCase& crash = GetParam();
    bool split = std::string(crash.mode) == "split";
    ScratchFolder folder;
    Scenario scenario{folder.path()};
    auto commit = [&] { split ? scenario.commitSplit() : scenario.commitSingle(); };

    scenario.prepare();
    commit();
    scenario.storeRead();
    const auto expected = testing::folderState(scenario);
    ASSERT_FALSE(expected.empty());

    for (const std::string& phase : crash.phases) {
        SCOPED_TRACE(std::string(crash.mode) + " killed at " + phase);
        wipe(folder.path());
        scenario.prepare();
        ASSERT_EQ(killedCommit(scenario, crash.mode, phase), SIGKILL);
        bool journaled = fs::exists(init::pendingJournalURL(scenario.root()));
        EXPECT_EQ(journaled, !phase.starts_with("staged"));

        scenario.storeRead();
        EXPECT_FALSE(fs::exists(init::pendingJournalURL(scenario.root())));
        if (!journaled) {
            // Nothing committed: the user retries, and the retry sweeps the orphaned original.
            EXPECT_FALSE(stagedOriginals(scenario.root()).empty());
            commit();
            scenario.storeRead();
        }
        EXPECT_TRUE(stagedOriginals(scenario.root()).empty());
        EXPECT_EQ(testing::folderState(scenario), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Phases, KilledCommitTest,
    ::testing::Values(CrashCase{"single",
                                {"staged", "intent", "pdf", "jobs", "progress", "progress#2", "outlines", "history",
                                 "history#2", "projects", "archive-before", "archive"}},
                      CrashCase{"split",
                                {"staged", "staged#2", "intent", "part", "part#2", "pdf", "jobs", "progress",
                                 "jobs#2", "outlines#2", "history#4", "projects", "archive-before", "archive"}}),
    [](const auto& info) { return std::string(info.param.mode); });

struct Stop : std::runtime_error {
    Stop() : std::runtime_error("stopped") {}
};

// The journal and the staged original of a commit that stops right after journaling.
struct Interrupted {
    std::string journal;
    std::string staged;
};

Interrupted interruptAtIntent(const Scenario& scenario) {
    Interrupted kept;
    EXPECT_EQ(thrownMessage([&] {
                  scenario.commitSingle([&](const std::string& phase) {
                      if (phase != "intent") return;
                      kept.journal = files::readFile(init::pendingJournalURL(scenario.root()));
                      kept.staged = files::readFile(scenario.root() / stagedOriginals(scenario.root()).at(0));
                      throw Stop();
                  });
              }),
              "stopped");
    return kept;
}

struct FileStamp {
    ino_t inode;
    timespec modified;
};

std::map<std::string, FileStamp> stamps(const fs::path& folder) {
    std::map<std::string, FileStamp> result;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat info{};
        ::lstat(entry.path().c_str(), &info);
        result[entry.path().string()] = {info.st_ino, info.st_mtim};
    }
    return result;
}

TEST(RollForwardTest, RepeatedRollForwardChangesNothing) {
    ScratchFolder folder;
    Scenario scenario{folder.path()};
    scenario.prepare();
    Interrupted kept = interruptAtIntent(scenario);
    scenario.storeRead();
    const auto first = testing::folderState(scenario);
    const auto firstStamps = stamps(scenario.base);

    // The same journal again, as after a crash between the last write and its removal.
    init::writeJournal(kept.journal, scenario.root());
    UUID id = init::Intent::fromJSON(init::parseJournal(kept.journal)).id;
    std::ofstream(init::stagedOriginalURL(scenario.root(), id), std::ios::binary) << kept.staged;
    scenario.storeRead();
    EXPECT_FALSE(fs::exists(init::pendingJournalURL(scenario.root())));
    EXPECT_EQ(testing::folderState(scenario), first);
    const auto secondStamps = stamps(scenario.base);
    for (const auto& [path, stamp] : firstStamps) {
        if (fs::is_directory(path)) continue;
        SCOPED_TRACE(path);
        ASSERT_TRUE(secondStamps.count(path));
        EXPECT_EQ(secondStamps.at(path).inode, stamp.inode);
        EXPECT_EQ(secondStamps.at(path).modified.tv_nsec, stamp.modified.tv_nsec);
    }
}

TEST(RollForwardTest, ChangedCatalogStopsWithTheJournalKept) {
    ScratchFolder folder;
    Scenario scenario{folder.path()};
    scenario.prepare();
    interruptAtIntent(scenario);
    std::ofstream(scenario.root() / "Projects" / "projects.json", std::ios::app) << " ";
    const char* changed = "既有工作或案件紀錄已變更，未覆寫；請保留交易紀錄以便核對。";
    EXPECT_EQ(thrownMessage([&] { scenario.storeRead(); }), changed);
    EXPECT_EQ(thrownMessage([&] { scenario.storeRead(); }), changed);
    EXPECT_TRUE(fs::exists(init::pendingJournalURL(scenario.root())));
    EXPECT_FALSE(fs::exists(scenario.out() / "new.pdf"));
    EXPECT_FALSE(fs::exists(scenario.root() / "Jobs"));
}

TEST(CommitTest, RefusalsLeaveNothingBehind) {
    ScratchFolder folder;
    Scenario scenario{folder.path()};
    scenario.prepare();
    // An error raised before the journal exists removes the staged original.
    EXPECT_EQ(thrownMessage([&] {
                  scenario.commitSingle([](const std::string& phase) {
                      if (phase == "staged") throw Stop();
                  });
              }),
              "stopped");
    EXPECT_TRUE(stagedOriginals(scenario.root()).empty());
    EXPECT_FALSE(fs::exists(init::pendingJournalURL(scenario.root())));
    EXPECT_FALSE(fs::exists(scenario.out() / "new.pdf"));
    EXPECT_EQ(testing::folderState(scenario).count("data/Jobs/"), 0u);

    scenario.commitSingle();
    fs::rename(scenario.out() / "new.pdf", scenario.out() / "moved.pdf");
    EXPECT_EQ(thrownMessage([&] { scenario.commitSingle(); }), "同內容已有工作或辨識紀錄，不會重新初始化。");
    EXPECT_TRUE(stagedOriginals(scenario.root()).empty());

}

TEST(CommitTest, PreconditionsAreCheckedTwice) {
    ScratchFolder folder;
    Scenario scenario{folder.path()};
    scenario.prepare();
    init::CommitOptions options = scenario.options();
    options.preconditions = {{"Jobs/../x.json", std::nullopt}};
    EXPECT_EQ(thrownMessage([&] { init::commitDocument(scenario.singlePart(), scenario.root(), options); }),
              "新工作紀錄路徑無效。");

    fs::create_directories(scenario.root() / "Sources");
    std::ofstream(scenario.root() / "Sources" / "source.json") << "v1";
    options.preconditions = {{"Sources/source.json", sha256Hex("v1")}};
    options.finalCheck = [&] { std::ofstream(scenario.root() / "Sources" / "source.json") << "v2"; };
    EXPECT_EQ(thrownMessage([&] { init::initializeDocument(scenario.singlePart(), scenario.root(), options); }),
              "來源工作已變更，請重新整理。");
    EXPECT_TRUE(stagedOriginals(scenario.root()).empty());
    EXPECT_FALSE(fs::exists(init::pendingJournalURL(scenario.root())));
    EXPECT_FALSE(fs::exists(scenario.out() / "new.pdf"));
}

}  // namespace
}  // namespace velvane::core
