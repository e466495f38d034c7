#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "VelvaneCore/export/DocumentExporter.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/SafeFiles.h"
#include "tests/VelvaneCore/export/NumberingRun.h"
#include "tests/support/TestFolder.h"

extern char** environ;

using namespace velvane::core;
using velvane::testsupport::TemporaryFolder;
using velvane::testsupport::thrownMessage;
namespace fs = std::filesystem;

namespace {

using Entry = ProjectBatesLedger::Entry;

void writeLedger(const fs::path& folder, const std::string& text) {
    fs::create_directories(folder);
    std::ofstream(folder / "numbers.json", std::ios::trunc) << text;
}

std::string fileText(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

BatesNumbering options(const std::string& prefix, int64_t digits, std::optional<int64_t> start,
                       const std::string& suffix = "") {
    return BatesNumbering::make(prefix, suffix, start.value_or(1), !start, digits, "",
                                BatesNumbering::Position::bottomRight, BatesNumbering::Font::sans, 12);
}

// Reserves and commits at once; the entry that was recorded.
Entry issue(const ProjectBatesLedger& ledger, const BatesNumbering& numbering, int64_t pages,
            const std::string& fingerprint = "f") {
    return DocumentExporter::withCaseNumbers(numbering, pages, fingerprint, ledger, [](CaseNumberReservation& r) {
        r.commit();
        return r.issued();
    });
}

int runHelper(const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {NUMBERING_HELPER};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

// Every entry ascending and contiguous from 1, each with an output that holds its own labels.
void expectContiguousWithOutputs(const ProjectBatesLedger& ledger, const fs::path& outputs, int64_t expectedEntries) {
    ProjectBatesLedger::State state = ledger.load();
    ASSERT_EQ(int64_t(state.entries.size()), expectedEntries);
    int64_t next = 1;
    for (const Entry& entry : state.entries) {
        EXPECT_EQ(entry.first, next);
        next = entry.last + 1;
        std::string labels;
        for (int64_t n = entry.first; n <= entry.last; ++n) labels += BatesNumbering::formatLabel("證-", n, 4, "") + "\n";
        EXPECT_EQ(fileText(outputs / std::to_string(entry.first)), labels) << entry.first;
    }
    EXPECT_EQ(int64_t(std::distance(fs::directory_iterator(outputs), fs::directory_iterator())), expectedEntries);
}

}  // namespace

TEST(CaseNumberingLedger, LoadingTable) {
    TemporaryFolder folder;
    const std::string damaged = ProjectBatesLedger::damagedMessage;
    const std::string entry = R"({"fingerprint":"f","first":1,"last":5,"digits":4,"prefix":"A","suffix":""})";
    struct Row {
        std::string name, text, expected;
    };
    const Row rows[] = {
        {"first zero", R"({"version":1,"entries":[{"fingerprint":"f","first":0,"last":0,"digits":1,"prefix":"","suffix":""}]})", ""},
        {"two ranges", R"({"version":1,"entries":[)" + entry + R"(,{"fingerprint":"g","first":6,"last":9,"digits":4,"prefix":"A","suffix":"","extra":1}]})", ""},
        {"version 2", R"({"version":2,"entries":[]})", damaged},
        {"overlap", R"({"version":1,"entries":[)" + entry + R"(,{"fingerprint":"g","first":5,"last":9,"digits":4,"prefix":"A","suffix":""}]})", damaged},
        {"last below first", R"({"version":1,"entries":[{"fingerprint":"f","first":5,"last":4,"digits":4,"prefix":"A","suffix":""}]})", damaged},
        {"last too large", R"({"version":1,"entries":[{"fingerprint":"f","first":5,"last":1000000000,"digits":4,"prefix":"A","suffix":""}]})", damaged},
        {"digits 10", R"({"version":1,"entries":[{"fingerprint":"f","first":1,"last":4,"digits":10,"prefix":"A","suffix":""}]})", damaged},
        {"negative first", R"({"version":1,"entries":[{"fingerprint":"f","first":-1,"last":4,"digits":4,"prefix":"A","suffix":""}]})", damaged},
        {"missing suffix", R"({"version":1,"entries":[{"fingerprint":"f","first":1,"last":4,"digits":4,"prefix":"A"}]})", damaged},
        {"not JSON", "{", damaged},
    };
    int index = 0;
    for (const Row& row : rows) {
        const fs::path ledgerFolder = folder / ("case" + std::to_string(index++));
        writeLedger(ledgerFolder, row.text);
        EXPECT_EQ(thrownMessage([&] { ProjectBatesLedger{ledgerFolder}.load(); }), row.expected) << row.name;
    }
    EXPECT_TRUE(ProjectBatesLedger{folder / "missing"}.load().entries.empty());

    // A link to a valid ledger and a folder in place of the file are both refused.
    const fs::path linked = folder / "linked";
    fs::create_directories(linked);
    fs::create_symlink(folder / "case0" / "numbers.json", linked / "numbers.json");
    EXPECT_EQ(thrownMessage([&] { ProjectBatesLedger{linked}.load(); }), ProjectBatesLedger::notLocalMessage);
    const fs::path folderInPlace = folder / "folder";
    fs::create_directories(folderInPlace / "numbers.json");
    EXPECT_EQ(thrownMessage([&] { ProjectBatesLedger{folderInPlace}.load(); }), ProjectBatesLedger::notLocalMessage);
}

TEST(CaseNumberingLedger, SaveRoundTripAndProposal) {
    TemporaryFolder folder;
    ProjectBatesLedger ledger = ProjectBatesLedger::forCase(*UUID::parse("0A1B2C3D-0000-4000-8000-00000000ABCD"),
                                                            folder.path());
    EXPECT_EQ(ledger.directory, folder / "BatesNumbers" / "0a1b2c3d-0000-4000-8000-00000000abcd");
    EXPECT_EQ(ledger.nextNumbering(), (ProjectBatesLedger::Proposal{1, "證-", "", 4}));
    ProjectBatesLedger::State state;
    state.entries = {Entry{"f", 1, 12, 4, "證-", ""}, Entry{"g", 20, 30, 3, "K", "-X"}};
    ledger.save(state);
    EXPECT_EQ(ledger.load(), state);
    EXPECT_EQ(ledger.nextNumbering(), (ProjectBatesLedger::Proposal{31, "K", "-X", 3}));
    EXPECT_EQ(fileText(ledger.directory / "numbers.json").find('\n'), std::string::npos);  // compact

    std::stop_source cancelled;
    cancelled.request_stop();
    EXPECT_THROW(ledger.save(ProjectBatesLedger::State{}, cancelled.get_token()), OperationCancelled);
    EXPECT_EQ(ledger.load(), state);
}

TEST(CaseNumberingLedger, EntryMatches) {
    const Entry wide{"f", 1, 100, 4, "A-", ""};
    const Entry narrow{"f", 1, 500, 2, "A-", ""};
    const Entry composed{"f", 1, 9, 1, "caf\u00e9", ""};
    struct Row {
        const Entry* entry;
        std::string label;
        bool expected;
    };
    const Row rows[] = {
        {&wide, "A-0042", true},   {&wide, "A-0100", true},   {&wide, "A-042", false},
        {&wide, "A-00042", false}, {&wide, "A-0101", false},  {&wide, "A-", false},
        {&wide, "A-0000000042", false}, {&wide, "A-00a2", false}, {&wide, "B-0042", false},
        {&narrow, "A-123", true},  {&narrow, "A-0123", false}, {&narrow, "A-05", true},
        {&composed, "cafe\u03013", true},  // compared in composed form
    };
    for (const Row& row : rows) EXPECT_EQ(row.entry->matches(row.label), row.expected) << row.label;
}

TEST(CaseNumberingReservation, StartRulesAndFormatClashes) {
    TemporaryFolder folder;
    ProjectBatesLedger ledger{folder / "BatesNumbers" / "case"};
    EXPECT_EQ(issue(ledger, options("證-", 4, std::nullopt), 12), (Entry{"f", 1, 12, 4, "證-", ""}));
    EXPECT_EQ(thrownMessage([&] { issue(ledger, options("證-", 4, 12), 3); }),
              "案件已使用至第 12 號；請留白接續，或輸入更大的起號。");
    EXPECT_EQ(issue(ledger, options("證-", 4, 20), 2, "g"), (Entry{"g", 20, 21, 4, "證-", ""}));
    EXPECT_EQ(issue(ledger, options("證-", 4, std::nullopt), 1).first, 22);

    // A ranged numbering counts only its numbered pages.
    BatesNumbering ranged = BatesNumbering::make("證-", "", 1, true, 4, "2-3", BatesNumbering::Position::topLeft,
                                                 BatesNumbering::Font::sans, 12);
    EXPECT_EQ(issue(ledger, ranged, 5).last, 24);

    // Same prefix and suffix with another width: only the start rule applies.
    TemporaryFolder other;
    ProjectBatesLedger second{other / "case"};
    issue(second, options("A", 3, 1), 50);
    EXPECT_EQ(issue(second, options("A", 4, 51), 3).first, 51);

    // A1 with one digit issued 1..9; A with two digits would print A11, which reads as A1's "1".
    TemporaryFolder third;
    ProjectBatesLedger clash{third / "case"};
    issue(clash, options("A1", 1, std::nullopt), 9);
    const ProjectBatesLedger::State before = clash.load();
    EXPECT_EQ(thrownMessage([&] { issue(clash, options("A", 2, std::nullopt), 5); }),
              CaseNumberReservation::clashMessage);
    EXPECT_EQ(clash.load(), before);
    // Sharing a prefix is fine when the labels never parse as the older ones.
    EXPECT_EQ(issue(clash, options("A1-", 1, std::nullopt), 2).first, 10);
}

TEST(CaseNumberingReservation, RefusalsLeaveTheLedgerUnchanged) {
    TemporaryFolder folder;
    ProjectBatesLedger ledger{folder / "case"};
    issue(ledger, options("證-", 4, std::nullopt), 3);
    const ProjectBatesLedger::State before = ledger.load();
    // No pages to stamp: refused before anything is appended.
    EXPECT_EQ(thrownMessage([&] { issue(ledger, options("證-", 4, std::nullopt), 0); }), BatesNumbering::rangeMessage);
    // A body that fails before its commit issues nothing; the same numbers come next.
    EXPECT_EQ(thrownMessage([&] {
                  DocumentExporter::withCaseNumbers(options("證-", 4, std::nullopt), 2, "f", ledger,
                                                    [](CaseNumberReservation&) -> int { throw RedactError("寫入失敗。"); });
              }),
              "寫入失敗。");
    EXPECT_EQ(ledger.load(), before);
    EXPECT_EQ(issue(ledger, options("證-", 4, std::nullopt), 2).first, 4);
    // The highest number: the automatic start after it fails validation.
    TemporaryFolder full;
    ProjectBatesLedger top{full / "case"};
    issue(top, options("N", 9, 999'999'999), 1);
    EXPECT_EQ(thrownMessage([&] { issue(top, options("N", 9, std::nullopt), 1); }), BatesNumbering::optionsMessage);
    // A link in place of the lock file is never followed.
    TemporaryFolder linked;
    fs::create_directories(linked / "case");
    fs::create_symlink(linked / "elsewhere", linked / "case" / ".lock");
    EXPECT_EQ(thrownMessage([&] { issue(ProjectBatesLedger{linked / "case"}, options("證-", 4, std::nullopt), 1); }),
              CaseNumberLock::openMessage);
    EXPECT_FALSE(fs::exists(linked / "elsewhere"));
}

TEST(CaseNumberingReservation, CancelledWaitEndsWithCancellation) {
    TemporaryFolder folder;
    ProjectBatesLedger ledger{folder / "case"};
    issue(ledger, options("證-", 4, std::nullopt), 2);
    const ProjectBatesLedger::State before = ledger.load();
    CaseNumberLock holder = CaseNumberLock::acquire(ledger.directory, {});
    std::stop_source stop;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop.request_stop();
    });
    std::atomic<bool> bodyRan = false;
    EXPECT_THROW(DocumentExporter::withCaseNumbers(
                     options("證-", 4, std::nullopt), 2, "f", ledger,
                     [&](CaseNumberReservation& r) {
                         bodyRan = true;
                         r.commit();
                         return 0;
                     },
                     stop.get_token()),
                 OperationCancelled);
    canceller.join();
    EXPECT_FALSE(bodyRan);
    EXPECT_EQ(ledger.load(), before);
}

TEST(CaseNumberingReservation, OneLedgerManyThreads) {
    TemporaryFolder folder;
    const fs::path ledgerFolder = folder / "case";
    const fs::path outputs = folder / "outputs";
    fs::create_directories(outputs);
    std::vector<std::thread> threads;
    std::atomic<int> failures = 0;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            try {
                for (int run = 0; run < 15; ++run)
                    numberingtest::numberedExport(ledgerFolder, outputs, 1 + (run + t) % 4, "t" + std::to_string(t));
            } catch (const std::exception&) {
                ++failures;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    expectContiguousWithOutputs(ProjectBatesLedger{ledgerFolder}, outputs, 30);
}

TEST(CaseNumberingReservation, OneLedgerTwoProcesses) {
    TemporaryFolder folder;
    const fs::path ledgerFolder = folder / "case";
    const fs::path outputs = folder / "outputs";
    fs::create_directories(outputs);
    int first = -1, second = -1;
    std::thread a([&] { first = runHelper({ledgerFolder, outputs, "40", "7"}); });
    std::thread b([&] { second = runHelper({ledgerFolder, outputs, "40", "11"}); });
    a.join();
    b.join();
    ASSERT_EQ(first, 0);
    ASSERT_EQ(second, 0);
    expectContiguousWithOutputs(ProjectBatesLedger{ledgerFolder}, outputs, 80);
}

TEST(CaseNumberingReservation, ProcessKilledAroundTheCommit) {
    struct Row {
        std::string crash;
        int64_t entriesAfterCrash;
    };
    for (const Row& row : {Row{"kill-before-commit", 1}, Row{"kill-after-commit", 2}}) {
        TemporaryFolder folder;
        ProjectBatesLedger ledger{folder / "case"};
        const fs::path outputs = folder / "outputs";
        fs::create_directories(outputs);
        numberingtest::numberedExport(ledger.directory, outputs, 3, "before");
        ASSERT_EQ(runHelper({ledger.directory, outputs, "1", "3", row.crash}), 128 + SIGKILL);
        ProjectBatesLedger::State state = ledger.load();  // always loads
        ASSERT_EQ(int64_t(state.entries.size()), row.entriesAfterCrash) << row.crash;
        EXPECT_FALSE(fs::exists(outputs / "4")) << row.crash;  // the killed export placed nothing
        // The next export starts right after the last recorded range: the same numbers after
        // a crash before the commit, a gap (never a duplicate) after one past it.
        CaseNumberReservation next = numberingtest::numberedExport(ledger.directory, outputs, 2, "after");
        EXPECT_EQ(next.issued().first, state.entries.back().last + 1) << row.crash;
        if (row.crash == "kill-before-commit") {
            EXPECT_EQ(next.issued().first, 4);
        }
        for (const auto& entry : fs::directory_iterator(ledger.directory))
            EXPECT_EQ(entry.path().filename().string().rfind(".state-", 0), std::string::npos);
    }
}
