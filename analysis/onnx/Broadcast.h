#pragma once
// Multidirectional (numpy-style) broadcasting of two shapes, reduced to as few dimensions
// as possible so that kernels loop over long contiguous runs.
#include <cstdint>
#include <vector>

#include "analysis/onnx/Tensor.h"

namespace velvane::ai::onnx {

// Throws ModelError when the shapes cannot be broadcast together.
Shape broadcastShapes(const Shape& a, const Shape& b);

struct BroadcastPlan {
    std::vector<int64_t> dims;       // collapsed output dimensions, outermost first
    std::vector<int64_t> stridesA;   // element strides of A per collapsed dimension (0 = repeated)
    std::vector<int64_t> stridesB;
    int64_t inner() const { return dims.empty() ? 1 : dims.back(); }
    int64_t innerStrideA() const { return stridesA.empty() ? 0 : stridesA.back(); }
    int64_t innerStrideB() const { return stridesB.empty() ? 0 : stridesB.back(); }
    int64_t rows() const;            // product of all but the innermost dimension
    // Offsets of A and B at the start of an outer row.
    void rowOffsets(int64_t row, int64_t& offsetA, int64_t& offsetB) const;
};

BroadcastPlan planBroadcast(const Shape& a, const Shape& b, const Shape& out);

}  // namespace velvane::ai::onnx
