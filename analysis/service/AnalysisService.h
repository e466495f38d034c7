#pragma once
// The analysis of one PDF or image document: takes the pages in order (reading those after the
// one in hand ahead on worker threads), asks the language model about each group of a page's
// text, and keeps a resumable checkpoint of every step, written to disk about once a second and
// at every end, so that a killed run loses at most the steps since the last write. One run at a
// time per service: a second `analyze` waits for the first.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/records/PDFAnalysisProgress.h"
#include "VelvaneCore/foundation/AppSettings.h"
#include "VelvaneCore/foundation/ModelTier.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/PIIKind.h"
#include "VelvaneCore/foundation/ProcessingOptions.h"
#include "VelvaneCore/jobs/DocumentWorkLease.h"
#include "analysis/qwen/QwenService.h"
#include "analysis/service/AnalysisResult.h"
#include "analysis/service/AnalysisSeams.h"

namespace velvane::ai {

// Zero-based pages, lower bound included, upper excluded.
struct PageRange {
    int64_t lower = 0;
    int64_t upper = 0;
};

class AnalysisService {
public:
    // Without a folder the progress lives in the data folder's "Progress".
    explicit AnalysisService(std::optional<std::filesystem::path> progressDirectory = std::nullopt,
                             AnalysisSeams seams = {});

    std::optional<core::PDFAnalysisProgress> checkpoint() const;
    // A checkpoint past its first page, or with a page in progress.
    bool canResume() const;
    void discardCheckpoint();
    // Clears the document's saved work; the checkpoint too when it is of that source.
    void clearSavedProgress(const std::filesystem::path& source);

    // One analysis run. persist: resume from and save to the store (job record and history
    // events only with settings). Cancellation through the stop token ends in OperationCancelled
    // with the work so far saved.
    AnalysisResult analyze(const std::filesystem::path& source, core::ModelTier tier, core::OCRChoice ocr,
                           const std::set<core::PIIKind>& kinds, core::AuditMode mode,
                           std::optional<PageRange> pages, const std::optional<core::AppSettings>& settings,
                           const std::shared_ptr<core::DocumentWorkLease>& lease, bool persist,
                           const Progress& progress, std::stop_token stop = {});

    // The configuration text of a run's key.
    static std::string configuration(core::ModelTier tier, core::OCRChoice ocr, core::AuditMode mode,
                                     const std::set<core::PIIKind>& kinds, PageRange range,
                                     std::optional<core::VisionLanguage> languageTag);

    QwenService& qwen() { return *qwen_; }
    const AnalysisSeams& seams() const { return seams_; }

private:
    friend struct AnalysisRun;
    void clearCheckpoint();
    // A run's record ends: unless the checkpoint was cleared meanwhile, a copy stays behind.
    void keepCheckpoint(const core::PDFAnalysisProgress& record);

    AnalysisSeams seams_;
    std::shared_ptr<QwenService> qwen_;
    core::AnalysisProgressStore store_;
    mutable std::mutex stateMutex_;
    std::optional<core::PDFAnalysisProgress> checkpoint_;
    // The working record of the run in progress, which is the checkpoint while it runs: the run
    // changes it only under stateMutex_, so no step needs a copy of the whole record.
    const core::PDFAnalysisProgress* live_ = nullptr;
    std::mutex runMutex_;
};

// Duplicate masks (same page, kind and bounds) folded into one, in order of first appearance.
std::vector<core::Mask> mergeDuplicateMasks(const std::vector<core::Mask>& masks);

// The progress text of a group split for a retry in smaller batches.
std::string splitRetryMessage(int64_t page, int64_t pageCount, int64_t group, int64_t groupCount, int64_t segments);

}  // namespace velvane::ai
