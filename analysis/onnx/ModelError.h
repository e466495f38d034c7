#pragma once
// Failures of loading or running a model: a damaged file, an operator the runner lacks, or
// tensors whose shapes do not fit. The text names the operator and node where one is known.
#include <stdexcept>
#include <string>

namespace velvane::ai::onnx {

struct ModelError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A file whose structure contradicts itself (names, counts, lengths).
inline ModelError damagedModel(const std::string& detail) { return ModelError("ONNX 模型檔已損壞：" + detail + "。"); }

}  // namespace velvane::ai::onnx
