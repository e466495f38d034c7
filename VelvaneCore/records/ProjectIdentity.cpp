#include "VelvaneCore/records/ProjectIdentity.h"

#include "VelvaneCore/records/ReadableLabel.h"
#include "VelvaneCore/records/ReadableIdentities.h"
#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core {

using nlohmann::json;
using namespace jsonfields;

std::string ProjectIdentity::readableLabel() const {
    if (kind != PIIKind::name) return token;
    if (ReadableIdentities::containsCode(token)) return token;
    return readablelabel::label(canonical, number);
}

std::string ProjectIdentity::bindingDisplay() const {
    return kind == PIIKind::name ? readableLabel() : "〔已遮蔽〕";
}

json ProjectIdentity::toJSON() const {
    json object{{"id", id.uuidString()},
                {"canonical", canonical},
                {"number", number},
                {"token", token},
                {"aliases", aliases}};
    if (kind) object["kind"] = piikind::rawValue(*kind);
    putOptional(object, "role", role);
    return object;
}

ProjectIdentity ProjectIdentity::fromJSON(const json& value) {
    ProjectIdentity identity;
    auto id = UUID::parse(requireString(value, "id"));
    if (!id) throw JSONFieldError("key \"id\": not a UUID");
    identity.id = *id;
    if (auto it = value.find("kind"); it != value.end() && !it->is_null()) identity.kind = piikind::decode(*it);
    identity.canonical = requireString(value, "canonical");
    identity.number = requireInt(value, "number");
    identity.token = requireString(value, "token");
    const json& aliases = require(value, "aliases");
    if (!aliases.is_array()) throw JSONFieldError("key \"aliases\": expected an array");
    for (const json& alias : aliases) {
        if (!alias.is_string()) throw JSONFieldError("key \"aliases\": expected strings");
        identity.aliases.push_back(alias.get<std::string>());
    }
    identity.role = optionalString(value, "role");
    return identity;
}

}  // namespace velvane::core
