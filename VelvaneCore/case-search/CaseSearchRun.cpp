// The case search run: per document, check the file, take its lease, reuse or rebuild its
// index, search it; one document's failure becomes its coverage entry and never stops the rest.
#include <algorithm>
#include <map>
#include <system_error>

#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/analysis-state/DocumentJobStore.h"
#include "VelvaneCore/case-search/CaseSearchAnalysis.h"
#include "VelvaneCore/case-search/CaseSearchIndex.h"
#include "VelvaneCore/case-search/TextCoordinateOwnership.h"
#include "VelvaneCore/foundation/LocalStateFiles.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/jobs/DocumentSearch.h"
#include "VelvaneCore/jobs/DocumentWorkLease.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/FileURL.h"
#include "VelvaneCore/platform/JSONFields.h"
#include "VelvaneCore/platform/Unicode.h"
#include "VelvaneCore/records/DocumentFileKey.h"

namespace velvane::core {

namespace fs = std::filesystem;

namespace {

constexpr const char* unreadableSourceMessage = "無法讀取原檔，請確認檔案仍可開啟。";

using DocumentMap = std::map<std::string, std::string>;

DocumentMap documentMap(const CaseProject& project) {
    DocumentMap map;
    for (const ProjectDocument& document : project.documents) map.emplace(document.fingerprint, document.source);
    return map;
}

std::string lowerExtension(const fs::path& source) {
    std::string extension = source.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

void checkStop(std::stop_token stop) {
    if (stop.stop_requested()) throw OperationCancelled();
}

std::string contentDigest(const fs::path& path, std::stop_token stop) {
    try {
        return FileDigest::sha256(path, [&] { checkStop(stop); });
    } catch (const std::system_error&) {
        throw RedactError(unreadableSourceMessage);
    }
}

CaseSearchCoverage failedCoverage(const ProjectDocument& document, std::string status, std::string message) {
    CaseSearchCoverage coverage;
    coverage.fingerprint = document.fingerprint;
    coverage.source = document.source;
    coverage.status = std::move(status);
    coverage.message = std::move(message);
    return coverage;
}

CaseSearchCoverage readyCoverage(const ProjectDocument& document, const CaseSearchCache& index, bool reused) {
    CaseSearchCoverage coverage;
    coverage.fingerprint = document.fingerprint;
    coverage.source = document.source;
    coverage.reused = reused;
    coverage.searchableUnits = int64_t(index.units.size());
    coverage.missingPositions = index.missing;
    coverage.incompletePositions = index.incomplete;
    if (!index.missing.empty())
        coverage.status = index.units.empty() ? "needsOCR" : "partial";
    else
        coverage.status = index.incomplete.empty() ? "ready" : "partial";
    coverage.message = coverage.status == "ready" ? CaseSearchCoverage::readyMessage
                                                  : CaseSearchCoverage::incompleteMessage;
    return coverage;
}

std::vector<int64_t> incompletePositions(const CaseSearchIndex::Extraction& extraction,
                                         const CaseSearchAnalysis& state) {
    std::set<int64_t> incomplete = state.failedPages;
    if (extraction.kind != "text" && state.completedPages) {
        for (const CaseSearchUnit& unit : extraction.units)
            if (!state.completedPages->count(unit.position)) incomplete.insert(unit.position);
        for (int64_t page : extraction.missing)
            if (!state.completedPages->count(page)) incomplete.insert(page);
    }
    return std::vector<int64_t>(incomplete.begin(), incomplete.end());
}

// One run's shared state: the collected hits and the lookup cache of saved analyses.
class SearchRun {
public:
    SearchRun(const CaseSearchIndex& index, const UUID& project, const std::optional<std::string>& query,
              int64_t limit, bool rebuild, const CaseSearchIndex::Visitor& visitor, std::stop_token stop)
        : index_(index), project_(project), query_(query), limit_(limit), rebuild_(rebuild), visitor_(visitor),
          stop_(stop) {}

    CaseSearchCoverage document(const ProjectDocument& document) {
        try {
            return searched(document);
        } catch (const OperationCancelled&) {
            throw;
        } catch (const SearchProblem& problem) {
            return failedCoverage(document, problem.status, problem.message);
        } catch (const DocumentWorkBusy& busy) {
            return failedCoverage(document, "busy", busy.description());
        } catch (const RedactError& error) {
            return failedCoverage(document, "error", error.description());
        } catch (const std::exception&) {
            return failedCoverage(document, "error", unreadableSourceMessage);
        }
    }

    std::vector<CaseSearchHit>& hits() { return hits_; }

private:
    CaseSearchCoverage searched(const ProjectDocument& document) {
        const std::string& fingerprint = document.fingerprint;
        const fs::path indexPath = index_.indexFileURL(project_, fingerprint);
        std::optional<fs::path> source = fileurl::decode(document.source);
        std::error_code ignored;
        if (!source || !fs::exists(*source, ignored))
            throw SearchProblem("missing", CaseSearchIndex::missingMessage);
        if (contentDigest(*source, stop_) != fingerprint)
            throw SearchProblem("changed", CaseSearchIndex::changedMessage);

        std::shared_ptr<DocumentWorkLease> lease = DocumentWorkLease::open(fingerprint, index_.root);
        struct Closer {
            DocumentWorkLease* lease;
            ~Closer() { lease->close(); }
        } closer{lease.get()};

        DocumentJobStore jobs(index_.root / "Jobs", lease);
        AnalysisProgressStore progress(index_.root / "Progress", index_.root / "Projects", lease);
        std::optional<DocumentJob> job = jobs.job(fingerprint);
        const std::string format = lowerExtension(*source);
        std::optional<AnalysisCheckpointKey> key;
        if (job) {
            key = job->key;
        } else if (format == "pdf" || format == "jpg" || format == "jpeg" || format == "png") {
            key = progress.latestAnalysisKey(fingerprint, keyCache_, stop_);
        }
        std::optional<SavedRecognition> saved;
        if (key) saved = progress.loadSavedRecognition(*key);
        CaseSearchAnalysis state = CaseSearchAnalysis::derive(
            saved, key ? std::optional<std::string>(key->configuration) : std::nullopt, job);
        TextExtractionVersion version =
            CaseSearchIndex::isTextExtension(format)
                ? TextCoordinateOwnership::resolve(*source, fingerprint, job, index_.root, std::nullopt, lease)
                : TextExtractionVersion::legacy;
        const std::string signature = state.signature(fingerprint, format, version);

        bool reused = false;
        std::optional<CaseSearchCache> cache;
        if (!rebuild_ && fs::exists(fs::symlink_status(indexPath, ignored))) {
            cache = storedIndex(indexPath, fingerprint);
            if (cache->signature != signature) {
                cache.reset();
            } else {
                if (contentDigest(*source, stop_) != fingerprint)
                    throw SearchProblem("changed", CaseSearchIndex::changedWhileReadingMessage);
                reused = true;
            }
        }
        if (!cache) cache = built(*source, fingerprint, signature, state, job, lease, indexPath);

        if (query_) collectHits(document, *cache, version);
        if (visitor_) visitor_(fingerprint, document.source, *cache, version);
        return readyCoverage(document, *cache, reused);
    }

    CaseSearchCache storedIndex(const fs::path& path, const std::string& fingerprint) const {
        CaseSearchCache cache;
        try {
            cache = CaseSearchCache::decode(PrivateFiles::read(path, CaseSearchCache::encodedSizeLimit));
        } catch (const std::exception&) {
            throw RedactError(CaseSearchIndex::unreadableIndexMessage);
        }
        if (!cache.isValidFor(fingerprint)) throw RedactError(CaseSearchIndex::malformedIndexMessage);
        return cache;
    }

    CaseSearchCache built(const fs::path& source, const std::string& fingerprint, const std::string& signature,
                          const CaseSearchAnalysis& state, const std::optional<DocumentJob>& job,
                          const std::shared_ptr<DocumentWorkLease>& lease, const fs::path& indexPath) const {
        CaseSearchIndex::Extraction extraction = index_.extractUnits(
            source, state.removedPages, state.regions, state.recognisedPages, job, stop_, lease);
        CaseSearchCache cache;
        cache.fingerprint = fingerprint;
        cache.signature = signature;
        cache.kind = extraction.kind;
        cache.incomplete = incompletePositions(extraction, state);
        cache.units = std::move(extraction.units);
        cache.missing = std::move(extraction.missing);
        if (cache.units.size() > CaseSearchCache::unitLimit) throw RedactError(CaseSearchIndex::oversizeIndexMessage);
        const std::string encoded = cache.encode();
        if (int64_t(encoded.size()) > CaseSearchCache::encodedSizeLimit)
            throw RedactError(CaseSearchIndex::oversizeIndexMessage);
        checkStop(stop_);
        if (contentDigest(source, stop_) != fingerprint)
            throw SearchProblem("changed", CaseSearchIndex::changedWhileBuildingMessage);
        LocalStateFiles::write(encoded, indexPath);
        return cache;
    }

    void collectHits(const ProjectDocument& document, const CaseSearchCache& cache, TextExtractionVersion version) {
        for (const CaseSearchUnit& unit : cache.units) {
            if (int64_t(hits_.size()) > limit_) return;
            checkStop(stop_);
            std::vector<DocumentSearchHit> found =
                DocumentSearch::matches(*query_, unit.text, unit.position, limit_ + 1 - int64_t(hits_.size()));
            if (found.empty()) continue;
            const std::string digest = FileDigest::sha256Hex(unit.text);
            for (size_t i = 0; i < found.size(); ++i) {
                CaseSearchHit hit;
                hit.fingerprint = document.fingerprint;
                hit.source = document.source;
                hit.location = unit.location;
                hit.context = found[i].context;
                hit.coordinateKind = TextCoordinateConfiguration{cache.kind, version};
                hit.position = unit.position;
                hit.offset = found[i].offset;
                hit.length = found[i].length;
                hit.pageTextDigest = digest;
                hit.contextOffset = found[i].contextOffset;
                if (found.size() > 1) hit.occurrence = int64_t(i + 1);
                hits_.push_back(std::move(hit));
            }
        }
    }

    const CaseSearchIndex& index_;
    UUID project_;
    const std::optional<std::string>& query_;
    int64_t limit_;
    bool rebuild_;
    const CaseSearchIndex::Visitor& visitor_;
    std::stop_token stop_;
    std::vector<CaseSearchHit> hits_;
    std::map<std::string, AnalysisCheckpointKey> keyCache_;
};

}  // namespace

fs::path CaseSearchIndex::indexFileURL(const UUID& project, const std::string& fingerprint) const {
    if (!digest::isSHA256HexDigest(fingerprint)) throw RedactError(badFingerprintMessage);
    return root / "CaseIndex" / project.uuidString() / (fingerprint + ".json");
}

CaseSearchResult CaseSearchIndex::search(const UUID& project, const std::string& query, int64_t limit,
                                         const Progress& progress, std::stop_token stop) const {
    const std::string trimmed = unicode::isValidUTF8(query) ? unicode::trimmed(query) : std::string();
    if (trimmed.empty() || unicode::utf16Length(trimmed) > queryLimit || limit < 1 || limit > hitLimit)
        throw RedactError(queryMessage);
    return run(project, trimmed, limit, false, progress, std::nullopt, nullptr, stop);
}

CaseSearchResult CaseSearchIndex::refresh(const UUID& project, bool rebuild, const Progress& progress,
                                          std::stop_token stop) const {
    return run(project, std::nullopt, hitLimit, rebuild, progress, std::nullopt, nullptr, stop);
}

CaseSearchResult CaseSearchIndex::run(const UUID& project, const std::optional<std::string>& query, int64_t limit,
                                      bool rebuild, const Progress& progress, const std::optional<std::string>& only,
                                      const Visitor& visitor, std::stop_token stop) const {
    checkStop(stop);
    const CaseProject before = projectStore().project(project);
    if (before.documents.size() > documentLimit) throw RedactError(tooManyDocumentsMessage);
    const DocumentMap startMap = documentMap(before);

    SearchRun run(*this, project, query, limit, rebuild, visitor, stop);
    CaseSearchResult result;
    result.project = project;
    const int64_t count = int64_t(before.documents.size());
    for (int64_t at = 0; at < count; ++at) {
        const ProjectDocument& document = before.documents[size_t(at)];
        if (only && document.fingerprint != *only) continue;
        checkStop(stop);
        if (progress) progress(at, count);
        result.documents.push_back(run.document(document));
    }

    checkStop(stop);
    if (documentMap(projectStore().project(project)) != startMap) throw RedactError(listChangedMessage);
    std::vector<CaseSearchHit>& hits = run.hits();
    result.truncated = int64_t(hits.size()) > limit;
    if (result.truncated) hits.resize(size_t(limit));
    result.hits = std::move(hits);
    return result;
}

}  // namespace velvane::core
