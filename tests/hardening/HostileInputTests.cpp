// Hostile input from outside, replayed against the built programs: special files as documents,
// damaged stored records, bytes that are not UTF-8, mistyped command words, the batch queue's
// limit and damaged output of the pages tool. Each ends in a clear refusal within seconds, with
// nothing written or lost.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "CommandLineProcess.h"
#include "tests/fuzz/FuzzTargets.h"
#include "tests/support/CommandOutput.h"
#include "tests/support/PipedProcess.h"

namespace {

namespace fs = std::filesystem;
using clitest::CommandLineHome;
using clitest::ProcessOutcome;
using json = nlohmann::json;

const fs::path fixtures = fs::path(VELVANE_TEST_FIXTURES) / "hardening";

std::string fileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// A run that must end by itself: killed after the limit, which the test then reports.
ProcessOutcome boundedRun(const CommandLineHome& home, const std::vector<std::string>& arguments,
                          std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::atomic<bool> ended{false};
    std::thread watchdog;
    ProcessOutcome outcome = home.runWhile(arguments, [&](int pid) {
        watchdog = std::thread([&ended, pid, limit] {
            const auto until = std::chrono::steady_clock::now() + limit;
            while (!ended && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (!ended) ::kill(pid, SIGKILL);
        });
    });
    ended = true;
    watchdog.join();
    EXPECT_NE(outcome.signal, SIGKILL) << "still running after the limit";
    return outcome;
}

std::string errorOf(const ProcessOutcome& outcome) {
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    json reply = json::parse(outcome.err, nullptr, false);
    EXPECT_TRUE(reply.is_object()) << outcome.err;
    return reply.is_object() ? reply.value("error", "") : "";
}

std::string caseID(const CommandLineHome& home, const std::string& name) {
    return home.reply({"project-create", "--name", name})["id"].get<std::string>();
}

// A FIFO or a link to /dev/zero named as a document is refused at once by every command that
// takes a document path; nothing waits on it.
TEST(HostileInput, SpecialFilesAsDocumentsAreRefusedAtOnce) {
    CommandLineHome home;
    ASSERT_EQ(home.run({"settings", "--mode", "rules"}).status, 0);
    const fs::path zero = home.path() / "zero.pdf";
    const fs::path fifo = home.path() / "fifo.pdf";
    fs::create_symlink("/dev/zero", zero);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string project = caseID(home, "special");
    for (const fs::path& file : {zero, fifo}) {
        const std::vector<std::vector<std::string>> commands = {
            {"analyze", file.string()},
            {"review", file.string()},
            {"export", file.string()},
            {"project-add", "--project", project, "--paths-json", json::array({file.string()}).dump()},
            {"batch", "add", "--project", project, "--paths-json", json::array({file.string()}).dump()},
        };
        for (const auto& command : commands) {
            const auto start = std::chrono::steady_clock::now();
            std::string message = errorOf(boundedRun(home, command));
            EXPECT_FALSE(message.empty()) << command[0] << " " << file;
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << command[0];
        }
    }
    EXPECT_EQ(home.reply({"batch", "status", "--project", project})["items"].size(), 0u);
}

// A queued document replaced by a FIFO ends its item "failed" with a message; the run ends.
TEST(HostileInput, QueuedDocumentReplacedByFIFOFailsItsItem) {
    CommandLineHome home;
    ASSERT_EQ(home.run({"settings", "--mode", "rules"}).status, 0);
    const std::string project = caseID(home, "fifo");
    const fs::path item = home.path() / "item.txt";
    writeText(item, "王小明 0912-345-678\n");
    ASSERT_EQ(home.run({"batch", "add", "--project", project, "--paths-json", json::array({item.string()}).dump()})
                  .status,
              0);
    fs::remove(item);
    ASSERT_EQ(::mkfifo(item.c_str(), 0600), 0);
    boundedRun(home, {"batch", "run", "--project", project}, std::chrono::seconds(60));
    json items = home.reply({"batch", "status", "--project", project})["items"];
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["state"], "failed");
    EXPECT_FALSE(items[0]["message"].get<std::string>().empty());
}

// SIGINT stops a batch run within seconds, also while its item is being worked on.
TEST(HostileInput, InterruptStopsBatchRunWithinSeconds) {
    CommandLineHome home;
    ASSERT_EQ(home.run({"settings", "--mode", "rules"}).status, 0);
    const std::string project = caseID(home, "interrupt");
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        const fs::path file = home.path() / ("doc" + std::to_string(i) + ".txt");
        writeText(file, "王小明 0912-345-67" + std::to_string(i) + "\n");
        paths.push_back(file.string());
    }
    ASSERT_EQ(home.run({"batch", "add", "--project", project, "--paths-json", json(paths).dump()}).status, 0);
    std::chrono::steady_clock::duration stopping{};
    ProcessOutcome outcome = home.runWhile({"batch", "run", "--project", project}, [&](int pid) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto sent = std::chrono::steady_clock::now();
        ::kill(pid, SIGINT);
        auto running = [pid] {
            siginfo_t info{};
            return ::waitid(P_PID, pid_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
        };
        while (running() && std::chrono::steady_clock::now() - sent < std::chrono::seconds(20))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stopping = std::chrono::steady_clock::now() - sent;
        if (stopping >= std::chrono::seconds(20)) ::kill(pid, SIGKILL);
    });
    EXPECT_LT(stopping, std::chrono::seconds(10));
    EXPECT_NE(outcome.signal, SIGKILL);
    const json status = home.reply({"batch", "status", "--project", project});
    for (const json& item : status["items"]) EXPECT_NE(item["state"], "running") << item.dump();
}

// A history record nested 20,000 deep is refused like any unreadable record, not the stack.
TEST(HostileInput, DeepHistoryRecordIsPassedOver) {
    CommandLineHome home;
    fs::create_directories(home.data() / "History" / "x");
    fs::copy_file(fixtures / "deep-history-record.json", home.data() / "History" / "x" / "record.json");
    ProcessOutcome outcome = boundedRun(home, {"history"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.signal, 0);
    const std::string lines = velvane::fuzz::storedRecord(fileText(fixtures / "deep-history-record.json"));
    EXPECT_NE(lines.find("history: canonical JSON: text nested too deeply"), std::string::npos) << lines;
}

// Each store refuses a record with a NUL byte and trailing bytes; nothing is replaced.
TEST(HostileInput, StoresRefuseRecordsWithNULAndTrailingBytes) {
    const std::string withNUL = fileText(fixtures / "nul-projects.json");
    ASSERT_NE(withNUL.find('\0'), std::string::npos);
    std::istringstream lines(velvane::fuzz::storedRecord(withNUL));
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("listing:")) continue;  // the listing passes damaged records over
        EXPECT_GT(line.size(), line.find(": ") + 2) << line;
    }

    CommandLineHome home;
    const fs::path catalog = home.data() / "Projects" / "projects.json";
    for (const std::string& damaged : {withNUL, std::string("{\"version\":1,\"projects\":[]} garbage")}) {
        writeText(catalog, damaged);
        EXPECT_FALSE(errorOf(boundedRun(home, {"projects"})).empty());
        EXPECT_EQ(boundedRun(home, {"project-create", "--name", "n"}).status, 1);
        EXPECT_EQ(fileText(catalog), damaged);
    }
}

// A message that carries bytes that are not UTF-8 is still printed, with U+FFFD in their place.
TEST(HostileInput, ErrorsWithInvalidUTF8StillPrint) {
    CommandLineHome home;
    const std::string replacement = "\xEF\xBF\xBD";
    std::string message = errorOf(boundedRun(home, {"review", "/tmp/no-such-\xff.pdf"}));
    EXPECT_NE(message.find(replacement), std::string::npos) << message;
    EXPECT_FALSE(errorOf(boundedRun(home, {"batch", "include", "--project", "8FDD1A8E-388D-4816-A3C4-2B292E6D5C1C",
                                          "--items-json", "\xff"}))
                     .empty());
    fs::create_directories(home.data() / "Projects");
    fs::copy_file(fixtures / "nonutf8-projects.json", home.data() / "Projects" / "projects.json");
    EXPECT_FALSE(errorOf(boundedRun(home, {"projects"})).empty());
}

// A word no command has is refused as such, before any file or stored work is looked at.
TEST(HostileInput, UnknownCommandWordIsRefusedFirst) {
    CommandLineHome home;
    const fs::path document = home.path() / "doc.txt";
    writeText(document, "x");
    const fs::path zero = home.path() / "zero.pdf";
    fs::create_symlink("/dev/zero", zero);
    for (const std::vector<std::string>& command :
         std::vector<std::vector<std::string>>{{"reveiw"},
                                               {"reveiw", document.string()},
                                               {"reveiw", (home.path() / "missing.pdf").string()},
                                               {"reveiw", zero.string()}})
        EXPECT_EQ(errorOf(boundedRun(home, command)), "不支援的指令，請執行 velvane help。") << command.back();
}

// The 10,001st document of a case is refused for the queue's limit before the case changes.
TEST(HostileInput, QueueLimitIsCheckedBeforeTheCaseChanges) {
    CommandLineHome home;
    ASSERT_EQ(home.run({"settings", "--mode", "rules"}).status, 0);
    const std::string project = caseID(home, "limit");
    const fs::path folder = home.path() / "files";
    fs::create_directories(folder);
    std::vector<std::string> paths;
    for (int i = 0; i < 10'001; ++i) {
        const fs::path file = folder / ("d" + std::to_string(i) + ".txt");
        writeText(file, "文件 " + std::to_string(i) + "\n");
        paths.push_back(file.string());
    }
    // In parts: one argument holds at most 128 KiB.
    for (std::size_t k = 0; k < 10'000; k += 1'000) {
        const std::vector<std::string> part(paths.begin() + long(k), paths.begin() + long(k + 1'000));
        ASSERT_EQ(home.run({"batch", "add", "--project", project, "--paths-json", json(part).dump()}).status, 0);
    }
    EXPECT_EQ(errorOf(home.run({"batch", "add", "--project", project, "--paths-json",
                                json::array({paths.back()}).dump()})),
              "批次佇列最多 10,000 個項目，未加入文件。");
    EXPECT_EQ(home.reply({"project-show", "--project", project})["documents"].size(), 10'000u);
    EXPECT_EQ(home.reply({"batch", "status", "--project", project})["items"].size(), 10'000u);
    EXPECT_EQ(home.run({"batch", "enqueue", "--project", project}).status, 0);
}

// ---- the pages tool ----

struct PagesOutcome {
    int status = -1;
    std::string out;
};

PagesOutcome runPages(const std::vector<std::string>& arguments, const std::string& request = "") {
    auto process = velvane::testsupport::PipedProcess::start(OSTRELL_PDF_PAGES_PROGRAM, arguments);
    std::thread feeder([&] {
        std::size_t done = 0;
        while (done < request.size()) {
            ssize_t n = ::write(process.input, request.data() + done, request.size() - done);
            if (n <= 0) break;
            done += std::size_t(n);
        }
        ::close(process.input);
    });
    PagesOutcome outcome;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    pollfd entries[2] = {{process.output, POLLIN, 0}, {process.errors, POLLIN, 0}};
    int open = 2;
    while (open > 0 && std::chrono::steady_clock::now() < until) {
        if (::poll(entries, 2, 100) <= 0) continue;
        for (auto& entry : entries) {
            if (entry.fd < 0 || !(entry.revents & (POLLIN | POLLHUP))) continue;
            char buffer[4096];
            ssize_t count = ::read(entry.fd, buffer, sizeof buffer);
            if (count > 0 && entry.fd == process.output) outcome.out.append(buffer, std::size_t(count));
            if (count <= 0) {
                ::close(entry.fd);
                entry.fd = -1;
                --open;
            }
        }
    }
    if (open > 0) ::kill(process.pid, SIGKILL);
    feeder.join();
    for (auto& entry : entries)
        if (entry.fd >= 0) ::close(entry.fd);
    int status = 0;
    ::waitpid(process.pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << "killed after 20 s";
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

TEST(HostilePagesInput, SpecialFilesAreRefusedForEveryWord) {
    velvane::testsupport::TemporaryFolder folder;
    const fs::path zero = folder / "zero.pdf";
    const fs::path fifo = folder / "fifo.pdf";
    fs::create_symlink("/dev/zero", zero);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& file : {zero, fifo})
        for (const char* word :
             {"--annotation-index", "--multiple-choices", "--radio-buttons", "--design-text-form", "--visual-signature"})
            EXPECT_NE(runPages({word, file.string()}).status, 0) << word << " " << file;
    for (const fs::path& file : {zero, fifo}) {
        EXPECT_EQ(runPages({(folder / "out.pdf").string()}, json{{"wholeDocument", file.string()}, {"pageCount", 1}}.dump())
                      .status,
                  1);
        EXPECT_EQ(runPages({(folder / "out.pdf").string()},
                           json{{"selections", {{{"file", file.string()}, {"range", "1"}}}}, {"pageCount", 1}}.dump())
                      .status,
                  1);
    }
    EXPECT_FALSE(fs::exists(folder / "out.pdf"));
}

// An AES-128 document whose /Encrypt has no /Length: written copies keep readable pages (or the
// write is refused), never a success over pages that no longer decode.
TEST(HostilePagesInput, EncryptedInputWithoutKeyLengthGivesReadableOutput) {
    velvane::testsupport::TemporaryFolder folder;
    const fs::path input = fixtures / "aes128-no-length.pdf";
    auto text = [](const fs::path& file) {
        return velvane::testsupport::commandOutput("pdftotext '" + file.string() + "' - 2>/dev/null");
    };
    const std::string before = text(input);
    ASSERT_FALSE(before.empty());
    struct Write {
        std::vector<std::string> arguments;
        std::string request;
    };
    const std::vector<Write> writes = {
        {{"--radio-buttons", input.string(), (folder / "radio.pdf").string()}, "[]"},
        {{"--multiple-choices", input.string(), (folder / "choices.pdf").string()}, "{}"},
        {{(folder / "plan.pdf").string()}, json{{"wholeDocument", input.string()}, {"pageCount", 1}}.dump()},
    };
    for (const Write& write : writes) {
        const fs::path output = write.arguments.back();
        PagesOutcome outcome = runPages(write.arguments, write.request);
        if (outcome.status != 0) {
            EXPECT_FALSE(fs::exists(output)) << output;
            continue;
        }
        EXPECT_EQ(text(output), before) << output;
        EXPECT_EQ(::system(("qpdf --check '" + output.string() + "' >/dev/null 2>&1").c_str()), 0) << output;
    }
}

// A groupFlags that is no 32-bit field word is a request failure, not a cast.
TEST(HostilePagesInput, OutOfRangeGroupFlagsAreRefused) {
    velvane::testsupport::TemporaryFolder folder;
    const fs::path input = fixtures / "radio-forms.pdf";
    json request = json::parse(fileText(fixtures / "radio-huge-groupflags.json"));
    for (const json& flags : {json(1e300), json(-1e300), json(4294967296.0), json(1.5), json(-2147483649LL)}) {
        for (json& entry : request) entry["groupFlags"] = flags;
        EXPECT_EQ(runPages({"--radio-buttons", input.string(), (folder / "out.pdf").string()}, request.dump()).status, 1)
            << flags;
        EXPECT_FALSE(fs::exists(folder / "out.pdf"));
    }
    for (json& entry : request) entry["groupFlags"] = 49152;
    EXPECT_EQ(runPages({"--radio-buttons", input.string(), (folder / "out.pdf").string()}, request.dump()).status, 0);
    json after = json::parse(runPages({"--radio-buttons", (folder / "out.pdf").string()}).out);
    ASSERT_TRUE(after.is_array());
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after[0]["groupFlags"], 49152);
}

}  // namespace
