#include "VelvaneCore/records/BatchItem.h"

#include <array>
#include <cctype>

#include "VelvaneCore/platform/JSONFields.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

namespace jf = jsonfields;

namespace batchstate {
namespace {
const std::array<std::string, 7>& names() {
    static const std::array<std::string, 7> all = {"queued",    "running", "paused",   "completed",
                                                   "attention", "failed",  "cancelled"};
    return all;
}
}  // namespace

const std::string& rawValue(BatchState state) { return names()[static_cast<size_t>(state)]; }

std::optional<BatchState> fromRawValue(std::string_view raw) {
    for (size_t i = 0; i < names().size(); ++i)
        if (names()[i] == raw) return static_cast<BatchState>(i);
    return std::nullopt;
}
}  // namespace batchstate

std::string prefixCharacters(const std::string& text, int64_t limit) {
    if (static_cast<int64_t>(text.size()) <= limit) return text;  // bytes bound characters
    std::string out;
    int64_t count = 0;
    for (const std::string& g : unicode::graphemes(text)) {
        if (count++ == limit) break;
        out += g;
    }
    return out;
}

bool looksLikeURL(std::string_view text) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
        return false;
    for (size_t i = 1; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7f) return false;
    return true;
}

namespace {

const nlohmann::json* present(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::string requireURL(const nlohmann::json& object, const char* key) {
    std::string text = jf::requireString(object, key);
    if (!looksLikeURL(text)) throw JSONFieldError(std::string("not a URL: ") + key);
    return text;
}

std::optional<std::string> optionalURL(const nlohmann::json& object, const char* key) {
    if (!present(object, key)) return std::nullopt;
    return requireURL(object, key);
}

}  // namespace

nlohmann::ordered_json BatchItem::toJSON() const {
    nlohmann::ordered_json j;
    j["id"] = id.uuidString();
    j["fingerprint"] = fingerprint;
    j["source"] = source;
    if (excludedByScope) j["excludedByScope"] = *excludedByScope;
    if (autoExport) j["autoExport"] = *autoExport;
    if (conversion) j["conversion"] = batchconversion::rawValue(*conversion);
    if (conversionPhase) j["conversionPhase"] = batchconversionphase::rawValue(*conversionPhase);
    if (output) j["output"] = *output;
    if (exportError) j["exportError"] = *exportError;
    if (settings) j["settings"] = settings->toJSON();
    j["state"] = batchstate::rawValue(state);
    if (attempt) j["attempt"] = attempt->uuidString();
    j["attempts"] = attempts;
    j["fraction"] = fraction;
    j["message"] = message;
    j["elapsedSeconds"] = elapsedSeconds;
    j["updatedAt"] = updatedAt;
    return j;
}

BatchItem BatchItem::fromJSON(const nlohmann::json& value) {
    if (!value.is_object()) throw JSONFieldError("the batch item is not an object");
    BatchItem item;
    item.id = jf::requireUUID(value, "id");
    item.fingerprint = jf::requireString(value, "fingerprint");
    item.source = requireURL(value, "source");
    item.excludedByScope = jf::optionalBool(value, "excludedByScope");
    item.autoExport = jf::optionalBool(value, "autoExport");
    if (auto raw = jf::optionalString(value, "conversion")) {
        item.conversion = batchconversion::fromRawValue(*raw);
        if (!item.conversion) throw JSONFieldError("unknown conversion");
    }
    if (auto raw = jf::optionalString(value, "conversionPhase")) {
        item.conversionPhase = batchconversionphase::fromRawValue(*raw);
        if (!item.conversionPhase) throw JSONFieldError("unknown conversion phase");
    }
    item.output = optionalURL(value, "output");
    item.exportError = jf::optionalString(value, "exportError");
    if (const nlohmann::json* settings = present(value, "settings")) item.settings = AppSettings::fromJSON(*settings);
    auto state = batchstate::fromRawValue(jf::requireString(value, "state"));
    if (!state) throw JSONFieldError("unknown batch state");
    item.state = *state;
    if (present(value, "attempt")) item.attempt = jf::requireUUID(value, "attempt");
    item.attempts = jf::requireInt(value, "attempts");
    item.fraction = jf::requireDouble(value, "fraction");
    item.message = jf::requireString(value, "message");
    item.elapsedSeconds = jf::requireDouble(value, "elapsedSeconds");
    item.updatedAt = jf::requireDouble(value, "updatedAt");
    return item;
}

}  // namespace velvane::core
