#include "VelvaneCore/review/KeywordRedaction.h"

#include <algorithm>
#include <map>

#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/detection/SpanMask.h"
#include "VelvaneCore/detection/TextGeometryError.h"
#include "VelvaneCore/detection/TextMatching.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/Geometry.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/analysis-state/DocumentJobStore.h"
#include "VelvaneCore/jobs/DocumentWorkLease.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/Unicode.h"
#include "VelvaneCore/records/MaskEditHistory.h"
#include "VelvaneCore/text-documents/TextDocument.h"

namespace velvane::core {

namespace fs = std::filesystem;

DocumentSearchHit KeywordRedactionHit::searchHit() const {
    DocumentSearchHit hit;
    hit.page = page;
    hit.offset = offset;
    hit.length = length;
    hit.context = context;
    for (const auto& mask : masks) hit.bounds.push_back(mask.bounds);
    hit.estimated = estimated;
    return hit;
}

DocumentSearchResult KeywordRedactionPlan::searchResult() const {
    DocumentSearchResult result;
    for (const auto& hit : hits) result.hits.push_back(hit.searchHit());
    result.truncated = truncated;
    return result;
}

namespace KeywordRedaction {

namespace {

// Page, kind, original text and bounds: what makes two masks the same masked place.
bool samePlace(const Mask& a, const Mask& b) {
    return a.page == b.page && a.kind == b.kind && a.originalText == b.originalText && a.bounds == b.bounds;
}

bool intersects(const TextRange& a, const TextRange& b) {
    return std::min(a.end(), b.end()) - std::max(a.location, b.location) > 0;
}

bool contains(const TextRange& outer, const TextRange& inner) {
    return outer.location <= inner.location && inner.end() <= outer.end();
}

std::string validatedQuery(const std::string& query) {
    std::string trimmed = unicode::trimmed(query);
    int64_t length = unicode::utf16Length(trimmed);
    if (length < 1 || length > DocumentSearch::queryLimit) throw RedactError(DocumentSearch::queryMessage);
    return trimmed;
}

// The masks of one occurrence: one per region it covers with a non-blank piece.
void buildMasks(KeywordRedactionHit& hit, const std::vector<const TextRegion*>& regions, PIIKind kind) {
    int64_t start = 0;
    const TextRange occurrence{hit.offset, hit.length};
    for (const TextRegion* region : regions) {
        const int64_t length = unicode::utf16Length(region->text);
        const int64_t from = std::max(start, occurrence.location);
        const int64_t to = std::min(start + length, occurrence.end());
        if (to > from) {
            TextRange piece{from - start, to - from};
            auto pieceText = unicode::substringUTF16(region->text, piece);
            if (!pieceText || !unicode::trimmed(*pieceText).empty()) {
                try {
                    verifyCharacters(*region, piece);
                    hit.masks.push_back(SpanMask::masks(*region, piece, kind, reasonPrefix));
                    if (region->estimated) hit.estimated = true;
                } catch (const TextGeometryError& error) {
                    hit.problem = error.description();
                } catch (const RedactError& error) {
                    hit.problem = error.description();
                }
                if (hit.problem) {
                    hit.masks.clear();
                    return;
                }
            }
        }
        start += length + 1;
    }
}

struct PlanOutcome {
    std::vector<KeywordRedactionHit> hits;
    bool truncated = false;
};

PlanOutcome findHits(const std::vector<TextRegion>& regions, const std::string& query, PIIKind kind,
                     const DocumentReview& review, const std::set<int64_t>& removedPages, std::stop_token stop) {
    std::map<int64_t, std::vector<const TextRegion*>> pages;
    for (const auto& region : regions)
        if (!removedPages.contains(region.page)) pages[region.page].push_back(&region);
    PlanOutcome outcome;
    for (const auto& [page, pageRegions] : pages) {
        if (stop.stop_requested()) throw OperationCancelled();
        std::string text = DocumentSearch::joinedText(pageRegions);
        int64_t budget = hitLimit + 1 - int64_t(outcome.hits.size());
        for (const DocumentSearchHit& found : DocumentSearch::matches(query, text, page, budget)) {
            KeywordRedactionHit hit;
            hit.page = page;
            hit.offset = found.offset;
            hit.length = found.length;
            hit.context = found.context;
            hit.id = found.id();
            buildMasks(hit, pageRegions, kind);
            for (const auto& mask : hit.masks)
                for (const auto& existing : review.masks)
                    if (!existing.enabled && samePlace(mask, existing)) hit.previouslyKept = true;
            outcome.hits.push_back(std::move(hit));
            if (int64_t(outcome.hits.size()) > hitLimit) {
                outcome.hits.resize(size_t(hitLimit));
                outcome.truncated = true;
                return outcome;
            }
        }
    }
    return outcome;
}

}  // namespace

void verifyCharacters(const TextRegion& region, TextRange range) {
    auto pieceText = range.location >= 0 && range.length >= 0 ? unicode::substringUTF16(region.text, range)
                                                               : std::nullopt;
    if (!pieceText) throw TextGeometryError(TextGeometryError::Case::missingCharacters);
    std::vector<const TextGlyph*> candidates;
    for (const auto& glyph : region.glyphs)
        if (geometry::isValidRect(glyph.bounds) && intersects(glyph.range, range)) candidates.push_back(&glyph);
    for (const auto& character : textmatching::matchingCharacters(*pieceText)) {
        TextRange shifted{character.range.location + range.location, character.range.length};
        bool boxed = std::any_of(candidates.begin(), candidates.end(),
                                 [&](const TextGlyph* glyph) { return contains(glyph->range, shifted); });
        if (!boxed) throw TextGeometryError(TextGeometryError::Case::missingCharacters);
    }
}

std::string signature(const std::vector<TextRegion>& regions, const DocumentReview& review,
                      const std::set<int64_t>& removedPages, const std::string& query, PIIKind kind) {
    nlohmann::json encodedRegions = nlohmann::json::array();
    for (const auto& region : regions) encodedRegions.push_back(region.toJSON());
    nlohmann::json snapshot = {
        {"regions", std::move(encodedRegions)},
        {"review", review.decisionDigest()},
        {"removed", std::vector<int64_t>(removedPages.begin(), removedPages.end())},
        {"query", query},
        {"kind", piikind::rawValue(kind)},
    };
    return FileDigest::sha256Hex(CanonicalJSON::write(snapshot));
}

KeywordRedactionPlan plan(const std::vector<TextRegion>& regions, const std::string& query, PIIKind kind,
                          const DocumentReview& review, const std::set<int64_t>& removedPages, std::stop_token stop) {
    KeywordRedactionPlan result;
    result.query = validatedQuery(query);
    result.kind = kind;
    PlanOutcome outcome = findHits(regions, result.query, kind, review, removedPages, stop);
    result.hits = std::move(outcome.hits);
    result.truncated = outcome.truncated;
    result.signature = signature(regions, review, removedPages, result.query, kind);
    return result;
}

int64_t apply(const KeywordRedactionPlan& given, const std::set<std::string>& selected,
              const std::vector<TextRegion>& regions, DocumentReview& review, const std::set<int64_t>& removedPages,
              std::stop_token stop) {
    if (selected.empty() || int64_t(selected.size()) > hitLimit) throw RedactError("請先勾選要遮蔽的命中。");
    if (signature(regions, review, removedPages, given.query, given.kind) != given.signature)
        throw RedactError("搜尋後文字、人工決定或移除頁面已變更，請重新搜尋。");
    PlanOutcome rebuilt = findHits(regions, given.query, given.kind, review, removedPages, stop);
    std::vector<const KeywordRedactionHit*> picked;
    for (const auto& hit : rebuilt.hits)
        if (selected.contains(hit.id)) picked.push_back(&hit);
    bool usable = picked.size() == selected.size() &&
                  std::all_of(picked.begin(), picked.end(), [](const KeywordRedactionHit* hit) { return hit->isApplicable(); });
    if (!usable) throw RedactError("選取項目已失效或缺少可靠字元位置；未套用任何變更。");

    DocumentReview copy = review;
    for (const KeywordRedactionHit* hit : picked) {
        if (stop.stop_requested()) throw OperationCancelled();
        for (const Mask& mask : hit->masks) {
            auto existing = std::find_if(copy.masks.begin(), copy.masks.end(),
                                         [&](const Mask& candidate) { return samePlace(candidate, mask); });
            if (existing != copy.masks.end()) {
                copy.setMaskEnabled(existing->id, true);
            } else {
                copy.add(mask);
                copy.setMaskEnabled(mask.id, true);
            }
        }
    }
    review = std::move(copy);
    return int64_t(picked.size());
}

}  // namespace KeywordRedaction

namespace KeywordRedactionDocument {

namespace {

void requireSameSource(const DocumentJob& job) {
    auto source = job.key.sourcePath();
    if (!source || FileDigest::sha256(*source) != job.key.fingerprint) throw RedactError("原檔已變動，請重新分析。");
}

bool sameTokens(const std::optional<UUID>& a, const std::optional<UUID>& b) { return a == b; }

}  // namespace

AnalysisProgressStore progressStore(const fs::path& directory, const std::shared_ptr<DocumentWorkLease>& lease) {
    if (directory == AppPaths::dataRoot()) return AnalysisProgressStore(std::nullopt, std::nullopt, lease);
    return AnalysisProgressStore(directory / "Progress", directory / "Projects", lease);
}

Loaded loadVerified(const DocumentJob& job, const std::optional<DocumentReview>& review, const fs::path& directory,
                    const std::shared_ptr<DocumentWorkLease>& lease, std::stop_token stop) {
    requireSameSource(job);
    if (stop.stop_requested()) throw OperationCancelled();
    auto stored = DocumentJobStore(directory / "Jobs", lease).job(job.key.fingerprint);
    if (!stored || stored->key.fingerprint != job.key.fingerprint || stored->key.configuration != job.key.configuration ||
        stored->key.extractionVersion != job.key.extractionVersion || stored->analyzedPages != job.analyzedPages ||
        stored->ns != job.ns)
        throw RedactError("文件辨識紀錄已變更，請重新開啟再搜尋。");
    AnalysisProgressStore store = progressStore(directory, lease);
    std::optional<SavedDocumentReview> saved =
        store.lockReview(job.key, [&] { return store.loadReview(job.key); });
    if (!saved) throw RedactError("請先完成辨識，再使用關鍵字批次遮蔽。");
    if (review && (!sameTokens(review->storageToken, saved->review.storageToken) ||
                   review->decisionDigest() != saved->review.decisionDigest()))
        throw RedactError("人工決定已更新，請重新開啟文件。");
    std::vector<TextRegion> all;
    if (job.isText) {
        constexpr int64_t textSourceLimit = 134'217'728;
        all = TextDocuments::regions(TextDocuments::loadMatching(PrivateFiles::read(*job.key.sourcePath(), textSourceLimit), job));
    } else {
        all = store.loadSavedRecognition(job.key).regions;
    }
    requireSameSource(job);
    Loaded loaded{std::move(*saved), {}};
    for (auto& region : all)
        if (job.analyzedPages.contains(region.page)) loaded.regions.push_back(std::move(region));
    return loaded;
}

KeywordRedactionApplied commit(const DocumentJob& job, const SavedDocumentReview& saved, const DocumentReview& review,
                               int64_t count, const std::string& title, const fs::path& directory,
                               const std::shared_ptr<DocumentWorkLease>& lease, std::stop_token stop) {
    DocumentReview edited = saved.review;
    std::optional<MaskEdit> edit = edited.recordMaskEdit([&](DocumentReview& target) { target = review; });
    if (!edit) return {saved, 0};
    std::vector<MaskHistoryEntry> undo = saved.maskHistory ? saved.maskHistory->content.undo : std::vector<MaskHistoryEntry>{};
    std::vector<MaskHistoryEntry> redo;
    MaskHistoryEntry entry = MaskHistoryEntry::forEdit(title, *edit);
    std::set<int64_t> pages = entry.affectedPages();
    MaskEditHistory::record(entry, undo, redo);
    std::optional<MaskEditHistory> history =
        MaskEditHistory::capture(job.key, review, saved.removedPages, std::move(undo), std::move(redo));
    std::vector<AnalysisIssue> issues = saved.issues;
    for (auto& issue : issues)
        if (pages.contains(issue.page)) issue.resolution = AnalysisIssue::Resolution::pending;
    if (stop.stop_requested()) throw OperationCancelled();
    requireSameSource(job);
    std::set<int64_t> reviewed = saved.reviewed;
    for (int64_t page : pages) reviewed.erase(page);
    bool matches = history->matches(job.key, review, saved.removedPages);
    if (!matches) history.reset();
    SavedDocumentReview next(job.key, review, issues, reviewed, saved.removedPages, history, !matches);
    AnalysisProgressStore store = progressStore(directory, lease);
    SavedDocumentReview written = store.lockReview(job.key, [&] { return store.writeReviewIfUnchanged(next); });
    return {std::move(written), count};
}

KeywordRedactionSession search(const std::string& query, PIIKind kind, const DocumentJob& job,
                               const std::optional<DocumentReview>& review, const fs::path& directory,
                               std::stop_token stop) {
    std::shared_ptr<DocumentWorkLease> lease = DocumentWorkLease::open(job.key.fingerprint, directory);
    Loaded loaded = loadVerified(job, review, directory, lease, stop);
    KeywordRedactionPlan plan =
        KeywordRedaction::plan(loaded.regions, query, kind, loaded.saved.review, loaded.saved.removedPages, stop);
    return {job, std::move(plan)};
}

KeywordRedactionApplied apply(const KeywordRedactionSession& session, const std::set<std::string>& selected,
                              const fs::path& directory, std::stop_token stop) {
    std::shared_ptr<DocumentWorkLease> lease = DocumentWorkLease::open(session.job.key.fingerprint, directory);
    Loaded loaded = loadVerified(session.job, std::nullopt, directory, lease, stop);
    DocumentReview review = loaded.saved.review;
    int64_t count = KeywordRedaction::apply(session.plan, selected, loaded.regions, review, loaded.saved.removedPages, stop);
    std::string title = "關鍵字批次遮蔽 " + std::to_string(count) + " 處";
    return commit(session.job, loaded.saved, review, count, title, directory, lease, stop);
}

}  // namespace KeywordRedactionDocument

}  // namespace velvane::core
