#include "analysis/service/PageWorkers.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "analysis/ocr/PaddleOCR.h"
#include "analysis/onnx/ThreadPool.h"

namespace velvane::ai {

namespace {

constexpr int tesseractTeam = 4;
constexpr int mostWorkers = 8;

std::optional<int> environmentNumber(const char* name, int lowest, int highest) {
    const char* text = std::getenv(name);
    if (!text || !*text) return std::nullopt;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < lowest || value > highest) return std::nullopt;
    return int(value);
}

}  // namespace

int pageRecognitionThreads(core::OCRChoice ocr, int processors, int ompThreadLimit) {
    switch (ocr) {
    case core::OCRChoice::paddle:
        // Doubtful lines are read again on the page's own thread between kernel calls, so a
        // page keeps about one thread fewer than its kernels busy (measured on scanned pages).
        return std::max(1, PaddleOCR::intraOpThreads(processors) - 1);
    case core::OCRChoice::vision:
        return ompThreadLimit > 0 ? std::min(tesseractTeam, ompThreadLimit) : tesseractTeam;
    case core::OCRChoice::native:
        return 1;
    }
    return 1;
}

int pageWorkers(core::OCRChoice ocr, int processors, int ompThreadLimit) {
    const int threads = std::max(1, pageRecognitionThreads(ocr, processors, ompThreadLimit));
    return std::clamp(processors / threads, 1, mostWorkers);
}

int machinePageWorkers(core::OCRChoice ocr) {
    const int ompLimit = environmentNumber("OMP_THREAD_LIMIT", 1, 1 << 20).value_or(0);
    return pageWorkers(ocr, onnx::hardwareThreads(), ompLimit);
}

int configuredPageWorkers(core::OCRChoice ocr, std::optional<int> given) {
    if (given) return std::max(1, *given);
    const char* text = std::getenv("VELVANE_PAGE_WORKERS");
    if (text && std::string(text) == "auto") return machinePageWorkers(ocr);
    return environmentNumber("VELVANE_PAGE_WORKERS", 1, 64).value_or(machinePageWorkers(ocr));
}

namespace {

struct KernelThreads {
    explicit KernelThreads(int threads) : pool(threads), redirect(pool) {}
    onnx::ThreadPool pool;
    onnx::ThreadPool::Redirect redirect;
};

}  // namespace

std::shared_ptr<void> pageWorkerThreads(core::OCRChoice ocr, int workers) {
    if (ocr != core::OCRChoice::paddle) return nullptr;
    return std::make_shared<KernelThreads>(std::max(1, onnx::hardwareThreads() / std::max(1, workers)));
}

}  // namespace velvane::ai
