#include "VelvaneCore/comparison/VisualComparisonRecords.h"

#include <cmath>

#include "VelvaneCore/comparison/ComparisonRecords.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core {

namespace jf = jsonfields;
using nlohmann::json;

std::vector<std::vector<double>> fullPageRegion() { return {{0.0, 0.0, 1.0, 1.0}}; }

void ComparisonPixels::validate() const {
    bool ok = width >= 1 && width <= 2048 && height >= 1 && height <= 2048 &&
              rgba.size() == static_cast<size_t>(width * height * 4) && std::isfinite(pageWidth) &&
              std::isfinite(pageHeight) && pageWidth > 0 && pageHeight > 0 && pageWidth <= 1e9 && pageHeight <= 1e9;
    if (!ok) throw RedactError("視覺比較頁面資料無效。");
}

json VisualPagePair::toJSON() const {
    json out = json::object();
    jf::putOptional(out, "before", before);
    jf::putOptional(out, "after", after);
    out["alignment"] = alignment;
    return out;
}

VisualPagePair VisualPagePair::fromJSON(const json& v) {
    return {jf::optionalInt(v, "before"), jf::optionalInt(v, "after"), jf::requireString(v, "alignment")};
}

json VisualPageDifference::toJSON() const {
    json out = json::object();
    out["pair"] = pair.toJSON();
    out["kind"] = kind;
    jf::putOptional(out, "changedPixels", changedPixels);
    jf::putOptional(out, "totalPixels", totalPixels);
    out["geometryChanged"] = geometryChanged;
    out["regions"] = regions;
    return out;
}

VisualPageDifference VisualPageDifference::fromJSON(const json& v) {
    VisualPageDifference d;
    d.pair = VisualPagePair::fromJSON(jf::require(v, "pair"));
    d.kind = jf::requireString(v, "kind");
    d.changedPixels = jf::optionalInt(v, "changedPixels");
    d.totalPixels = jf::optionalInt(v, "totalPixels");
    d.geometryChanged = jf::requireBool(v, "geometryChanged");
    const json& regions = jf::require(v, "regions");
    if (!regions.is_array()) throw JSONFieldError("regions: expected an array");
    for (const auto& region : regions) {
        if (!region.is_array()) throw JSONFieldError("regions: expected arrays");
        std::vector<double> numbers;
        for (const auto& n : region) {
            if (!n.is_number()) throw JSONFieldError("regions: expected numbers");
            numbers.push_back(n.get<double>());
        }
        d.regions.push_back(std::move(numbers));
    }
    return d;
}

VisualPageDifference VisualPageDifference::wholePage(VisualPagePair pair, std::string kind) {
    VisualPageDifference d;
    d.pair = std::move(pair);
    d.kind = std::move(kind);
    d.regions = fullPageRegion();
    return d;
}

json VisualComparisonResult::toJSON() const {
    json list = json::array();
    for (const auto& p : pages) list.push_back(p.toJSON());
    return json{{"version", version},         {"beforeFingerprint", beforeFingerprint},
                {"afterFingerprint", afterFingerprint}, {"beforePages", beforePages},
                {"afterPages", afterPages},   {"maxEdge", maxEdge},
                {"threshold", threshold},     {"pages", list}};
}

VisualComparisonResult VisualComparisonResult::fromJSON(const json& v) {
    VisualComparisonResult r;
    r.version = jf::requireInt(v, "version");
    r.beforeFingerprint = jf::requireString(v, "beforeFingerprint");
    r.afterFingerprint = jf::requireString(v, "afterFingerprint");
    r.beforePages = jf::requireInt(v, "beforePages");
    r.afterPages = jf::requireInt(v, "afterPages");
    r.maxEdge = jf::requireInt(v, "maxEdge");
    r.threshold = jf::requireInt(v, "threshold");
    const json& pages = jf::require(v, "pages");
    if (!pages.is_array()) throw JSONFieldError("pages: expected an array");
    for (const auto& p : pages) r.pages.push_back(VisualPageDifference::fromJSON(p));
    return r;
}

nlohmann::ordered_json VisualComparisonResult::summary() const {
    int64_t changed = 0, inserted = 0, deleted = 0, unpaired = 0, same = 0, within = 0, ordered = 0;
    for (const auto& p : pages) {
        changed += p.kind == "changed";
        inserted += p.kind == "inserted";
        deleted += p.kind == "deleted";
        unpaired += p.kind == "unpaired";
        same += p.kind == "same-preview";
        within += p.kind == "within-tolerance";
        ordered += p.pair.alignment == "ordered";
    }
    nlohmann::ordered_json out;
    out["version"] = version;
    out["beforePages"] = beforePages;
    out["afterPages"] = afterPages;
    out["maxEdge"] = maxEdge;
    out["threshold"] = threshold;
    out["changed"] = changed;
    out["inserted"] = inserted;
    out["deleted"] = deleted;
    out["unpaired"] = unpaired;
    out["samePreview"] = same;
    out["withinTolerance"] = within;
    out["orderedPairs"] = ordered;
    out["redacted"] = false;
    out["message"] =
        "僅比較指定解析度的可見外觀；未發現差異不代表原檔完全相同。依頁序配對須人工核對，未配對頁不推測新增或刪除。";
    return out;
}

void VisualPairRequest::validate() const {
    bool ok = isLowerHexFingerprint(beforeFingerprint) && isLowerHexFingerprint(afterFingerprint) &&
              beforePage >= 0 && beforePage <= 4999 && afterPage >= 0 && afterPage <= 4999 && maxEdge >= 256 &&
              maxEdge <= 2048 && threshold >= 0 && threshold <= 64;
    if (!ok) throw RedactError("人工配對參數無效。");
}

json VisualPairRequest::toJSON() const {
    return json{{"beforeFingerprint", beforeFingerprint}, {"afterFingerprint", afterFingerprint},
                {"beforePage", beforePage},               {"afterPage", afterPage},
                {"maxEdge", maxEdge},                     {"threshold", threshold}};
}

VisualPairRequest VisualPairRequest::fromJSON(const json& v) {
    return {jf::requireString(v, "beforeFingerprint"), jf::requireString(v, "afterFingerprint"),
            jf::requireInt(v, "beforePage"),           jf::requireInt(v, "afterPage"),
            jf::requireInt(v, "maxEdge"),              jf::requireInt(v, "threshold")};
}

json VisualPairComparison::toJSON() const {
    return json{{"request", request.toJSON()}, {"difference", difference.toJSON()}};
}

VisualPairComparison VisualPairComparison::fromJSON(const json& v) {
    return {VisualPairRequest::fromJSON(jf::require(v, "request")),
            VisualPageDifference::fromJSON(jf::require(v, "difference"))};
}

}  // namespace velvane::core
