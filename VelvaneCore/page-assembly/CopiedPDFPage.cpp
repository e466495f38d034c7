#include "VelvaneCore/page-assembly/CopiedPDFPage.h"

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

json CopiedPDFPage::toJSON() const {
    json object{{"snapshot", snapshot}, {"occurrence", occurrence}, {"reviewed", reviewed},
                {"removed", removed},   {"masks", masks},           {"issues", issues}};
    if (navigation) object["navigation"] = navigation->toJSON();
    if (identityDecisions) object["identityDecisions"] = *identityDecisions;
    return object;
}

CopiedPDFPage CopiedPDFPage::fromJSON(const json& value) {
    CopiedPDFPage page;
    page.snapshot = requireString(value, "snapshot");
    page.occurrence = requireString(value, "occurrence");
    page.reviewed = requireBool(value, "reviewed");
    page.removed = requireBool(value, "removed");
    page.masks = require(value, "masks");
    if (!page.masks.is_array()) throw JSONFieldError("key \"masks\": expected an array");
    page.issues = require(value, "issues");
    if (!page.issues.is_array()) throw JSONFieldError("key \"issues\": expected an array");
    if (auto it = value.find("navigation"); it != value.end() && !it->is_null())
        page.navigation = PageOutlineReference::fromJSON(*it);
    if (auto it = value.find("identityDecisions"); it != value.end() && !it->is_null()) {
        if (!it->is_array()) throw JSONFieldError("key \"identityDecisions\": expected an array");
        page.identityDecisions = *it;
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
