#include <random>

#include "VelvaneCore/detection/QwenValidationError.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/Unicode.h"
#include "VelvaneCore/text-documents/TextDocument.h"
#include "analysis/qwen/QwenService.h"

namespace velvane::ai {

using namespace velvane::core;

namespace {

const char* controlLabel = "姓名：";
constexpr int enhancedPasses = 3;

void checkCancellation(const std::stop_token& stop) {
    if (stop.stop_requested()) throw OperationCancelled();
}

bool controlFound(const std::vector<Mask>& masks, int64_t page, const std::string& name) {
    for (auto& mask : masks)
        if (mask.page == page && mask.kind == PIIKind::name && mask.originalText && *mask.originalText == name)
            return true;
    return false;
}

}  // namespace

const std::vector<std::string>& QwenService::controlNameCandidates() {
    static const std::vector<std::string> names = {"柯雨澄", "潘子睿", "詹若晴", "溫承恩"};
    return names;
}

TextRegion textUnitRegion(int64_t unitID, const std::string& text) { return TextDocuments::region(unitID, text); }

std::vector<Mask> QwenService::findings(const std::vector<TextRegion>& regions, const std::set<PIIKind>& kinds,
                                        AuditMode mode, std::stop_token stop) {
    if (mode == AuditMode::rules) return {};
    if (mode == AuditMode::standard) return validateFindings(regions, kinds, 0.0f, stop);

    std::string joined;
    for (auto& region : regions) joined += region.text;
    std::vector<std::string> candidates = controlNameCandidates();
    std::random_device device;
    std::mt19937_64 random(device());
    for (size_t i = 0; i + 1 < candidates.size(); ++i) {
        std::uniform_int_distribution<size_t> pick(i, candidates.size() - 1);
        std::swap(candidates[i], candidates[pick(random)]);
    }
    std::vector<std::string> absent;
    for (auto& name : candidates)
        if (joined.find(name) == std::string::npos) absent.push_back(name);
    if (absent.size() < 2) throw RedactError("無法建立不與原文重複的控制值。");
    const std::string& first = absent[0];
    const std::string& second = absent[1];

    std::vector<TextRegion> working;
    working.reserve(regions.size() + 2);
    working.push_back(textUnitRegion(-1, controlLabel + first));
    working.insert(working.end(), regions.begin(), regions.end());
    working.push_back(textUnitRegion(-2, controlLabel + second));
    std::set<PIIKind> extended = kinds;
    extended.insert(PIIKind::name);

    checkCancellation(stop);
    std::vector<Mask> accumulated;
    for (int pass = 0; pass < enhancedPasses; ++pass) {
        const float temperature = float(pass) * 0.15f;
        std::vector<Mask> answer = validateFindings(working, extended, temperature, stop);
        if (!controlFound(answer, -1, first) || !controlFound(answer, -2, second))
            throw QwenValidationError(QwenValidationError::Case::controlFailed);
        for (auto& mask : answer)
            if (mask.page >= 0 && mask.kind && kinds.count(*mask.kind)) accumulated.push_back(mask);
        if (pass + 1 < enhancedPasses) checkCancellation(stop);
    }
    return accumulated;
}

QwenBatchRetry::Operation QwenService::findingsOperation(std::set<PIIKind> kinds, AuditMode mode,
                                                         std::stop_token stop) {
    return [this, kinds = std::move(kinds), mode, stop](const std::vector<TextRegion>& regions) {
        return findings(regions, kinds, mode, stop);
    };
}

}  // namespace velvane::ai
