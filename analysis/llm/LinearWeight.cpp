#include "analysis/llm/LinearWeight.h"

#include <cstring>

#include "VelvaneCore/foundation/RedactError.h"

namespace velvane::ai::llm {

using velvane::core::RedactError;

namespace {

float halfToFloat(uint16_t h) {
    uint32_t sign = uint32_t(h & 0x8000) << 16;
    uint32_t exponent = (h >> 10) & 0x1f;
    uint32_t mantissa = h & 0x3ff;
    uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {  // subnormal
            exponent = 127 - 15 + 1;
            while ((mantissa & 0x400) == 0) { mantissa <<= 1; --exponent; }
            mantissa &= 0x3ff;
            bits = sign | (exponent << 23) | (mantissa << 13);
        }
    } else if (exponent == 31) {
        bits = sign | 0x7f800000 | (mantissa << 13);
    } else {
        bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

RedactError shapeError(const std::string& name) {
    return RedactError("模型權重形狀不符：" + name + "。");
}

bool isFloatType(DType t) { return t == DType::f32 || t == DType::f16 || t == DType::bf16; }

}  // namespace

float loadScalar(DType type, const void* data, int64_t index) {
    switch (type) {
        case DType::f32: return static_cast<const float*>(data)[index];
        case DType::bf16: {
            uint32_t bits = uint32_t(static_cast<const uint16_t*>(data)[index]) << 16;
            float f;
            std::memcpy(&f, &bits, 4);
            return f;
        }
        case DType::f16: return halfToFloat(static_cast<const uint16_t*>(data)[index]);
        default: return 0.0f;
    }
}

size_t LinearWeight::rowBytes() const {
    return quantized() ? size_t(cols) * bits / 8 : size_t(cols) * dtypeSize(dtype);
}

size_t LinearWeight::totalBytes() const {
    size_t total = rowBytes() * rows;
    if (quantized()) total += 2 * size_t(rows) * groups() * dtypeSize(scaleType);
    return total;
}

LinearWeight LinearWeight::load(const WeightSet& weights, const std::string& name, int64_t rows, int64_t cols,
                                Quantization quantization) {
    const TensorView& w = weights.get(name + ".weight");
    LinearWeight out;
    out.rows = rows;
    out.cols = cols;
    const TensorView* scales = weights.find(name + ".scales");
    if (scales) {
        const TensorView& biases = weights.get(name + ".biases");
        if (w.dtype != DType::u32 || w.shape.size() != 2 || w.dim(0) != rows) throw shapeError(name);
        // The packed width and the group count fix bits and group size; the configuration must agree.
        if (scales->shape.size() != 2 || scales->dim(0) != rows || scales->dim(1) <= 0) throw shapeError(name);
        int64_t packedCols = w.dim(1);
        if ((cols * 4) % packedCols != 0 && (cols * 8) % packedCols != 0) throw shapeError(name);
        int bits = int(packedCols * 32 / cols);
        int64_t group = cols / scales->dim(1);
        if ((bits != 4 && bits != 8) || packedCols * 32 != cols * bits || group * scales->dim(1) != cols ||
            (group != 32 && group != 64 && group != 128))
            throw shapeError(name);
        if (quantization.bits != 0 && (quantization.bits != bits || quantization.groupSize != group))
            throw shapeError(name);
        if (!isFloatType(scales->dtype) || biases.dtype != scales->dtype || biases.shape != scales->shape)
            throw shapeError(name);
        out.dtype = DType::u32;
        out.data = w.data;
        out.bits = bits;
        out.groupSize = int(group);
        out.scaleType = scales->dtype;
        out.scales = scales->data;
        out.biases = biases.data;
    } else {
        if (!isFloatType(w.dtype) || w.shape.size() != 2 || w.dim(0) != rows || w.dim(1) != cols)
            throw shapeError(name);
        out.dtype = w.dtype;
        out.data = w.data;
    }
    if (const TensorView* bias = weights.find(name + ".bias")) {
        if (!isFloatType(bias->dtype) || bias->elements() != rows) throw shapeError(name);
        out.bias = bias->data;
        out.biasType = bias->dtype;
    }
    return out;
}

}  // namespace velvane::ai::llm
