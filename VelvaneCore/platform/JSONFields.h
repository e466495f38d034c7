#pragma once
// Strict reading of stored records: a missing required key or a value of the wrong type
// fails the read (JSONFieldError); unknown keys are ignored; optionals are omitted when absent.
#include <nlohmann/json.hpp>
#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "VelvaneCore/platform/UUID.h"

namespace velvane::core {

// A stored record could not be decoded; stores turn it into their own unreadable-record message.
struct JSONFieldError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    bool operator==(const Rect&) const = default;
};

// [location, length] in UTF-16 code units.
struct TextRange {
    int64_t location = 0;
    int64_t length = 0;
    int64_t end() const { return location + length; }
    bool operator==(const TextRange&) const = default;
};

namespace jsonfields {

// A stored record's text read as strict JSON; a syntax error is a JSONFieldError like any other
// undecodable record.
nlohmann::json parseRecord(std::string_view text);

const nlohmann::json& require(const nlohmann::json& object, const char* key);
std::string requireString(const nlohmann::json& object, const char* key);
int64_t requireInt(const nlohmann::json& object, const char* key);
uint64_t requireUInt(const nlohmann::json& object, const char* key);
double requireDouble(const nlohmann::json& object, const char* key);
bool requireBool(const nlohmann::json& object, const char* key);
std::optional<std::string> optionalString(const nlohmann::json& object, const char* key);
std::optional<int64_t> optionalInt(const nlohmann::json& object, const char* key);
std::optional<double> optionalDouble(const nlohmann::json& object, const char* key);
std::optional<bool> optionalBool(const nlohmann::json& object, const char* key);
// A UUID in either case of its canonical text.
UUID requireUUID(const nlohmann::json& object, const char* key);

// Rectangles as [[x, y], [w, h]], ranges as [location, length].
nlohmann::json rectJSON(const Rect& r);
Rect rectFrom(const nlohmann::json& value);
Rect requireRect(const nlohmann::json& object, const char* key);
nlohmann::json rangeJSON(const TextRange& r);
TextRange rangeFrom(const nlohmann::json& value);
TextRange requireRange(const nlohmann::json& object, const char* key);

// Sets key only when the optional holds a value.
template <typename T>
void putOptional(nlohmann::json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

}  // namespace jsonfields
}  // namespace velvane::core
