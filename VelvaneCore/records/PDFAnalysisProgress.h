#pragma once
// The resumable page-by-page analysis of one PDF document: finished pages from firstPage up to
// nextPage - 1 and at most one page in progress with some of its groups done. Every operation
// makes all its checks before its first change, so a failed one leaves the record as it was.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VelvaneCore/records/AnalysisCheckpointKey.h"
#include "VelvaneCore/records/AnalysisIssue.h"
#include "VelvaneCore/foundation/Mask.h"
#include "VelvaneCore/foundation/TextRegion.h"

namespace velvane::core {

class PDFAnalysisProgress {
public:
    struct PendingPage {
        std::vector<TextRegion> regions;
        std::vector<std::vector<TextRegion>> batches;  // the groups sent to the language model
        std::optional<std::string> warning;
        std::vector<Mask> masks;
        int64_t nextBatch = 0;

        bool operator==(const PendingPage&) const = default;
        nlohmann::json toJSON() const;
        static PendingPage fromJSON(const nlohmann::json& value);
    };

    static constexpr const char* wholePageIssueText = "此頁未完成自動檢查";

    PDFAnalysisProgress() = default;
    PDFAnalysisProgress(AnalysisCheckpointKey key, int64_t firstPage);
    // Every page 0..pageCount-1 finished and none with recognised text.
    static PDFAnalysisProgress allPagesUnrecognized(AnalysisCheckpointKey key, int64_t pageCount);

    const AnalysisCheckpointKey& key() const { return key_; }
    int64_t nextPage() const { return nextPage_; }
    int64_t firstPage() const { return firstPage_; }
    const std::vector<AnalysisIssue>& issues() const { return issues_; }
    const std::vector<TextRegion>& regions() const { return regions_; }
    const std::vector<Mask>& masks() const { return masks_; }
    const std::map<int64_t, std::string>& warnings() const { return warnings_; }
    const std::optional<PendingPage>& pending() const { return pending_; }
    const std::optional<std::set<int64_t>>& fallbackPages() const { return fallbackPages_; }
    const std::optional<std::set<int64_t>>& unavailableRegionPages() const { return unavailableRegionPages_; }

    PDFAnalysisProgress withSource(const std::filesystem::path& source) const;

    void beginPage(std::vector<TextRegion> regions, std::vector<std::vector<TextRegion>> batches,
                   std::vector<Mask> masks, std::optional<std::string> warning, std::vector<AnalysisIssue> issues);
    void completeBatch(std::vector<Mask> masks, std::vector<AnalysisIssue> issues);
    void finishPage();
    void fallBackCurrentPage();
    void failCurrentPage(const std::string& reason);
    void mergeIssues(const std::vector<AnalysisIssue>& issues);
    bool currentPageIsFallback() const;
    bool regionsAvailable(int64_t page) const;
    void markRegionsUnavailable(int64_t page);
    void applyRetry(int64_t page, std::vector<TextRegion> regions, std::optional<std::string> warning);

    bool operator==(const PDFAnalysisProgress&) const = default;
    nlohmann::json toJSON() const;
    // The canonical text of toJSON(), written item by item so that a long record is never held
    // as one JSON tree.
    std::string canonicalJSON() const;
    static PDFAnalysisProgress fromJSON(const nlohmann::json& value);  // throws JSONFieldError or RedactError

private:
    bool isFinishedPage(int64_t page) const { return page >= firstPage_ && page < nextPage_; }

    AnalysisCheckpointKey key_;
    int64_t nextPage_ = 0;
    int64_t firstPage_ = 0;
    std::vector<AnalysisIssue> issues_;
    std::vector<TextRegion> regions_;
    std::vector<Mask> masks_;
    std::map<int64_t, std::string> warnings_;
    std::optional<PendingPage> pending_;
    std::optional<std::set<int64_t>> fallbackPages_;
    std::optional<std::set<int64_t>> unavailableRegionPages_;
    std::optional<std::vector<Mask>> carriedMasks_;  // masks of an abandoned attempt at this page
};

}  // namespace velvane::core
