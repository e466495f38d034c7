#include "VelvaneCore/records/AnalysisIssue.h"

#include <algorithm>
#include <array>

#include "VelvaneCore/foundation/Geometry.h"

namespace velvane::core {

using nlohmann::json;

namespace {

const std::array<std::string, 2> kindTexts{"pageSuggestion", "processingFailure"};
const std::array<std::string, 5> resolutionTexts{"pending", "noRedaction", "manuallyRedacted", "regionRedacted",
                                                 "reanalyzed"};

Rect unionOf(const Rect& a, const Rect& b) {
    double minX = std::min(a.x, b.x), minY = std::min(a.y, b.y);
    double maxX = std::max(a.maxX(), b.maxX()), maxY = std::max(a.maxY(), b.maxY());
    return Rect{minX, minY, maxX - minX, maxY - minY};
}

}  // namespace

const std::string& AnalysisIssue::rawValue(Kind kind) { return kindTexts[size_t(kind)]; }
const std::string& AnalysisIssue::rawValue(Resolution resolution) { return resolutionTexts[size_t(resolution)]; }

std::optional<AnalysisIssue::Kind> AnalysisIssue::kindFromRawValue(const std::string& raw) {
    for (size_t i = 0; i < kindTexts.size(); ++i)
        if (kindTexts[i] == raw) return Kind(i);
    return std::nullopt;
}

std::optional<AnalysisIssue::Resolution> AnalysisIssue::resolutionFromRawValue(const std::string& raw) {
    for (size_t i = 0; i < resolutionTexts.size(); ++i)
        if (resolutionTexts[i] == raw) return Resolution(i);
    return std::nullopt;
}

AnalysisIssue AnalysisIssue::fromRegion(std::optional<Kind> kind, const TextRegion& region, std::string reason) {
    std::optional<Rect> glyphUnion;
    for (const TextGlyph& glyph : region.glyphs) {
        Rect box = geometry::standardized(glyph.bounds);
        glyphUnion = glyphUnion ? unionOf(*glyphUnion, box) : box;
    }
    AnalysisIssue issue;
    if (glyphUnion && geometry::isValidRect(*glyphUnion)) {
        issue.bounds = *glyphUnion;
    } else if (geometry::isValidRect(region.bounds)) {
        issue.bounds = region.bounds;
    } else {
        issue.bounds = geometry::unit;
    }
    issue.kind = kind;
    issue.id = UUID::random();
    issue.page = region.page;
    issue.text = region.text;
    issue.reason = std::move(reason);
    issue.resolution = Resolution::pending;
    return issue;
}

json AnalysisIssue::toJSON() const {
    json object{{"id", id.uuidString()},
                {"page", page},
                {"bounds", jsonfields::rectJSON(bounds)},
                {"text", text},
                {"reason", reason},
                {"resolution", rawValue(resolution)}};
    if (kind) object["kind"] = rawValue(*kind);
    return object;
}

AnalysisIssue AnalysisIssue::fromJSON(const json& value) {
    AnalysisIssue issue;
    if (auto kindText = jsonfields::optionalString(value, "kind")) {
        issue.kind = kindFromRawValue(*kindText);
        if (!issue.kind) throw JSONFieldError("key \"kind\": unknown issue kind");
    }
    auto id = UUID::parse(jsonfields::requireString(value, "id"));
    if (!id) throw JSONFieldError("key \"id\": not a UUID");
    issue.id = *id;
    issue.page = jsonfields::requireInt(value, "page");
    issue.bounds = jsonfields::requireRect(value, "bounds");
    issue.text = jsonfields::requireString(value, "text");
    issue.reason = jsonfields::requireString(value, "reason");
    auto resolution = resolutionFromRawValue(jsonfields::requireString(value, "resolution"));
    if (!resolution) throw JSONFieldError("key \"resolution\": unknown resolution");
    issue.resolution = *resolution;
    return issue;
}

DetectionReviewResult DetectionReviewResult::processingFailures(const std::vector<TextRegion>& regions,
                                                                const std::string& reason) {
    DetectionReviewResult result;
    for (const TextRegion& region : regions)
        result.issues.push_back(AnalysisIssue::fromRegion(AnalysisIssue::Kind::processingFailure, region, reason));
    return result;
}

}  // namespace velvane::core
