#include "VelvaneCore/records/WorkspacePageTarget.h"

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core {

std::string WorkspacePageTarget::id() const {
    return fingerprint + ":" + std::to_string(sourcePage) + ":" + std::to_string(revision) + ":" +
           occurrence.value_or("");
}

int64_t WorkspacePageTarget::locate(const PDFPageArrangement& plan, int64_t stateRevision) const {
    if (fingerprint != plan.fingerprint || revision < 0 || plan.pages.empty()) throw RedactError(goneMessage);
    int64_t index = 0;
    while (index < int64_t(plan.pages.size()) && plan.pages[size_t(index)].sourcePage != sourcePage) ++index;
    if (index == int64_t(plan.pages.size())) throw RedactError(goneMessage);
    const PDFPageArrangement::Item& item = plan.pages[size_t(index)];
    bool same = false;
    if (sourcePage >= 0)
        same = !occurrence;
    else if (occurrence)
        same = item.copied && item.copied->occurrence == *occurrence;
    else
        same = item.blank && stateRevision == revision;
    if (!same) throw RedactError(replacedMessage);
    return index;
}

nlohmann::ordered_json WorkspacePageTarget::toJSON() const {
    nlohmann::ordered_json object;
    object["fingerprint"] = fingerprint;
    object["sourcePage"] = sourcePage;
    object["revision"] = revision;
    if (occurrence) object["occurrence"] = *occurrence;
    return object;
}

WorkspacePageTarget WorkspacePageTarget::fromJSON(const nlohmann::json& value) {
    if (!value.is_object()) throw JSONFieldError("page target is not an object");
    return {jsonfields::requireString(value, "fingerprint"), jsonfields::requireInt(value, "sourcePage"),
            jsonfields::requireInt(value, "revision"), jsonfields::optionalString(value, "occurrence")};
}

}  // namespace velvane::core
