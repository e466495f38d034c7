#include "VelvaneCore/foundation/UpdatePreferences.h"

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core {

void UpdatePreferences::validateChannel(std::string_view channel) {
    if (channel != "beta" && channel != "stable") throw RedactError("更新通道無效。");
}

nlohmann::json UpdatePreferences::toJSON() const { return nlohmann::json{{"channel", channel}}; }

UpdatePreferences UpdatePreferences::fromJSON(const nlohmann::json& value) {
    return UpdatePreferences{jsonfields::requireString(value, "channel")};
}

}  // namespace velvane::core
