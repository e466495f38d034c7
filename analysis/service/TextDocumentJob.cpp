#include "analysis/service/TextDocumentJob.h"

#include <algorithm>

#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/EnvironmentReport.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/analysis-state/DocumentJobStore.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/UUID.h"
#include "analysis/service/DocumentRetry.h"
#include "analysis/service/FirstReview.h"
#include "analysis/service/JobSource.h"
#include "analysis/service/TextAnalysis.h"

namespace velvane::ai {

using namespace core;
namespace fs = std::filesystem;

std::string textConfiguration(ModelTier tier, AuditMode mode, const std::set<PIIKind>& kinds) {
    std::vector<std::string> names;
    for (PIIKind kind : kinds) names.push_back(piikind::rawValue(kind));
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const std::string& name : names) joined += (joined.empty() ? "" : ",") + name;
    return "text-v2|" + modeltier::rawValue(tier) + "|" + auditmode::rawValue(mode) + "|" + joined;
}

namespace {

std::set<int64_t> unitIDs(const TextDocument& document) {
    std::set<int64_t> ids;
    for (const DocumentUnit& unit : document.units) ids.insert(unit.id);
    return ids;
}

}  // namespace

TextJobResult processText(const fs::path& source, const AppSettings& settings,
                          const std::shared_ptr<DocumentWorkLease>& lease, const JobProcessor::Progress& progress,
                          std::stop_token stop, const AnalysisSeams& seams) {
    const std::string fingerprint = FileDigest::sha256(source);
    const JobLease held(fingerprint, lease);
    const std::shared_ptr<DocumentWorkLease>& inUse = held.lease();

    const DocumentJobStore jobs(std::nullopt, inUse);
    const std::optional<DocumentJob> existing = jobs.jobFor(source);
    const AppSettings effective = existing ? existing->settings : settings;
    requireSupportedMachine();
    effective.validate();

    TextDocument document =
        TextDocuments::open(PrivateFiles::read(source, TextDocuments::sourceByteLimit), source, existing);
    const ModelTier tier = effective.effectiveTier(EnvironmentReport::current());
    const AnalysisCheckpointKey key(source, sha256Hex(document.bytes),
                                    textConfiguration(tier, effective.mode, effective.kinds),
                                    document.extractionVersion);
    const AnalysisProgressStore progressStore(std::nullopt, std::nullopt, inUse);
    const std::string ns = existing ? existing->ns : UUID::random().uuidString().substr(0, 8);
    const int64_t unitCount = int64_t(document.units.size());
    const DocumentJob finished(key, effective, unitCount, unitIDs(document), true, ns);

    if (!existing) progressStore.requireTextProgress(key.fingerprint);
    if (existing && existing->key == key) {
        if (std::optional<SavedDocumentReview> stored = progressStore.loadReview(key)) {
            SavedDocumentReview review(key, stored->review, stored->issues, stored->reviewed, stored->removedPages,
                                       stored->maskHistory, stored->maskHistoryWasDiscarded);
            SavedDocumentReview saved = progressStore.saveReview(review);
            jobs.save(finished);
            return TextJobResult{std::move(document), finished, std::move(saved)};
        }
    }

    jobs.save(DocumentJob(key, effective, unitCount, {}, true, ns));
    TextAnalysis analysis(seams);
    TextFindings found =
        analysis.analyze(document, tier, effective.kinds, effective.mode, key, inUse, std::nullopt, progress, stop);
    if (FileDigest::sha256(source) != key.fingerprint) throw RedactError("分析期間原檔已變動，請重試。");
    SavedDocumentReview saved = progressStore.saveReview(firstSavedReview(key, found.masks, found.issues, effective));
    jobs.save(finished);
    return TextJobResult{std::move(document), finished, std::move(saved)};
}

}  // namespace velvane::ai
