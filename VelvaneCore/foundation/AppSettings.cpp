#include "VelvaneCore/foundation/AppSettings.h"

#include <algorithm>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core {

namespace {
struct CaseText {
    std::string raw;
    std::string label;
};

const std::array<CaseText, 4>& preferenceTexts() {
    static const std::array<CaseText, 4> table = {{
        {"automatic", "自動選擇"},
        {"paddle", "精細文字辨識"},
        {"vision", "系統文字辨識"},
        {"native", "僅讀取 PDF 文字層"},
    }};
    return table;
}

const std::array<CaseText, 3>& languageTexts() {
    static const std::array<CaseText, 3> table = {{
        {"zh-Hant", "繁體中文與英文（預設）"},
        {"en-US", "英文"},
        {"ja-JP", "日文"},
    }};
    return table;
}

template <typename Enum, size_t N>
std::optional<Enum> lookup(const std::array<CaseText, N>& table, const std::array<Enum, N>& cases,
                           std::string_view raw) {
    for (size_t i = 0; i < N; ++i)
        if (table[i].raw == raw) return cases[i];
    return std::nullopt;
}

template <typename T>
T requireCase(const nlohmann::json& object, const char* key, std::optional<T> (*parse)(std::string_view)) {
    std::string raw = jsonfields::requireString(object, key);
    auto value = parse(raw);
    if (!value) throw JSONFieldError(std::string("key \"") + key + "\": unknown value \"" + raw + "\"");
    return *value;
}

template <typename T>
std::optional<T> optionalCase(const nlohmann::json& object, const char* key,
                              std::optional<T> (*parse)(std::string_view)) {
    auto raw = jsonfields::optionalString(object, key);
    if (!raw) return std::nullopt;
    auto value = parse(*raw);
    if (!value) throw JSONFieldError(std::string("key \"") + key + "\": unknown value \"" + *raw + "\"");
    return value;
}
}  // namespace

namespace ocrpreference {
std::optional<OCRPreference> fromRawValue(std::string_view raw) { return lookup(preferenceTexts(), allCases, raw); }
const std::string& rawValue(OCRPreference preference) { return preferenceTexts()[size_t(preference)].raw; }
const std::string& label(OCRPreference preference) { return preferenceTexts()[size_t(preference)].label; }
}  // namespace ocrpreference

namespace visionlanguage {
std::optional<VisionLanguage> fromRawValue(std::string_view raw) { return lookup(languageTexts(), allCases, raw); }
const std::string& rawValue(VisionLanguage language) { return languageTexts()[size_t(language)].raw; }
const std::string& label(VisionLanguage language) { return languageTexts()[size_t(language)].label; }

std::vector<std::string> recognitionLanguages(VisionLanguage language, const std::vector<std::string>& supported) {
    auto has = [&](const std::string& code) { return std::find(supported.begin(), supported.end(), code) != supported.end(); };
    const std::string& code = rawValue(language);
    if (!has(code))
        throw RedactError("這台電腦的系統文字辨識不支援所選語言（" + label(language) + "）。請更換語言或文字讀取方式。");
    if (language == VisionLanguage::traditionalChinese && has("en-US")) return {code, "en-US"};
    return {code};
}
}  // namespace visionlanguage

std::string unsupportedMachineMessage() {
    return "這台電腦不支援所選方案。" + EnvironmentReport::requirementsText();
}

void AppSettings::validate() const {
    if (updates) updates->validate();
    if (version != 1 || kinds.empty()) throw RedactError("設定無法使用，請至少選擇一種遮蔽對象。");
}

ModelTier AppSettings::effectiveTier(const EnvironmentReport& environment) const {
    // Without a GPU only the compact model answers a detection window within its time limit on
    // the CPU runtime, so the automatic choice stays compact; a chosen plan still counts.
    if (!plan) return environment.hasMetal ? environment.tier : ModelTier::compact;
    return modeltier::lower(*plan, environment.tier);
}

void AppSettings::selectPlan(std::optional<ModelTier> tier, const EnvironmentReport& environment) {
    if (!tier) {
        plan.reset();
        return;
    }
    auto tiers = environment.supportedTiers();
    if (std::find(tiers.begin(), tiers.end(), *tier) == tiers.end()) throw RedactError(unsupportedMachineMessage());
    plan = tier;
}

nlohmann::json AppSettings::toJSON() const {
    nlohmann::json kindList = nlohmann::json::array();
    for (PIIKind kind : piikind::allCases)
        if (kinds.count(kind)) kindList.push_back(piikind::rawValue(kind));
    nlohmann::json object{
        {"version", version},
        {"ocr", ocrpreference::rawValue(ocr)},
        {"mode", auditmode::rawValue(mode)},
        {"kinds", std::move(kindList)},
        {"recovery", recovery},
    };
    if (plan) object["plan"] = modeltier::rawValue(*plan);
    if (visionLanguage) object["visionLanguage"] = visionlanguage::rawValue(*visionLanguage);
    jsonfields::putOptional(object, "archiveExports", archiveExports);
    jsonfields::putOptional(object, "retainNameEnding", retainNameEnding);
    if (updates) object["updates"] = updates->toJSON();
    return object;
}

AppSettings AppSettings::fromJSON(const nlohmann::json& value) {
    if (!value.is_object()) throw JSONFieldError("settings: expected a JSON object");
    AppSettings settings;
    settings.version = jsonfields::requireInt(value, "version");
    settings.plan = optionalCase<ModelTier>(value, "plan", &modeltier::fromRawValue);
    settings.ocr = requireCase<OCRPreference>(value, "ocr", &ocrpreference::fromRawValue);
    settings.visionLanguage = optionalCase<VisionLanguage>(value, "visionLanguage", &visionlanguage::fromRawValue);
    settings.mode = requireCase<AuditMode>(value, "mode", &auditmode::fromRawValue);
    const nlohmann::json& kindList = jsonfields::require(value, "kinds");
    if (!kindList.is_array()) throw JSONFieldError("key \"kinds\": expected an array");
    settings.kinds.clear();
    for (const auto& item : kindList) settings.kinds.insert(piikind::decode(item));
    settings.archiveExports = jsonfields::optionalBool(value, "archiveExports");
    settings.recovery = jsonfields::requireBool(value, "recovery");
    settings.retainNameEnding = jsonfields::optionalBool(value, "retainNameEnding");
    auto updates = value.find("updates");
    if (updates != value.end() && !updates->is_null()) settings.updates = UpdatePreferences::fromJSON(*updates);
    return settings;
}

}  // namespace velvane::core
