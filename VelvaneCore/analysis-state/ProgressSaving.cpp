// Saving analysis and text progress after every step, and clearing a document's saved work
// while its history is kept.
#include <system_error>

#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/analysis-state/DocumentHistoryStore.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/analysis-state/DocumentJobStore.h"
#include "VelvaneCore/foundation/StoreRootCheck.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/FileDigest.h"

namespace velvane::core {

namespace fs = std::filesystem;

namespace {

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

std::string extensionOf(const fs::path& path) {
    std::string ext = path.extension().string();
    return ext.empty() ? ext : ext.substr(1);
}

}  // namespace

void AnalysisProgressStore::writeAnalysisProgress(const PDFAnalysisProgress& progress) const {
    writeEnvelope(progress, progress.key(), analysisKind);
    if (historyDirectory) DocumentHistoryStore(*historyDirectory).recordAnalysis(progress);
}

void AnalysisProgressStore::saveAnalysisProgress(const PDFAnalysisProgress& progress) const {
    withGateAndLease(progress.key(), [&](const std::shared_ptr<DocumentWorkLease>& inUse) {
        withLease(inUse).writeAnalysisProgress(progress);
    });
}

void AnalysisProgressStore::writeTextProgress(const TextAnalysisProgress& progress) const {
    writeEnvelope(progress.toJSON(), progress.key, textKind);
    if (historyDirectory)
        DocumentHistoryStore(*historyDirectory)
            .record("analysis",
                    "文字檢查已完成 " + std::to_string(progress.nextBatch) + "／" + std::to_string(progress.batchCount) +
                        " 組",
                    progress.key);
}

void AnalysisProgressStore::saveTextProgress(const TextAnalysisProgress& progress) const {
    withGateAndLease(progress.key, [&](const std::shared_ptr<DocumentWorkLease>& inUse) {
        withLease(inUse).writeTextProgress(progress);
    });
}

void AnalysisProgressStore::removeFileIfPresent(const fs::path& file) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(file, error))) return;
    fs::remove(file);
}

void AnalysisProgressStore::clearSavedProgress(const fs::path& source) const {
    InitializationAccess gate = DocumentInitialization::openSharedGate(gateRoot(), lease);
    std::string fingerprint = FileDigest::sha256(source);
    withWorkLease(fingerprint, leaseRoot(), lease, [&](const std::shared_ptr<DocumentWorkLease>& inUse) {
        deleteSavedProgress(inUse, fingerprint, source);
    });
}

void AnalysisProgressStore::deleteSavedProgress(const std::shared_ptr<DocumentWorkLease>& inUse,
                                                const std::string& fingerprint, const fs::path& source) const {
    AnalysisProgressStore scoped = withLease(inUse);
    std::optional<AnalysisCheckpointKey> jobKey;
    if (historyDirectory) {
        try {
            if (auto job = DocumentJobStore(std::nullopt, inUse).jobFor(source)) jobKey = job->key;
        } catch (const std::exception&) {
        }
    }
    std::string pathDigest = FileDigest::sha256Hex(storeroot::standardized(source).string());
    std::string jobStem = jobKey ? jobKey->fileStem() : std::string();

    for (const auto& entry : scoped.progressFolderEntries()) {
        const fs::path& file = entry.url;
        std::string ext = extensionOf(file);
        if (ext != "json" && ext != "analysis" && ext != "review" && ext != "text") continue;
        std::string name = file.filename().string();
        bool namedAsOurs = startsWith(name, pathDigest + "-") || (jobKey && startsWith(name, jobStem + "."));

        std::optional<AnalysisCheckpointKey> header;
        try {
            std::string bytes = PrivateFiles::read(file, int64_t(recordSizeLimit));
            if (ext == "json") {
                try {
                    header = decodeHeader(CanonicalJSON::parse(bytes));
                } catch (const std::exception&) {
                }
            }
        } catch (const std::exception&) {
            // A file that cannot be read is only this document's business when its name says so;
            // another document's damaged file must not stop the clearing.
            if (namedAsOurs) throw;
            continue;
        }

        bool belongs = (header && header->fingerprint == fingerprint) ||
                       (!header && startsWith(name, pathDigest + "-")) ||
                       (jobKey && startsWith(name, jobStem + "."));
        if (!belongs) continue;
        if (header)
            scoped.withReviewLock(*header, [&] { removeFileIfPresent(file); });
        else if (jobKey)
            scoped.withReviewLock(*jobKey, [&] { removeFileIfPresent(file); });
        else
            removeFileIfPresent(file);
    }

    if (historyDirectory) {
        DocumentJobStore(std::nullopt, inUse).removeJobs(source);
        DocumentHistoryStore(*historyDirectory).recordClear(source, fingerprint);
    }
}

}  // namespace velvane::core
