// The review of a workbook made from a PDF's tables, derived from the PDF's review.
#include <unordered_map>
#include <unordered_set>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/records/DocumentReview.h"

namespace velvane::core {

UUID DocumentReview::derivedManualIdentifier(const UUID& sourceMask, const std::string& text) {
    std::string input = "pdf-manual-text-v1";
    input += '\0';
    input += sourceMask.lowercaseString();
    input += '\0';
    input += text;
    const std::string hex = FileDigest::sha256Hex(input).substr(0, 32);
    const std::string formatted = hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
                                  hex.substr(16, 4) + "-" + hex.substr(20, 12);
    return *UUID::parse(formatted);
}

DocumentReview DocumentReview::derivedReview(const std::vector<CarryingPair>& pairs, const ManualBindingProvider& store,
                                             bool reversible) const {
    DocumentReview derived = *this;
    derived.masks.clear();
    derived.membership.clear();
    std::unordered_map<UUID, const Mask*> sources;
    for (const auto& mask : masks) sources.emplace(mask.id, &mask);
    std::unordered_set<UUID> carriedIDs;
    for (const auto& pair : pairs) {
        auto source = sources.find(pair.sourceMask);
        auto group = membership.find(pair.sourceMask);
        if (source == sources.end() || !carriedIDs.insert(pair.carried.id).second || group == membership.end())
            throw RedactError("表格遮蔽人物對應不完整。");
        const Mask& sourceMask = *source->second;
        const bool detected = sourceMask.kind || (sourceMask.originalText && !sourceMask.originalText->empty());
        if (detected) {
            derived.membership[pair.carried.id] = group->second;
        } else {
            const auto& text = pair.carried.originalText;
            if (pair.carried.kind || !text || text->empty()) throw RedactError("手動畫框沒有可對應的文字。");
            const UUID derivedID = derivedManualIdentifier(sourceMask.id, *text);
            if (const Entity* existing = derived.entity(derivedID)) {
                if (existing->kind || !sameText(existing->canonical, *text)) throw RedactError("手動畫框對照衝突。");
            } else {
                derived.entities.push_back(Entity{derivedID, std::nullopt, *text, std::nullopt, std::nullopt});
            }
            if (reversible && projectID) {
                ProjectBinding bound = store(*text, *projectID);
                if (!derived.projectBindings) derived.projectBindings.emplace();
                (*derived.projectBindings)[derivedID] = std::move(bound);
            }
            derived.membership[pair.carried.id] = derivedID;
        }
        derived.masks.push_back(pair.carried);
    }
    return derived;
}

}  // namespace velvane::core
