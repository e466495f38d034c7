#include "analysis/service/TextAnalysis.h"

#include <charconv>
#include <unordered_set>

#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/analysis-state/AnalysisReviewGate.h"
#include "VelvaneCore/records/TextAnalysisProgress.h"
#include "VelvaneCore/detection/QwenBatchRetry.h"
#include "VelvaneCore/detection/Rules.h"
#include "VelvaneCore/analysis-state/DocumentHistoryStore.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/EntitySemantics.h"
#include "VelvaneCore/foundation/Geometry.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/review/CandidateExpansion.h"
#include "analysis/service/PageReading.h"

namespace velvane::ai {

using namespace core;

namespace {

constexpr int64_t pieceLength = 600;
constexpr int64_t groupCharacters = 900;
constexpr int64_t groupCallBudget = 31;
constexpr double groupSeconds = 180;

std::string shortest(double value) {
    char buffer[64];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    std::string text(buffer, end);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

void checkCancellation(std::stop_token stop) {
    if (stop.stop_requested()) throw OperationCancelled();
}

}  // namespace

std::vector<TextRegion> textPieces(const std::vector<TextRegion>& regions) {
    return characterWindows(regions, pieceLength, pieceLength);
}

std::vector<std::vector<TextRegion>> textGroups(const std::vector<TextRegion>& pieces, ModelTier tier) {
    std::vector<TextRegion> sent;
    for (const TextRegion& piece : pieces)
        if (!EntitySemantics::isLabel(piece.text)) sent.push_back(piece);
    return packInOrder(sent, groupCharacters, tier == ModelTier::compact ? 4 : 8);
}

std::vector<Mask> uniqueTextMasks(const std::vector<Mask>& masks) {
    std::vector<Mask> kept;
    std::unordered_set<std::string> seen;
    for (const Mask& mask : masks) {
        const std::string key = std::to_string(mask.page) + "|" + (mask.kind ? piikind::rawValue(*mask.kind) : "") +
                                "|" + shortest(mask.bounds.x) + "|" + shortest(mask.bounds.width);
        if (seen.insert(key).second) kept.push_back(mask);
    }
    return kept;
}

TextAnalysis::TextAnalysis(AnalysisSeams seams)
    : seams_(std::move(seams)),
      qwen_(std::make_shared<QwenService>(seams_.chatModels ? seams_.chatModels : localChatModelLoader())) {}

TextFindings TextAnalysis::analyze(const TextDocument& document, ModelTier tier, const std::set<PIIKind>& kinds,
                                   AuditMode mode, const std::optional<AnalysisCheckpointKey>& key,
                                   const std::shared_ptr<DocumentWorkLease>& lease,
                                   const std::optional<std::set<int64_t>>& units, const Progress& progress,
                                   std::stop_token stop) {
    std::lock_guard running(runMutex_);
    const std::string fingerprint = sha256Hex(document.bytes);
    if (key && (key->fingerprint != fingerprint || key->extractionVersion != document.extractionVersion))
        throw RedactError("分析文字與保存的座標版本不符，未覆寫既有進度。");
    if (kinds.empty()) throw RedactError("請選擇遮蔽對象。");
    if (units && key) throw RedactError("局部文字重試不可覆蓋整份分析進度。");

    std::vector<TextRegion> regions;
    for (TextRegion& region : TextDocuments::regions(document))
        if (!units || units->count(region.page)) regions.push_back(std::move(region));
    const AnalysisCheckpointKey runKey =
        key ? *key
            : AnalysisCheckpointKey("/local-text", fingerprint, "memory-only", TextExtractionVersion::legacy);
    const bool persistent = key.has_value();
    std::shared_ptr<DocumentWorkLease> inUse = lease;
    if (!inUse && persistent) inUse = DocumentWorkLease::open(runKey.fingerprint, AppPaths::dataRoot());
    struct Release {
        std::shared_ptr<DocumentWorkLease> own;
        ~Release() {
            if (own) own->close();
        }
    } release{lease ? nullptr : inUse};
    const AnalysisProgressStore store(std::nullopt, std::nullopt, inUse);

    const auto groups = mode == AuditMode::rules ? std::vector<std::vector<TextRegion>>{}
                                                 : textGroups(textPieces(regions), tier);
    const int64_t groupCount = int64_t(groups.size());
    std::optional<TextAnalysisProgress> loaded;
    if (persistent) loaded = store.loadTextAnalysisProgress(runKey);
    TextAnalysisProgress record = loaded ? *loaded : TextAnalysisProgress(runKey, groupCount, Rules::masks(regions, kinds));
    std::set<int64_t> kept;
    for (const TextRegion& region : regions) kept.insert(region.page);
    bool fits = record.batchCount == groupCount && record.nextBatch >= 0 && record.nextBatch <= record.batchCount;
    for (const Mask& mask : record.masks) fits = fits && kept.count(mask.page) && geometry::isValidRect(mask.bounds);
    if (!fits) throw RedactError("文字分析進度不符，請檢查本機紀錄。");
    if (persistent) store.saveTextProgress(record);

    try {
        if (record.nextBatch < groupCount) {
            qwen_->load(languageModelFolder(seams_, tier, progress, stop));
        }
        for (int64_t b = record.nextBatch; b < groupCount; b = record.nextBatch) {
            checkCancellation(stop);
            if (progress)
                progress("Qwen 檢查第 " + std::to_string(b + 1) + "／" + std::to_string(groupCount) + " 組",
                         double(b) / double(groupCount));
            QwenBatchRetry::Result found = QwenBatchRetry::runCollectingIssues(
                groups[size_t(b)], groupCallBudget, groupSeconds, [](int64_t) {},
                qwen_->findingsOperation(kinds, mode, stop), stop);
            checkCancellation(stop);
            record.completeBatch(found.masks, found.issues);
            if (persistent) store.saveTextProgress(record);
        }
    } catch (...) {
        if (persistent) {
            bool cancelled = false;
            try {
                throw;
            } catch (const OperationCancelled&) {
                cancelled = true;
            } catch (...) {
            }
            try {
                DocumentHistoryStore().record(cancelled ? "pause" : "failure",
                                              "文字檢查暫停於第 " + std::to_string(record.nextBatch + 1) +
                                                  " 組；完成的組別已保存",
                                              runKey);
            } catch (...) {
            }
        }
        throw;
    }
    std::vector<Mask> all = CandidateExpansion::expand(record.masks, regions, stop);
    return TextFindings{uniqueTextMasks(all), record.issues()};
}

std::vector<Mask> TextAnalysis::masks(const TextDocument& document, ModelTier tier, const std::set<PIIKind>& kinds,
                                      AuditMode mode, const std::optional<AnalysisCheckpointKey>& key,
                                      const std::shared_ptr<DocumentWorkLease>& lease, const Progress& progress,
                                      std::stop_token stop) {
    TextFindings found = analyze(document, tier, kinds, mode, key, lease, std::nullopt, progress, stop);
    AnalysisReviewGate::pendingIssueMessage(found.issues);
    return found.masks;
}

}  // namespace velvane::ai
