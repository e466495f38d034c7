#include "analysis/onnx/Epilogue.h"

#include "analysis/onnx/FastMath.h"

#include <algorithm>
#include <cmath>

namespace velvane::ai::onnx {

void applyEpilogue(float* v, size_t n, size_t channel, float bias, const std::vector<EpilogueStep>& steps) {
    if (bias != 0.0f)
        for (size_t i = 0; i < n; ++i) v[i] += bias;
    for (const auto& step : steps) {
        switch (step.kind) {
        case EpilogueStep::Kind::affine: {
            float s = step.scale.empty() ? 1.0f : step.scale[step.scale.size() == 1 ? 0 : channel];
            float t = step.shift.empty() ? 0.0f : step.shift[step.shift.size() == 1 ? 0 : channel];
            for (size_t i = 0; i < n; ++i) v[i] = v[i] * s + t;
            break;
        }
        case EpilogueStep::Kind::relu:
            for (size_t i = 0; i < n; ++i) v[i] = v[i] > 0.0f ? v[i] : 0.0f;
            break;
        case EpilogueStep::Kind::clip: {
            float lo = step.a, hi = step.b;
            for (size_t i = 0; i < n; ++i) v[i] = std::min(std::max(v[i], lo), hi);
            break;
        }
        case EpilogueStep::Kind::sigmoid:
            for (size_t i = 0; i < n; ++i) v[i] = fastSigmoid(v[i]);
            break;
        case EpilogueStep::Kind::hardSigmoid: {
            float alpha = step.a, beta = step.b;
            for (size_t i = 0; i < n; ++i) v[i] = std::min(std::max(alpha * v[i] + beta, 0.0f), 1.0f);
            break;
        }
        case EpilogueStep::Kind::hardSwish:
            // x · clip(x + 3, 0, 6) ÷ 6, in the order the exported graphs compute it.
            for (size_t i = 0; i < n; ++i) v[i] = (v[i] * std::min(std::max(v[i] + 3.0f, 0.0f), 6.0f)) / 6.0f;
            break;
        case EpilogueStep::Kind::swish:
            for (size_t i = 0; i < n; ++i) v[i] = v[i] * fastSigmoid(v[i]);
            break;
        }
    }
}

}  // namespace velvane::ai::onnx
