#include "VelvaneCore/export/PDFWorkspaceExport.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/analysis-state/AnalysisReviewGate.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/export/DocumentExportProof.h"
#include "VelvaneCore/export-records/ExportArchiver.h"
#include "VelvaneCore/export/DocumentExporter.h"
#include "VelvaneCore/export/OutputArchiveRecord.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/foundation/SettingsStore.h"
#include "VelvaneCore/analysis-state/DocumentJobStore.h"
#include "VelvaneCore/output/PDFSearchable.h"
#include "VelvaneCore/output/RedactedPDFWriter.h"
#include "VelvaneCore/output/RedactedPageArrangement.h"
#include "VelvaneCore/output/WorkspaceExportStore.h"
#include "VelvaneCore/page-assembly/PageArrangementStore.h"
#include "VelvaneCore/pdf/PDFService.h"
#include "VelvaneCore/platform/Clock.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/SafeFiles.h"
#include "VelvaneCore/platform/UUID.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

namespace fs = std::filesystem;

namespace {

struct Output {
    std::string name;
    std::vector<PDFPageArrangement::Item> pages;
};

// What the run read at the start; every check compares the stores with it.
struct Baseline {
    const PDFWorkspaceExport::Request& request;
    std::string fingerprint;
    fs::path root;
    DocumentJobStore jobs;
    AnalysisProgressStore progress;
    PageArrangementStore arrangements;
    ProjectStore projects;
    DocumentJob job;
    SavedDocumentReview saved;
    PageArrangementState state;
    std::string reviewSignature;
    std::string proof;
    std::optional<std::string> caseSignature;

    Baseline(const PDFWorkspaceExport::Request& request, std::string fingerprint, fs::path root,
             const std::shared_ptr<DocumentWorkLease>& lease)
        : request(request),
          fingerprint(std::move(fingerprint)),
          root(root),
          jobs(DocumentJobStore().withLease(lease)),
          progress(AnalysisProgressStore().withLease(lease)),
          arrangements(root),
          projects() {}

    void verifyUnchanged() const {
        if (request.stop.stop_requested()) throw OperationCancelled();
        const RedactError changed(PDFWorkspaceExport::changedMessage);
        if (FileDigest::sha256(request.source) != fingerprint) throw changed;
        std::optional<DocumentJob> currentJob = jobs.job(fingerprint);
        if (!currentJob || !(*currentJob == job)) throw changed;
        std::optional<SavedDocumentReview> current = progress.loadReview(job);
        if (!current || current->signature() != reviewSignature) throw changed;
        if (arrangements.load(fingerprint, job.pageCount) != state) throw changed;
        if (projects.transferContext(fingerprint, &saved).signature != caseSignature) throw changed;
        if (DocumentExportProof::signature(job, saved, arrangements) != proof)
            throw RedactError(DocumentExporter::decisionsChangedMessage);
    }
};

// Removes what a failed run created; each removal ignores its own failure.
struct Cleanup {
    fs::path staging;
    fs::path folder;
    std::optional<WorkspaceExportStore> store;
    std::optional<WorkspaceExportRecord> record;
    bool folderMoved = false;
    bool recordPublished = false;

    void run() noexcept {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        if (recordPublished) return;
        if (folderMoved) fs::remove_all(folder, ignored);
        if (record && store) {
            try {
                store->remove(*record);
            } catch (...) {
            }
        }
    }
};

void checkRequest(const PDFWorkspaceExport::Request& request) {
    std::error_code error;
    bool exists = fs::symlink_status(request.folder, error).type() != fs::file_type::not_found;
    if (unicode::lowercased(request.source.extension().string()) != ".pdf" || !request.folder.is_absolute() ||
        request.folder.filename().empty() || exists)
        throw RedactError(PDFWorkspaceExport::folderMessage);
}

fs::path makeStagingFolder(const fs::path& folder) {
    fs::path staging = folder.parent_path() / (PDFWorkspaceExport::stagingPrefix + UUID::random().uuidString());
    if (::mkdir(staging.c_str(), 0700) != 0)
        throw std::system_error(errno, std::generic_category(), "mkdir " + staging.string());
    return staging;
}

std::vector<Output> outputsOf(const PDFWorkspaceSelection::Partition& partition, bool includeRemaining) {
    std::vector<Output> outputs{{WorkspaceExportRecord::selectedName, partition.selected}};
    if (includeRemaining && !partition.remaining.empty())
        outputs.push_back({WorkspaceExportRecord::remainingName, partition.remaining});
    return outputs;
}

PDFWorkspaceSelection selectionOf(const Baseline& base, const std::vector<PDFPageArrangement::Item>& pages) {
    PDFWorkspaceSelection selection{base.fingerprint, base.state.revision, {}};
    for (const auto& item : pages) selection.pageIDs.push_back(item.sourcePage);
    return selection;
}

void writeRedacted(const Baseline& base, const Output& output, const fs::path& staged, int64_t done, int64_t total) {
    const auto& request = base.request;
    if (FileDigest::sha256(request.source) != base.fingerprint)
        throw RedactError(DocumentExporter::numberedSourceChangedMessage);
    const int64_t n = PDFService::loadDocument(request.source).pageCount();
    PageArrangementState current = base.arrangements.load(base.fingerprint, n);
    std::set<int64_t> everyPage;
    for (int64_t page = 0; page < n; ++page) everyPage.insert(page);
    AnalysisReviewGate::validatePageRecord(base.saved.issues, everyPage, base.saved.reviewed, n,
                                           base.saved.removedPages, current.plan);
    RedactedExportRequest write;
    write.source = request.source;
    write.fingerprint = base.fingerprint;
    write.masks = base.saved.review.masks;
    write.pageCount = n;
    write.removedPages = base.saved.removedPages;
    write.output = staged;
    write.arrangement = RedactedPageArrangement::factory(base.arrangements, selectionOf(base, output.pages));
    write.progress = request.progress;
    write.progressOffset = done;
    write.progressTotal = total;
    write.stop = request.stop;
    RedactedPDFWriter::exportRedacted(write);
}

SearchablePDFResult writeSearchable(const Baseline& base, const Output& output, const fs::path& staged, int64_t done,
                                    int64_t total) {
    const auto& request = base.request;
    PDFSearchable::Request write;
    write.source = request.source;
    write.fingerprint = base.fingerprint;
    write.layer.ocr = request.ocrEngine;
    write.masks = base.saved.review.masks;
    write.removedPages = base.saved.removedPages;
    write.redacted = true;
    write.output = staged;
    write.arrangement = RedactedPageArrangement::factory(base.arrangements, selectionOf(base, output.pages));
    write.progress = request.progress;
    write.progressOffset = done;
    write.progressTotal = total;
    write.stop = request.stop;
    SearchablePDFResult result = PDFSearchable::exportSearchable(write);
    result.output = request.folder / output.name;
    result.archive.reset();
    return result;
}

PDFWorkspaceExportResult run(const PDFWorkspaceExport::Request& request, const std::string& fingerprint,
                             const std::shared_ptr<DocumentWorkLease>& lease) {
    const fs::path root = AppPaths::resolvedDataRoot();
    Baseline base(request, fingerprint, root, lease);
    std::optional<DocumentJob> job = base.jobs.job(fingerprint);
    if (!job || job->isText) throw RedactError(PDFWorkspaceExport::missingRecordsMessage);
    base.job = *job;
    std::optional<SavedDocumentReview> saved = base.progress.loadReview(base.job);
    if (!saved) throw RedactError(PDFWorkspaceExport::missingRecordsMessage);
    base.saved = *saved;
    if (PDFService::loadDocument(request.source).pageCount() != base.job.pageCount)
        throw RedactError(PDFWorkspaceExport::pageCountMessage);
    base.state = base.arrangements.load(fingerprint, base.job.pageCount);
    AnalysisReviewGate::validatePageRecord(base.saved.issues, base.job.analyzedPages, base.saved.reviewed,
                                           base.job.pageCount, base.saved.removedPages, base.state.plan);
    auto partition = request.selection.partition(base.state.plan, base.state.revision, base.saved.removedPages);
    const bool archiving = SettingsStore().load().archiveExports.value_or(true);
    base.reviewSignature = base.saved.signature();
    base.proof = DocumentExportProof::signature(base.job, base.saved, base.arrangements);
    base.caseSignature = base.projects.transferContext(fingerprint, &base.saved).signature;
    base.verifyUnchanged();

    Cleanup cleanup;
    cleanup.folder = request.folder;
    cleanup.staging = makeStagingFolder(request.folder);
    const std::vector<Output> outputs = outputsOf(partition, request.includeRemaining);
    PDFWorkspaceExportResult result;
    try {
        int64_t total = 0, done = 0;
        for (const auto& output : outputs) total += int64_t(output.pages.size());
        std::vector<SearchablePDFResult> reports;
        std::vector<WorkspaceExportRecord::Output> recorded;
        for (size_t i = 0; i < outputs.size(); ++i) {
            const Output& output = outputs[i];
            base.verifyUnchanged();
            const fs::path staged = cleanup.staging / output.name;
            if (request.ocrEngine)
                reports.push_back(writeSearchable(base, output, staged, done, total));
            else
                writeRedacted(base, output, staged, done, total);
            done += int64_t(output.pages.size());
            WorkspaceExportRecord::Output entry{output.name, FileDigest::sha256(staged), {}};
            for (const auto& item : output.pages) entry.pages.emplace_back(item);
            recorded.push_back(std::move(entry));
            if (request.afterOutput) request.afterOutput(int64_t(i) + 1, int64_t(outputs.size()));
            base.verifyUnchanged();
        }

        WorkspaceExportRecord record;
        record.id = UUID::random().lowercaseString();
        record.createdAt = clock::iso8601(clock::referenceToUnix(clock::referenceDateNow()));
        record.source = request.source.string();
        record.sourceHash = fingerprint;
        record.revision = base.state.revision;
        record.proof = base.proof;
        record.folder = request.folder.string();
        record.outputs = recorded;
        cleanup.store.emplace(root);
        cleanup.store->save(record, true);
        cleanup.record = record;
        base.verifyUnchanged();
        files::moveFolderNoReplace(cleanup.staging, request.folder);
        cleanup.folderMoved = true;
        record.published = true;
        cleanup.store->save(record, false);
        cleanup.recordPublished = true;

        result.folder = request.folder;
        for (const auto& output : outputs) result.outputs.push_back(request.folder / output.name);
        result.recordID = record.id;
        if (request.ocrEngine) result.searchableReports = reports;
    } catch (...) {
        cleanup.run();
        throw;
    }

    std::vector<nlohmann::json> archives;
    ExportArchiver archiver(root);
    for (size_t j = 0; j < outputs.size(); ++j) {
        ExportArchiveCompletion completion = archiver.archive(archiving, [&] {
            ExportArchiveRecord receipt = outputArchiveRecord(
                request.source, fingerprint, base.projects.project(fingerprint), result.outputs[j],
                request.ocrEngine ? "searchable" : "permanent",
                ExportArchiver::reviewStatus(base.job, base.saved, outputs[j].pages), std::nullopt);
            return receipt;
        });
        archives.push_back(completion.toJSON());
    }
    result.archives = std::move(archives);
    return result;
}

}  // namespace

PDFWorkspaceExportResult PDFWorkspaceExport::exportPages(const Request& request) {
    checkRequest(request);
    const std::string fingerprint = FileDigest::sha256(request.source);
    if (fingerprint != request.selection.fingerprint) throw RedactError(sourceMismatchMessage);
    return AnalysisProgressStore::withWorkLease(
        fingerprint, AppPaths::dataRoot(), request.lease,
        [&](const std::shared_ptr<DocumentWorkLease>& inUse) { return run(request, fingerprint, inUse); });
}

}  // namespace velvane::core
