#pragma once
// How many pages an analysis run reads at once: the processors divided by the threads that
// one page's recognition keeps busy, so that the machine is busy but not oversubscribed.
#include <memory>
#include <optional>

#include "VelvaneCore/foundation/ProcessingOptions.h"

namespace velvane::ai {

// Threads one page keeps busy under the engine: the ONNX runner's kernel threads less the one
// that re-reads doubtful lines between kernel calls (each page beside others brings its own
// workspaces, so memory grows with every page at once), Tesseract's OpenMP team
// (four, fewer under OMP_THREAD_LIMIT), one for the text layer.
int pageRecognitionThreads(core::OCRChoice ocr, int processors, int ompThreadLimit);
// processors / threads of a page, at least 1 and at most 8.
int pageWorkers(core::OCRChoice ocr, int processors, int ompThreadLimit);
// pageWorkers for this machine's processors and OMP_THREAD_LIMIT.
int machinePageWorkers(core::OCRChoice ocr);
// The given count, else VELVANE_PAGE_WORKERS (1 to 64, or "auto"), else machinePageWorkers.
int configuredPageWorkers(core::OCRChoice ocr, std::optional<int> given);
// What one of `workers` page workers holds while it reads: under the ONNX engine a kernel pool
// of its share of the processors, which the model's kernels started on that thread then use.
std::shared_ptr<void> pageWorkerThreads(core::OCRChoice ocr, int workers);

}  // namespace velvane::ai
