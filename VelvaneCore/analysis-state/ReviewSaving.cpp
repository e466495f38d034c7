// The only ways the saved review record is brought up to date, all under the review lock: a
// save that refuses when another writer came first (storage token), a refresh that binds the
// stored review to the caller's location and the case, and a check before exports.
#include <system_error>

#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/analysis-state/ReviewConflict.h"
#include "VelvaneCore/records/SavedDocumentReview.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/analysis-state/DocumentHistoryStore.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/records/DocumentJob.h"

namespace velvane::core {

namespace fs = std::filesystem;

namespace {

// Storage-token currency: with nothing stored only a token-less review is current; otherwise the
// stored review must carry a token equal to the given one.
void requireCurrent(const std::optional<SavedDocumentReview>& stored, const SavedDocumentReview& given) {
    bool current = stored ? stored->review.storageToken && given.review.storageToken &&
                                *stored->review.storageToken == *given.review.storageToken
                          : !given.review.storageToken;
    if (!current) throw ReviewConflict();
}

SavedDocumentReview withCase(const AnalysisProgressStore& store, const SavedDocumentReview& review) {
    if (!store.projectsDirectory) return review;
    return ProjectStore(*store.projectsDirectory).update([&](ProjectStore::Catalog& catalog) {
        return ProjectStore::syncMaskHistory(catalog.projects, review);
    });
}

}  // namespace

std::optional<SavedDocumentReview> AnalysisProgressStore::readReviewEnvelope(const AnalysisCheckpointKey& key) const {
    auto stored = readEnvelope(key, reviewKind, {1, 2, 3, 4});
    if (!stored) return std::nullopt;
    try {
        return SavedDocumentReview::fromJSON(stored->value);
    } catch (const std::exception&) {
        throw RedactError(unreadableMessage);
    }
}

SavedDocumentReview AnalysisProgressStore::writeReviewIfUnchanged(const SavedDocumentReview& review) const {
    std::optional<SavedDocumentReview> stored = readReviewEnvelope(review.key);
    requireCurrent(stored, review);
    SavedDocumentReview synced = withCase(*this, review);
    if (stored && stored->revision() == synced.revision()) return synced;
    SavedDocumentReview written = synced.withStorageToken(UUID::random());
    writeReviewEnvelope(written);
    if (historyDirectory) DocumentHistoryStore(*historyDirectory).recordReview(written, stored ? &*stored : nullptr);
    return written;
}

SavedDocumentReview AnalysisProgressStore::saveReview(const SavedDocumentReview& review) const {
    return withGateAndLease(review.key, [&](const std::shared_ptr<DocumentWorkLease>& inUse) {
        AnalysisProgressStore scoped = withLease(inUse);
        return scoped.lockReview(review.key, [&] { return scoped.writeReviewIfUnchanged(review); });
    });
}

std::optional<SavedDocumentReview> AnalysisProgressStore::reconcileStoredReview(const AnalysisCheckpointKey& key) const {
    std::optional<SavedDocumentReview> stored = readReviewEnvelope(key);
    if (!stored) return std::nullopt;
    if (!stored->key.matchesIgnoringSource(key)) throw RedactError("人工確認進度不符。");
    SavedDocumentReview relocated = key.sourcePath() ? stored->relocated(*key.sourcePath()) : *stored;
    SavedDocumentReview synced = withCase(*this, relocated);
    std::error_code error;
    bool canonical = fs::exists(fs::symlink_status(recordPath(key, reviewKind), error));
    if (canonical && synced.revision() == relocated.revision() && synced.review.storageToken) return synced;
    SavedDocumentReview written = synced.withStorageToken(UUID::random());
    writeReviewEnvelope(written);
    if (historyDirectory) DocumentHistoryStore(*historyDirectory).recordReview(written, &relocated);
    return written;
}

std::optional<SavedDocumentReview> AnalysisProgressStore::refreshReview(const AnalysisCheckpointKey& key) const {
    return withGateAndLease(key, [&](const std::shared_ptr<DocumentWorkLease>& inUse) {
        AnalysisProgressStore scoped = withLease(inUse);
        return scoped.lockReview(key, [&] { return scoped.reconcileStoredReview(key); });
    });
}

std::optional<SavedDocumentReview> AnalysisProgressStore::loadSavedReview(const DocumentJob& job) const {
    return refreshReview(job.key);
}

void AnalysisProgressStore::checkReviewRevision(const SavedDocumentReview& review) const {
    requireCurrent(readReviewEnvelope(review.key), review);
}

void AnalysisProgressStore::checkReviewRevisionUnderLock(const SavedDocumentReview& review) const {
    withGateAndLease(review.key, [&](const std::shared_ptr<DocumentWorkLease>& inUse) {
        AnalysisProgressStore scoped = withLease(inUse);
        scoped.lockReview(review.key, [&] { scoped.checkReviewRevision(review); });
    });
}

}  // namespace velvane::core
