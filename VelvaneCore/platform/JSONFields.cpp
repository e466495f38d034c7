#include "VelvaneCore/platform/JSONFields.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "VelvaneCore/platform/CanonicalJSON.h"

namespace velvane::core::jsonfields {

using nlohmann::json;

json parseRecord(std::string_view text) {
    try {
        return CanonicalJSON::parse(text);
    } catch (const std::invalid_argument& error) {
        throw JSONFieldError(error.what());
    }
}

namespace {
[[noreturn]] void fail(const char* key, const char* what) {
    throw JSONFieldError(std::string("key \"") + key + "\": " + what);
}

void requireObject(const json& object) {
    if (!object.is_object()) throw JSONFieldError("expected a JSON object");
}

int64_t intFrom(const json& v, const char* key) {
    if (v.is_number_integer()) {
        if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
            fail(key, "integer out of range");
        return v.get<int64_t>();
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.2e18) return int64_t(d);
    }
    fail(key, "expected an integer");
}

double doubleFrom(const json& v, const char* key) {
    if (!v.is_number()) fail(key, "expected a number");
    return v.get<double>();
}
}  // namespace

const json& require(const json& object, const char* key) {
    requireObject(object);
    auto it = object.find(key);
    if (it == object.end()) fail(key, "missing");
    return *it;
}

std::string requireString(const json& object, const char* key) {
    const json& v = require(object, key);
    if (!v.is_string()) fail(key, "expected a string");
    return v.get<std::string>();
}

int64_t requireInt(const json& object, const char* key) { return intFrom(require(object, key), key); }

uint64_t requireUInt(const json& object, const char* key) {
    const json& v = require(object, key);
    if (v.is_number_unsigned()) return v.get<uint64_t>();
    int64_t i = intFrom(v, key);
    if (i < 0) fail(key, "expected a non-negative integer");
    return uint64_t(i);
}

double requireDouble(const json& object, const char* key) { return doubleFrom(require(object, key), key); }

bool requireBool(const json& object, const char* key) {
    const json& v = require(object, key);
    if (!v.is_boolean()) fail(key, "expected true or false");
    return v.get<bool>();
}

std::optional<std::string> optionalString(const json& object, const char* key) {
    requireObject(object);
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) fail(key, "expected a string");
    return it->get<std::string>();
}

std::optional<int64_t> optionalInt(const json& object, const char* key) {
    requireObject(object);
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    return intFrom(*it, key);
}

std::optional<double> optionalDouble(const json& object, const char* key) {
    requireObject(object);
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    return doubleFrom(*it, key);
}

std::optional<bool> optionalBool(const json& object, const char* key) {
    requireObject(object);
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_boolean()) fail(key, "expected true or false");
    return it->get<bool>();
}

json rectJSON(const Rect& r) { return json::array({json::array({r.x, r.y}), json::array({r.width, r.height})}); }

Rect rectFrom(const json& value) {
    auto pair = [](const json& v) {
        if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number())
            throw JSONFieldError("expected a rectangle [[x, y], [width, height]]");
        return std::pair{v[0].get<double>(), v[1].get<double>()};
    };
    if (!value.is_array() || value.size() != 2) throw JSONFieldError("expected a rectangle [[x, y], [width, height]]");
    auto [x, y] = pair(value[0]);
    auto [w, h] = pair(value[1]);
    return Rect{x, y, w, h};
}

Rect requireRect(const json& object, const char* key) {
    try {
        return rectFrom(require(object, key));
    } catch (const JSONFieldError& e) {
        fail(key, e.what());
    }
}

json rangeJSON(const TextRange& r) { return json::array({r.location, r.length}); }

TextRange rangeFrom(const json& value) {
    if (!value.is_array() || value.size() != 2) throw JSONFieldError("expected a range [location, length]");
    return TextRange{intFrom(value[0], "location"), intFrom(value[1], "length")};
}

TextRange requireRange(const json& object, const char* key) {
    try {
        return rangeFrom(require(object, key));
    } catch (const JSONFieldError& e) {
        fail(key, e.what());
    }
}

UUID requireUUID(const json& object, const char* key) {
    auto uuid = UUID::parse(requireString(object, key));
    if (!uuid) fail(key, "expected a UUID");
    return *uuid;
}

}  // namespace velvane::core::jsonfields
