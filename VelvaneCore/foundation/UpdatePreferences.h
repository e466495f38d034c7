#pragma once
// The user's update channel, kept in the shared settings.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velvane::core {

struct UpdatePreferences {
    std::string channel;

    bool operator==(const UpdatePreferences&) const = default;
    // Accepts exactly "beta" or "stable"; otherwise RedactError "更新通道無效。".
    static void validateChannel(std::string_view channel);
    void validate() const { validateChannel(channel); }
    nlohmann::json toJSON() const;
    // {"channel": text}; the key is required. Throws JSONFieldError.
    static UpdatePreferences fromJSON(const nlohmann::json& value);
};

}  // namespace velvane::core
