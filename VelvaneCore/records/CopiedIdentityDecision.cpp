#include "VelvaneCore/records/CopiedIdentityDecision.h"

#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core {

using nlohmann::json;
using namespace jsonfields;

json CopiedIdentityDecision::toJSON() const {
    json object{{"groupKey", groupKey}, {"state", state}, {"role", role}};
    putOptional(object, "targetProjectId", targetProjectId);
    putOptional(object, "personId", personId);
    putOptional(object, "token", token);
    putOptional(object, "original", original);
    putOptional(object, "display", display);
    return object;
}

CopiedIdentityDecision CopiedIdentityDecision::fromJSON(const json& value) {
    if (!value.is_object()) throw JSONFieldError("identity decision: expected an object");
    CopiedIdentityDecision decision;
    decision.groupKey = requireString(value, "groupKey");
    decision.state = requireString(value, "state");
    decision.role = requireString(value, "role");
    decision.targetProjectId = optionalString(value, "targetProjectId");
    decision.personId = optionalString(value, "personId");
    decision.token = optionalString(value, "token");
    decision.original = optionalString(value, "original");
    decision.display = optionalString(value, "display");
    return decision;
}

}  // namespace velvane::core
