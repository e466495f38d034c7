#pragma once
// Citations between case documents: the citable unit as a source gives it now, the anchor that
// records one cited span exactly (with a digest of its whole unit), and the labelled link from
// one anchor to another. An anchor either still matches its unit exactly or is refused; it is
// never moved to similar text.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "VelvaneCore/records/PDFTableReference.h"
#include "VelvaneCore/records/TextCoordinateConfiguration.h"

namespace velvane::core {

struct CaseReferenceAnchor;

// One citable text unit of a case document as the current source gives it; never stored.
struct CaseReferenceUnit {
    std::string fingerprint;
    std::string source;  // file URL text
    std::string kind;    // text, pdf, image or pdf-table
    std::string location;
    std::string text;
    int64_t position = 0;
    std::optional<std::string> sourceKey;
    std::optional<PDFTableReference> pdfTable;
    bool tableIsOCR = false;
    TextExtractionVersion extractionVersion = TextExtractionVersion::legacy;

    // Same document, position, version, table and unit digest (kind, location, key, quote aside).
    bool matches(const CaseReferenceAnchor& anchor) const;
};

struct CaseReferenceAnchor {
    static constexpr const char* versionMessage = "引用的文字版本與來源格式不符。";
    static constexpr const char* tableSourceMessage = "PDF表格引用缺少可核對的來源。";
    static constexpr const char* mixedTableMessage = "文字引用不可混用表格範圍。";
    static constexpr const char* sourceKeyMessage = "引用的原始段落識別無效。";
    static constexpr const char* limitsMessage = "引用位置紀錄無效，未推測原文位置。";
    static constexpr const char* changedMessage = "引用原文或辨識結果已變更，請重新選取；未跳到相似文字。";
    static constexpr int64_t lengthLimit = 4'000;

    std::string fingerprint;
    std::string sourceName;
    std::string location;
    TextCoordinateConfiguration coordinateKind;
    int64_t position = 0;
    int64_t offset = 0;
    int64_t length = 0;
    std::string quote;
    std::string unitDigest;
    std::optional<std::string> sourceKey;
    std::optional<PDFTableReference> pdfTable;

    bool operator==(const CaseReferenceAnchor&) const = default;

    // The anchor check; reads only this record.
    void validate() const;
    // The anchor check, then an exact match with the unit (whole-unit digest and quote).
    void verify(const CaseReferenceUnit& unit) const;

    nlohmann::ordered_json toJSON() const;
    static CaseReferenceAnchor fromJSON(const nlohmann::json& value);  // throws JSONFieldError
};

struct CaseReference {
    static constexpr const char* invalidMessage = "引用名稱或說明無效。";

    std::string id;  // lower-case UUID text
    std::string label;
    std::string note;
    CaseReferenceAnchor from;
    CaseReferenceAnchor to;

    bool operator==(const CaseReference&) const = default;

    void validate() const;

    nlohmann::ordered_json toJSON() const;
    static CaseReference fromJSON(const nlohmann::json& value);
};

struct CaseReferenceTableSelection {
    std::string session;
    int64_t revision = 0;

    bool operator==(const CaseReferenceTableSelection&) const = default;
    nlohmann::ordered_json toJSON() const;
    static CaseReferenceTableSelection fromJSON(const nlohmann::json& value);
};

namespace casereference {
// Lower-case hex SHA-256 of the unit's whole text in UTF-8.
std::string unitDigest(const std::string& text);
// The text of a UTF-16 range when it lies inside the text and on whole characters (grapheme
// clusters), else nullopt.
std::optional<std::string> wholeCharacterRange(const std::string& text, int64_t offset, int64_t length);
// The last path component of a file URL (or of the text itself when it is no URL).
std::string lastPathComponent(const std::string& fileURL);
}  // namespace casereference

}  // namespace velvane::core
