#pragma once
// The transferable redaction state of one copied page: where it came from, its masks, issues,
// person decisions and recognised text lines.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "VelvaneCore/records/CopiedIdentityDecision.h"
#include "VelvaneCore/records/PageTransferBounds.h"
#include "VelvaneCore/records/PageTransferTextLine.h"

namespace velvane::core {

namespace snapshottext {
// A scalar of general category Cc or Cf.
bool hasControlCharacter(std::string_view text);
// 1 to 128 bytes, no control character.
bool isToken(std::string_view text);
}  // namespace snapshottext

struct PageTransferSnapshot {
    struct Mask {
        std::string id;
        PageTransferBounds bounds;
        std::string kind;  // a PIIKind raw value or "manual"
        std::string reason;
        bool enabled = true;
        double padding = 0;
        std::optional<std::string> replacement;
        std::optional<std::string> originalText;
        std::optional<std::string> context;
        std::optional<std::string> role;
        std::optional<std::string> entityId;
        std::optional<std::string> projectPersonId;
        bool operator==(const Mask&) const = default;
        nlohmann::json toJSON() const;
        static Mask fromJSON(const nlohmann::json& value);
    };

    struct Issue {
        std::string id;
        PageTransferBounds bounds;
        std::string text;
        std::string reason;
        std::string resolution;
        std::optional<std::string> kind;
        bool operator==(const Issue&) const = default;
        nlohmann::json toJSON() const;
        static Issue fromJSON(const nlohmann::json& value);
    };

    int64_t version = 1;
    std::string sourceFingerprint;
    int64_t sourcePageCount = 0;
    int64_t sourcePage = 0;
    std::string sourceName;
    std::optional<std::string> projectId;
    std::string pdfHash;
    bool analyzed = false;
    bool reviewed = false;
    bool removed = false;
    std::vector<Mask> masks;
    std::vector<Issue> issues;
    std::optional<std::vector<CopiedIdentityDecision>> identityDecisions;
    std::optional<std::vector<PageTransferTextLine>> textLines;

    bool operator==(const PageTransferSnapshot&) const = default;

    // Sets the version from the optional lists (3 with text lines, 2 with decisions, else 1);
    // an empty decision list is kept absent. Checks nothing.
    static PageTransferSnapshot make(std::string sourceFingerprint, int64_t sourcePageCount, int64_t sourcePage,
                                     std::string sourceName, std::optional<std::string> projectId,
                                     std::string pdfHash, bool analyzed, bool reviewed, bool removed,
                                     std::vector<Mask> masks, std::vector<Issue> issues,
                                     std::optional<std::vector<CopiedIdentityDecision>> identityDecisions,
                                     std::optional<std::vector<PageTransferTextLine>> textLines);

    nlohmann::json toJSON() const;
    static PageTransferSnapshot fromJSON(const nlohmann::json& value);  // throws JSONFieldError

    // Throws RedactError with the first violation of the format, marks, decisions or text lines.
    void validate() const;
    // Validates, then refuses a page of another case (the case identifier is lower-cased here).
    void requireTargetProject(const std::optional<std::string>& projectID) const;
    void requireProject(const std::optional<std::string>& projectID) const { requireTargetProject(projectID); }
    static void validateDecisions(const std::vector<Mask>& masks, const std::vector<Issue>& issues, bool reviewed,
                                  bool analyzed);
    // Exactly 64 characters of "0"-"9" and "a"-"f".
    static bool validHash(std::string_view text);
};

}  // namespace velvane::core
