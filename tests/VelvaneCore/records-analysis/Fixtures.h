#pragma once
// Small records for the analysis-state tests.
#include <string>

#include "VelvaneCore/records/AnalysisCheckpointKey.h"
#include "VelvaneCore/records/AnalysisIssue.h"
#include "VelvaneCore/foundation/Mask.h"
#include "VelvaneCore/foundation/TextRegion.h"
#include "VelvaneCore/platform/UUID.h"

namespace velvane::core::testing {

inline const std::string fingerprintABC = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

inline AnalysisCheckpointKey pdfKey(const std::string& configuration = "review-v2|balanced|paddle|standard|name,phone|0..<12") {
    return AnalysisCheckpointKey(std::filesystem::path("/tmp/scan.pdf"), fingerprintABC, configuration);
}

inline TextRegion region(int64_t page, Rect bounds = {0.1, 0.1, 0.2, 0.05}, std::string text = "王小明") {
    TextRegion r;
    r.id = UUID::random().uuidString();
    r.page = page;
    r.text = std::move(text);
    r.bounds = bounds;
    r.confidence = 0.9f;
    return r;
}

inline Mask mask(int64_t page) {
    Mask m;
    m.id = UUID::random();
    m.page = page;
    m.bounds = {0.2, 0.3, 0.1, 0.02};
    m.kind = PIIKind::name;
    m.reason = "姓名";
    m.padding = 1;
    return m;
}

inline AnalysisIssue issue(int64_t page, std::string reason = "請確認") {
    AnalysisIssue i;
    i.kind = AnalysisIssue::Kind::processingFailure;
    i.id = UUID::random();
    i.page = page;
    i.bounds = {0, 0, 1, 1};
    i.text = "文字";
    i.reason = std::move(reason);
    return i;
}

}  // namespace velvane::core::testing
