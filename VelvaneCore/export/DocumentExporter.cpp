#include "VelvaneCore/export/DocumentExporter.h"

#include <system_error>

#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/analysis-state/AnalysisReviewGate.h"
#include "VelvaneCore/analysis-state/ReviewConflict.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/export/DocumentExportProof.h"
#include "VelvaneCore/analysis-state/DocumentHistoryStore.h"
#include "VelvaneCore/export/CaseNumberBands.h"
#include "VelvaneCore/export/OutputArchiveRecord.h"
#include "VelvaneCore/export/RecoveryExporter.h"
#include "VelvaneCore/codebook/RecoveryVault.h"
#include "VelvaneCore/export/TextDocumentExport.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/foundation/SettingsStore.h"
#include "VelvaneCore/images/ImageService.h"
#include "VelvaneCore/jobs/DocumentWorkLease.h"
#include "VelvaneCore/output/RedactedPDFWriter.h"
#include "VelvaneCore/output/RedactedPageArrangement.h"
#include "VelvaneCore/page-assembly/PageArrangementStore.h"
#include "VelvaneCore/platform/Clock.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/FileURL.h"
#include "VelvaneCore/platform/UUID.h"
#include "VelvaneCore/platform/Unicode.h"
#include "VelvaneCore/text-documents/TextDocument.h"

namespace velvane::core {

namespace fs = std::filesystem;

namespace {

std::string extensionOf(const DocumentJob& job) { return unicode::lowercased(job.key.sourceExtension()); }
bool isPDF(const DocumentJob& job) { return !job.isText && extensionOf(job) == "pdf"; }
bool isImage(const DocumentJob& job) {
    std::string extension = extensionOf(job);
    return !job.isText && (extension == "jpg" || extension == "jpeg" || extension == "png");
}

void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// The lease in use for one export: the caller's, or one taken here and closed at every exit.
struct HeldLease {
    std::shared_ptr<DocumentWorkLease> lease;
    bool owned = false;
    HeldLease(const DocumentExportRequest& request, const fs::path& root) {
        if (request.lease) {
            lease = request.lease;
        } else {
            lease = DocumentWorkLease::open(request.job.key.fingerprint, root);
            owned = true;
        }
        lease->validate(request.job.key.fingerprint, root);
    }
    ~HeldLease() {
        if (owned) lease->close();
    }
    HeldLease(const HeldLease&) = delete;
    HeldLease& operator=(const HeldLease&) = delete;
};

// Everything the export derives once the lock is held.
struct ExportContext {
    const DocumentExportRequest& request;
    fs::path root;
    AnalysisProgressStore progress;
    PageArrangementStore arrangements;
    ProjectStore projects;
    SavedDocumentReview review;  // R: the review with the case's bindings merged in
    std::optional<PDFPageArrangement> arrangement;
    std::string signature;       // S0
    bool reversible = false;     // text copies only
    bool writesRestoreFile = false;  // reversible text outside a case
    std::string textSourceBytes;
    std::vector<RecoveryEntry> textEntries;
    std::optional<RecoveryPayload> payload;  // of the restore file written

    ExportContext(const DocumentExportRequest& request, fs::path root, std::shared_ptr<DocumentWorkLease> lease)
        : request(request),
          root(root),
          progress(AnalysisProgressStore().withLease(std::move(lease))),
          arrangements(root) {}

    const DocumentJob& job() const { return request.job; }

    // The stored review must still be the one shown (same revision).
    void requireStoredRevision(const std::string& revision) const {
        progress.lockReview(job().key, [&] {
            std::optional<SavedDocumentReview> stored = progress.loadReview(job());
            if (!stored || stored->revision() != revision) throw ReviewConflict();
        });
    }

    SavedDocumentReview mergedWithCase(const SavedDocumentReview& saved) const {
        if (!saved.review.projectID) return saved;
        return projects.update([&](ProjectStore::Catalog& catalog) {
            return ProjectStore::syncMaskHistory(catalog.projects, saved);
        });
    }

    // The case's persons must still give the review the export was made from.
    void verifyCasePersons() const { projects.verifyReviewForExport(review); }

    // The signature as things stand now: the stored review must still be the one shown, and the
    // arrangement is read afresh.
    std::string currentSignature() const {
        std::optional<SavedDocumentReview> stored = progress.loadReview(job());
        if (!stored || stored->revision() != request.review.revision())
            throw RedactError(DocumentExporter::decisionsChangedMessage);
        return DocumentExportProof::signature(job(), review, arrangements);
    }

    DocumentExporter::GuardChecks guardChecks() const {
        return {[this] { return currentSignature(); }, [this] { verifyCasePersons(); }};
    }

    // The pages the copy will have: kept original pages and kept inserted pages.
    int64_t outputPageCount() const {
        if (!arrangement) return job().pageCount - int64_t(review.removedPages.size());
        return int64_t(RedactedPagePlan::keptItems(arrangement->pages, review.removedPages).size());
    }

    // The arrangement as stored now, pasted pages resolved; the writer checks both again.
    RedactedPagePlan::Factory planFactory() const { return RedactedPageArrangement::factory(arrangements); }

    RedactedExportRequest writerRequest(int64_t pageCount) const {
        RedactedExportRequest write;
        write.source = *job().key.sourcePath();
        write.fingerprint = job().key.fingerprint;
        write.masks = review.review.masks;
        write.pageCount = pageCount;
        write.removedPages = review.removedPages;
        write.compression = request.compression;
        write.markings = request.markings;
        write.progress = request.progress;
        write.arrangement = planFactory();
        write.stop = request.stop;
        return write;
    }

    fs::path writeNumberedCaseCopy(std::optional<std::string>& firstLabel) const {
        ProjectBatesLedger ledger = ProjectBatesLedger::forCase(*review.review.projectID, root);
        return DocumentExporter::withCaseNumbers(
            *request.numbering, outputPageCount(), job().key.fingerprint, ledger,
            [&](CaseNumberReservation& reservation) {
                firstLabel = reservation.numbering.firstLabel();
                RedactedExportRequest write = writerRequest(job().pageCount);
                write.numbering = std::make_shared<CaseNumberBands>(reservation.numbering);
                write.beforeCommit = DocumentExporter::arrangementGuard(signature, guardChecks(), [&] {
                    if (request.beforeCommit) request.beforeCommit();
                    // The caller's hook may have changed the decisions: look once more.
                    if (currentSignature() != signature) throw RedactError(DocumentExporter::decisionsChangedMessage);
                    reservation.commit();
                });
                return RedactedPDFWriter::exportRedacted(write);
            },
            request.stop);
    }

    fs::path writePDF() const {
        DocumentExporter::requireUnchangedSource(job().key, DocumentExporter::numberedSourceChangedMessage);
        fs::path source = *job().key.sourcePath();
        int64_t pageCount = PDFService::loadDocument(source).pageCount();
        auto plan = arrangements.load(job().key.fingerprint, pageCount).plan;
        std::set<int64_t> everyPage;
        for (int64_t page = 0; page < pageCount; ++page) everyPage.insert(page);
        if (!request.partialReview)
            AnalysisReviewGate::checkExportable(review.issues, everyPage, review.reviewed, pageCount,
                                                review.removedPages, !request.unattended);
        AnalysisReviewGate::validatePageRecord(review.issues, everyPage, review.reviewed, pageCount,
                                               review.removedPages, plan);
        RedactedExportRequest write = writerRequest(pageCount);
        if (request.numbering) write.numbering = std::make_shared<CaseNumberBands>(*request.numbering);
        write.beforeCommit = DocumentExporter::arrangementGuard(signature, guardChecks(), [&] {
            if (request.beforeCommit) request.beforeCommit();
            if (currentSignature() != signature) throw RedactError(DocumentExporter::decisionsChangedMessage);
        });
        return RedactedPDFWriter::exportRedacted(write);
    }

    fs::path writeImage() const {
        std::vector<int64_t> issuePages;
        for (const auto& issue : review.issues) issuePages.push_back(issue.page);
        fs::path output = ImageService::exportRedacted(*job().key.sourcePath(), job().key.fingerprint,
                                                       review.review.masks, review.reviewed, issuePages, request.stop);
        guardWritten(output);
        return output;
    }

    // The source bytes of a text job, checked against the job's fingerprint.
    std::string textSource() const {
        std::string bytes = PrivateFiles::read(*job().key.sourcePath(), TextDocuments::sourceByteLimit);
        if (!bytes.empty() && sha256Hex(bytes) != job().key.fingerprint)
            throw RedactError(DocumentExporter::textSourceChangedMessage);
        return bytes;
    }

    fs::path writeText(std::string source) {
        textSourceBytes = source;
        TextDocument document = TextDocuments::loadMatching(std::move(source), job());
        TextExport exported =
            TextDocuments::exportDocument(document, review.review, job().settings.recovery, job().ns, true);
        textEntries = exported.entries;
        fs::path output =
            PrivateFiles::availableURL(*job().key.sourcePath(), reversible ? "_AI編碼" : "_去識別化");
        if (request.stop.stop_requested()) throw OperationCancelled();
        DocumentExporter::requireUnchangedSource(job().key, DocumentExporter::sourceChangedMessage);
        PrivateFiles::writeNew(exported.data, output);
        guardWritten(output);
        return output;
    }

    // The private restore file of a reversible copy outside a case: the original and the code
    // table, sealed when a password is given, written create-only where the caller chose.
    fs::path writeRestoreFile(const fs::path& output) {
        std::string written = PrivateFiles::read(output, RecoveryVault::fileLimit);
        payload = RecoveryPayload(unicode::lowercased(job().key.sourceExtension()), textSourceBytes, written,
                                textEntries);
        std::string sealed = RecoveryVault::seal(*payload, request.password);
        if (request.stop.stop_requested()) throw OperationCancelled();
        PrivateFiles::writeNew(sealed, *request.restoreFile);
        return *request.restoreFile;
    }

    // Registered only once the export is kept, under the original's name.
    std::optional<std::string> registerRestoreFile(const fs::path& restoreFile) const {
        try {
            RecoveryExporter::catalog(root).registerFile(restoreFile, payload,
                                                         job().key.sourcePath()->filename().string(), std::nullopt);
            return std::nullopt;
        } catch (const std::exception&) {
            return std::string(DocumentExporter::restoreCatalogWarning);
        }
    }

    // For writers without a hook of their own: the same checks follow the write.
    void guardWritten(const fs::path& output) const {
        try {
            if (request.beforeCommit) request.beforeCommit();
            DocumentExporter::arrangementGuard(signature, guardChecks(), {})();
        } catch (...) {
            removeQuietly(output);
            throw;
        }
    }

    // The case entry of a plain copy: its output, the copy's fingerprint and the signature.
    // Answers the entry as it was, so a later failure can put it back.
    std::optional<ProjectDocument> recordCaseEntry(const fs::path& output, bool optionsUsed) const {
        if (!review.review.projectID) return std::nullopt;
        verifyCasePersons();
        if (optionsUsed) return std::nullopt;
        std::string outputHash = FileDigest::sha256(output);
        if (currentSignature() != signature) throw RedactError(DocumentExporter::decisionsChangedMessage);
        return projects.recordOutput(*review.review.projectID, job().key.fingerprint, fileurl::encode(output),
                                     outputHash, signature);
    }

    ExportArchiveCompletion archive(bool enabled, const fs::path& output) const {
        ExportArchiver archiver(root);
        return archiver.archive(enabled, [&] {
            std::optional<CaseProject> project;
            if (review.review.projectID) project = projects.project(*review.review.projectID);
            return outputArchiveRecord(*job().key.sourcePath(), job().key.fingerprint, project, output,
                                       reversible ? "reversible" : "permanent",
                                       ExportArchiver::reviewStatus(job(), review, arrangement), signature);
        });
    }
};

void checkOutputKind(const DocumentExportRequest& request) {
    bool options = request.numbering || request.compression || request.markings;
    if (options && !isPDF(request.job)) throw RedactError(DocumentExporter::pdfOptionsMessage);
    // OpenDocument copies wait for their writer.
    if (request.job.isText) {
        const std::string extension = extensionOf(request.job);
        if (!TextDocuments::plainTextExtensions().contains(extension) && !TextDocuments::isOfficeExtension(extension))
            throw RedactError(DocumentExporter::textOutputMessage);
        return;
    }
    if (request.reversible || (!isPDF(request.job) && !isImage(request.job)))
        throw RedactError(DocumentExporter::textOutputMessage);
}

}  // namespace

DocumentExportCompletion DocumentExporter::exportDocument(const DocumentExportRequest& request) {
    checkOutputKind(request);
    AppSettings settings = SettingsStore().load();
    fs::path root = AppPaths::resolvedDataRoot();
    HeldLease held(request, root);
    ExportContext context(request, root, held.lease);
    const DocumentJob& job = request.job;

    context.requireStoredRevision(request.review.revision());
    context.review = context.mergedWithCase(request.review);
    const SavedDocumentReview& review = context.review;
    for (const auto& group : review.review.groups())
        if (DocumentExportProof::needsIdentityConfirmation(group, review)) throw RedactError(bindingMessage);
    if (!(review.key == job.key)) throw RedactError(keyMismatchMessage);
    if (!review.removedPages.empty() && !isPDF(job)) throw RedactError(removedPagesMessage);
    if (isPDF(job)) context.arrangement = context.arrangements.load(job.key.fingerprint, job.pageCount).plan;
    if (!request.partialReview)
        AnalysisReviewGate::checkExportable(review.issues, job.analyzedPages, review.reviewed, job.pageCount,
                                            review.removedPages, !request.unattended);
    AnalysisReviewGate::validatePageRecord(review.issues, job.analyzedPages, review.reviewed, job.pageCount,
                                           review.removedPages, context.arrangement);
    requireUnchangedSource(job.key, sourceChangedMessage);
    context.signature = context.currentSignature();

    std::string textSource;
    if (job.isText) {
        context.reversible = TextDocuments::exportsReversibly(review.review, job.settings.recovery);
        // Without a case the codes can only be undone through a private restore file.
        context.writesRestoreFile = context.reversible && !review.review.projectID;
        if (context.writesRestoreFile) {
            bool shortPassword = !request.password.empty() &&
                                 unicode::graphemeCount(request.password) < RecoveryVault::passwordCharacterMinimum;
            if (!request.restoreFile || request.restoreFile->empty() || shortPassword)
                throw RedactError(restoreFileMessage);
        }
        textSource = context.textSource();
    }

    DocumentExportCompletion completion;
    if (job.isText) {
        completion.output = context.writeText(std::move(textSource));
    } else if (isImage(job)) {
        completion.output = context.writeImage();
    } else if (request.numbering && review.review.projectID) {
        completion.output = context.writeNumberedCaseCopy(completion.firstLabel);
    } else {
        if (request.numbering) completion.firstLabel = request.numbering->firstLabel();
        completion.output = context.writePDF();
    }

    // Provisional until the history event is written.
    std::optional<ProjectDocument> previousEntry;
    std::optional<fs::path> restoreFile;
    try {
        if (context.writesRestoreFile) {
            restoreFile = context.writeRestoreFile(completion.output);
            if (request.afterRestoreFile) request.afterRestoreFile();
        }
        if (request.stop.stop_requested()) throw OperationCancelled();
        context.requireStoredRevision(request.review.revision());
        if (context.currentSignature() != context.signature) throw RedactError(decisionsChangedMessage);
        previousEntry =
            context.recordCaseEntry(completion.output, request.numbering || request.compression || request.markings);
        DocumentHistoryStore().recordExport(job, fileurl::encode(completion.output));
    } catch (...) {
        // The case must not name a copy that is about to be removed.
        if (previousEntry) {
            try {
                context.projects.restoreOutput(*review.review.projectID, *previousEntry);
            } catch (...) {
            }
        }
        removeQuietly(completion.output);
        if (restoreFile) removeQuietly(*restoreFile);
        throw;
    }
    completion.archive = context.archive(settings.archiveExports.value_or(true), completion.output);
    if (restoreFile)
        if (auto warning = context.registerRestoreFile(*restoreFile)) {
            auto& current = completion.archive.warning;
            current = current ? *current + "\n" + *warning : *warning;
        }
    return completion;
}

}  // namespace velvane::core
