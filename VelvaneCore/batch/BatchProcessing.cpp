#include "VelvaneCore/batch/BatchProcessing.h"

#include <unordered_set>

#include "VelvaneCore/batch/BatchQueueRunner.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/foundation/SettingsStore.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/FileURL.h"
#include "VelvaneCore/workers/BatchProcess.h"

namespace velvane::core {

namespace fs = std::filesystem;

namespace {

BatchQueueStore queueStore(const fs::path& dataRoot) { return BatchQueueStore(dataRoot / "BatchQueues"); }
BatchQueueStore queueStore() { return queueStore(AppPaths::dataRoot()); }
ProjectStore caseStore(const fs::path& dataRoot) { return ProjectStore(dataRoot / "Projects"); }
ProjectStore caseStore() { return caseStore(AppPaths::dataRoot()); }

// The queue's limit is checked before the case changes, so that case and queue never disagree.
// Only a list that could reach the limit is fingerprinted here.
void requireRoomInQueue(const BatchSnapshot& queue, const std::vector<fs::path>& files) {
    if (queue.items.size() + files.size() <= BatchSnapshot::itemLimit) return;
    std::unordered_set<std::string> fingerprints;
    for (const auto& item : queue.items) fingerprints.insert(item.fingerprint);
    for (const auto& file : files) {
        fingerprints.insert(FileDigest::sha256(file));
        if (fingerprints.size() > BatchSnapshot::itemLimit) throw RedactError(BatchSnapshot::itemLimitMessage);
    }
}

}  // namespace

BatchProcessing::BatchProcessing(fs::path executable) : executable_(std::move(executable)) {}

std::set<std::string> BatchProcessing::scopeFingerprints(const UUID& project) const {
    std::set<std::string> fingerprints;
    for (const auto& document : caseStore().project(project).requireWorkingDocuments())
        fingerprints.insert(document.fingerprint);
    return fingerprints;
}

BatchSnapshot BatchProcessing::snapshot(const UUID& project) const {
    BatchSnapshot read = queueStore().snapshot(project);
    return read.scoped(scopeFingerprints(project));
}

BatchSnapshot BatchProcessing::enqueue(const UUID& project,
                                       const std::optional<std::set<std::string>>& fingerprints) const {
    const CaseProject found = caseStore().project(project);
    const AppSettings settings = SettingsStore().load();
    std::set<std::string> requested;
    if (fingerprints) {
        requested = *fingerprints;
    } else {
        for (const auto& document : found.requireWorkingDocuments()) requested.insert(document.fingerprint);
    }
    std::set<std::string> known;
    for (const auto& document : found.documents) known.insert(document.fingerprint);
    for (const auto& fingerprint : requested)
        if (!known.count(fingerprint)) throw RedactError("文件不屬於這個案件，未加入批次。");
    std::vector<BatchSource> sources;
    for (const auto& document : found.documents)
        if (requested.count(document.fingerprint)) sources.push_back({document.fingerprint, document.source, settings});
    queueStore().enqueue(project, sources);
    return snapshot(project);
}

std::vector<UUID> BatchProcessing::addFiles(const std::vector<fs::path>& files, const UUID& project) const {
    const AppSettings settings = SettingsStore().load();
    requireRoomInQueue(queueStore().snapshot(project), files);
    std::vector<std::string> urls;
    for (const auto& file : files) urls.push_back(fileurl::encode(file));
    const auto added = caseStore().addDocuments(urls, project);
    if (added.empty()) return {};
    std::vector<BatchSource> sources;
    for (const auto& [url, fingerprint] : added) sources.push_back({fingerprint, url, settings});
    return queueStore().enqueue(project, sources).appended;
}

void BatchProcessing::setIncluded(const UUID& project, const std::set<UUID>& items, bool included) const {
    const CaseProject found = caseStore().project(project);
    const BatchSnapshot queue = queueStore().snapshot(project);
    if (items.empty()) throw RedactError("請重新選取工作清單中的文件。");
    std::set<std::string> fingerprints;
    for (const UUID& id : items) {
        const BatchItem* item = queue.find(id);
        if (!item) throw RedactError("請重新選取工作清單中的文件。");
        fingerprints.insert(item->fingerprint);
    }
    std::set<std::string> scope = found.workingFingerprints();
    for (const auto& fingerprint : fingerprints) {
        if (included)
            scope.insert(fingerprint);
        else
            scope.erase(fingerprint);
    }
    caseStore().setWorkingSelection(project, scope, found.scopeSignature());
}

void BatchProcessing::move(const UUID& project, const std::set<UUID>& items, BatchMove direction) const {
    caseStore().project(project);
    queueStore().move(project, items, direction);
}

void BatchProcessing::setConversion(const UUID& project, const std::set<UUID>& items, BatchConversion conversion) const {
    const BatchSnapshot marked = snapshot(project);
    for (const auto& item : marked.items)
        if (items.count(item.id) && !batchitem::inScope(item))
            throw RedactError("請先納入處理與分享範圍，再指定轉檔。");
    queueStore().setConversion(project, items, conversion);
}

void BatchProcessing::cancelConversion(const UUID& project, const std::set<UUID>& items) const {
    caseStore().project(project);
    queueStore().cancelConversion(project, items);
}

void BatchProcessing::setAutoExport(const UUID& project, bool enabled) const {
    caseStore().project(project);
    queueStore().setAutoExport(project, enabled, [&](const BatchRunLease&) { return scopeFingerprints(project); });
}

void BatchProcessing::requestPause(const UUID& project) const {
    caseStore().project(project);
    queueStore().requestPause(project);
}

void BatchProcessing::retry(const UUID& project, const std::set<UUID>& items) const {
    const BatchQueueStore store = queueStore();
    auto lease = store.acquireLease(project);
    store.applyScope(project, scopeFingerprints(project), *lease);
    store.retry(project, items);
}

BatchSource BatchProcessing::openForReview(const UUID& project, const UUID& id, const fs::path& dataRoot) const {
    const ProjectStore projects = caseStore(dataRoot);
    projects.project(project);
    const BatchSnapshot queue = queueStore(dataRoot).snapshot(project);
    const BatchItem* item = queue.find(id);
    if (!item || item->state == BatchState::running)
        throw RedactError("文件不在清單中或正在處理；請先暫停後再開啟。");
    const char* const changed = "來源內容或案件歸屬已變更，未開啟舊工作。";
    auto source = batchitem::sourcePath(*item);
    if (!source || FileDigest::sha256(*source) != item->fingerprint) throw RedactError(changed);
    auto owner = projects.project(item->fingerprint);
    if (!owner || owner->id != project) throw RedactError(changed);
    // Office working copies are not part of this program yet: none is ever stored.
    if (item->conversion == BatchConversion::scannedPDF)
        throw RedactError("尚無 Office 工作副本；請先開始轉換，或找回搬移的工作副本。");
    return {item->fingerprint, item->source, std::nullopt};
}

void BatchProcessing::shouldContinue(const BatchQueueStore& store, const UUID& project, const UUID& id) {
    const BatchSnapshot queue = store.snapshot(project);
    const BatchItem* item = queue.find(id);
    if (item && item->conversionPhase == BatchConversionPhase::publishing) return;
    if (item && item->conversionPhase == BatchConversionPhase::cancelling) throw BatchConversionCancelled();
    if (queue.pauseRequested) throw BatchPause();
}

BatchSnapshot BatchProcessing::run(const UUID& project, const Observer& observer, std::stop_token stop) const {
    const ProjectStore projects = caseStore();
    const CaseProject found = projects.project(project);
    const BatchQueueStore store = queueStore();
    BatchQueueRunner::Session session(store, project, found.name, [this, project] { return scopeFingerprints(project); },
                                      stop);
    while (std::optional<BatchQueueRunner::Step> step = session.next()) {
        BatchQueueRunner::StepResult result;
        try {
            if (stop.stop_requested()) throw OperationCancelled();
            BatchQueueRunner::verifySource(step->item, stop);
            auto owner = projects.project(step->item.fingerprint);
            if (!owner || owner->id != project) throw RedactError("案件歸屬已變更，未處理文件。");
            const AppSettings settings = step->item.settings ? *step->item.settings : SettingsStore().load();
            const BatchProcessRequest request = BatchProcessRequest::make(project, step->item, settings);
            const UUID itemID = step->item.id;
            result = BatchProcess::runBatchFile(
                executable_, request, std::nullopt, [&store, project, itemID] { shouldContinue(store, project, itemID); },
                stallLimit, totalLimit,
                [&](const std::string& message, double fraction) {
                    BatchQueueRunner::reportProgress(store, project, *step, *session.lease(), message, fraction, stop);
                    if (observer) observer(itemID, fraction, message);
                },
                stop);
        } catch (...) {
            result = std::current_exception();
        }
        session.finish(*step, result);
    }
    BatchSnapshot final = session.complete();
    if (stop.stop_requested()) throw OperationCancelled();
    return final;
}

}  // namespace velvane::core
