#pragma once
// The user's choices shared by the desktop application and the command-line tool.
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "VelvaneCore/foundation/EnvironmentReport.h"
#include "VelvaneCore/foundation/ModelTier.h"
#include "VelvaneCore/foundation/PIIKind.h"
#include "VelvaneCore/foundation/ProcessingOptions.h"
#include "VelvaneCore/foundation/UpdatePreferences.h"

namespace velvane::core {

enum class OCRPreference { automatic, paddle, vision, native };
enum class VisionLanguage { traditionalChinese, english, japanese };

namespace ocrpreference {
constexpr std::array<OCRPreference, 4> allCases = {OCRPreference::automatic, OCRPreference::paddle,
                                                   OCRPreference::vision, OCRPreference::native};
std::optional<OCRPreference> fromRawValue(std::string_view raw);  // exact match
const std::string& rawValue(OCRPreference preference);
const std::string& label(OCRPreference preference);
}  // namespace ocrpreference

namespace visionlanguage {
constexpr std::array<VisionLanguage, 3> allCases = {VisionLanguage::traditionalChinese, VisionLanguage::english,
                                                    VisionLanguage::japanese};
std::optional<VisionLanguage> fromRawValue(std::string_view raw);  // "zh-Hant", "en-US", "ja-JP"
const std::string& rawValue(VisionLanguage language);
const std::string& label(VisionLanguage language);
// The language codes to hand to the platform recognizer, given the codes it supports here.
// Throws RedactError when the chosen language is not supported.
std::vector<std::string> recognitionLanguages(VisionLanguage language, const std::vector<std::string>& supported);
}  // namespace visionlanguage

struct AppSettings {
    int64_t version = 1;
    std::optional<ModelTier> plan;  // absent: automatic, the machine's own tier
    OCRPreference ocr = OCRPreference::automatic;
    std::optional<VisionLanguage> visionLanguage;
    AuditMode mode = AuditMode::standard;
    std::set<PIIKind> kinds{piikind::allCases.begin(), piikind::allCases.end()};
    std::optional<bool> archiveExports;  // absent counts as on
    bool recovery = true;
    std::optional<bool> retainNameEnding;  // absent counts as on
    std::optional<UpdatePreferences> updates;

    static AppSettings defaults() { return AppSettings(); }
    bool operator==(const AppSettings&) const = default;

    // Throws RedactError "更新通道無效。" or "設定無法使用，請至少選擇一種遮蔽對象。".
    void validate() const;
    // The tier used on a machine: the lower of the chosen tier and the machine's own.
    ModelTier effectiveTier(const EnvironmentReport& environment) const;
    // Sets plan (absent = automatic) when the machine supports the tier; otherwise throws the
    // unsupported-machine message and leaves the record unchanged.
    void selectPlan(std::optional<ModelTier> tier, const EnvironmentReport& environment);
    void setPlan(std::optional<ModelTier> tier, const EnvironmentReport& environment) {
        selectPlan(tier, environment);
    }

    // The stored form: field names as keys, optionals only when present, kinds in their fixed order.
    nlohmann::json toJSON() const;
    // Strict reading: a missing required key, a wrong type or an unknown enumeration value throws
    // JSONFieldError; optional keys may be missing or null; unknown keys are ignored.
    static AppSettings fromJSON(const nlohmann::json& value);
};

// "這台電腦不支援所選方案。" followed by the requirements text.
std::string unsupportedMachineMessage();

}  // namespace velvane::core
