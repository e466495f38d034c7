#include "VelvaneCore/foundation/ProcessingOptions.h"

#include <nlohmann/json.hpp>

#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core {

namespace {
struct OptionText {
    std::string raw;
    std::string title;
};

const std::array<OptionText, 3>& auditTexts() {
    static const std::array<OptionText, 3> table = {{
        {"rules", "快速規則（不含語意姓名）"},
        {"standard", "規則＋Qwen"},
        {"enhanced", "加強：三次 Qwen 與控制值檢查"},
    }};
    return table;
}

// The platform recognizer here is Tesseract; its stored identifier stays "vision".
const std::array<OptionText, 3>& choiceTexts() {
    static const std::array<OptionText, 3> table = {{
        {"native", "PDF 文字層（不做 OCR）"},
        {"paddle", "PaddleOCR（依硬體選模型）"},
        {"vision", "Tesseract（系統內建）"},
    }};
    return table;
}

template <typename Enum, size_t N>
std::optional<Enum> lookup(const std::array<OptionText, N>& table, const std::array<Enum, N>& cases,
                           std::string_view raw) {
    for (size_t i = 0; i < N; ++i)
        if (table[i].raw == raw) return cases[i];
    return std::nullopt;
}

template <typename Enum, size_t N>
Enum decodeFrom(const std::array<OptionText, N>& table, const std::array<Enum, N>& cases,
                const nlohmann::json& value, const char* what) {
    if (!value.is_string()) throw JSONFieldError(std::string(what) + ": expected a string");
    auto found = lookup(table, cases, value.get<std::string>());
    if (!found) throw JSONFieldError(std::string(what) + ": unknown value \"" + value.get<std::string>() + "\"");
    return *found;
}

size_t auditIndex(AuditMode mode) {
    for (size_t i = 0; i < auditmode::allCases.size(); ++i)
        if (auditmode::allCases[i] == mode) return i;
    return 0;
}

size_t choiceIndex(OCRChoice choice) {
    for (size_t i = 0; i < ocrchoice::allCases.size(); ++i)
        if (ocrchoice::allCases[i] == choice) return i;
    return 0;
}
}  // namespace

namespace auditmode {
std::optional<AuditMode> fromRawValue(std::string_view raw) { return lookup(auditTexts(), allCases, raw); }
const std::string& rawValue(AuditMode mode) { return auditTexts()[auditIndex(mode)].raw; }
const std::string& title(AuditMode mode) { return auditTexts()[auditIndex(mode)].title; }
AuditMode decode(const nlohmann::json& value) { return decodeFrom(auditTexts(), allCases, value, "mode"); }
}  // namespace auditmode

namespace ocrchoice {
std::optional<OCRChoice> fromRawValue(std::string_view raw) { return lookup(choiceTexts(), allCases, raw); }
const std::string& rawValue(OCRChoice choice) { return choiceTexts()[choiceIndex(choice)].raw; }
const std::string& title(OCRChoice choice) { return choiceTexts()[choiceIndex(choice)].title; }
OCRChoice decode(const nlohmann::json& value) { return decodeFrom(choiceTexts(), allCases, value, "ocr"); }
}  // namespace ocrchoice

}  // namespace velvane::core
