// ocr-bench [pages]: Traditional legal pages in a sans and a Ming face, read by the default
// engine (PaddleOCR reading Traditional Chinese) and by Tesseract side by side: character
// accuracy, seconds per page, every label word of the detection rules read exactly or not, and
// how often the default engine read a line again.
// ocr-bench --threads [pages [threads...]]: pages per second, stage times and accuracy of
// PaddleOCR on dense text at several thread counts.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "LegalPages.h"
#include "TextPageRenderer.h"
#include "VelvaneCore/foundation/BundleResources.h"
#include "VelvaneCore/platform/Unicode.h"
#include "analysis/ocr/PaddleOCR.h"
#include "analysis/ocr/VisionOCR.h"
#include "analysis/onnx/ThreadPool.h"
#include "VelvaneCore/updates/ModelCatalog.h"

using namespace velvane;
using Clock = std::chrono::steady_clock;

namespace {

// Peak resident memory of this process so far, in MiB (VmHWM).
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

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double accuracy(const std::vector<core::TextRegion>& regions, const std::vector<tools::RenderedLine>& lines) {
    std::string got, want;
    for (const auto& r : regions) got += r.text;
    for (const auto& l : lines) want += l.text;
    return tools::characterAccuracy(got, want);
}

}  // namespace

// OCR_BENCH_ROUNDS sets the rounds per page (best one counts).
int threadSweep(int argc, char** argv) {
    int pages = argc > 1 ? std::atoi(argv[1]) : 3;
    const int rounds = std::getenv("OCR_BENCH_ROUNDS") ? std::max(1, std::atoi(std::getenv("OCR_BENCH_ROUNDS"))) : 3;
    std::printf("rendering %d pages (A4, 180 dpi, Noto Sans CJK TC 12 pt)\n", pages);
    std::vector<tools::RenderedPage> rendered;
    for (int p = 0; p < pages; ++p) rendered.push_back(tools::renderTextPage(tools::denseTraditionalChineseLines(38, 38, p)));
    const auto models = core::BundleResources::directory().parent_path() / "Models";

    // PaddleOCR as the engine sets itself up (both stages on the intra-op count), then the whole
    // machine for the lines, then with the thread counts given (the same for both stages).
    const int processors = ai::onnx::hardwareThreads();
    const int intraOp = ai::PaddleOCR::intraOpThreads(processors);
    std::vector<std::pair<int, int>> threadCounts{{intraOp, intraOp}, {intraOp, processors}};
    for (int a = 2; a < argc; ++a) threadCounts.emplace_back(std::atoi(argv[a]), std::atoi(argv[a]));
    const auto characters = core::ModelCatalog::ocrCharacters("small");
    for (auto [detectionThreads, lineThreads] : threadCounts) {
        auto t0 = Clock::now();
        ai::PaddleOCR paddle(models / "small-det" / "inference.onnx", models / "small-rec" / "inference.onnx", characters,
                             detectionThreads, lineThreads);
        auto t1 = Clock::now();
        char label[64];
        std::snprintf(label, sizeof label, "%d/%d threads", detectionThreads, lineThreads);
        const char* threads = label;
        std::printf("PaddleOCR, %s: models loaded in %.3f s\n", threads, seconds(t0, t1));
        {
            auto warm = paddle.recognize(rendered[0].bitmap, 0);  // warm-up
            if (std::getenv("OCR_BENCH_SHOW"))
                for (size_t i = 0; i < warm.size(); ++i)
                    std::printf("%s | %s\n", warm[i].text.c_str(), i < rendered[0].lines.size() ? rendered[0].lines[i].text.c_str() : "");
        }
        // The machine may be shared: every page runs in several rounds and the fastest round counts.
        double total = 0, acc = 0;
        size_t regions = 0;
        ai::PaddleOCR::StageTimes sum;
        for (int p = 0; p < pages; ++p) {
            double best = 1e300;
            ai::PaddleOCR::StageTimes bestTimes;
            std::vector<core::TextRegion> result;
            for (int round = 0; round < rounds; ++round) {
                auto a = Clock::now();
                ai::PaddleOCR::StageTimes times;
                result = paddle.recognize(rendered[size_t(p)].bitmap, p, {}, &times);
                double t = seconds(a, Clock::now());
                if (t < best) {
                    best = t;
                    bestTimes = times;
                }
            }
            sum.detectionInput += bestTimes.detectionInput;
            sum.detection += bestTimes.detection;
            sum.boxes += bestTimes.boxes;
            sum.recognition += bestTimes.recognition;
            sum.decoding += bestTimes.decoding;
            sum.recognitionColumns += bestTimes.recognitionColumns;
            total += best;
            acc += accuracy(result, rendered[size_t(p)].lines);
            regions += result.size();
        }
        std::printf("PaddleOCR, %s: %.2f pages/s, %.3f s/page, %zu lines, accuracy %.4f\n", threads, pages / total,
                    total / pages, regions, acc / pages);
        std::printf("  per page: detection input %.3f s, detection %.3f s, boxes %.3f s, recognition (%.0f columns, "
                    "decoding and glyphs included) %.3f s, assembly %.3f s\n",
                    sum.detectionInput / pages, sum.detection / pages, sum.boxes / pages,
                    double(sum.recognitionColumns) / pages, sum.recognition / pages, sum.decoding / pages);
        std::printf("  peak memory of the process so far: %.0f MiB\n", peakMemoryMiB());
    }

    // Tesseract sets itself up for every page, as the engine does; that set-up is timed apart
    // on a blank page.
    ai::VisionOCR tesseract(core::VisionLanguage::traditionalChinese);
    core::PageBitmap blank = core::PageBitmap::filled(64, 64, 255, 255, 255);
    auto s0 = Clock::now();
    tesseract.recognize(blank, 0);
    const double setup = seconds(s0, Clock::now());
    double tesseractTotal = 0, tesseractAccuracy = 0;
    size_t tesseractLines = 0;
    for (int p = 0; p < pages; ++p) {
        auto a = Clock::now();
        auto result = tesseract.recognize(rendered[size_t(p)].bitmap, p);
        tesseractTotal += seconds(a, Clock::now());
        tesseractAccuracy += accuracy(result, rendered[size_t(p)].lines);
        tesseractLines += result.size();
    }
    std::printf("Tesseract: %.2f pages/s, %.3f s/page, %zu lines, accuracy %.4f\n", pages / tesseractTotal,
                tesseractTotal / pages, tesseractLines, tesseractAccuracy / pages);
    std::printf("Tesseract per page: set-up %.3f s, recognition %.3f s\n", setup, tesseractTotal / pages - setup);
    std::printf("  peak memory of the process so far: %.0f MiB\n", peakMemoryMiB());
    return 0;
}

namespace {

struct Face {
    const char* name;
    const char* family;
};

struct EngineResult {
    double seconds = 0;  // recognition only, all pages
    double accuracy = 0;  // mean over pages
    double foldedAccuracy = 0;  // the same with ASCII and full-width punctuation taken as one
    size_t lines = 0, readAgain = 0;
    std::map<std::string, std::pair<int, int>> words;  // read exactly, written
};

// Tesseract writes the full-width marks of Chinese text as ASCII ones.
std::string foldedPunctuation(const std::string& text) {
    std::u32string out;
    for (char32_t c : core::unicode::toUTF32(text)) {
        switch (c) {
            case U'，': c = U','; break;
            case U'：': c = U':'; break;
            case U'；': c = U';'; break;
            case U'？': c = U'?'; break;
            case U'！': c = U'!'; break;
            case U'（': c = U'('; break;
            case U'）': c = U')'; break;
            default: break;
        }
        out.push_back(c);
    }
    return core::unicode::fromUTF32(out);
}

void score(EngineResult& result, const std::vector<core::TextRegion>& regions, const tools::LegalPage& page) {
    std::string got, want;
    for (const auto& r : regions) got += r.text + "\n";
    for (const auto& l : page.lines) want += l + "\n";
    result.accuracy += tools::characterAccuracy(got, want);
    result.foldedAccuracy += tools::characterAccuracy(foldedPunctuation(got), foldedPunctuation(want));
    std::vector<std::string> words = tools::ruleLabelWords();
    for (const auto& c : tools::courtCharacters()) words.push_back(c);
    for (const auto& word : words) {
        const int written = tools::occurrences(want, word);
        auto& [exact, total] = result.words[word];
        exact += std::min(written, tools::occurrences(got, word));
        total += written;
    }
}

void printWords(const EngineResult& paddle, const EngineResult& tesseract) {
    for (const auto& [word, counts] : paddle.words) {
        const auto& other = tesseract.words.at(word);
        std::printf("    %-18s default %d/%d %s   Tesseract %d/%d %s\n", word.c_str(), counts.first, counts.second,
                    counts.first == counts.second ? "exact" : "MISSED", other.first, other.second,
                    other.first == other.second ? "exact" : "MISSED");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--threads") return threadSweep(argc - 1, argv + 1);
    const int pages = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const bool showLines = std::getenv("OCR_BENCH_SHOW") != nullptr;
    const auto models = core::BundleResources::directory().parent_path() / "Models";
    auto t0 = Clock::now();
    ai::PaddleOCR paddle(models / "small-det" / "inference.onnx", models / "small-rec" / "inference.onnx", "small",
                         core::VisionLanguage::traditionalChinese);
    std::printf("default engine (PaddleOCR reading Traditional Chinese) loaded in %.3f s\n", seconds(t0, Clock::now()));
    ai::VisionOCR tesseract(core::VisionLanguage::traditionalChinese);
    const Face faces[] = {{"sans", "Noto Sans CJK TC"}, {"serif (Ming)", "AR PL UMing TW"}};
    tools::PageLayout layout;
    layout.fontPoints = 12;
    layout.lineSpacing = 1.8;
    std::printf("%d Traditional legal pages per face, A4 at %d dpi, %.0f pt\n", pages, layout.dpi, layout.fontPoints);
    for (const Face& face : faces) {
        layout.fontFamily = face.family;
        EngineResult p, t;
        for (int index = 0; index < pages; ++index) {
            const tools::LegalPage page = tools::legalPage(index);
            const tools::RenderedPage rendered = tools::renderTextPage(page.lines, layout);
            ai::PaddleOCR::StageTimes times;
            times.keepLineReports = showLines;
            auto a = Clock::now();
            auto regions = paddle.recognize(rendered.bitmap, index, {}, &times);
            p.seconds += seconds(a, Clock::now());
            p.lines += regions.size();
            p.readAgain += times.secondReadings;
            score(p, regions, page);
            if (showLines)
                for (const auto& line : times.lineReports) {
                    // The printed line it stands for: the one it reads most like.
                    double first = 0, final = 0;
                    for (const auto& printed : page.lines) {
                        first = std::max(first, tools::characterAccuracy(line.firstText, printed));
                        final = std::max(final, tools::characterAccuracy(line.text, printed));
                    }
                    std::printf("  line p=%.3f gap=%.2f first=%.3f %s final=%.3f conf=%.2f | %s%s%s\n",
                                line.lowestProbability, line.droppedWidth, first, line.readAgain ? "AGAIN" : "kept ",
                                final, line.confidence, line.firstText.c_str(), line.readAgain ? " => " : "",
                                line.readAgain ? line.text.c_str() : "");
                }
            a = Clock::now();
            regions = tesseract.recognize(rendered.bitmap, index);
            t.seconds += seconds(a, Clock::now());
            t.lines += regions.size();
            score(t, regions, page);
        }
        std::printf("%s face (%s):\n", face.name, face.family);
        std::printf("  default engine: accuracy %.2f %% (%.2f %% punctuation width folded), %.3f s/page, %zu of %zu lines "
                    "read again by Tesseract (%.1f %%)\n",
                    100 * p.accuracy / pages, 100 * p.foldedAccuracy / pages, p.seconds / pages, p.readAgain, p.lines,
                    p.lines ? 100.0 * double(p.readAgain) / double(p.lines) : 0.0);
        std::printf("  Tesseract:      accuracy %.2f %% (%.2f %% punctuation width folded), %.3f s/page\n",
                    100 * t.accuracy / pages, 100 * t.foldedAccuracy / pages, t.seconds / pages);
        int exact = 0;
        for (const auto& [word, counts] : p.words) exact += counts.first == counts.second ? 1 : 0;
        std::printf("  label words and court characters read exactly by the default engine: %d of %zu\n", exact,
                    p.words.size());
        printWords(p, t);
    }
    std::printf("peak memory of the process: %.0f MiB\n", peakMemoryMiB());
    return 0;
}
