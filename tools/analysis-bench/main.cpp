// Analyses a rendered scan of N pages in rules mode through the processing job and prints pages
// per second, the time of each stage and the peak resident memory.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "ScannedDocument.h"
#include "VelvaneCore/foundation/AppSettings.h"
#include "analysis/ocr/LocalOCRPreparation.h"
#include "analysis/ocr/VisionOCR.h"
#include "analysis/service/JobProcessor.h"

using namespace velvane;
using Clock = std::chrono::steady_clock;

namespace {

double peakMemoryMiB() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    double kib = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %lf kB", &kib) == 1) break;
    std::fclose(f);
    return kib / 1024;
}

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Times every stage between two progress reports of a page: rendering before recognition,
// recognition itself, and what follows (alignment, rules, saving).
struct StageClock {
    std::mutex mutex;
    Clock::time_point mark = Clock::now();
    double rendering = 0, recognition = 0, afterwards = 0;
    bool inPage = false;

    void pageStarts() {
        std::lock_guard lock(mutex);
        if (inPage) afterwards += since(mark);
        mark = Clock::now();
        inPage = true;
    }
    void recognitionStarts() {
        std::lock_guard lock(mutex);
        rendering += since(mark);
        mark = Clock::now();
    }
    void recognitionEnds() {
        std::lock_guard lock(mutex);
        recognition += since(mark);
        mark = Clock::now();
    }
    void pagesEnd() {
        std::lock_guard lock(mutex);
        if (inPage) afterwards += since(mark);
        inPage = false;
    }
};

class TimedEngine : public core::OCREngine {
public:
    TimedEngine(std::shared_ptr<core::OCREngine> inner, StageClock& clock) : inner_(std::move(inner)), clock_(clock) {}
    std::string name() const override { return inner_->name(); }
    std::vector<core::TextRegion> recognize(const core::PageBitmap& image, int64_t page, std::stop_token stop) override {
        clock_.recognitionStarts();
        auto regions = inner_->recognize(image, page, stop);
        clock_.recognitionEnds();
        return regions;
    }

private:
    std::shared_ptr<core::OCREngine> inner_;
    StageClock& clock_;
};

std::vector<tools::ScannedPage> benchPages(int count) {
    std::vector<tools::ScannedPage> pages;
    for (int p = 0; p < count; ++p) {
        tools::ScannedPage page;
        page.lines.push_back({"申請人電話：", "0912-345-" + std::to_string(100 + p % 900)});
        page.lines.push_back({"身分證字號：", "A1234567" + std::to_string(10 + p % 90)});
        for (const std::string& line : tools::denseTraditionalChineseLines(20, 30, p)) page.lines.push_back({line, ""});
        pages.push_back(std::move(page));
    }
    return pages;
}

}  // namespace

// analysis-bench --pages N --engine paddle|vision
int main(int argc, char** argv) {
    int pages = 10;
    std::string engine = "paddle";
    for (int i = 1; i + 1 < argc; ++i) {
        if (!std::strcmp(argv[i], "--pages")) pages = std::max(1, std::atoi(argv[i + 1]));
        if (!std::strcmp(argv[i], "--engine")) engine = argv[i + 1];
    }
    if (engine != "paddle" && engine != "vision") {
        std::fprintf(stderr, "usage: analysis-bench --pages N --engine paddle|vision\n");
        return 64;
    }
    char folderPattern[] = "/tmp/analysis-bench-XXXXXX";
    if (!::mkdtemp(folderPattern)) return 1;
    const std::filesystem::path folder = folderPattern;
    ::setenv("VELVANE_DATA_DIR", (folder / "data").c_str(), 1);

    auto start = Clock::now();
    const std::filesystem::path pdf = folder / "scan.pdf";
    tools::writeScannedPDF(pdf, benchPages(pages));
    std::printf("scan of %d pages written in %.2f s (A4, 180 dpi, 22 lines a page)\n", pages, since(start));

    StageClock stages;
    std::shared_ptr<core::OCREngine> local;
    ai::AnalysisSeams seams;
    double preparation = 0;
    seams.ocrEngines = [&](core::OCRChoice which, core::ModelTier tier, core::VisionLanguage language) {
        std::shared_ptr<core::OCREngine> inner;
        if (which == core::OCRChoice::paddle) {
            auto begin = Clock::now();
            inner = ai::prepareLocalOCR(local, tier, [](const std::string&, double) {});
            preparation += since(begin);
        } else {
            inner = std::make_shared<ai::VisionOCR>(language);
        }
        return std::make_shared<TimedEngine>(inner, stages);
    };
    core::AppSettings settings;
    settings.mode = core::AuditMode::rules;
    settings.ocr = *core::ocrpreference::fromRawValue(engine);
    settings.recovery = false;
    size_t masks = 0;
    start = Clock::now();
    Clock::time_point pagesDone;
    try {
        auto [job, review] = ai::JobProcessor::process(
            pdf, settings, nullptr, false, std::nullopt, false,
            [&](const std::string& message, double) {
                if (message.find("：讀取文字…") != std::string::npos || message.find("：改用獨立 OCR…") != std::string::npos)
                    stages.pageStarts();
                if (message.find("頁辨識完成") != std::string::npos) {
                    stages.pagesEnd();
                    pagesDone = Clock::now();
                }
            },
            {}, seams);
        masks = review.review.masks.size();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "analysis failed: %s\n", error.what());
        std::filesystem::remove_all(folder);
        return 1;
    }
    const double total = since(start);
    const double completion = std::chrono::duration<double>(Clock::now() - pagesDone).count();
    std::printf("engine %s, rules mode: %d pages in %.2f s = %.2f pages/s, %zu masks\n", engine.c_str(), pages, total,
                pages / total, masks);
    std::printf("stages: engine preparation %.2f s, rendering %.2f s, recognition %.2f s, "
                "alignment+rules+saving %.2f s, completion+recording %.2f s\n",
                preparation, stages.rendering, stages.recognition, stages.afterwards, completion);
    std::printf("peak RSS %.0f MiB\n", peakMemoryMiB());
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) == 3) std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    std::filesystem::remove_all(folder);
    return 0;
}
