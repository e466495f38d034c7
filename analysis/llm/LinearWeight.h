#pragma once
// A weight matrix of a linear layer, [rows = outputs][cols = inputs], viewed in place in the
// mapped weight files: plain (f32, f16, bf16) or group-quantised (4 or 8 bits packed in uint32
// little-endian words, lowest bits first; w = scale * q + bias per group of a row).
#include <cstdint>
#include <string>

#include "analysis/llm/ModelConfig.h"
#include "analysis/llm/SafeTensors.h"

namespace velvane::ai::llm {

struct LinearWeight {
    int64_t rows = 0;
    int64_t cols = 0;
    DType dtype = DType::f32;      // plain weights: their type; quantised: u32
    const void* data = nullptr;
    int bits = 0;                  // 0: plain
    int groupSize = 0;
    DType scaleType = DType::f32;  // of scales and biases
    const void* scales = nullptr;  // [rows][cols / groupSize]
    const void* biases = nullptr;
    const void* bias = nullptr;    // optional output bias [rows]
    DType biasType = DType::f32;

    bool quantized() const { return bits != 0; }
    int64_t groups() const { return quantized() ? cols / groupSize : 0; }
    size_t rowBytes() const;       // bytes of one row of data
    size_t totalBytes() const;     // bytes read for one product: data, scales, biases

    // The weight `name` ("…q_proj") from its tensors ("name.weight", with "name.scales" and
    // "name.biases" when quantised), checked against the expected shape.
    static LinearWeight load(const WeightSet& weights, const std::string& name, int64_t rows, int64_t cols,
                             Quantization quantization);  // throws RedactError
};

float loadScalar(DType type, const void* data, int64_t index);

}  // namespace velvane::ai::llm
