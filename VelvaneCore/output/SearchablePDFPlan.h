#pragma once
// One searchable export of a PDF, prepared and run: the source fingerprinted under the
// document's work lease, checked again before and after the file is written, then recorded.
// The redacted form reads the document's saved work through SearchablePlanRecords.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VelvaneCore/foundation/Mask.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/jobs/DocumentWorkLease.h"
#include "VelvaneCore/output/PDFSearchable.h"

namespace velvane::core {

enum class SearchablePDFMode { redacted, original };
std::string searchablePDFModeValue(SearchablePDFMode mode);  // "redacted", "original"
std::optional<SearchablePDFMode> searchablePDFMode(const std::string& value);
std::string searchablePDFModeTitle(SearchablePDFMode mode);

// What the redacted form needs of the document's job, review, case, arrangement and proof.
class SearchablePlanRecords {
public:
    struct Snapshot {
        int64_t pageCount = 0;  // kept items of the arrangement
        int64_t unreviewedPages = 0;
        int64_t pendingIssues = 0;
        std::vector<Mask> masks;
        std::set<int64_t> removedPages;
        RedactedPagePlan::Factory arrangement;
    };
    virtual ~SearchablePlanRecords() = default;
    // Reads and checks the job, review and arrangement under the lease; throws the refusals.
    virtual Snapshot load(const std::filesystem::path& source, const std::string& fingerprint, int64_t pdfPageCount,
                          const std::shared_ptr<DocumentWorkLease>& lease) = 0;
    // The job, review and arrangement are still those loaded; throws ReviewConflict or RedactError.
    virtual void validate(const std::shared_ptr<DocumentWorkLease>& lease) = 0;
    // The export proof of the loaded review and arrangement as they are stored now.
    virtual std::string proof() = 0;
    // The case's output record and the history event of a written output.
    virtual void recordOutput(const std::filesystem::path& output, const std::string& proof) = 0;
};

// Leaves the export-archive receipt of an output; returns its completion and never throws.
using SearchableArchiveReceipt =
    std::function<nlohmann::json(const std::filesystem::path& output, const std::optional<std::string>& proof)>;

class SearchablePDFPlan {
public:
    // records: needed for the redacted form, ignored for the original one.
    static SearchablePDFPlan make(const std::filesystem::path& source, SearchablePDFMode mode,
                                  std::shared_ptr<SearchablePlanRecords> records = nullptr);

    const std::filesystem::path& source() const { return source_; }
    const std::string& fingerprint() const { return fingerprint_; }
    SearchablePDFMode mode() const { return mode_; }
    int64_t pageCount() const { return pageCount_; }
    int64_t unreviewedPages() const { return snapshot_ ? snapshot_->unreviewedPages : 0; }
    int64_t pendingIssues() const { return snapshot_ ? snapshot_->pendingIssues : 0; }

    void validate(const std::shared_ptr<DocumentWorkLease>& lease) const;
    // Writes the copy beside the source; a check that fails after writing deletes it.
    SearchablePDFResult exportSearchable(std::shared_ptr<OCREngine> ocr, std::shared_ptr<DocumentWorkLease> lease,
                                         std::function<void(int64_t, int64_t)> progress,
                                         const SearchableArchiveReceipt& archive = {},
                                         std::stop_token stop = {}) const;

private:
    std::filesystem::path source_;
    std::string fingerprint_;
    SearchablePDFMode mode_ = SearchablePDFMode::original;
    int64_t pageCount_ = 0;
    std::shared_ptr<SearchablePlanRecords> records_;
    std::optional<SearchablePlanRecords::Snapshot> snapshot_;
};

}  // namespace velvane::core
