#pragma once
// How a document is analysed: the strength of the audit and where page text comes from.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace velvane::core {

enum class AuditMode { rules, standard, enhanced };
enum class OCRChoice { native, paddle, vision };

namespace auditmode {
constexpr std::array<AuditMode, 3> allCases = {AuditMode::rules, AuditMode::standard, AuditMode::enhanced};
std::optional<AuditMode> fromRawValue(std::string_view raw);  // exact, case-sensitive
const std::string& rawValue(AuditMode mode);
inline const std::string& id(AuditMode mode) { return rawValue(mode); }
const std::string& title(AuditMode mode);
// Throws JSONFieldError for anything but one of the three raw values.
AuditMode decode(const nlohmann::json& value);
}  // namespace auditmode

namespace ocrchoice {
constexpr std::array<OCRChoice, 3> allCases = {OCRChoice::native, OCRChoice::paddle, OCRChoice::vision};
std::optional<OCRChoice> fromRawValue(std::string_view raw);
const std::string& rawValue(OCRChoice choice);
inline const std::string& id(OCRChoice choice) { return rawValue(choice); }
const std::string& title(OCRChoice choice);
OCRChoice decode(const nlohmann::json& value);
}  // namespace ocrchoice

}  // namespace velvane::core
