#pragma once
// The child side of "internal-batch-file": checks the request, binds the process to its parent,
// makes sure the document still belongs to the case and is unchanged, prepares Office pages for
// a scanned-PDF conversion, analyses (or reuses a saved review), exports when asked and writes
// one result.json. Work that belongs to other subsystems comes in through BatchFileWorkerServices.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VelvaneCore/records/SavedDocumentReview.h"
#include "VelvaneCore/records/BatchConversion.h"
#include "VelvaneCore/foundation/AppSettings.h"
#include "VelvaneCore/records/DocumentJob.h"
#include "VelvaneCore/jobs/DocumentWorkLease.h"
#include "VelvaneCore/workers/BatchProcessRecords.h"
#include "VelvaneCore/workers/BatchProgressWriter.h"

namespace velvane::core {

using PageProgress = std::function<void(int64_t done, int64_t total)>;
using PublishCheck = std::function<void()>;

// What the batch-file worker hands to the document processing (the job processor).
struct BatchProcessingInput {
    std::filesystem::path source;
    AppSettings settings;
    std::shared_ptr<DocumentWorkLease> lease;
    bool retryFailures = false;
    std::optional<std::string> pages;  // none: the whole document
    BatchProgressWriter& writer;
    bool officePrepared = false;
};

// The document's job and saved review after the analysis.
struct BatchProcessingOutput {
    DocumentJob job;
    SavedDocumentReview review;
};

// The Office working copy made for a scanned-PDF conversion.
struct OfficeWorkingCopy {
    std::filesystem::path output;
    std::string sourceFingerprint;
    std::string fingerprint;
    bool resumed = false;
};

struct BatchExportResult {
    std::filesystem::path output;
    std::optional<std::string> warning;
};

struct BatchFileWorkerServices {
    // Recognises and analyses the document, saving resumable progress; required.
    std::function<BatchProcessingOutput(const BatchProcessingInput&)> processing;
    // Office document → image-type working PDF, reporting pages (done, total).
    std::function<OfficeWorkingCopy(const std::filesystem::path& source, const PageProgress&)> officePreparation;
    // The redacted PDF copy of a case document (no conversion, and the scanned-PDF route).
    std::function<BatchExportResult(const DocumentJob&, const SavedDocumentReview&,
                                    const std::shared_ptr<DocumentWorkLease>&, const PageProgress&)>
        documentExport;
    // The redacted PDF of an analysed Office document.
    std::function<BatchExportResult(const DocumentJob&, const SavedDocumentReview&,
                                    const std::shared_ptr<DocumentWorkLease>&, const PublishCheck&, const PageProgress&)>
        officePDFExport;
    // A transcript of a redacted PDF.
    std::function<BatchExportResult(const DocumentJob&, const SavedDocumentReview&, PDFTranscriptFormat,
                                    const std::shared_ptr<DocumentWorkLease>&, const PublishCheck&, const PageProgress&)>
        transcriptExport;
    // Marks the queued item as publishing inside the queue's locked update.
    std::function<void(const UUID& project, const BatchItem& item)> markPublishing;
    // Binds the process to its parent; the shared lifetime when not given.
    std::function<void(int32_t parentPID, const std::filesystem::path& scratch)> arm;
};

struct BatchFileWorker {
    static constexpr int64_t requestLimit = 65536;

    // Writes result.json or throws; the lease is closed on every way out.
    static void run(const std::filesystem::path& requestURL, const BatchFileWorkerServices& services);

    // The export step: never fails but for a cancellation; an export failure comes back as an
    // outcome with exportError.
    static BatchOutcome exportItem(const DocumentJob& job, const SavedDocumentReview& review,
                                   const BatchProcessRequest& request, const std::shared_ptr<DocumentWorkLease>& lease,
                                   BatchProgressWriter& writer, bool outstanding, bool officePrepared,
                                   const BatchFileWorkerServices& services);
    // The last check before a conversion is published: source unchanged, still in the case, and
    // the queue still running this attempt.
    static void checkBeforePublishing(const std::filesystem::path& source, const BatchProcessRequest& request,
                                      const BatchFileWorkerServices& services);
};

}  // namespace velvane::core
