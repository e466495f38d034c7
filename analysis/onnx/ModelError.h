#pragma once
// Failures of loading or running a model: a damaged file, an operator the runner lacks, or
// tensors whose shapes do not fit. The text names the operator and node where one is known.
#include <stdexcept>
#include <string>

namespace velvane::ai::onnx {

struct ModelError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace velvane::ai::onnx
