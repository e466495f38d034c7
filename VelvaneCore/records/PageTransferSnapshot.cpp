#include "VelvaneCore/records/PageTransferSnapshot.h"

#include <cmath>
#include <unordered_set>

#include <unicode/uchar.h>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/records/CopiedIdentityService.h"
#include "VelvaneCore/platform/JSONFields.h"
#include "VelvaneCore/platform/UUID.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

using nlohmann::json;
using namespace jsonfields;

namespace snapshottext {
bool hasControlCharacter(std::string_view text) {
    for (char32_t c : unicode::toUTF32(text)) {
        const int8_t type = u_charType(UChar32(c));
        if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) return true;
    }
    return false;
}

bool isToken(std::string_view text) { return !text.empty() && text.size() <= 128 && !hasControlCharacter(text); }
}  // namespace snapshottext

namespace {
json arrayOf(const auto& items) {
    json array = json::array();
    for (const auto& item : items) array.push_back(item.toJSON());
    return array;
}

template <typename T>
std::vector<T> listFrom(const json& object, const char* key) {
    const json& array = require(object, key);
    if (!array.is_array()) throw JSONFieldError(std::string("key \"") + key + "\": expected an array");
    std::vector<T> items;
    for (const json& item : array) items.push_back(T::fromJSON(item));
    return items;
}

template <typename T>
std::optional<std::vector<T>> optionalListFrom(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    return listFrom<T>(object, key);
}

bool isLowercaseUUID(const std::string& text) {
    auto id = UUID::parse(text);
    return id && id->lowercaseString() == text;
}

const std::unordered_set<std::string>& maskKinds() {
    static const std::unordered_set<std::string> kinds = {
        "name",      "organization", "nationalID", "address",    "phone",        "email",   "birthDate",
        "account",   "passport",     "businessID", "licensePlate", "location",   "manual"};
    return kinds;
}

const std::unordered_set<std::string>& resolutions() {
    static const std::unordered_set<std::string> values = {"pending", "noRedaction", "manuallyRedacted",
                                                           "regionRedacted", "reanalyzed"};
    return values;
}
}  // namespace

json PageTransferSnapshot::Mask::toJSON() const {
    json object{{"id", id},         {"bounds", bounds.toJSON()}, {"kind", kind},
                {"reason", reason}, {"enabled", enabled},        {"padding", padding}};
    putOptional(object, "replacement", replacement);
    putOptional(object, "originalText", originalText);
    putOptional(object, "context", context);
    putOptional(object, "role", role);
    putOptional(object, "entityId", entityId);
    putOptional(object, "projectPersonId", projectPersonId);
    return object;
}

PageTransferSnapshot::Mask PageTransferSnapshot::Mask::fromJSON(const json& value) {
    Mask mask;
    mask.id = requireString(value, "id");
    mask.bounds = PageTransferBounds::fromJSON(require(value, "bounds"));
    mask.kind = requireString(value, "kind");
    mask.reason = requireString(value, "reason");
    mask.enabled = requireBool(value, "enabled");
    mask.padding = requireDouble(value, "padding");
    mask.replacement = optionalString(value, "replacement");
    mask.originalText = optionalString(value, "originalText");
    mask.context = optionalString(value, "context");
    mask.role = optionalString(value, "role");
    mask.entityId = optionalString(value, "entityId");
    mask.projectPersonId = optionalString(value, "projectPersonId");
    return mask;
}

json PageTransferSnapshot::Issue::toJSON() const {
    json object{{"id", id}, {"bounds", bounds.toJSON()}, {"text", text}, {"reason", reason}, {"resolution", resolution}};
    putOptional(object, "kind", kind);
    return object;
}

PageTransferSnapshot::Issue PageTransferSnapshot::Issue::fromJSON(const json& value) {
    Issue issue;
    issue.id = requireString(value, "id");
    issue.bounds = PageTransferBounds::fromJSON(require(value, "bounds"));
    issue.text = requireString(value, "text");
    issue.reason = requireString(value, "reason");
    issue.resolution = requireString(value, "resolution");
    issue.kind = optionalString(value, "kind");
    return issue;
}

PageTransferSnapshot PageTransferSnapshot::make(std::string sourceFingerprint, int64_t sourcePageCount,
                                                int64_t sourcePage, std::string sourceName,
                                                std::optional<std::string> projectId, std::string pdfHash,
                                                bool analyzed, bool reviewed, bool removed, std::vector<Mask> masks,
                                                std::vector<Issue> issues,
                                                std::optional<std::vector<CopiedIdentityDecision>> identityDecisions,
                                                std::optional<std::vector<PageTransferTextLine>> textLines) {
    PageTransferSnapshot s;
    s.sourceFingerprint = std::move(sourceFingerprint);
    s.sourcePageCount = sourcePageCount;
    s.sourcePage = sourcePage;
    s.sourceName = std::move(sourceName);
    s.projectId = std::move(projectId);
    s.pdfHash = std::move(pdfHash);
    s.analyzed = analyzed;
    s.reviewed = reviewed;
    s.removed = removed;
    s.masks = std::move(masks);
    s.issues = std::move(issues);
    if (identityDecisions && !identityDecisions->empty()) s.identityDecisions = std::move(identityDecisions);
    s.textLines = std::move(textLines);
    s.version = s.textLines ? 3 : (s.identityDecisions ? 2 : 1);
    return s;
}

json PageTransferSnapshot::toJSON() const {
    json object{{"version", version},       {"sourceFingerprint", sourceFingerprint},
                {"sourcePageCount", sourcePageCount}, {"sourcePage", sourcePage},
                {"sourceName", sourceName}, {"pdfHash", pdfHash},
                {"analyzed", analyzed},     {"reviewed", reviewed},
                {"removed", removed},       {"masks", arrayOf(masks)},
                {"issues", arrayOf(issues)}};
    putOptional(object, "projectId", projectId);
    if (identityDecisions) object["identityDecisions"] = arrayOf(*identityDecisions);
    if (textLines) object["textLines"] = arrayOf(*textLines);
    return object;
}

PageTransferSnapshot PageTransferSnapshot::fromJSON(const json& value) {
    PageTransferSnapshot s;
    s.version = requireInt(value, "version");
    s.sourceFingerprint = requireString(value, "sourceFingerprint");
    s.sourcePageCount = requireInt(value, "sourcePageCount");
    s.sourcePage = requireInt(value, "sourcePage");
    s.sourceName = requireString(value, "sourceName");
    s.projectId = optionalString(value, "projectId");
    s.pdfHash = requireString(value, "pdfHash");
    s.analyzed = requireBool(value, "analyzed");
    s.reviewed = requireBool(value, "reviewed");
    s.removed = requireBool(value, "removed");
    s.masks = listFrom<Mask>(value, "masks");
    s.issues = listFrom<Issue>(value, "issues");
    s.identityDecisions = optionalListFrom<CopiedIdentityDecision>(value, "identityDecisions");
    s.textLines = optionalListFrom<PageTransferTextLine>(value, "textLines");
    return s;
}

bool PageTransferSnapshot::validHash(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

void PageTransferSnapshot::validateDecisions(const std::vector<Mask>& masks, const std::vector<Issue>& issues,
                                             bool reviewed, bool analyzed) {
    const RedactError invalid("複製頁面的標記或審查狀態無效。");
    if (reviewed && !analyzed) throw invalid;
    if (masks.size() > 20000 || issues.size() > 20000) throw invalid;
    std::unordered_set<std::string> maskIDs, issueIDs;
    for (const auto& mask : masks)
        if (!maskIDs.insert(mask.id).second) throw invalid;
    for (const auto& issue : issues)
        if (!issueIDs.insert(issue.id).second) throw invalid;
    auto withinLimit = [](const std::optional<std::string>& text) { return !text || text->size() <= 65536; };
    auto optionalToken = [](const std::optional<std::string>& text) { return !text || snapshottext::isToken(*text); };
    for (const auto& mask : masks) {
        if (!snapshottext::isToken(mask.id) || !mask.bounds.isUnitRectangle() || !maskKinds().contains(mask.kind) ||
            !std::isfinite(mask.padding) || mask.padding < 0 || mask.padding > 100 || mask.reason.size() > 65536 ||
            !withinLimit(mask.replacement) || !withinLimit(mask.originalText) || !withinLimit(mask.context) ||
            !optionalToken(mask.role) || !optionalToken(mask.entityId) || !optionalToken(mask.projectPersonId))
            throw invalid;
    }
    for (const auto& issue : issues) {
        if (!snapshottext::isToken(issue.id) || !issue.bounds.isUnitRectangle() || issue.text.size() > 65536 ||
            issue.reason.size() > 65536 || !resolutions().contains(issue.resolution) ||
            (issue.kind && *issue.kind != "processingFailure" && *issue.kind != "pageSuggestion"))
            throw invalid;
    }
    if (reviewed)
        for (const auto& issue : issues)
            if (issue.resolution == "pending") throw invalid;
}

void PageTransferSnapshot::validate() const {
    const RedactError format("複製頁面的快照格式無效。");
    if (textLines) {
        if (version != 3) throw format;
    } else if (version == 2) {
        if (!identityDecisions || identityDecisions->empty()) throw format;
    } else if (version != 1 || identityDecisions) {
        throw format;
    }
    if (!validHash(sourceFingerprint) || !validHash(pdfHash)) throw format;
    if (sourcePageCount < 1 || sourcePageCount > 100000 || sourcePage < 0 || sourcePage >= sourcePageCount) throw format;
    if (sourceName.empty() || sourceName.size() > 2048 || snapshottext::hasControlCharacter(sourceName)) throw format;
    if (projectId && !isLowercaseUUID(*projectId)) throw format;
    validateDecisions(masks, issues, reviewed, analyzed);
    CopiedIdentityService::validate(identityDecisions, masks);
    PageTransferTextLine::validate(textLines);
}

void PageTransferSnapshot::requireTargetProject(const std::optional<std::string>& projectID) const {
    validate();
    if (!projectId) return;
    if (!projectID || unicode::lowercased(*projectID) != *projectId)
        throw RedactError("此頁屬於另一案件，請先確認跨案匯入並重新辨識，不能沿用人物對應。");
}

}  // namespace velvane::core
