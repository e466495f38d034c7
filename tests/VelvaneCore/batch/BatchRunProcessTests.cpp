// The batch command through real processes: a case of real documents queued, run, killed
// mid-item, run again, paused from a second process, interrupted and reported.
#include <gtest/gtest.h>
#include <cairo-pdf.h>
#include <pango/pangocairo.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "CommandLineProcess.h"
#include "VelvaneCore/batch/BatchSnapshot.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/platform/FileURL.h"

using namespace clitest;
using namespace velvane::core;
namespace fs = std::filesystem;

namespace {

// A PDF whose pages carry a text layer with a person's details; `tag` makes each file unique.
void drawPDF(const fs::path& file, int pages, const std::string& tag) {
    cairo_surface_t* surface = cairo_pdf_surface_create(file.c_str(), 595.276, 841.89);
    cairo_t* cr = cairo_create(surface);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Noto Sans CJK TC 13");
    pango_layout_set_font_description(layout, font);
    for (int page = 0; page < pages; ++page) {
        const std::vector<std::string> lines = {"案件文件 " + tag + " 第 " + std::to_string(page + 1) + " 頁",
                                                "行動電話：0912-345-" + std::to_string(100 + page),
                                                "電子郵件：person" + std::to_string(page) + "@example.com",
                                                "以上資料僅供測試。"};
        double y = 72;
        for (const auto& line : lines) {
            pango_layout_set_text(layout, line.c_str(), -1);
            cairo_move_to(cr, 64, y);
            pango_cairo_show_layout(cr, layout);
            y += 30;
        }
        cairo_show_page(cr);
    }
    pango_font_description_free(font);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
}

std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> found;
    if (fs::exists(folder))
        for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
}

// Worker children of this home still alive (their command line names its data folder's runs).
std::vector<int> liveWorkers() {
    std::vector<int> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "cmdline");
        std::string line((std::istreambuf_iterator<char>(in)), {});
        std::ifstream stat(entry.path() / "stat");
        std::string stats((std::istreambuf_iterator<char>(stat)), {});
        const bool zombie = stats.find(") Z ") != std::string::npos;
        if (!zombie && line.find("internal-batch-file") != std::string::npos) pids.push_back(std::stoi(name));
    }
    return pids;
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
        drawPDF(files[1], 40, "乙");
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
        ::kill(pid, SIGKILL);
    });
    EXPECT_EQ(killed.signal, SIGKILL);
    EXPECT_TRUE(waitFor([] { return liveWorkers().empty(); }, 5)) << "the worker outlived its runner";
    EXPECT_TRUE(waitFor([&] { return names(scratch()).empty(); }, 5));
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
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(items[i]["state"], "completed") << items[i].dump();
        EXPECT_EQ(items[i]["attempts"], i == 1 ? 2 : 1);
        EXPECT_TRUE(items[i].contains("output"));
    }
    // Text documents have no redacted copy yet: analysed, the exporter's refusal kept.
    EXPECT_EQ(items[3]["state"], "attention");
    EXPECT_EQ(items[3]["attempts"], 1);
    EXPECT_EQ(items[3]["exportError"], "此版本尚不能匯出文字文件的去識別化副本，請先匯出 PDF 或圖片。");
    EXPECT_EQ(names(docs), (std::vector<std::string>{"丁.txt", "丙.pdf", "丙_去識別化.pdf", "乙.pdf",
                                                     "乙_去識別化.pdf", "甲.pdf", "甲_去識別化.pdf"}));
    EXPECT_TRUE(names(scratch()).empty());
    nlohmann::json report = batch("report");
    EXPECT_EQ(report["output"], (home.data() / "BatchQueues" / (project.lowercaseString() + "-report.html")).string());
}

}  // namespace
