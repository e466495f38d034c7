#include "analysis/llm/Sampler.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace velvane::ai::llm {

int32_t argmax(const float* values, size_t n) {
    size_t best = 0;
    for (size_t i = 1; i < n; ++i)
        if (values[i] > values[best]) best = i;
    return int32_t(best);
}

Sampler::Sampler(float temperature, float topP, uint64_t seed)
    : temperature_(temperature), topP_(topP), random_(seed) {}

int32_t Sampler::next(const std::vector<float>& logits) {
    if (logits.empty()) return 0;
    if (!(temperature_ > 0.0f)) return argmax(logits.data(), logits.size());
    const float best = *std::max_element(logits.begin(), logits.end());
    std::vector<double> weights(logits.size());
    double total = 0;
    for (size_t i = 0; i < logits.size(); ++i) {
        weights[i] = std::exp(double(logits[i] - best) / double(temperature_));
        total += weights[i];
    }
    std::vector<int32_t> order;
    if (topP_ < 1.0f) {
        // Smallest set of most likely tokens whose mass reaches top-p.
        order.resize(logits.size());
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return weights[a] > weights[b]; });
        double kept = 0;
        size_t count = 0;
        while (count < order.size() && kept < double(topP_) * total) kept += weights[order[count++]];
        order.resize(std::max<size_t>(count, 1));
        total = 0;
        for (auto id : order) total += weights[id];
    }
    double draw = std::uniform_real_distribution<double>(0.0, total)(random_);
    if (!order.empty()) {
        for (auto id : order) {
            draw -= weights[id];
            if (draw < 0) return id;
        }
        return order.back();
    }
    for (size_t i = 0; i < weights.size(); ++i) {
        draw -= weights[i];
        if (draw < 0) return int32_t(i);
    }
    return int32_t(weights.size() - 1);
}

}  // namespace velvane::ai::llm
