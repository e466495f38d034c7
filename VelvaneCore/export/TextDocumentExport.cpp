#include "VelvaneCore/export/TextDocumentExport.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "VelvaneCore/records/ReadableIdentities.h"
#include "VelvaneCore/codebook/RecoveryTokens.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/recovery/ReadableTokenStore.h"
#include "VelvaneCore/platform/Unicode.h"
#include "VelvaneCore/text-documents/TextRefill.h"

namespace velvane::core::TextDocuments {

namespace {

struct Listed {
    TextRange range;
    const Mask* mask;
};

// Enabled masks of the unit by start, longer first; one inside another is dropped, a partial
// overlap refused.
std::vector<Listed> rangesToReplace(const DocumentReview& review, const DocumentUnit& unit) {
    std::vector<Listed> pairs;
    for (const Mask& mask : review.masks)
        if (mask.page == unit.id && mask.enabled) pairs.push_back({maskRange(mask, unit), &mask});
    std::stable_sort(pairs.begin(), pairs.end(), [](const Listed& a, const Listed& b) {
        if (a.range.location != b.range.location) return a.range.location < b.range.location;
        return a.range.length > b.range.length;
    });
    std::vector<Listed> listed;
    for (const Listed& pair : pairs) {
        if (!listed.empty()) {
            const TextRange& last = listed.back().range;
            if (pair.range.location < last.end() && last.location < pair.range.end()) {
                if (pair.range.end() <= last.end()) continue;
                throw RedactError("個資範圍交錯，請在清單保留其中一個重複標記後再匯出。");
            }
        }
        listed.push_back(pair);
    }
    return listed;
}

std::optional<InheritedIdentityState> inheritedState(const DocumentReview& review, const std::optional<UUID>& group);

struct Coder {
    const TextDocument& document;
    const DocumentReview& review;
    const std::string& ns;
    TextExport& result;
    std::map<std::string, std::string> codes;  // key → code
    std::map<std::string, ReadableIdentity> readable;  // identity id → identity

    bool anyUnitContains(const std::string& text) const {
        return std::any_of(document.units.begin(), document.units.end(),
                           [&](const DocumentUnit& unit) { return unit.text.find(text) != std::string::npos; });
    }
    const RecoveryEntry* entry(const std::string& token) const {
        for (const RecoveryEntry& entry : result.entries)
            if (entry.token == token) return &entry;
        return nullptr;
    }

    // A masked worksheet name is replaced whole: a neutral name when permanent, else one code.
    std::string worksheetName(const DocumentUnit& unit, const std::vector<Listed>& listed, bool reversible) {
        const bool detached = std::any_of(listed.begin(), listed.end(), [&](const Listed& pair) {
            return inheritedState(review, review.group(pair.mask->id)) == InheritedIdentityState::detached;
        });
        if (!reversible || detached) return "工作表-" + std::to_string(unit.id + 1);
        const std::string token = RecoveryTokens::shortToken(ns, "sheet:" + std::to_string(unit.id));
        if (anyUnitContains(token)) throw RedactError("文件含有案件代號，請勿重複去識別化。");
        const RecoveryEntry* known = entry(token);
        if (known && known->original != unit.text) throw RedactError("代號碰撞，停止匯出。");
        if (!known) result.entries.push_back({token, unit.text});
        return token;
    }

    std::string code(const std::optional<UUID>& group, const Mask& mask, const std::string& original) {
        if (group && review.projectBindings) {
            auto binding = review.projectBindings->find(*group);
            if (binding != review.projectBindings->end()) {
                const ProjectBinding& bound = binding->second;
                if (anyUnitContains(bound.token)) throw RedactError("文件含有案件代號，請勿重複去識別化。");
                const RecoveryEntry* known = entry(bound.token);
                if (known && known->original != bound.original) throw RedactError("案件代號衝突，停止匯出。");
                if (!known) result.entries.push_back({bound.token, bound.original});
                return bound.token;
            }
        }
        if (group) {
            auto identity = readable.find(group->uuidString());
            if (identity != readable.end()) {
                if (!entry(identity->second.token))
                    result.entries.push_back({identity->second.token, identity->second.original});
                return identity->second.token;
            }
        }
        std::string key = (group ? group->uuidString() : mask.id.uuidString()) + std::string(1, '\0') + original;
        auto made = codes.find(key);
        if (made != codes.end()) return made->second;
        std::string token = RecoveryTokens::shortToken(ns, key);
        const RecoveryEntry* known = entry(token);
        if (known && known->original != original) throw RedactError("代號碰撞，停止匯出。");
        codes.emplace(key, token);
        if (!known) result.entries.push_back({token, original});
        return token;
    }
};

std::optional<InheritedIdentityState> inheritedState(const DocumentReview& review, const std::optional<UUID>& group) {
    if (!group || !review.inheritedIdentityStates) return std::nullopt;
    auto state = review.inheritedIdentityStates->find(*group);
    if (state == review.inheritedIdentityStates->end()) return std::nullopt;
    return state->second;
}

void refuseBeforeReversibleWork(const TextDocument& document, const DocumentReview& review) {
    for (const ReviewGroup& group : review.groups())
        if (inheritedState(review, group.id) == InheritedIdentityState::pending && group.enabledCount() > 0)
            throw RedactError("沿用人物尚未指定，請先指定人物或選擇永久遮蔽後匯出。");
    for (const DocumentUnit& unit : document.units)
        if (RecoveryTokens::containsCode(unit.text) || ReadableIdentities::containsCode(unit.text))
            throw RedactError("文件已含去識別化代號，請使用案件的「還原 AI 文件」，不要重複轉換。");
}

// The readable codes of a reversible copy outside a case whose review names a readable scope,
// handed out by the scope's codebook under its lock.
std::map<std::string, ReadableIdentity> readableTable(const TextDocument& document, const DocumentReview& review,
                                                      bool reversible) {
    std::map<std::string, ReadableIdentity> table;
    if (!reversible || !review.readableScope || review.projectID) return table;
    std::vector<ReadableRequest> requests;
    for (const ReviewGroup& group : review.groups()) {
        bool hasOriginal = std::any_of(group.occurrences.begin(), group.occurrences.end(), [](const Mask& mask) {
            return mask.originalText && !mask.originalText->empty();
        });
        if (!hasOriginal) continue;
        requests.push_back({group.id.uuidString(), group.kind ? piikind::rawValue(*group.kind) : std::string("manual"), group.canonical});
    }
    std::vector<std::string> texts;
    for (const DocumentUnit& unit : document.units) texts.push_back(unit.text);
    ReadableTokenStore store(AppPaths::dataRoot() / "ReadableIdentities");
    ReadableCodebook codebook =
        store.update(*review.readableScope, requests, texts, review.retainNameEnding.value_or(true));
    for (const ReadableIdentity& identity : codebook.entries) table.emplace(identity.id, identity);
    return table;
}

}  // namespace

bool exportsReversibly(const DocumentReview& review, bool reversibleByDefault) {
    if (review.reversibleOutput) return *review.reversibleOutput;
    return reversibleByDefault || review.projectID.has_value();
}

TextRange maskRange(const Mask& mask, const DocumentUnit& unit) {
    if (mask.page != unit.id || !mask.originalText || mask.originalText->empty())
        throw RedactError("文字遮蔽缺少原文範圍。");
    const double x = std::min(mask.bounds.x, mask.bounds.maxX());
    if (!std::isfinite(x) || x < 0 || x > 1) throw RedactError("遮蔽位置超出原文範圍。");
    const int64_t length = unicode::utf16Length(unit.text);
    const int64_t start = int64_t(std::round(x * double(length)));
    const int64_t count = unicode::utf16Length(*mask.originalText);
    TextRange range{start, count};
    if (length - start < count || unicode::substringUTF16(unit.text, range) != mask.originalText)
        throw RedactError("文字範圍與原文不符。");
    return range;
}

TextExport exportDocument(const TextDocument& document, const DocumentReview& review, bool reversibleByDefault,
                          const std::string& ns, bool writeData) {
    if (review.hasUnconfirmedBindings()) throw RedactError("專案有同名人物待指定，請先在案件人物清單確認。");
    const bool reversible = exportsReversibly(review, reversibleByDefault);
    if (reversible) refuseBeforeReversibleWork(document, review);
    const std::string oldPrefix = "〔VV-" + ns + "-";
    for (const DocumentUnit& unit : document.units)
        if (unit.text.find(oldPrefix) != std::string::npos) throw RedactError("代號碰撞，請重試。");

    TextExport result;
    std::map<std::string, ReadableIdentity> readable = readableTable(document, review, reversible);
    for (const auto& [id, identity] : readable)
        if (auto group = UUID::parse(id)) result.groupTokens[*group] = identity.token;
    if (review.projectBindings)
        for (const auto& [group, binding] : *review.projectBindings) result.groupTokens[group] = binding.token;
    Coder coder{document, review, ns, result, {}, std::move(readable)};
    for (const DocumentUnit& unit : document.units) {
        std::vector<Listed> listed = rangesToReplace(review, unit);
        if (document.worksheetNameIDs.count(unit.id) && !listed.empty()) {
            result.texts.push_back(coder.worksheetName(unit, listed, reversible));
            continue;
        }
        std::string text = unit.text;
        for (auto pair = listed.rbegin(); pair != listed.rend(); ++pair) {
            const Mask& mask = *pair->mask;
            std::optional<UUID> group = review.group(mask.id);
            const bool coded = reversible && inheritedState(review, group) != InheritedIdentityState::detached;
            std::string replacement;
            if (coded) {
                replacement = coder.code(group, mask, *unicode::substringUTF16(unit.text, pair->range));
            } else {
                replacement = mask.replacement.value_or(defaultMaskText);
            }
            if (group) result.groupTokens[*group] = replacement;
            size_t from = unicode::byteOffsetOfUTF16(text, pair->range.location);
            size_t to = unicode::byteOffsetOfUTF16(text, pair->range.end());
            text.replace(from, to - from, replacement);
        }
        result.texts.push_back(std::move(text));
    }
    if (writeData) result.data = writeBack(document, result.texts, false);
    return result;
}

}  // namespace velvane::core::TextDocuments
