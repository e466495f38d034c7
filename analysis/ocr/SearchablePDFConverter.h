#pragma once
// The page OCR engine of searchable outputs: every page recognised in its own child run of the
// command-line tool, with the engine the shared settings choose, after the checks that decide
// whether a searchable output can be made here at all.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "VelvaneCore/foundation/AppSettings.h"
#include "VelvaneCore/output/PDFWorkspaceSelection.h"
#include "VelvaneCore/output/SearchablePDFPlan.h"
#include "analysis/ocr/IsolatedOCR.h"

namespace velvane::ai {

struct SearchablePDFConverter {
    static constexpr const char* engineName = "本機逐頁 OCR";
    // A message and a fraction 0…1; may be called from any thread.
    using Progress = std::function<void(const std::string& message, double fraction)>;

    // Throws RedactError for an invalid page limit (10…600 s), the native text choice, a
    // machine below the requirements, a missing worker program or model; other errors pass on.
    static std::shared_ptr<IsolatedOCR> makeOCR(const core::AppSettings& settings, int64_t pageTimeout,
                                                std::optional<std::filesystem::path> executable,
                                                const Progress& progress, std::stop_token stop = {});

    // Runs a prepared plan under the document's work lease with the engine above (default worker
    // program), reporting pages in the converter's words; the lease is released on every exit.
    static core::SearchablePDFResult convert(const core::SearchablePDFPlan& plan, const core::AppSettings& settings,
                                             int64_t pageTimeout, const Progress& progress,
                                             const core::SearchableArchiveReceipt& archive = {},
                                             std::stop_token stop = {});

    // The workspace export with every written page recognised again: the document checked before
    // the engine is built and again after, all under the document's work lease.
    static core::PDFWorkspaceExportResult exportWorkspace(const std::filesystem::path& source,
                                                          const core::PDFWorkspaceSelection& selection,
                                                          bool includeRemaining, const std::filesystem::path& folder,
                                                          const core::AppSettings& settings, int64_t pageTimeout,
                                                          std::optional<std::filesystem::path> executable,
                                                          const Progress& progress, std::stop_token stop = {});

    // The words of a writer page report (done of total).
    static std::string pageMessage(int64_t done, int64_t total);
    static double pageFraction(int64_t done, int64_t total);
    // "準備文字辨識：" + label + "（" + whole percent + "%）".
    static std::string preparationMessage(const std::string& label, double fraction);
};

}  // namespace velvane::ai
