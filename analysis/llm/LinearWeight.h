#pragma once
// A weight matrix of a linear layer, [rows = outputs][cols = inputs], viewed in place in the
// mapped weight files: plain (f32, f16, bf16) or group-quantised (4 or 8 bits packed in uint32
// little-endian words, lowest bits first; w = scale * q + bias per group of a row).
//
// 4-bit weights used in products are repacked once at load into tiles of 16 rows, so that one
// byte dot-product instruction serves 16 rows (or 8, twice, with AVX2). A tile holds, per group
// of its rows: per block of 32 columns four chunks of 64 bytes, where byte 4r + j of chunk s
// carries row r's column 8s + j in its low nibble and column 8s + 4 + j in its high nibble; then
// the group's 16 scales and 16 biases (in the scale type). Rows past the end are zero.
#include <cstddef>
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
    const uint8_t* tiles = nullptr;  // 4-bit weights once repacked (see TileBuffer)

    bool quantized() const { return bits != 0; }
    int64_t groups() const { return quantized() ? cols / groupSize : 0; }
    size_t rowBytes() const;       // bytes of one row of data
    size_t totalBytes() const;     // bytes read for one product: data, scales, biases
    int64_t tileCount() const { return (rows + tileRows - 1) / tileRows; }
    size_t tileGroupBytes() const;  // one group of one tile: nibbles, scales, biases
    size_t tileBytes() const { return tileGroupBytes() * size_t(groups()); }

    static constexpr int tileRows = 16;

    // The weight `name` ("…q_proj") from its tensors ("name.weight", with "name.scales" and
    // "name.biases" when quantised), checked against the expected shape.
    static LinearWeight load(const WeightSet& weights, const std::string& name, int64_t rows, int64_t cols,
                             Quantization quantization);  // throws RedactError
};

float loadScalar(DType type, const void* data, int64_t index);

// The repacked copy of one 4-bit weight, in memory of its own (huge pages where the system
// allows them). repack() fills it from the stored layout and points the weight at it.
class TileBuffer {
public:
    TileBuffer() = default;
    explicit TileBuffer(size_t bytes);  // throws RedactError when memory runs out
    ~TileBuffer();
    TileBuffer(TileBuffer&& other) noexcept;
    TileBuffer& operator=(TileBuffer&& other) noexcept;
    TileBuffer(const TileBuffer&) = delete;
    TileBuffer& operator=(const TileBuffer&) = delete;
    uint8_t* data() const { return data_; }

    // Tiles [begin, end) of w's stored layout into this buffer; several threads may fill
    // different tiles at once.
    void repackTiles(const LinearWeight& w, int64_t begin, int64_t end) const;

private:
    uint8_t* data_ = nullptr;
    size_t bytes_ = 0;
};

// Gives the pages of a mapped file range back to the system (they are read again from the file
// when touched): the stored copy of repacked weights.
void releaseMappedPages(const void* data, size_t bytes);

}  // namespace velvane::ai::llm
