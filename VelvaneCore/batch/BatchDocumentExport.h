#pragma once
// The redacted copy of one case document, saved from inside the batch worker after it analysed
// the document. It runs unattended, so it re-checks what a person would otherwise confirm: the
// worker still owns the document, review and source are unchanged, the document is in a case and
// no same-named person awaits a choice. A valid export of exactly this review is reused.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VelvaneCore/records/SavedDocumentReview.h"
#include "VelvaneCore/records/DocumentJob.h"

namespace velvane::core {

class DocumentWorkLease;

struct BatchDocumentExportResult {
    std::filesystem::path output;
    std::optional<std::string> warning;  // the archive registration's warning of a new export
};

namespace BatchDocumentExport {
BatchDocumentExportResult exportDocument(const DocumentJob& job, const SavedDocumentReview& review,
                                         const std::shared_ptr<DocumentWorkLease>& lease,
                                         const std::function<void(int64_t done, int64_t total)>& progress);
}  // namespace BatchDocumentExport

}  // namespace velvane::core
