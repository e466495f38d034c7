#include "VelvaneCore/records/ProjectBinding.h"

#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core {

using nlohmann::json;
using namespace jsonfields;

json ProjectBinding::toJSON() const {
    return json{{"identity", identity.uuidString()},
                {"token", token},
                {"original", original},
                {"display", display},
                {"needsConfirmation", needsConfirmation}};
}

ProjectBinding ProjectBinding::fromJSON(const json& value) {
    if (!value.is_object()) throw JSONFieldError("binding: expected an object");
    ProjectBinding binding;
    auto identity = UUID::parse(requireString(value, "identity"));
    if (!identity) throw JSONFieldError("key \"identity\": not a UUID");
    binding.identity = *identity;
    binding.token = requireString(value, "token");
    binding.original = requireString(value, "original");
    binding.display = requireString(value, "display");
    binding.needsConfirmation = requireBool(value, "needsConfirmation");
    return binding;
}

}  // namespace velvane::core
