// The test program doubles as the writer processes of the crash and race tests: started with
// "--create-sessions-child" it creates sessions until it is killed, with "--update-child" it
// updates one session once and reports the outcome in its exit status.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include "../pages/PDFFixtures.h"
#include "VelvaneCore/comparison/ComparisonSessionWriter.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/UUID.h"
#include "tests/support/RefusalMessage.h"

extern char** environ;

namespace {

using namespace velvane::core;
namespace fs = std::filesystem;

constexpr auto message = &velvane::testsupport::refusalMessage;

std::string bytesOf(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct Sources {
    ComparisonSource before, after;
    DocumentComparisonResult result;
};

void writePDFs(const fs::path& folder) {
    pagetest::writeTemp(folder, "before.pdf",
                        pagetest::cairoTextPDF({{{72, 100, "Alpha line"}, {72, 120, "Beta line"}}, {{72, 100, "Gamma"}}}));
    pagetest::writeTemp(folder, "after.pdf", pagetest::cairoTextPDF({{{72, 100, "Alpha line"}, {72, 120, "Beta changed"}}}));
}

Sources prepareSources(const fs::path& folder, const fs::path& root) {
    UnavailableOfficeRenderer renderer;
    Sources s{ComparisonSource::prepare(folder / "before.pdf", renderer, root),
              ComparisonSource::prepare(folder / "after.pdf", renderer, root), {}};
    s.result = ComparisonSource::compareText(s.before, s.after);
    return s;
}

ComparisonSession newSession(const Sources& s) {
    return ComparisonSession::makeTextSession(s.before, s.after, ComparisonNavigation(s.result));
}

int runChild(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/proc/self/exe"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (auto& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    pid_t pid;
    std::string self = fs::read_symlink("/proc/self/exe");
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, pointers.data(), environ) != 0) return -1;
    return pid;
}

class StoreTest : public ::testing::Test {
protected:
    pagetest::ScratchFolder scratch;
    fs::path root() { return scratch.path / "data"; }
    ComparisonSessionStore store() { return ComparisonSessionStore(root()); }
    void SetUp() override {
        fs::create_directories(root());
        writePDFs(scratch.path);
        sources = prepareSources(scratch.path, root());
    }
    Sources sources;
};

TEST_F(StoreTest, CreateWritesFourPrivateFilesAndResumeVerifies) {
    auto session = newSession(sources);
    store().create(session, sources.before, sources.after);
    fs::path folder = root() / "Comparisons" / session.id;
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const char* name : {"session.json", "summary.json", "before.pdf", "after.pdf"}) {
        ASSERT_EQ(::stat((folder / name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    auto resumed = store().resume(session.id);
    EXPECT_EQ(resumed.session, session);
    EXPECT_EQ(resumed.before.pdf, folder / "before.pdf");
    EXPECT_EQ(message([&] { store().create(session, sources.before, sources.after); }), "此比較工作已存在，未覆寫。");
}

TEST_F(StoreTest, EmptyFolderPlantedBeforeTheMoveIsNeverReplaced) {
    auto session = newSession(sources);
    fs::path comparisons = root() / "Comparisons";
    fs::path target = comparisons / session.id;
    bool planted = false;
    ComparisonCheckpoint plantWhenStaged = [&] {
        if (planted || !fs::exists(comparisons)) return;
        for (const auto& e : fs::directory_iterator(comparisons))
            if (fs::exists(e.path() / "summary.json")) {
                fs::create_directory(target);
                planted = true;
            }
    };
    EXPECT_EQ(message([&] { store().create(session, sources.before, sources.after, plantWhenStaged); }),
              "此比較工作已存在，未覆寫。");
    ASSERT_TRUE(planted);
    EXPECT_TRUE(fs::is_empty(target));
    for (const auto& e : fs::directory_iterator(comparisons)) EXPECT_EQ(e.path(), target);
}

TEST_F(StoreTest, CancelledAfterCopyLeavesNothing) {
    auto session = newSession(sources);
    fs::path comparisons = root() / "Comparisons";
    ComparisonCheckpoint cancelAfterCopy = [&] {
        if (!fs::exists(comparisons)) return;
        for (const auto& e : fs::directory_iterator(comparisons))
            if (fs::exists(e.path() / "after.pdf") && fs::file_size(e.path() / "after.pdf") > 0) throw OperationCancelled();
    };
    EXPECT_THROW(store().create(session, sources.before, sources.after, cancelAfterCopy), OperationCancelled);
    EXPECT_TRUE(fs::is_empty(comparisons));
}

TEST_F(StoreTest, UpdateChecksRevisionAndFixedFields) {
    auto session = store().create(newSession(sources), sources.before, sources.after);
    auto moved = session;
    moved.selectedIndex = std::nullopt;
    auto stored = store().update(moved, 0);
    EXPECT_EQ(stored.revision, 1);
    EXPECT_EQ(message([&] { store().update(moved, 0); }), "比較工作已由其他視窗更新，請重新開啟。");
    auto changed = stored;
    changed.text->differences[0].coarse = !changed.text->differences[0].coarse;
    EXPECT_EQ(message([&] { store().update(changed, 1); }), "不可用新的比較來源覆寫既有工作。");
    EXPECT_EQ(store().load(session.id), stored);
}

TEST_F(StoreTest, RelocateAcceptsSameContentOnly) {
    auto session = store().create(newSession(sources), sources.before, sources.after);
    fs::create_directories(scratch.path / "moved");
    fs::copy_file(scratch.path / "before.pdf", scratch.path / "moved" / "renamed.pdf");
    auto relocated = store().relocate(session.id, true, scratch.path / "moved" / "renamed.pdf", 0);
    EXPECT_EQ(relocated.before.originalPath, (scratch.path / "moved" / "renamed.pdf").string());
    EXPECT_EQ(relocated.revision, 1);
    std::string bytes = bytesOf(scratch.path / "before.pdf");
    bytes[bytes.size() / 2] ^= 1;
    pagetest::writeTemp(scratch.path / "moved", "changed.pdf", bytes);
    EXPECT_EQ(message([&] { store().relocate(session.id, true, scratch.path / "moved" / "changed.pdf", 1); }),
              "所選文件內容不同，不能沿用原比較位置。");
    fs::copy_file(scratch.path / "before.pdf", scratch.path / "moved" / "other.txt");
    EXPECT_EQ(message([&] { store().relocate(session.id, true, scratch.path / "moved" / "other.txt", 1); }),
              "所選文件內容不同，不能沿用原比較位置。");
    EXPECT_EQ(message([&] { store().relocate(session.id, true, scratch.path / "moved" / "renamed.pdf", 0); }),
              "比較工作已更新，請重新開啟。");
    // The summary keeps the name at creation; resume needs the original where it is recorded.
    EXPECT_EQ(store().history(10).entries[0].beforeName, "before.pdf");
    EXPECT_EQ(store().resume(session.id).session.revision, 1);
}

TEST_F(StoreTest, ResumeRefusesEditedOriginalOrReplacedSnapshot) {
    auto session = store().create(newSession(sources), sources.before, sources.after);
    fs::path snapshot = root() / "Comparisons" / session.id / "after.pdf";
    std::string original = bytesOf(snapshot);
    fs::remove(snapshot);
    pagetest::writeTemp(snapshot.parent_path(), "after.pdf", pagetest::cairoTextPDF({{{72, 100, "other"}}}));
    EXPECT_EQ(message([&] { store().resume(session.id); }), "原始文件或比較預覽已變更，請重新比較。");
}

TEST_F(StoreTest, BoundaryAndIdentifierRules) {
    fs::create_directories(scratch.path / "Case" / "Data");
    fs::create_directories(scratch.path / "CaseData");
    ComparisonSessionStore bounded(scratch.path / "Case" / "Data", scratch.path / "Case");
    EXPECT_EQ(message([&] { bounded.checkPath(scratch.path / "Case"); }), "比較工作超出目前案件保管範圍。");
    EXPECT_EQ(message([&] { bounded.checkPath(scratch.path / "Case" / "Data"); }), "");
    EXPECT_EQ(message([&] { bounded.checkPath(scratch.path / "CaseData"); }), "比較工作超出目前案件保管範圍。");
    EXPECT_EQ(message([&] { bounded.checkPath("relative/x.pdf"); }), "比較工作路徑無效。");
    ComparisonSessionStore missing(scratch.path / "Case" / "Data", scratch.path / "Nowhere");
    EXPECT_EQ(message([&] { missing.checkPath(scratch.path / "Case" / "Data"); }), "比較工作超出目前案件保管範圍。");
    fs::create_directory_symlink(scratch.path / "Case", scratch.path / "link");
    EXPECT_NE(message([&] { store().checkPath(scratch.path / "link" / "Data"); }), "");
    EXPECT_EQ(message([&] { store().sessionFolder(UUID::random().uuidString()); }), "比較工作識別無效。");
}

void writeSummary(const fs::path& comparisons, const std::string& id, const std::string& createdAt) {
    fs::create_directories(comparisons / id);
    ComparisonHistoryEntry e;
    e.id = id;
    e.createdAt = createdAt;
    e.mode = "text";
    e.beforeName = "a.pdf";
    e.afterName = "b.pdf";
    e.beforePages = 1;
    e.afterPages = 1;
    std::ofstream(comparisons / id / "summary.json") << CanonicalJSON::write(e.toJSON());
}

TEST_F(StoreTest, HistoryListsNewestFirstWithLimits) {
    fs::path comparisons = root() / "Comparisons";
    for (int i = 0; i < 1200; ++i)
        writeSummary(comparisons, UUID::random().lowercaseString(), "2025-03-04T05:06:" + std::string(i % 60 < 10 ? "0" : "") + std::to_string(i % 60) + "Z");
    fs::create_directories(comparisons / UUID::random().uuidString());  // upper case: skipped, not counted
    fs::create_directories(comparisons / (".stage-" + UUID::random().uuidString()));
    auto h = store().history(1000);
    EXPECT_EQ(h.entries.size(), 1000u);
    EXPECT_TRUE(h.hasMore);
    EXPECT_EQ(h.unreadable, 0);
    for (size_t i = 1; i < h.entries.size(); ++i) {
        const auto& a = h.entries[i - 1];
        const auto& b = h.entries[i];
        EXPECT_TRUE(a.createdAt > b.createdAt || (a.createdAt == b.createdAt && a.id > b.id));
    }
    EXPECT_EQ(message([&] { store().history(0); }), "比較歷史筆數無效。");
    EXPECT_EQ(message([&] { store().history(1001); }), "比較歷史筆數無效。");
}

TEST_F(StoreTest, DamagedRecordsAreRefusedAndNeverRewritten) {
    auto session = store().create(newSession(sources), sources.before, sources.after);
    fs::path folder = root() / "Comparisons" / session.id;
    const std::string sessionBytes = bytesOf(folder / "session.json");
    const std::string summaryBytes = bytesOf(folder / "summary.json");
    std::mt19937 random(7);
    auto mutations = std::vector<std::function<std::string(const std::string&)>>{
        [&](const std::string& b) { return b.substr(0, random() % b.size()); },
        [&](const std::string& b) {
            std::string c = b;
            for (int i = 0; i < 3; ++i) c[random() % c.size()] ^= static_cast<char>(1 + random() % 255);
            return c;
        },
        [](const std::string&) { return std::string(100000, '[') + std::string(100000, ']'); },
    };
    for (int round = 0; round < 60; ++round) {
        auto mutated = mutations[static_cast<size_t>(round) % mutations.size()];
        bool onSession = round % 2 == 0;
        fs::path file = folder / (onSession ? "session.json" : "summary.json");
        std::string bytes = mutated(onSession ? sessionBytes : summaryBytes);
        { std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes; }
        if (onSession) {
            try {
                store().load(session.id);
            } catch (const RedactError&) {
            }
        }
        auto h = store().history(10);
        if (!onSession) EXPECT_EQ(h.entries.size() + static_cast<size_t>(h.unreadable), 1u);
        EXPECT_EQ(bytesOf(file), bytes);
        { std::ofstream(file, std::ios::binary | std::ios::trunc) << (onSession ? sessionBytes : summaryBytes); }
    }
    // Too large, and a link in place of the record.
    { std::ofstream(folder / "session.json", std::ios::binary | std::ios::trunc) << std::string(129 * 1024 * 1024, ' '); }
    EXPECT_NE(message([&] { store().load(session.id); }), "");
    fs::remove(folder / "session.json");
    fs::create_symlink(scratch.path / "before.pdf", folder / "session.json");
    EXPECT_NE(message([&] { store().load(session.id); }), "");
    fs::remove(folder / "summary.json");
    fs::create_symlink(scratch.path / "before.pdf", folder / "summary.json");
    EXPECT_EQ(store().history(10).unreadable, 1);
    EXPECT_TRUE(fs::is_symlink(folder / "summary.json"));
}

TEST_F(StoreTest, SessionsSurviveAWriterKilledAtRandomPoints) {
    std::mt19937 random(51);
    fs::path comparisons = root() / "Comparisons";
    for (int round = 0; round < 50; ++round) {
        fs::path ready = scratch.path / "ready";
        fs::remove(ready);
        pid_t pid = runChild({"--create-sessions-child", scratch.path.string(), root().string(), ready.string()});
        ASSERT_GT(pid, 0);
        // Kill only once the child is creating sessions, at a random point of that work.
        for (int wait = 0; wait < 2000 && !fs::exists(ready); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 60));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    size_t folders = 0;
    for (const auto& e : fs::directory_iterator(comparisons)) {
        std::string name = e.path().filename();
        if (name[0] == '.') continue;
        ++folders;
        auto resumed = store().resume(name);
        EXPECT_EQ(resumed.session.id, name);
    }
    auto h = store().history(1000);
    EXPECT_EQ(h.entries.size(), folders);
    EXPECT_EQ(h.unreadable, 0);
    EXPECT_GT(folders, 0u);
}

TEST_F(StoreTest, TwoProcessesUpdatingOneRevisionOneSucceeds) {
    for (int round = 0; round < 5; ++round) {
        auto session = store().create(newSession(sources), sources.before, sources.after);
        pid_t a = runChild({"--update-child", root().string(), session.id});
        pid_t b = runChild({"--update-child", root().string(), session.id});
        int sa = 0, sb = 0;
        ::waitpid(a, &sa, 0);
        ::waitpid(b, &sb, 0);
        ASSERT_TRUE(WIFEXITED(sa) && WIFEXITED(sb));
        EXPECT_EQ((WEXITSTATUS(sa) == 0) + (WEXITSTATUS(sb) == 0), 1);
        EXPECT_EQ(store().load(session.id).revision, 1);
    }
}

TEST_F(StoreTest, WriterSequenceTable) {
    auto session = newSession(sources);
    ComparisonSessionWriter writer(store(), session, sources.before, sources.after, false);
    EXPECT_EQ(message([&] { writer.save({}, -1); }), "比較保存順序無效。");
    // Creation fails while a folder of that id is in the way, and is tried again later.
    fs::create_directories(root() / "Comparisons" / session.id);
    EXPECT_EQ(message([&] { writer.save({std::nullopt, 0, 0, 0}, 1); }), "此比較工作已存在，未覆寫。");
    EXPECT_FALSE(writer.exists());
    EXPECT_EQ(writer.lastSequence(), -1);
    fs::remove(root() / "Comparisons" / session.id);
    auto five = writer.save({std::nullopt, 0, 1, 0}, 5);
    EXPECT_EQ(five.revision, 0);
    EXPECT_EQ(five.beforePage, 1);
    auto three = writer.save({std::nullopt, std::nullopt, 0, 0}, 3);
    EXPECT_EQ(three, five);
    EXPECT_EQ(writer.save({std::nullopt, std::nullopt, 0, 0}, 5), five);
    auto six = writer.save({std::nullopt, std::nullopt, 0, 0}, 6);
    EXPECT_EQ(six.revision, 1);
    EXPECT_EQ(six.selectedIndex, std::nullopt);
    EXPECT_EQ(store().load(session.id), six);
    // Another writer stored meanwhile: this one's later saves are refused.
    auto other = store().update(six, 1);
    EXPECT_EQ(message([&] { writer.save({std::nullopt, 0, 0, 0}, 7); }), "比較工作已由其他視窗更新，請重新開啟。");
    EXPECT_EQ(writer.record(), six);
    EXPECT_EQ(other.revision, 2);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--create-sessions-child") == 0) {
        Sources s = prepareSources(argv[2], argv[3]);
        ComparisonSessionStore store(argv[3]);
        std::ofstream{argv[4]};
        for (;;) store.create(newSession(s), s.before, s.after);
    }
    if (argc == 4 && std::strcmp(argv[1], "--update-child") == 0) {
        try {
            ComparisonSessionStore store(argv[2]);
            auto session = store.load(argv[3]);
            session.selectedIndex = std::nullopt;
            store.update(session, 0);
            return 0;
        } catch (const std::exception&) {
            return 1;
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
