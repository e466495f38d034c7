#include "VelvaneCore/intake/NewDocumentCommit.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/records/DocumentHistoryRecord.h"
#include "VelvaneCore/records/ReviewAudit.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/jobs/DocumentInitialization.h"
#include "VelvaneCore/jobs/NewDocumentJournalValidation.h"
#include "VelvaneCore/foundation/StoreRootCheck.h"
#include "VelvaneCore/pdf/PDFDocument.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/Clock.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/FileURL.h"

namespace velvane::core::initialization {

namespace fs = std::filesystem;

namespace {

constexpr const char* gateFileName = "new-document.gate";

bool lexists(const fs::path& path) {
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0;
}

void checkCancelled(const std::stop_token& stop) {
    if (stop.stop_requested()) throw OperationCancelled();
}

void phase(const PhaseHook& hook, const std::string& name) {
    if (hook) hook(name);
}

void requireFresh(const Part& part) {
    if (!part.job.assembly || part.review.maskHistory || part.review.review.storageToken)
        throw RedactError("只接受尚未建立的新工作。");
}

fs::path targetOf(const DocumentJob& job) {
    std::optional<fs::path> path = fileurl::decode(job.key.source);
    if (!path) throw RedactError("新工作交易格式無效。");
    return *path;
}

// Every job and progress record of the data folder that names one of the fingerprints refuses
// the commit: a document is initialised once.
void scanForDuplicates(const fs::path& root, const std::set<std::string>& fingerprints) {
    for (const char* folder : {"Jobs", "Progress"}) {
        std::error_code ec;
        fs::directory_iterator it(root / folder, ec);
        if (ec) continue;
        std::vector<fs::path> entries;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            entries.push_back(it->path());
        }
        for (const fs::path& entry : entries) {
            if (entry.extension() != ".json") continue;
            std::string bytes = PrivateFiles::read(entry, recordReadLimit);
            nlohmann::json value = nlohmann::json::parse(bytes, nullptr, false);
            if (value.is_discarded() || !value.is_object()) continue;
            auto key = value.find("key");
            if (key == value.end() || !key->is_object()) continue;
            auto fingerprint = key->find("fingerprint");
            if (fingerprint == key->end() || !fingerprint->is_string()) continue;
            if (fingerprints.count(fingerprint->get<std::string>()))
                throw RedactError("同內容已有工作或辨識紀錄，不會重新初始化。");
        }
    }
}

void checkPreconditions(const std::vector<InitializationPrecondition>& preconditions, const fs::path& root) {
    for (const InitializationPrecondition& precondition : preconditions) {
        fs::path file = recordURL(precondition.path, root);
        bool holds;
        if (lexists(file)) {
            std::string digest = sha256Hex(PrivateFiles::read(file, recordReadLimit));
            holds = precondition.digest && *precondition.digest == digest;
        } else {
            holds = !precondition.digest;
        }
        if (!holds) throw RedactError("來源工作已變更，請重新整理。");
    }
}

// The record files of a new document must not exist yet; only the catalog is replaced.
void refuseExistingRecords(const std::vector<InitializationWrite>& writes, const fs::path& root) {
    for (const InitializationWrite& write : writes) {
        if (write.path == catalogPath) continue;
        fs::path file = recordURL(write.path, root);
        if (!lexists(file)) continue;
        (void)PrivateFiles::read(file, recordReadLimit);
        throw RedactError("此文件已有進度、目錄或歷史，不會覆寫。");
    }
}

// Copies the caller's PDF to its staged name and checks that it is the job's document.
void stageOriginal(const fs::path& from, const fs::path& staged, const DocumentJob& job, const char* mismatch) {
    copyFileFlushed(from, staged);
    ::chmod(staged.c_str(), 0600);
    bool matches = false;
    try {
        PDFDocument document = PDFDocument::open(staged);
        matches = document.pageCount() == job.pageCount && FileDigest::sha256(staged) == job.key.fingerprint;
    } catch (const PDFDocument::OpenError&) {
        matches = false;
    }
    if (!matches) throw RedactError(mismatch);
}

InitializationAccess exclusiveGate(const fs::path& root) {
    return DocumentInitialization::openGateFile(root / gateFileName, true);
}

struct GateCloser {
    InitializationAccess& gate;
    ~GateCloser() { gate.close(); }
};

}  // namespace

Intent makeIntent(const Part& part, const UUID& id, const InitializationWrite& caseWrite) {
    requireFresh(part);
    const DocumentJob& job = part.job;
    const std::string& fingerprint = job.key.fingerprint;
    const std::string& configuration = job.key.configuration;
    double now = clock::referenceDateNow();

    SavedDocumentReview stored = part.review;
    stored.key = job.key;
    stored.review.initializationID = job.assembly->id;
    stored.review.storageToken = UUID::random();
    stored.maskHistory.reset();

    DocumentHistoryRecord record;
    record.fingerprint = fingerprint;
    record.createdAt = now;
    record.updatedAt = now;
    record.sources = {job.key.source};
    record.job = job;

    DocumentHistoryEvent event;
    event.id = id;
    event.date = now;
    event.kind = "assembly";
    event.detail = "從原始PDF整理建立工作，沿用來源決定";
    event.source = job.key.source;
    event.configuration = configuration;
    event.audit = ReviewAudit(nullptr, stored);

    DocumentOutline outline = part.outline;
    outline.revision = 1;

    Intent intent;
    intent.version = 1;
    intent.id = id;
    intent.job = job;
    intent.archive = part.archive;
    intent.files = {
        {jobPath(fingerprint), std::nullopt, job.encoded()},
        {analysisPath(fingerprint, configuration), std::nullopt,
         AnalysisProgressStore::encodeEnvelope(2, job.key, part.analysis.toJSON())},
        {reviewPath(fingerprint, configuration), std::nullopt,
         AnalysisProgressStore::encodeEnvelope(4, job.key, stored.toJSON())},
        {outlinePath(fingerprint), std::nullopt, CanonicalJSON::write(outline.toJSON())},
        {historyRecordPath(fingerprint), std::nullopt, CanonicalJSON::writePretty(record.toJSON())},
        {historyEventPath(fingerprint, id), std::nullopt, CanonicalJSON::writePretty(event.toJSON())},
        caseWrite,
    };
    validateIntent(intent);
    return intent;
}

void initializeDocument(const Part& part, const fs::path& root, const CommitOptions& options,
                        const std::shared_ptr<DocumentWorkLease>& lease) {
    checkCancelled(options.stop);
    DocumentInitialization::openSharedGate(root, lease).close();
    AnalysisProgressStore::withWorkLease(part.job.key.fingerprint, root, lease,
                                         [&](const std::shared_ptr<DocumentWorkLease>&) {
                                             commitDocument(part, root, options);
                                         });
}

void commitDocument(const Part& part, const fs::path& root, const CommitOptions& options) {
    requireFresh(part);
    const DocumentJob& job = part.job;
    job.assembly->validate(job.key.fingerprint, job.pageCount);
    InitializationAccess gate = exclusiveGate(root);
    GateCloser closer{gate};
    fs::path target = targetOf(job);
    if (lexists(pendingJournalURL(root)) || lexists(target)) throw RedactError("文件或交易已存在，未覆寫。");
    // No journal: any staged original left by a crash belongs to nothing.
    removeUnreferencedStagedOriginals(root);

    scanForDuplicates(root, {job.key.fingerprint});
    fs::path jobFile = recordURL(jobPath(job.key.fingerprint), root);
    if (lexists(jobFile)) {
        (void)PrivateFiles::read(jobFile, recordReadLimit);
        throw RedactError("同內容已有處理紀錄，請沿用既有工作。");
    }
    checkPreconditions(options.preconditions, root);
    InitializationWrite caseWrite = ProjectStore(root / "Projects").registerNewDocuments({{job, part.review.review}}, options.project);
    UUID id = UUID::random();
    Intent intent = makeIntent(part, id, caseWrite);
    refuseExistingRecords(intent.files, root);
    std::string bytes = encode(intent);
    if (static_cast<int64_t>(bytes.size()) > journalLimit) throw RedactError("新工作交易過大。");

    bool journaled = false;
    try {
        stageOriginal(part.stagedPDF, stagedOriginalURL(root, id), job, "新原文PDF與工作識別不符。");
        phase(options.phase, "staged");
        checkCancelled(options.stop);
        if (options.finalCheck) options.finalCheck();
        checkPreconditions(options.preconditions, root);
        writeJournal(bytes, root);
        journaled = true;
        phase(options.phase, "intent");
        rollForward(intent, root, options.phase);
    } catch (...) {
        removeStagedParts(journaled, {intent}, root);
        throw;
    }
}

void initializeSplitDocuments(const std::vector<Part>& parts, const fs::path& folder, const fs::path& root,
                              const CommitOptions& options) {
    checkCancelled(options.stop);
    if (parts.empty() || parts.size() > 2 ||
        (parts.size() == 2 && parts[0].job.key.fingerprint == parts[1].job.key.fingerprint))
        throw RedactError("請提供一或兩份不同內容的拆分工作。");
    DocumentInitialization::openSharedGate(root, nullptr).close();
    std::vector<std::string> fingerprints;
    for (const Part& part : parts) fingerprints.push_back(part.job.key.fingerprint);
    std::sort(fingerprints.begin(), fingerprints.end());
    withWorkLeases(fingerprints, 0, root, nullptr, [&] { commitSplitDocuments(parts, folder, root, options); });
}

void commitSplitDocuments(const std::vector<Part>& parts, const fs::path& folder, const fs::path& root,
                          const CommitOptions& options) {
    InitializationAccess gate = exclusiveGate(root);
    GateCloser closer{gate};
    fs::path newFolder = storeroot::standardized(folder);
    std::error_code ec;
    bool parentIsFolder = fs::is_directory(newFolder.parent_path(), ec) && !ec;
    if (lexists(pendingJournalURL(root)) || lexists(newFolder) || !parentIsFolder)
        throw RedactError("請使用尚未存在的新資料夾。");
    removeUnreferencedStagedOriginals(root);

    std::set<std::string> fingerprints;
    for (const Part& part : parts) fingerprints.insert(part.job.key.fingerprint);
    scanForDuplicates(root, fingerprints);
    checkPreconditions(options.preconditions, root);
    std::vector<std::pair<DocumentJob, DocumentReview>> documents;
    for (const Part& part : parts) documents.emplace_back(part.job, part.review.review);
    InitializationWrite caseWrite = ProjectStore(root / "Projects").registerNewDocuments(documents, options.project);

    GroupIntent group;
    group.version = 2;
    for (const Part& part : parts) group.parts.push_back(makeIntent(part, UUID::random(), caseWrite));
    group.id = UUID::random();
    group.folder = fileurl::encode(newFolder, true);
    validateGroup(group);
    refuseExistingRecords(groupWrites(group), root);
    std::string bytes = encode(group);
    if (static_cast<int64_t>(bytes.size()) > journalLimit) throw RedactError("拆分工作交易過大。");

    bool journaled = false;
    try {
        for (size_t i = 0; i < parts.size(); ++i) {
            stageOriginal(parts[i].stagedPDF, stagedOriginalURL(root, group.parts[i].id), parts[i].job,
                          "拆分原文與工作識別不符。");
            phase(options.phase, "staged");
            checkCancelled(options.stop);
        }
        if (options.finalCheck) options.finalCheck();
        checkPreconditions(options.preconditions, root);
        writeJournal(bytes, root);
        journaled = true;
        phase(options.phase, "intent");
        rollForwardGroup(group, root, options.phase);
    } catch (...) {
        removeStagedParts(journaled, group.parts, root);
        throw;
    }
}

}  // namespace velvane::core::initialization
