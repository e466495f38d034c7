#include "VelvaneCore/foundation/Mask.h"

#include <algorithm>

namespace velvane::core {

using nlohmann::json;
using namespace jsonfields;

double Mask::effectivePadding() const { return kind ? std::max(padding, 3.0) : padding; }

json Mask::toJSON() const {
    json object{{"id", id.uuidString()},
                {"page", page},
                {"bounds", rectJSON(bounds)},
                {"reason", reason},
                {"enabled", enabled},
                {"padding", padding}};
    if (kind) object["kind"] = piikind::rawValue(*kind);
    putOptional(object, "replacement", replacement);
    putOptional(object, "originalText", originalText);
    putOptional(object, "context", context);
    return object;
}

Mask Mask::fromJSON(const json& value) {
    Mask mask;
    auto id = UUID::parse(requireString(value, "id"));
    if (!id) throw JSONFieldError("key \"id\": not a UUID");
    mask.id = *id;
    mask.page = requireInt(value, "page");
    mask.bounds = requireRect(value, "bounds");
    if (auto it = value.find("kind"); it != value.end() && !it->is_null()) mask.kind = piikind::decode(*it);
    mask.reason = requireString(value, "reason");
    mask.enabled = requireBool(value, "enabled");
    mask.replacement = optionalString(value, "replacement");
    mask.padding = requireDouble(value, "padding");
    mask.originalText = optionalString(value, "originalText");
    mask.context = optionalString(value, "context");
    return mask;
}

}  // namespace velvane::core
