#include "VelvaneCore/records/CopiedPDFPage.h"

#include <unordered_map>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/records/CopiedIdentityService.h"
#include "VelvaneCore/platform/JSONFields.h"
#include "VelvaneCore/platform/UUID.h"

namespace velvane::core {

using nlohmann::json;
using namespace jsonfields;

json PageOutlineReference::toJSON() const { return json{{"hash", hash}, {"group", group}, {"page", page}}; }

PageOutlineReference PageOutlineReference::fromJSON(const json& value) {
    return PageOutlineReference{requireString(value, "hash"), requireString(value, "group"),
                                requireInt(value, "page")};
}

namespace {
template <typename Item>
json arrayOf(const std::vector<Item>& items) {
    json array = json::array();
    for (const auto& item : items) array.push_back(item.toJSON());
    return array;
}

const json& requireArray(const json& object, const char* key) {
    const json& value = require(object, key);
    if (!value.is_array()) throw JSONFieldError(std::string("key \"") + key + "\": expected an array");
    return value;
}
}  // namespace

json CopiedPDFPage::toJSON() const {
    json object{{"snapshot", snapshot},       {"occurrence", occurrence}, {"reviewed", reviewed},
                {"removed", removed},         {"masks", arrayOf(masks)},  {"issues", arrayOf(issues)}};
    if (navigation) object["navigation"] = navigation->toJSON();
    if (identityDecisions) object["identityDecisions"] = arrayOf(*identityDecisions);
    return object;
}

void CopiedPDFPage::validate() const {
    if (!PageTransferSnapshot::validHash(snapshot) || !copiedpage::isLowercaseUUID(occurrence))
        throw RedactError("複製頁面的貼上識別無效。");
    PageTransferSnapshot::validateDecisions(masks, issues, reviewed, true);
    CopiedIdentityService::validate(identityDecisions, masks);
    if (navigation && (!PageTransferSnapshot::validHash(navigation->hash) ||
                       !copiedpage::isLowercaseUUID(navigation->group) || navigation->page < 0 ||
                       navigation->page > 99'999))
        throw RedactError("貼入頁的目錄對應無效。");
}

void CopiedPDFPage::validateMasks(const PageTransferSnapshot& stored) const {
    std::unordered_map<std::string, const PageTransferSnapshot::Mask*> carried;
    for (const auto& mask : stored.masks) carried.emplace(mask.id, &mask);
    for (const auto& mask : masks) {
        auto found = carried.find(mask.id);
        if (found != carried.end()) {
            const auto& s = *found->second;
            if (mask.kind != s.kind || mask.entityId != s.entityId || mask.projectPersonId != s.projectPersonId ||
                mask.originalText != s.originalText || mask.context != s.context)
                throw RedactError("貼入頁標記的來源人物資訊已變更，無法沿用或複製。");
        } else if (mask.kind != "manual" || mask.entityId || mask.projectPersonId || mask.originalText ||
                   mask.context) {
            throw RedactError("新增貼入頁標記只能是未附人物資訊的手動遮蔽。");
        }
    }
}

std::vector<Mask> CopiedPDFPage::rasterMasks() const {
    std::vector<Mask> result;
    result.reserve(masks.size());
    for (const auto& m : masks)
        result.push_back(Mask{UUID::random(), 0, m.bounds.rect(), piikind::fromRawValue(m.kind), m.reason, m.enabled,
                              m.replacement, m.padding, m.originalText, m.context});
    return result;
}

CopiedPDFPage CopiedPDFPage::fromJSON(const json& value) {
    CopiedPDFPage page;
    page.snapshot = requireString(value, "snapshot");
    page.occurrence = requireString(value, "occurrence");
    page.reviewed = requireBool(value, "reviewed");
    page.removed = requireBool(value, "removed");
    for (const auto& mask : requireArray(value, "masks")) page.masks.push_back(PageTransferSnapshot::Mask::fromJSON(mask));
    for (const auto& issue : requireArray(value, "issues"))
        page.issues.push_back(PageTransferSnapshot::Issue::fromJSON(issue));
    if (auto it = value.find("navigation"); it != value.end() && !it->is_null())
        page.navigation = PageOutlineReference::fromJSON(*it);
    if (auto it = value.find("identityDecisions"); it != value.end() && !it->is_null()) {
        if (!it->is_array()) throw JSONFieldError("key \"identityDecisions\": expected an array");
        std::vector<CopiedIdentityDecision> decisions;
        for (const auto& decision : *it) decisions.push_back(CopiedIdentityDecision::fromJSON(decision));
        page.identityDecisions = std::move(decisions);
    }
    return page;
}

namespace copiedpage {
bool isLowercaseUUID(const std::string& text) {
    auto uuid = UUID::parse(text);
    return uuid && uuid->lowercaseString() == text;
}
}  // namespace copiedpage

}  // namespace velvane::core
