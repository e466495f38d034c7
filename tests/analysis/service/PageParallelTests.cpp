// Pages read side by side and committed in order, and progress records written no more often
// than the run can afford.
#include <cstdlib>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <map>
#include <set>
#include <thread>

#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>

#include "DriverProcess.h"
#include "StubRecognizer.h"
#include "VelvaneCore/analysis-state/DocumentHistoryStore.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "analysis/service/AnalysisService.h"
#include "ScannedDocument.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/SafeFiles.h"
#include "analysis/service/CheckpointSaving.h"
#include "analysis/service/PageReadAhead.h"
#include "analysis/service/PageWorkers.h"
#include "tests/support/TestFolder.h"

using namespace velvane;
namespace fs = std::filesystem;

namespace {

// ---- Coalesced saving, on a clock the test moves.

struct SavingClock {
    double now = 0;
    double writeTakes = 0;  // seconds each write moves the clock on
    int writes = 0;
    bool failNext = false;

    ai::CheckpointSaving saving() {
        return ai::CheckpointSaving(
            [this] {
                now += writeTakes;
                if (failNext) {
                    failNext = false;
                    throw std::runtime_error("disk full");
                }
                ++writes;
            },
            [this] { return now; });
    }
};

TEST(CheckpointSaving, WritesAtMostOnceASecondAndAlwaysOnFlush) {
    SavingClock clock;
    ai::CheckpointSaving saving = clock.saving();
    // Steps at these times; the writes they lead to so far.
    const std::vector<std::pair<double, int>> steps{{0.1, 0}, {0.5, 0}, {0.99, 0}, {1.0, 1},
                                                    {1.5, 1}, {1.99, 1}, {2.0, 2}, {2.2, 2}};
    for (const auto& [at, writes] : steps) {
        clock.now = at;
        saving.changed();
        EXPECT_EQ(clock.writes, writes) << "step at " << at;
    }
    EXPECT_TRUE(saving.pending());
    saving.flush();
    EXPECT_EQ(clock.writes, 3);
    saving.flush();  // nothing changed since
    EXPECT_EQ(clock.writes, 3);
    EXPECT_FALSE(saving.pending());
    saving.write();
    EXPECT_EQ(clock.writes, 4);
}

TEST(CheckpointSaving, SlowWritesAreSpacedToATwentiethOfTheRun) {
    SavingClock clock;
    clock.writeTakes = 0.5;
    ai::CheckpointSaving saving = clock.saving();
    clock.now = 1;
    saving.changed();  // written from 1 to 1.5: next due 10 s later
    EXPECT_EQ(clock.writes, 1);
    for (clock.now = 1.5; clock.now < 11.4; clock.now += 0.1) saving.changed();
    EXPECT_EQ(clock.writes, 1);
    clock.now = 11.5;
    saving.changed();
    EXPECT_EQ(clock.writes, 2);
    EXPECT_NEAR(saving.secondsWriting(), 1.0, 1e-9);
}

TEST(CheckpointSaving, AFailedWriteStaysPendingAndIsTriedAgain) {
    SavingClock clock;
    ai::CheckpointSaving saving = clock.saving();
    clock.now = 1;
    clock.failNext = true;
    EXPECT_THROW(saving.changed(), std::runtime_error);
    EXPECT_TRUE(saving.pending());
    saving.flush();
    EXPECT_EQ(clock.writes, 1);
    EXPECT_FALSE(saving.pending());
}

// ---- How many pages at once.

TEST(PageWorkers, ProcessorsOverTheThreadsOfOnePage) {
    struct Case {
        core::OCRChoice ocr;
        int processors;
        int ompLimit;
        int workers;
    };
    const std::vector<Case> cases{
        {core::OCRChoice::paddle, 16, 0, 16 / ai::pageRecognitionThreads(core::OCRChoice::paddle, 16, 0)},
        {core::OCRChoice::vision, 16, 0, 4},   // Tesseract's team of four
        {core::OCRChoice::vision, 16, 2, 8},   // smaller teams, more pages
        {core::OCRChoice::vision, 16, 1, 8},   // never more than eight
        {core::OCRChoice::native, 16, 0, 8},
        {core::OCRChoice::native, 4, 0, 4},
        {core::OCRChoice::vision, 2, 0, 1},    // never fewer than one
        {core::OCRChoice::paddle, 1, 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ai::pageWorkers(c.ocr, c.processors, c.ompLimit), c.workers)
            << int(c.ocr) << " on " << c.processors << " processors";
    EXPECT_EQ(ai::configuredPageWorkers(core::OCRChoice::paddle, 3), 3);

    // Unset or "auto", this machine's figure; a number is taken as is (1: one page at a time).
    const char* saved = std::getenv("VELVANE_PAGE_WORKERS");
    const std::string before = saved ? saved : "";
    ::unsetenv("VELVANE_PAGE_WORKERS");
    EXPECT_EQ(ai::configuredPageWorkers(core::OCRChoice::vision, std::nullopt), ai::machinePageWorkers(core::OCRChoice::vision));
    ::setenv("VELVANE_PAGE_WORKERS", "1", 1);
    EXPECT_EQ(ai::configuredPageWorkers(core::OCRChoice::vision, std::nullopt), 1);
    ::setenv("VELVANE_PAGE_WORKERS", "auto", 1);
    EXPECT_EQ(ai::configuredPageWorkers(core::OCRChoice::vision, std::nullopt), ai::machinePageWorkers(core::OCRChoice::vision));
    ::setenv("VELVANE_PAGE_WORKERS", "5", 1);
    EXPECT_EQ(ai::configuredPageWorkers(core::OCRChoice::vision, std::nullopt), 5);
    if (saved) ::setenv("VELVANE_PAGE_WORKERS", before.c_str(), 1); else ::unsetenv("VELVANE_PAGE_WORKERS");
}

// ---- Reading ahead.

class ReadAheadTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<tools::ScannedPage> pages(12, tools::ScannedPage{{{"頁", ""}}});
        tools::writeScannedPDF(folder / "twelve.pdf", pages);
        bytes = core::files::readFile(folder / "twelve.pdf");
    }

    testsupport::TemporaryFolder folder;
    std::string bytes;
};

// A reader that notes how many pages are read at once and how far ahead of the taker it gets.
struct WatchedReader {
    std::mutex mutex;
    int reading = 0, mostAtOnce = 0;
    int64_t taken = -1, furthestAhead = 0;
    std::set<int64_t> failing;

    ai::PageReadAhead::Reader reader() {
        return [this](int64_t page, const ai::PageSource& source, std::stop_token) {
            {
                std::lock_guard lock(mutex);
                ++reading;
                mostAtOnce = std::max(mostAtOnce, reading);
                furthestAhead = std::max(furthestAhead, page - taken);
            }
            // Each worker has a document of its own with every page.
            EXPECT_TRUE(source.document && source.document->page(int(page)));
            std::this_thread::sleep_for(std::chrono::milliseconds(page % 3 == 0 ? 30 : 5));
            std::lock_guard lock(mutex);
            --reading;
            if (failing.count(page)) throw core::RedactError("第 " + std::to_string(page) + " 頁讀不到");
            ai::PageReading reading;
            reading.warning = "page " + std::to_string(page);
            return reading;
        };
    }
};

TEST_F(ReadAheadTest, HandsPagesBackInOrderWithTheirOwnFailuresAndBoundedWork) {
    WatchedReader watched;
    watched.taken = 1;  // the page before the first
    watched.failing = {4};
    ai::PageReadAhead ahead(3, bytes, 2, 12, watched.reader(), {});
    for (int64_t page = 2; page < 12; ++page) {
        if (page == 4) {
            EXPECT_THROW(ahead.take(page), core::RedactError);
        } else {
            EXPECT_EQ(ahead.take(page).warning, "page " + std::to_string(page));
        }
        std::lock_guard lock(watched.mutex);
        watched.taken = page;
    }
    EXPECT_LE(watched.mostAtOnce, 3);
    EXPECT_GE(watched.mostAtOnce, 2);
    // Two pages per worker from the one being taken, which the test notes only after take.
    EXPECT_LE(watched.furthestAhead, 7);
}

TEST_F(ReadAheadTest, SkippedPagesAreDroppedAndStoppingEndsTheWorkers) {
    WatchedReader watched;
    std::stop_source stop;
    {
        ai::PageReadAhead ahead(2, bytes, 0, 12, watched.reader(), stop.get_token());
        EXPECT_EQ(ahead.take(0).warning, "page 0");
        EXPECT_EQ(ahead.take(5).warning, "page 5");  // 1 to 4 are not wanted
        stop.request_stop();
        EXPECT_THROW(
            {
                for (int64_t page = 6; page < 12; ++page) ahead.take(page);
            },
            core::OperationCancelled);
    }
    EXPECT_EQ(watched.reading, 0);
}

// ---- The same document read one page at a time and four at a time.

// Members made of fresh random identifiers, or digests over them.
const std::set<std::string> randomMembers{"id", "storageToken", "membership", "readableScope", "checksum",
                                          "reviewSignature"};

nlohmann::json withoutIdentifiers(nlohmann::json value) {
    if (value.is_object()) {
        nlohmann::json kept = nlohmann::json::object();
        for (auto& [name, member] : value.items())
            if (!randomMembers.count(name)) kept[name] = withoutIdentifiers(member);
        return kept;
    }
    if (value.is_array())
        for (auto& member : value) member = withoutIdentifiers(member);
    return value;
}

nlohmann::json storedValue(const fs::path& progress, const std::string& suffix) {
    for (const auto& entry : fs::directory_iterator(progress)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            std::ifstream in(entry.path(), std::ios::binary);
            return withoutIdentifiers(nlohmann::json::parse(in)["value"]);
        }
    }
    return nullptr;
}

// A cancel and a failure write every finished page before the run ends, however recent.
TEST(ParallelPages, CancelAndFailureWriteEveryFinishedPage) {
    testsupport::TemporaryFolder folder;
    ::setenv("VELVANE_DATA_DIR", (folder / "data").c_str(), 1);
    const fs::path pdf = folder / "six.pdf";
    tools::writeScannedPDF(pdf, std::vector<tools::ScannedPage>(6, tools::ScannedPage{{{"頁", ""}}}));
    ai::AnalysisSeams seams;
    seams.pageWorkers = 4;
    auto engine = std::make_shared<analysistest::StubRecognizer>(4, analysistest::StubFailure::systemError);
    seams.ocrEngines = [&](core::OCRChoice, core::ModelTier, core::VisionLanguage) { return engine; };
    ai::AnalysisService service(std::nullopt, seams);
    std::stop_source stopper;
    auto run = [&](std::stop_token stop, ai::Progress progress) {
        return service.analyze(pdf, core::ModelTier::compact, core::OCRChoice::paddle, {core::PIIKind::phone},
                               core::AuditMode::rules, std::nullopt, core::AppSettings{}, nullptr, true, progress,
                               stop);
    };
    EXPECT_THROW(run(stopper.get_token(),
                     [&](const std::string& message, double) {
                         if (message.rfind("第 3／6 頁：讀取文字", 0) != 0) return;
                         // The checkpoint shows the run's record as it stands.
                         EXPECT_EQ(service.checkpoint()->nextPage(), 2);
                         EXPECT_TRUE(service.canResume());
                         stopper.request_stop();
                     }),
                 core::OperationCancelled);
    EXPECT_EQ(storedValue(folder / "data" / "Progress", ".analysis.json")["nextPage"], 2);
    const auto events = core::DocumentHistoryStore().events(core::FileDigest::sha256(pdf));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, "pause");

    // Page 5 fails with a system error, which ends the run: pages 3 and 4 are kept too.
    std::string failure;
    try {
        run({}, {});
    } catch (const core::RedactError& error) {
        failure = error.what();
    }
    EXPECT_NE(failure.find("第 5／6 頁未完成："), std::string::npos) << failure;
    EXPECT_NE(failure.find("已保留 4 頁"), std::string::npos) << failure;
    EXPECT_EQ(storedValue(folder / "data" / "Progress", ".analysis.json")["nextPage"], 4);
    ::unsetenv("VELVANE_DATA_DIR");
}

TEST(ParallelPages, FourPagesAtOnceStoreWhatOnePageAtATimeStoresWithTheSameProgressLines) {
    testsupport::TemporaryFolder folder;
    std::vector<tools::ScannedPage> pages;
    for (int p = 0; p < 12; ++p) {
        tools::ScannedPage page;
        if (p % 5 != 3) {  // pages 4 and 9 are blank
            page.lines.push_back({"聯絡電話：", "0912-345-" + std::to_string(300 + p)});
            page.lines.push_back({"身分證字號：", p % 2 ? "A123456789" : "B223456789"});
            page.lines.push_back({"第 " + std::to_string(p + 1) + " 頁附件說明", ""});
        }
        pages.push_back(std::move(page));
    }
    const fs::path pdf = folder / "twelve.pdf";
    tools::writeScannedPDF(pdf, pages);

    std::map<int, analysistest::DriverRun> runs;
    std::map<int, nlohmann::json> reviews, records;
    for (int workers : {1, 4}) {
        const fs::path data = folder / ("data-" + std::to_string(workers));
        runs[workers] = analysistest::runDriver(data, {pdf.string(), "--workers", std::to_string(workers)});
        ASSERT_TRUE(runs[workers].has("DONE")) << workers;
        reviews[workers] = storedValue(data / "Progress", ".review.json");
        records[workers] = storedValue(data / "Progress", ".analysis.json");
    }
    EXPECT_EQ(reviews[4], reviews[1]);
    EXPECT_EQ(records[4], records[1]);
    EXPECT_EQ(records[1]["nextPage"], 12);
    EXPECT_EQ(runs[4].starting("MASK\t"), runs[1].starting("MASK\t"));
    EXPECT_EQ(runs[4].starting("ISSUE\t"), runs[1].starting("ISSUE\t"));
    EXPECT_FALSE(runs[1].starting("MASK\t").empty());

    const auto progress = runs[4].starting("PROGRESS\t");
    EXPECT_EQ(progress, runs[1].starting("PROGRESS\t"));
    // Fractions never go back, and pages are reported in order, each once.
    static const std::regex pagePart(R"(第 (\d+)／12 頁：讀取文字)");
    double fraction = 0;
    std::vector<int> order;
    for (const auto& line : progress) {
        const double value = std::stod(line.substr(9, line.find('\t', 9) - 9));
        EXPECT_GE(value, fraction) << line;
        fraction = value;
        std::smatch match;
        if (std::regex_search(line, match, pagePart)) order.push_back(std::stoi(match[1]));
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    // Every page was read once, also by the workers.
    const auto reads = runs[4].starting("READ\t");
    EXPECT_EQ(std::set<std::string>(reads.begin(), reads.end()).size(), 12u);
    EXPECT_EQ(reads.size(), 12u);
}

}  // namespace
