// Times the case search over generated cases, as project-index and project-search run it:
// cold index build (pages per second), warm refresh, literal query latency (median and p95 of
// 20 queries) and peak resident memory. Every case size runs in a process of its own.
//
// case-search-bench [--documents N ...]   (default: 10 and 100; half 10-page text-layer PDFs,
//                                            half text files of 10 paragraphs)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "VelvaneCore/case-search/CaseSearchIndex.h"
#include "VelvaneCore/platform/FileURL.h"
#include "tests/support/TestFolder.h"
#include "tests/support/TextLayerPDF.h"

namespace fs = std::filesystem;
using namespace velvane::core;
using Clock = std::chrono::steady_clock;

namespace {

const std::vector<std::string> words = {"契約", "甲方", "乙方", "付款", "違約", "交付", "保密", "管轄",
                                        "contract", "payment", "delivery", "notice", "court", "party"};

std::string line(int document, int page, int row) {
    std::string text;
    for (int w = 0; w < 8; ++w) text += words[size_t((document * 7 + page * 3 + row * 5 + w) % int(words.size()))] + " ";
    return text + std::to_string(document) + "-" + std::to_string(page) + "-" + std::to_string(row);
}

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

int runOne(int documents) {
    velvane::testsupport::TemporaryFolder folder;
    ::setenv("VELVANE_DATA_DIR", folder.path().c_str(), 1);
    ::setenv("VELVANE_SHARED_DATA_DIR", folder.path().c_str(), 1);
    fs::create_directories(folder.path() / "in");
    std::vector<std::string> urls;
    int64_t pages = 0;
    for (int d = 0; d < documents; ++d) {
        if (d % 2 == 0) {
            std::vector<std::vector<std::string>> pdfPages;
            for (int p = 0; p < 10; ++p) {
                std::vector<std::string> lines;
                for (int r = 0; r < 20; ++r) lines.push_back(line(d, p, r));
                pdfPages.push_back(std::move(lines));
            }
            fs::path file = folder.path() / "in" / ("doc" + std::to_string(d) + ".pdf");
            velvane::testsupport::writeTextLayerPDF(file, pdfPages, {.lineStep = 36});
            urls.push_back(fileurl::encode(file));
            pages += 10;
        } else {
            fs::path file = folder.path() / "in" / ("doc" + std::to_string(d) + ".txt");
            std::ofstream out(file);
            for (int r = 0; r < 10; ++r) out << line(d, 0, r) << "\n";
            urls.push_back(fileurl::encode(file));
            pages += 10;
        }
    }
    ProjectStore store(folder.path() / "Projects");
    CaseProject project = store.create("測試", false, true);
    store.addDocuments(urls, project.id);
    CaseSearchIndex index(folder.path());

    Clock::time_point start = Clock::now();
    CaseSearchResult cold = index.refresh(project.id, false);
    const double coldSeconds = seconds(start);
    start = Clock::now();
    CaseSearchResult warm = index.refresh(project.id, false);
    const double warmSeconds = seconds(start);
    int64_t reused = 0;
    for (const CaseSearchCoverage& coverage : warm.documents) reused += coverage.reused ? 1 : 0;

    std::vector<double> latencies;
    int64_t hits = 0;
    for (int q = 0; q < 20; ++q) {
        start = Clock::now();
        CaseSearchResult found = index.search(project.id, words[size_t(q) % words.size()], 1000);
        latencies.push_back(seconds(start) * 1000);
        hits += int64_t(found.hits.size());
    }
    std::sort(latencies.begin(), latencies.end());
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("documents %d (units of %lld pages/paragraphs): cold build %.2f s (%.0f pages/s), warm refresh %.3f s "
                "(%lld/%zu reused), query median %.1f ms, p95 %.1f ms (%lld hits in 20 queries), peak RSS %.0f MiB\n",
                documents, static_cast<long long>(pages), coldSeconds, double(pages) / coldSeconds, warmSeconds,
                static_cast<long long>(reused), warm.documents.size(), latencies[9], latencies[18],
                static_cast<long long>(hits), double(usage.ru_maxrss) / 1024.0);
    (void)cold;
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--documents") sizes.push_back(std::atoi(argv[i + 1]));
    if (sizes.empty()) sizes = {10, 100};
    for (int documents : sizes) {
        std::fflush(stdout);
        pid_t child = ::fork();
        if (child == 0) {
            try {
                ::_exit(runOne(documents));
            } catch (const std::exception& error) {
                std::fprintf(stderr, "failed: %s\n", error.what());
                ::_exit(1);
            }
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    }
    return 0;
}
