#include "analysis/llm/LinearWeight.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <utility>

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

size_t LinearWeight::tileGroupBytes() const {
    return size_t(groupSize / 32) * 256 + 2 * size_t(tileRows) * dtypeSize(scaleType);
}

TileBuffer::TileBuffer(size_t bytes) : bytes_(bytes) {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw RedactError("記憶體不足，無法載入模型。");
#if defined(MADV_HUGEPAGE)
    ::madvise(p, bytes, MADV_HUGEPAGE);  // fewer page-table walks while streaming the weights
#endif
    data_ = static_cast<uint8_t*>(p);
}

TileBuffer::~TileBuffer() {
    if (data_) ::munmap(data_, bytes_);
}

TileBuffer::TileBuffer(TileBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

TileBuffer& TileBuffer::operator=(TileBuffer&& other) noexcept {
    if (this != &other) {
        if (data_) ::munmap(data_, bytes_);
        data_ = std::exchange(other.data_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

void TileBuffer::repackTiles(const LinearWeight& w, int64_t begin, int64_t end) const {
    const int64_t groups = w.groups(), blocksPerGroup = w.groupSize / 32;
    const size_t rowBytes = w.rowBytes(), scaleBytes = dtypeSize(w.scaleType);
    for (int64_t tile = begin; tile < end; ++tile) {
        uint8_t* out = data_ + size_t(tile) * w.tileBytes();
        std::memset(out, 0, w.tileBytes());
        for (int r = 0; r < LinearWeight::tileRows; ++r) {
            const int64_t row = tile * LinearWeight::tileRows + r;
            if (row >= w.rows) break;
            const uint8_t* in = static_cast<const uint8_t*>(w.data) + rowBytes * size_t(row);
            auto nibble = [&](int64_t c) { return (in[c / 2] >> ((c % 2) * 4)) & 0x0f; };
            for (int64_t g = 0; g < groups; ++g) {
                uint8_t* group = out + size_t(g) * w.tileGroupBytes();
                for (int64_t b = 0; b < blocksPerGroup; ++b)
                    for (int s = 0; s < 4; ++s)
                        for (int j = 0; j < 4; ++j) {
                            const int64_t c = (g * blocksPerGroup + b) * 32 + 8 * s + j;
                            group[b * 256 + s * 64 + 4 * r + j] = uint8_t(nibble(c) | (nibble(c + 4) << 4));
                        }
                uint8_t* scales = group + blocksPerGroup * 256;
                const size_t index = size_t(row * groups + g);
                std::memcpy(scales + r * scaleBytes, static_cast<const uint8_t*>(w.scales) + index * scaleBytes,
                            scaleBytes);
                std::memcpy(scales + (LinearWeight::tileRows + r) * scaleBytes,
                            static_cast<const uint8_t*>(w.biases) + index * scaleBytes, scaleBytes);
            }
        }
    }
}

void releaseMappedPages(const void* data, size_t bytes) {
    const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(page - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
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
