// The batch command through real processes: a case of real documents queued, run, killed
// mid-item, run again, paused from a second process, interrupted and reported.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "CommandLineProcess.h"
#include "VelvaneCore/batch/BatchProcessing.h"
#include "VelvaneCore/batch/BatchSnapshot.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/batch/BatchQueueStore.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/FileURL.h"
#include "tests/support/TextLayerPDF.h"

using namespace clitest;
using namespace velvane::core;
namespace fs = std::filesystem;

namespace {

// A PDF whose pages carry a text layer with a person's details; `tag` makes each file unique.
void drawPDF(const fs::path& file, int pages, const std::string& tag) {
    std::vector<std::vector<std::string>> lines;
    for (int page = 0; page < pages; ++page)
        lines.push_back({"案件文件 " + tag + " 第 " + std::to_string(page + 1) + " 頁",
                         "行動電話：0912-345-" + std::to_string(100 + page),
                         "電子郵件：person" + std::to_string(page) + "@example.com", "以上資料僅供測試。"});
    velvane::testsupport::writeTextLayerPDF(file, lines);
}

std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> found;
    if (fs::exists(folder))
        for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
}

// Worker children of this home still alive (their command line names a run folder inside it).
std::vector<int> liveWorkers(const fs::path& home) {
    std::vector<int> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "cmdline");
        std::string line((std::istreambuf_iterator<char>(in)), {});
        std::ifstream stat(entry.path() / "stat");
        std::string stats((std::istreambuf_iterator<char>(stat)), {});
        const bool zombie = stats.find(") Z ") != std::string::npos;
        if (!zombie && line.find("internal-batch-file") != std::string::npos && line.find(home.string()) != std::string::npos)
            pids.push_back(std::stoi(name));
    }
    return pids;
}

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

template <typename Condition>
bool waitFor(Condition condition, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

class BatchRun : public ::testing::Test {
protected:
    BatchRun() {
        docs = home.path() / "docs";
        fs::create_directories(docs);
        files = {docs / "甲.pdf", docs / "乙.pdf", docs / "丙.pdf", docs / "丁.txt"};
        drawPDF(files[0], 2, "甲");
        drawPDF(files[1], 160, "乙");  // long enough to be caught mid-analysis with pages read side by side
        drawPDF(files[2], 2, "丙");
        std::ofstream(files[3]) << "聯絡人電話 0912-000-111，電子郵件 ding@example.com。\n";
        home.reply({"settings", "--mode", "rules"});
        ProjectStore store;
        project = store.create("測試案件", false).id;
        std::vector<std::string> urls;
        for (const auto& file : files) urls.push_back(fileurl::encode(file));
        store.addDocuments(urls, project);
        projectText = project.uuidString();
    }

    nlohmann::json batch(const std::string& action, std::vector<std::string> more = {}) {
        std::vector<std::string> arguments = {"batch", action, "--project", projectText};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return home.reply(arguments);
    }
    std::string batchRefusal(const std::string& action, std::vector<std::string> more = {}) {
        std::vector<std::string> arguments = {"batch", action, "--project", projectText};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return home.refusal(arguments);
    }
    fs::path queueFile() const { return home.data() / "BatchQueues" / (project.lowercaseString() + ".json"); }
    // The queue as the file holds it now (empty when unreadable mid-replace).
    std::optional<BatchSnapshot> queue() const {
        try {
            std::ifstream in(queueFile());
            std::string bytes((std::istreambuf_iterator<char>(in)), {});
            return BatchSnapshot::fromJSON(nlohmann::json::parse(bytes));
        } catch (...) {
            return std::nullopt;
        }
    }
    // Item `index` (in queue order) is analysing: running with a fraction below 0.95.
    bool analysing(size_t index) const {
        auto read = queue();
        return read && read->items.size() > index && read->items[index].state == BatchState::running &&
               read->items[index].fraction > 0 && read->items[index].fraction < 0.95;
    }
    fs::path scratch() const { return home.data() / "BatchWork"; }

    CommandLineHome home;
    fs::path docs;
    std::vector<fs::path> files;
    UUID project;
    std::string projectText;
};

TEST_F(BatchRun, KilledRunnerResumesWithoutLosingOrDoublingAnItem) {
    batch("enqueue");
    nlohmann::json status = batch("auto-export", {"--enabled", "on"});
    ASSERT_EQ(status["items"].size(), 4u);
    EXPECT_EQ(status["verifiedForAI"], false);
    EXPECT_TRUE(status["updatedAt"].is_number());

    ProcessOutcome killed = home.runWhile({"batch", "run", "--project", projectText}, [&](int pid) {
        ASSERT_TRUE(waitFor([&] { return analysing(1); }, 120)) << "item 2 never analysed";
        // The run holds the folder: a second run, the auto-export switch and a retry are refused.
        EXPECT_EQ(batchRefusal("run"), "另一個批次處理仍在執行，請稍後再試。");
        EXPECT_EQ(batchRefusal("auto-export", {"--enabled", "off"}), "另一個批次處理仍在執行，請稍後再試。");
        EXPECT_EQ(liveWorkers(home.path()).size(), 1u);
        ::kill(pid, SIGKILL);
    });
    EXPECT_EQ(killed.signal, SIGKILL);
    EXPECT_TRUE(waitFor([&] { return liveWorkers(home.path()).empty(); }, 5)) << "the worker outlived its runner";
    EXPECT_TRUE(waitFor([&] { return names(scratch()).empty(); }, 5)) << ::testing::PrintToString(names(scratch()));
    ASSERT_TRUE(queue());
    EXPECT_EQ(queue()->items[0].state, BatchState::completed);
    EXPECT_EQ(queue()->items[1].state, BatchState::running);

    ProcessOutcome resumed = home.run({"batch", "run", "--project", projectText});
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    nlohmann::json final = nlohmann::json::parse(resumed.out);
    // Progress lines on standard error: compact objects with the three keys.
    std::istringstream lines(resumed.err);
    std::string line;
    int progressLines = 0;
    while (std::getline(lines, line)) {
        nlohmann::json record = nlohmann::json::parse(line);
        EXPECT_TRUE(record["item"].is_string() && record["fraction"].is_number() && record["message"].is_string());
        EXPECT_EQ(record.size(), 3u);
        ++progressLines;
    }
    EXPECT_GT(progressLines, 0);

    const auto& items = final["items"];
    ASSERT_EQ(items.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(items[i]["state"], "completed") << items[i].dump();
        EXPECT_EQ(items[i]["attempts"], i == 1 ? 2 : 1);
        EXPECT_TRUE(items[i].contains("output"));
        EXPECT_FALSE(items[i].contains("exportError")) << items[i].dump();
    }
    // The text document of the case gets its coded copy, in its own format.
    EXPECT_EQ(names(docs), (std::vector<std::string>{"丁.txt", "丁_AI編碼.txt", "丙.pdf", "丙_去識別化.pdf", "乙.pdf",
                                                     "乙_去識別化.pdf", "甲.pdf", "甲_去識別化.pdf"}));
    std::ifstream coded(docs / "丁_AI編碼.txt");
    std::string copy((std::istreambuf_iterator<char>(coded)), {});
    for (const char* secret : {"0912-000-111", "ding@example.com"})
        EXPECT_EQ(copy.find(secret), std::string::npos) << copy;
    EXPECT_TRUE(names(scratch()).empty());
    nlohmann::json report = batch("report");
    EXPECT_EQ(report["output"], (home.data() / "BatchQueues" / (project.lowercaseString() + "-report.html")).string());
}

TEST_F(BatchRun, PauseFromAnotherProcessStopsTheItemAndTheNextRunResumesIt) {
    batch("enqueue");
    ProcessOutcome paused = home.runWhile({"batch", "run", "--project", projectText}, [&](int) {
        ASSERT_TRUE(waitFor([&] { return analysing(1); }, 120));
        // A pause needs no lease: it is accepted while the run holds the folder.
        EXPECT_TRUE(batch("pause")["pauseRequested"]);
    });
    ASSERT_EQ(paused.status, 0) << paused.err;
    nlohmann::json status = nlohmann::json::parse(paused.out);
    EXPECT_EQ(status["items"][0]["state"], "completed");
    EXPECT_EQ(status["items"][1]["state"], "paused");
    EXPECT_EQ(status["items"][1]["message"], "已暫停；保留完成進度，可稍後接續");
    EXPECT_EQ(status["items"][2]["state"], "queued");
    EXPECT_TRUE(liveWorkers(home.path()).empty());
    EXPECT_FALSE(batch("report")["output"].get<std::string>().empty());

    nlohmann::json resumed = batch("run");
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(resumed["items"][i]["state"], "completed") << resumed["items"][i].dump();
    EXPECT_EQ(resumed["items"][1]["attempts"], 2);
    EXPECT_EQ(resumed["items"][1]["fraction"], 1);
    EXPECT_EQ(resumed["items"][3]["state"], "completed");  // analysed; no export was asked for
    EXPECT_EQ(resumed["pauseRequested"], false);
    // Without automatic export nothing is written beside the documents.
    EXPECT_EQ(names(docs).size(), 4u);
}

TEST_F(BatchRun, InterruptPausesTheItemStopsTheChildWritesTheReportAndFails) {
    nlohmann::json queued = batch("enqueue");
    const std::string first = queued["items"][0]["id"];
    ProcessOutcome interrupted = home.runWhile({"batch", "run", "--project", projectText}, [&](int pid) {
        ASSERT_TRUE(waitFor([&] { return analysing(1); }, 120));
        // Scope changes and retries wait for no run: they are refused at once.
        EXPECT_EQ(batchRefusal("exclude", {"--items-json", "[\"" + first + "\"]"}),
                  "另一個批次處理仍在執行，請稍後再試。");
        EXPECT_EQ(batchRefusal("retry", {"--items-json", "[\"" + first + "\"]"}),
                  "另一個批次處理仍在執行，請稍後再試。");
        ::kill(pid, SIGINT);
    });
    EXPECT_EQ(interrupted.status, 1);
    EXPECT_TRUE(interrupted.out.empty());
    const std::string lastLine = interrupted.err.substr(interrupted.err.rfind('{'));
    EXPECT_EQ(nlohmann::json::parse(lastLine)["error"], "已取消操作。");
    EXPECT_TRUE(liveWorkers(home.path()).empty());
    EXPECT_TRUE(names(scratch()).empty());
    auto read = queue();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->items[1].state, BatchState::paused);
    EXPECT_FALSE(read->items[1].attempt);
    EXPECT_EQ(read->items[2].state, BatchState::queued);
    const fs::path report = home.data() / "BatchQueues" / (project.lowercaseString() + "-report.html");
    ASSERT_TRUE(fs::is_regular_file(report));
    std::ifstream in(report);
    std::string page((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(page.find("已暫停"), std::string::npos);
}

TEST_F(BatchRun, InterruptOfTheWholeProcessGroupStillPauses) {
    // As a terminal's Ctrl-C does: the runner, its worker and the worker's tools all get SIGINT.
    batch("enqueue");
    const fs::path out = home.path() / "out.txt", err = home.path() / "err.txt";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        std::freopen(out.c_str(), "w", stdout);
        std::freopen(err.c_str(), "w", stderr);
        ::execl(VELVANE_CLI_PROGRAM, VELVANE_CLI_PROGRAM, "batch", "run", "--project", projectText.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    ASSERT_TRUE(waitFor([&] { return analysing(1); }, 120));
    ::kill(-pid, SIGINT);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string errors = readAll(err);
    EXPECT_EQ(nlohmann::json::parse(errors.substr(errors.rfind('{')))["error"], "已取消操作。");
    EXPECT_TRUE(readAll(out).empty());
    EXPECT_TRUE(waitFor([&] { return liveWorkers(home.path()).empty(); }, 5));
    auto read = queue();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->items[1].state, BatchState::paused);
    EXPECT_EQ(batch("run")["items"][1]["state"], "completed");
}

TEST_F(BatchRun, ExcludedItemsAreSkippedAndConversionsEndAsTheirEnginesAllow) {
    nlohmann::json queued = batch("enqueue");
    const std::string first = queued["items"][0]["id"], second = queued["items"][1]["id"],
                      third = queued["items"][2]["id"], text = queued["items"][3]["id"];
    nlohmann::json excluded = batch("exclude", {"--items-json", "[\"" + second + "\"]"});
    EXPECT_EQ(excluded["items"][1]["excludedByScope"], true);
    EXPECT_EQ(excluded["items"][0]["excludedByScope"], false);
    EXPECT_EQ(batchRefusal("convert", {"--items-json", "[\"" + second + "\"]", "--format", "docx"}),
              "請先納入處理與分享範圍，再指定轉檔。");
    EXPECT_EQ(batchRefusal("convert", {"--items-json", "[\"" + text + "\"]", "--format", "docx"}),
              "請選取可轉為Word 文字稿的文件，並等候已開始的工作完成。");
    EXPECT_EQ(batchRefusal("convert", {"--items-json", "[\"" + first + "\"]", "--format", "pdf"}),
              "請選取可轉為遮蔽 PDF的文件，並等候已開始的工作完成。");
    nlohmann::json converted = batch("convert", {"--items-json", "[\"" + first + "\"]", "--format", "docx"});
    EXPECT_EQ(converted["version"], 3);
    EXPECT_EQ(converted["items"][0]["conversion"], "docx");
    EXPECT_EQ(converted["items"][0]["message"], "等待轉為Word 文字稿");
    batch("convert", {"--items-json", "[\"" + third + "\"]", "--format", "html"});
    batch("cancel-conversion", {"--items-json", "[\"" + third + "\"]"});

    nlohmann::json done = batch("run");
    // Transcripts need writers this program does not have yet: analysis kept, the refusal shown.
    EXPECT_EQ(done["items"][0]["state"], "attention");
    EXPECT_EQ(done["items"][0]["exportError"], "不支援此檔案格式。");
    EXPECT_EQ(done["items"][1]["state"], "queued");
    EXPECT_EQ(done["items"][1]["attempts"], 0);
    EXPECT_EQ(done["items"][2]["state"], "cancelled");
    EXPECT_EQ(done["items"][3]["state"], "completed");
    std::ifstream in(home.data() / "BatchQueues" / (project.lowercaseString() + "-report.html"));
    std::string page((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(page.find("不在本次範圍"), std::string::npos);
    EXPECT_NE(page.find("轉為Word 文字稿"), std::string::npos);

    batch("include", {"--items-json", "[\"" + second + "\"]"});
    EXPECT_EQ(batch("run")["items"][1]["state"], "completed");
}

TEST_F(BatchRun, OfficeSourcesWithoutTheirEngineFailAndTheRunGoesOn) {
    const fs::path office = docs / "戊.docx";
    std::ofstream(office) << "PK not really a package";
    nlohmann::json added = batch("add", {"--paths-json", "[\"" + office.string() + "\"]"});
    ASSERT_EQ(added["items"].size(), 1u);
    batch("enqueue");
    const std::string officeItem = added["items"][0]["id"];
    batch("convert", {"--items-json", "[\"" + officeItem + "\"]", "--format", "office-pdf-ocr"});
    nlohmann::json done = batch("run");
    ASSERT_EQ(done["items"].size(), 5u);
    EXPECT_EQ(done["items"][0]["state"], "failed");
    EXPECT_EQ(done["items"][0]["message"], "此文件未完成；請檢查辨識紀錄後重試");
    for (size_t i = 1; i < 5; ++i) EXPECT_EQ(done["items"][i]["state"], "completed") << done["items"][i].dump();
    batch("convert", {"--items-json", "[\"" + officeItem + "\"]", "--format", "pdf"});
    EXPECT_EQ(batch("run")["items"][0]["state"], "failed");
}

TEST_F(BatchRun, SavedReportIsPrivateAndNeverReplacesAFile) {
    EXPECT_EQ(batchRefusal("report"), "這個案件尚無自動保存的工作報告。");
    batch("enqueue");
    const fs::path output = home.path() / "報告.HTML";
    nlohmann::json saved = batch("report", {"--output", output.string()});
    EXPECT_EQ(saved["output"], output.string());
    EXPECT_EQ(saved["message"], "本機工作報告包含檔名與路徑，不是匿名 AI 交接文件。");
    EXPECT_EQ(saved["readable"], false);
    struct stat status {};
    ASSERT_EQ(::stat(output.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    std::ifstream in(output);
    std::string page((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(page.find("<h2>測試案件</h2>"), std::string::npos);
    EXPECT_NE(page.find("共 4 份 · 辨識完成 0 份 · 待處理 4 份（等待 4 份）"), std::string::npos);
    EXPECT_FALSE(batchRefusal("report", {"--output", output.string()}).empty());
    EXPECT_EQ(batchRefusal("report", {"--output", (home.path() / "報告.txt").string()}), "報告請另存新的 .html 檔案。");
}

TEST_F(BatchRun, AnIntactCopyOfTheSameReviewIsReused) {
    batch("enqueue", {"--files-json", "[\"" + FileDigest::sha256(files[0]) + "\"]"});
    batch("auto-export", {"--enabled", "on"});
    nlohmann::json first = batch("run");
    ASSERT_EQ(first["items"][0]["state"], "completed") << first.dump();
    const std::string output = first["items"][0]["output"];
    auto requeue = [&] {
        BatchQueueStore().update(project, false, [](BatchSnapshot& s) { s.items[0].state = BatchState::queued; });
    };
    requeue();
    EXPECT_EQ(batch("run")["items"][0]["output"], output);
    EXPECT_EQ(names(docs).size(), 5u);  // four documents and one copy
    // A copy swapped for a link, even to the same content, is not vouched for: a new export.
    const fs::path copy = *fileurl::decode(output);
    fs::rename(copy, docs / "moved.pdf");
    fs::create_symlink(docs / "moved.pdf", copy);
    requeue();
    nlohmann::json again = batch("run");
    EXPECT_EQ(again["items"][0]["output"], fileurl::encode(docs / "甲_去識別化_2.pdf"));
}

TEST_F(BatchRun, OpenForReviewChecksTheItemItsContentAndItsCase) {
    nlohmann::json queued = batch("enqueue");
    const UUID first = *UUID::parse(queued["items"][0]["id"].get<std::string>());
    const UUID text = *UUID::parse(queued["items"][3]["id"].get<std::string>());
    const BatchProcessing operations(VELVANE_CLI_PROGRAM);
    BatchSource source = operations.openForReview(project, first, home.data());
    EXPECT_EQ(source.source, fileurl::encode(files[0]));
    EXPECT_FALSE(source.settings);
    EXPECT_EQ(velvane::testsupport::thrownMessage([&] { operations.openForReview(project, UUID::random(), home.data()); }),
              "文件不在清單中或正在處理；請先暫停後再開啟。");
    std::ofstream(files[3], std::ios::app) << "changed";
    EXPECT_EQ(velvane::testsupport::thrownMessage([&] { operations.openForReview(project, text, home.data()); }),
              "來源內容或案件歸屬已變更，未開啟舊工作。");
    const UUID other = ProjectStore().create("另一案", false).id;
    EXPECT_EQ(velvane::testsupport::thrownMessage([&] { operations.openForReview(other, first, home.data()); }),
              "文件不在清單中或正在處理；請先暫停後再開啟。");
}

TEST_F(BatchRun, OptionChecksComeInTheirOrder) {
    const std::string usage = "請指定 batch add|enqueue|include|exclude|status|move|report|run|pause|retry --project UUID。";
    const std::string other = UUID::random().uuidString();
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"batch", "--project", projectText}, usage},
        {{"batch", "status", "--project", "not-a-uuid"}, usage},
        {{"batch", "status"}, usage},
        {{"batch", "status", "--project", projectText, "--page", "1"}, "不支援的參數，請執行 velvane help。"},
        {{"batch", "launch", "--project", other}, "不支援的批次動作。"},
        {{"batch", "status", "--project", projectText, "--items-json", "[]"}, "不支援的參數，請執行 velvane help。"},
        {{"batch", "convert", "--project", projectText, "--items-json", "[]", "--format", "PDF"}, "不支援的批次轉檔格式。"},
        {{"batch", "auto-export", "--project", projectText, "--enabled", "yes"}, "enabled 使用 on 或 off。"},
        {{"batch", "add", "--project", projectText, "--paths-json", "[]"}, "請指定至少一份本機檔案的完整路徑。"},
        {{"batch", "add", "--project", projectText, "--paths-json", "[\"~/a.pdf\"]"}, "請指定至少一份本機檔案的完整路徑。"},
        {{"batch", "move", "--project", projectText, "--direction", "last"}, "direction 使用 up、down 或 first。"},
        {{"batch", "move", "--project", projectText, "--direction", "up", "--items-json", "[]"},
         "只能調整等待或暫停的文件；請重新選取。"},
        {{"batch", "retry", "--project", projectText, "--items-json", "[]"}, "請選擇待重試項目。"},
        {{"batch", "include", "--project", projectText, "--items-json", "[]"}, "請重新選取工作清單中的文件。"},
        {{"batch", "status", "--project", other}, "找不到案件專案。"},
        {{"batch", "enqueue", "--project", projectText, "--files-json", "[\"" + std::string(64, 'a') + "\"]"},
         "文件不屬於這個案件，未加入批次。"},
    };
    for (const auto& c : cases) EXPECT_EQ(home.refusal(c.arguments), c.message) << c.arguments[1];
    EXPECT_EQ(home.refusal({"batch", "move", "--project", projectText, "--direction", "up"}), "缺少 --items-json。");
    EXPECT_FALSE(queue());  // no refusal wrote the queue
}

}  // namespace
