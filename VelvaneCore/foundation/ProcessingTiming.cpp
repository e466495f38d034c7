#include "VelvaneCore/foundation/ProcessingTiming.h"

#include <cmath>
#include <cstdint>

#include "VelvaneCore/platform/Clock.h"

namespace velvane::core {

double ProcessingTiming::now() { return clock::uptimeSeconds(); }

double ProcessingTiming::elapsed(double since) {
    double difference = clock::uptimeSeconds() - since;
    return difference > 0 ? difference : 0;
}

std::string ProcessingTiming::format(double seconds) {
    if (!std::isfinite(seconds) || seconds < 1) return "不到 1 秒";
    constexpr double cap = 4611686018427387904.0;  // 2^62
    uint64_t total = seconds >= cap ? uint64_t(1) << 62 : uint64_t(std::floor(seconds));
    uint64_t h = total / 3600, m = total % 3600 / 60, s = total % 60;
    if (total >= 3600) return std::to_string(h) + " 小時 " + std::to_string(m) + " 分 " + std::to_string(s) + " 秒";
    if (total >= 60) return std::to_string(m) + " 分 " + std::to_string(s) + " 秒";
    return std::to_string(s) + " 秒";
}

std::optional<std::string> ProcessingTiming::summary() const {
    if (analysisSeconds && exportSeconds)
        return "本次處理耗時 " + format(*analysisSeconds + *exportSeconds) + "（分析 " + format(*analysisSeconds) +
               "、儲存 " + format(*exportSeconds) + "；不含人工檢查）";
    if (analysisSeconds) return "本次分析耗時 " + format(*analysisSeconds) + "（含準備與下載；不含人工檢查）";
    if (exportSeconds) return "本次儲存耗時 " + format(*exportSeconds) + "（沿用既有辨識結果）";
    return std::nullopt;
}

}  // namespace velvane::core
