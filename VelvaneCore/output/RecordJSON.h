#pragma once
// Field reading shared by the output records.
#include <string>

#include <nlohmann/json.hpp>

#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core::recordjson {

// The array under key; throws JSONFieldError when it is missing or not an array.
inline const nlohmann::json& requireArray(const nlohmann::json& object, const char* key) {
    const nlohmann::json& value = jsonfields::require(object, key);
    if (!value.is_array()) throw JSONFieldError(std::string("key \"") + key + "\": not an array");
    return value;
}

}  // namespace velvane::core::recordjson
