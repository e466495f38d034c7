#pragma once
// The commit of a new document assembled from pages of analysed documents, and of one or two
// split documents in a new folder: the checks that refuse to overwrite anything, the staging of
// the PDFs and the journal that the roll-forward then applies. Before the journal exists nothing
// outside the data folder's scratch names has changed; after it exists every step is repeatable.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "VelvaneCore/records/PDFAnalysisProgress.h"
#include "VelvaneCore/records/SavedDocumentReview.h"
#include "VelvaneCore/records/CaseProject.h"
#include "VelvaneCore/jobs/NewDocumentJournal.h"
#include "VelvaneCore/jobs/NewDocumentRollForward.h"
#include "VelvaneCore/jobs/DocumentOutline.h"

namespace velvane::core::initialization {

// One new document handed to a commit.
struct Part {
    std::filesystem::path stagedPDF;  // stays where it is; the commit copies it
    DocumentJob job;
    SavedDocumentReview review;
    PDFAnalysisProgress analysis;
    DocumentOutline outline;
    std::optional<ExportArchiveRecord> archive;
};

// What a commit is given besides its parts.
struct CommitOptions {
    std::vector<InitializationPrecondition> preconditions;
    std::optional<CaseProject> project;  // the case the documents join, as the caller last read it
    PhaseHook phase;
    std::function<void()> finalCheck;
    std::stop_token stop;
};

void initializeDocument(const Part& part, const std::filesystem::path& root, const CommitOptions& options,
                        const std::shared_ptr<DocumentWorkLease>& lease = nullptr);
void commitDocument(const Part& part, const std::filesystem::path& root, const CommitOptions& options);

void initializeSplitDocuments(const std::vector<Part>& parts, const std::filesystem::path& folder,
                              const std::filesystem::path& root, const CommitOptions& options);
void commitSplitDocuments(const std::vector<Part>& parts, const std::filesystem::path& folder,
                          const std::filesystem::path& root, const CommitOptions& options);

// The journal of one part; validated before it is returned.
Intent makeIntent(const Part& part, const UUID& id, const InitializationWrite& caseWrite);

}  // namespace velvane::core::initialization
