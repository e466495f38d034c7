// Analyses drawn documents in rules mode through the processing job, as `VelvaneCLI analyze`
// does, and prints pages per second, peak resident memory and the time spent saving progress.
// Every run is a process of its own, so that its peak memory is its own.
//
// analysis-bench [--pages N] [--scanned | --text] [--engine paddle|vision|automatic] [--workers W]
//                [--keep]  (leaves each run's folder with its data behind)
//   runs 10 pages and N pages (default 100) of each kind (a scan, a text-layer PDF) with each
//   engine (paddle and vision; automatic too for the text layer), unless narrowed down.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ScannedDocument.h"
#include "VelvaneCore/foundation/AppSettings.h"
#include "analysis/ocr/LocalOCRPreparation.h"
#include "analysis/ocr/VisionOCR.h"
#include "analysis/service/JobProcessor.h"
#include "analysis/service/PageWorkers.h"
#include "tests/support/TextLayerPDF.h"

using namespace velvane;
using Clock = std::chrono::steady_clock;

namespace {

struct Run {
    int pages = 10;
    bool scanned = true;
    std::string engine = "paddle";
    std::optional<int> workers;
    bool keep = false;
};

struct Figures {
    double seconds = 0;
    double peakMiB = 0;
    double savingSeconds = 0;
    int writes = 0;
    int workers = 0;
    size_t masks = 0;
};

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The largest resident size of this process so far.
double peakMemoryMiB() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024;
}

std::vector<std::string> pageLines(int page) {
    std::vector<std::string> lines{"申請人電話：0912-345-" + std::to_string(100 + page % 900),
                                   "身分證字號：A1234567" + std::to_string(10 + page % 90)};
    for (const std::string& line : tools::denseTraditionalChineseLines(20, 30, page)) lines.push_back(line);
    return lines;
}

void writeDocument(const std::filesystem::path& pdf, const Run& run) {
    if (run.scanned) {
        std::vector<tools::ScannedPage> pages;
        for (int p = 0; p < run.pages; ++p) {
            tools::ScannedPage page;
            for (const std::string& line : pageLines(p)) page.lines.push_back({line, ""});
            pages.push_back(std::move(page));
        }
        tools::writeScannedPDF(pdf, pages);
        return;
    }
    std::vector<std::vector<std::string>> pages;
    for (int p = 0; p < run.pages; ++p) pages.push_back(pageLines(p));
    testsupport::TextLayerLayout layout;
    layout.lineStep = 31;
    testsupport::writeTextLayerPDF(pdf, pages, layout);
}

// One run in this process; the figures go to `out` as one line.
int measure(const Run& run, FILE* out) {
    char folderPattern[] = "/tmp/analysis-bench-XXXXXX";
    if (!::mkdtemp(folderPattern)) return 1;
    const std::filesystem::path folder = folderPattern;
    ::setenv("VELVANE_DATA_DIR", (folder / "data").c_str(), 1);
    const std::filesystem::path pdf = folder / "document.pdf";
    writeDocument(pdf, run);

    Figures figures;
    std::shared_ptr<core::OCREngine> local;
    ai::AnalysisSeams seams;
    seams.pageWorkers = run.workers;
    seams.savingObserved = [&](int writes, double seconds) {
        figures.writes = writes;
        figures.savingSeconds = seconds;
    };
    core::AppSettings settings;
    settings.mode = core::AuditMode::rules;
    settings.ocr = *core::ocrpreference::fromRawValue(run.engine);
    settings.recovery = false;
    const auto start = Clock::now();
    try {
        auto [job, review] = ai::JobProcessor::process(pdf, settings, nullptr, false, std::nullopt, false,
                                                       [](const std::string&, double) {}, {}, seams);
        figures.masks = review.review.masks.size();
        figures.workers = ai::configuredPageWorkers(job.key.configuration.find("|native|") != std::string::npos
                                                        ? core::OCRChoice::native
                                                        : run.engine == "vision" ? core::OCRChoice::vision
                                                                                 : core::OCRChoice::paddle,
                                                    run.workers);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "analysis failed: %s\n", error.what());
        std::filesystem::remove_all(folder);
        return 1;
    }
    figures.seconds = since(start);
    figures.peakMiB = peakMemoryMiB();
    if (run.keep) std::fprintf(stderr, "kept %s\n", folder.c_str());
    else std::filesystem::remove_all(folder);
    std::fprintf(out, "%.3f %.1f %.3f %d %d %zu\n", figures.seconds, figures.peakMiB, figures.savingSeconds,
                 figures.writes, figures.workers, figures.masks);
    return 0;
}

std::optional<Figures> measureInChild(const Run& run) {
    int ends[2];
    if (::pipe(ends) != 0) return std::nullopt;
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        FILE* out = ::fdopen(ends[1], "w");
        const int status = measure(run, out);
        std::fclose(out);
        ::_exit(status);
    }
    ::close(ends[1]);
    FILE* in = ::fdopen(ends[0], "r");
    Figures figures;
    const int read = std::fscanf(in, "%lf %lf %lf %d %d %zu", &figures.seconds, &figures.peakMiB,
                                 &figures.savingSeconds, &figures.writes, &figures.workers, &figures.masks);
    std::fclose(in);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (read != 6 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return figures;
}

void printLoad(const char* when) {
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) == 3) std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

}  // namespace

int main(int argc, char** argv) {
    // The bench measures reading ahead as the machine allows unless told otherwise.
    ::setenv("VELVANE_PAGE_WORKERS", "auto", 0);
    int pages = 100;
    std::vector<bool> kinds{true, false};
    std::vector<std::string> engines;
    std::optional<int> workers;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--pages" && hasValue) pages = std::max(1, std::atoi(argv[++i]));
        else if (argument == "--engine" && hasValue) engines = {argv[++i]};
        else if (argument == "--workers" && hasValue) workers = std::max(1, std::atoi(argv[++i]));
        else if (argument == "--scanned") kinds = {true};
        else if (argument == "--text") kinds = {false};
        else if (argument == "--keep") keep = true;
        else {
            std::fprintf(stderr,
                         "usage: analysis-bench [--pages N] [--scanned | --text] "
                         "[--engine paddle|vision|automatic] [--workers W] [--keep]\n");
            return 64;
        }
    }
    for (const std::string& engine : engines)
        if (engine != "paddle" && engine != "vision" && engine != "automatic") return 64;
    std::vector<int> sizes{10};
    if (pages != 10) sizes.push_back(pages);

    printLoad("before");
    int failures = 0;
    for (bool scanned : kinds) {
        std::vector<std::string> chosen = engines;
        if (chosen.empty()) chosen = scanned ? std::vector<std::string>{"paddle", "vision"}
                                             : std::vector<std::string>{"automatic", "paddle", "vision"};
        for (const std::string& engine : chosen) {
            std::map<int, double> peaks;
            for (int size : sizes) {
                const Run run{size, scanned, engine, workers, keep};
                const std::optional<Figures> figures = measureInChild(run);
                const char* kind = scanned ? "scanned" : "text-layer";
                if (!figures) {
                    std::printf("%-10s %-9s %4d pages: failed\n", kind, engine.c_str(), size);
                    ++failures;
                    continue;
                }
                peaks[size] = figures->peakMiB;
                std::printf("%-10s %-9s %4d pages: %7.2f s = %5.2f pages/s, peak RSS %5.0f MiB, saving %.2f s "
                            "(%.1f %%) in %d writes, %d page workers, %zu masks\n",
                            kind, engine.c_str(), size, figures->seconds, size / figures->seconds, figures->peakMiB,
                            figures->savingSeconds, 100 * figures->savingSeconds / figures->seconds, figures->writes,
                            figures->workers, figures->masks);
                std::fflush(stdout);
            }
            if (peaks.count(10) && peaks.count(pages) && pages != 10)
                std::printf("%-10s %-9s peak RSS at %d pages is %+.1f %% of that at 10\n",
                            scanned ? "scanned" : "text-layer", engine.c_str(), pages,
                            100 * (peaks[pages] / peaks[10] - 1));
        }
    }
    printLoad("after");
    return failures ? 1 : 0;
}
