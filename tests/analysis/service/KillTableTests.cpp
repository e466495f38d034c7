// `VelvaneCLI analyze` killed at several points of a 20-page scan: what reached the disk is
// consistent (the job record never counts a page the saved progress lacks), the next
// run reads exactly the pages that were not saved, and it ends as an unbroken run does.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "ScannedDocument.h"
#include "VelvaneCore/analysis-state/DocumentJobStore.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "tests/support/PipedProcess.h"
#include "tests/support/TestFolder.h"

using namespace velvane;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int pageCount = 20;

struct Outcome {
    std::string out;
    std::vector<std::string> errLines;
    int status = -1;  // exit status, or -signal
};

// One data home for the tool; runs read standard error line by line, and `onLine` may answer
// a signal to send the tool at that line.
class Home {
public:
    Home() { fs::create_directories(folder / "data"); }

    fs::path data() const { return folder / "data"; }

    Outcome run(const std::vector<std::string>& arguments,
                const std::function<int(const std::string& line)>& onLine = {}) const {
        setEnvironment();
        testsupport::PipedProcess process = testsupport::PipedProcess::start(VELVANE_CLI_PROGRAM, arguments);
        Outcome outcome;
        std::string pendingErr;
        pollfd entries[2] = {{process.output, POLLIN, 0}, {process.errors, POLLIN, 0}};
        int open = 2;
        bool signalled = false;
        while (open > 0) {
            if (::poll(entries, 2, -1) < 0) break;
            for (int i = 0; i < 2; ++i) {
                if (entries[i].fd < 0 || !(entries[i].revents & (POLLIN | POLLHUP))) continue;
                char buffer[4096];
                const ssize_t count = ::read(entries[i].fd, buffer, sizeof buffer);
                if (count <= 0) {
                    ::close(entries[i].fd);
                    entries[i].fd = -1;
                    --open;
                    continue;
                }
                if (i == 0) {
                    outcome.out.append(buffer, size_t(count));
                    continue;
                }
                pendingErr.append(buffer, size_t(count));
                for (size_t end; (end = pendingErr.find('\n')) != std::string::npos;) {
                    const std::string line = pendingErr.substr(0, end);
                    pendingErr.erase(0, end + 1);
                    outcome.errLines.push_back(line);
                    if (onLine && !signalled)
                        if (const int signal = onLine(line)) {
                            ::kill(process.pid, signal);
                            signalled = true;
                        }
                }
            }
        }
        ::close(process.input);
        int status = 0;
        ::waitpid(process.pid, &status, 0);
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        return outcome;
    }

private:
    void setEnvironment() const {
        ::setenv("VELVANE_DATA_DIR", data().c_str(), 1);
        ::setenv("VELVANE_SHARED_DATA_DIR", data().c_str(), 1);
        ::setenv("VELVANE_PRIVATE_SCRATCH", (folder / "scratch").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (folder / "xdg").c_str(), 1);
    }

    testsupport::TemporaryFolder folder;
};

std::string dump(const Outcome& outcome) {
    std::string text = "status " + std::to_string(outcome.status) + "\n" + outcome.out;
    for (const auto& line : outcome.errLines) text += line + "\n";
    return text;
}

// One-based pages whose reading was reported.
std::vector<int> pagesRead(const Outcome& outcome) {
    static const std::regex reading(R"(第 (\d+)／\d+ 頁：讀取文字)");
    std::vector<int> pages;
    std::smatch match;
    for (const auto& line : outcome.errLines)
        if (std::regex_search(line, match, reading)) pages.push_back(std::stoi(match[1]));
    return pages;
}

json readJSON(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return json::parse(in);
}

// The one record of a kind in a folder ("analysis.json", "review.json"), or null.
json storedRecord(const fs::path& folder, const std::string& suffix) {
    if (!fs::exists(folder)) return nullptr;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return readJSON(entry.path());
    }
    return nullptr;
}

// Members that differ from run to run: fresh identifiers, digests over them, times.
const std::set<std::string> runMembers{"id",       "storageToken",    "membership", "readableScope",
                                       "checksum", "reviewSignature", "elapsed",    "elapsedSeconds"};

// A record without what differs from run to run.
json stripped(json value) {
    if (value.is_object()) {
        json kept = json::object();
        for (auto& [name, member] : value.items())
            if (!runMembers.count(name)) kept[name] = stripped(member);
        return kept;
    }
    if (value.is_array())
        for (auto& member : value) member = stripped(member);
    return value;
}

// What a home holds at the end of a finished run: the saved review and progress record.
json finalState(const Home& home) {
    return json{{"review", stripped(storedRecord(home.data() / "Progress", ".review.json")["value"])},
                {"progress", stripped(storedRecord(home.data() / "Progress", ".analysis.json")["value"])}};
}

class KillTableTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        document = new testsupport::TemporaryFolder();
        std::vector<tools::ScannedPage> pages;
        for (int p = 0; p < pageCount; ++p)
            pages.push_back(tools::ScannedPage{{{"聯絡電話：", "0912-345-" + std::to_string(100 + p)},
                                                {"第 " + std::to_string(p + 1) + " 頁說明", ""}}});
        tools::writeScannedPDF(pdf(), pages);
        unbroken = new Home();
        prepare(*unbroken);
        const Outcome whole = unbroken->run({"analyze", pdf().string()});
        ASSERT_EQ(whole.status, 0) << dump(whole);
        wholeReply = new json(stripped(json::parse(whole.out)));
        wholeState = new json(finalState(*unbroken));
    }
    static void TearDownTestSuite() {
        delete wholeState;
        delete wholeReply;
        delete unbroken;
        delete document;
    }

    static fs::path pdf() { return document->path() / "twenty.pdf"; }
    static void prepare(const Home& home) {
        const Outcome set = home.run({"settings", "--mode", "rules"});
        ASSERT_EQ(set.status, 0) << dump(set);
    }

    static testsupport::TemporaryFolder* document;
    static Home* unbroken;
    static json* wholeReply;
    static json* wholeState;
};

testsupport::TemporaryFolder* KillTableTest::document = nullptr;
Home* KillTableTest::unbroken = nullptr;
json* KillTableTest::wholeReply = nullptr;
json* KillTableTest::wholeState = nullptr;

TEST_F(KillTableTest, EveryInterruptionResumesWhereTheDiskSaysAndEndsLikeAnUnbrokenRun) {
    struct Point {
        std::string name;
        std::string line;   // the standard-error line that triggers the signal
        int signal;
        int savedAtLeast;   // pages that must be on disk afterwards
    };
    const std::vector<Point> table{
        {"kill at the first page", "第 1／20 頁：讀取文字", SIGKILL, 0},
        {"kill in the middle", "第 9／20 頁：讀取文字", SIGKILL, 0},
        {"kill near the end", "第 17／20 頁：讀取文字", SIGKILL, 0},
        // The pages are written before the completion is reported.
        {"kill at completion", "整理", SIGKILL, pageCount},
        // analyze is not an interruptible command: an interrupt ends it like a kill.
        {"interrupt in the middle", "第 12／20 頁：讀取文字", SIGINT, 0},
    };
    const std::string fingerprint = core::FileDigest::sha256(pdf());
    for (const Point& point : table) {
        SCOPED_TRACE(point.name);
        Home home;
        prepare(home);
        const Outcome stopped = home.run({"analyze", pdf().string()}, [&](const std::string& line) {
            return line.find(point.line) != std::string::npos ? point.signal : 0;
        });
        ASSERT_EQ(stopped.status, -point.signal) << dump(stopped);

        // What the disk holds: the job record never ahead of the progress record.
        const json saved = storedRecord(home.data() / "Progress", ".analysis.json");
        const int64_t savedPages = saved.is_null() ? 0 : saved["value"]["nextPage"].get<int64_t>();
        const bool pending = !saved.is_null() && saved["value"].contains("pending");
        EXPECT_GE(savedPages, point.savedAtLeast) << dump(stopped);
        const std::optional<core::DocumentJob> job = core::DocumentJobStore(home.data() / "Jobs").job(fingerprint);
        ASSERT_TRUE(job.has_value());
        for (int64_t page : job->analyzedPages) EXPECT_LT(page, savedPages);

        // The next run reads exactly what was not saved, in order, and ends as the unbroken run.
        const Outcome resumed = home.run({"analyze", pdf().string()});
        ASSERT_EQ(resumed.status, 0) << dump(resumed);
        std::vector<int> expected;
        for (int page = int(savedPages) + (pending ? 2 : 1); page <= pageCount; ++page) expected.push_back(page);
        EXPECT_EQ(pagesRead(resumed), expected) << "saved " << savedPages << (pending ? " and one pending" : "");
        EXPECT_EQ(stripped(json::parse(resumed.out)), *wholeReply);
        EXPECT_EQ(finalState(home), *wholeState);
    }
}

}  // namespace
