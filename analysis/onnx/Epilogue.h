#pragma once
// Applies a convolution's fused epilogue (bias, then the steps) to one run of a channel.
#include <cstddef>
#include <vector>

#include "analysis/onnx/Graph.h"

namespace velvane::ai::onnx {

void applyEpilogue(float* values, size_t count, size_t channel, float bias, const std::vector<EpilogueStep>& steps);

}  // namespace velvane::ai::onnx
