#pragma once
// Products of 4-bit weights repacked into tiles of 16 rows (see LinearWeight) with activations
// rounded to signed bytes per block of 32: the byte dot-product instructions multiply the
// unsigned nibbles by the signed activations, an integer sum per block and row is scaled once,
// and each group's bias meets the float sum of its activations.
#include <cstdint>
#include <vector>

#include "analysis/llm/LinearWeight.h"

namespace velvane::ai::llm {

// Tokens are kept in lanes of 8 (the most a kernel takes at once), so that one pointer reaches
// the bytes of all of them for a block: values [token / 8][block][token % 8][32], scales
// [token / 8][block][token % 8] and group sums [token / 8][group][token % 8].
struct QuantizedActivations {
    static constexpr int64_t lanes = 8;
    int64_t tokens = 0, cols = 0, groupSize = 0;
    std::vector<int8_t> values;
    std::vector<float> scales;
    std::vector<float> groupSums;  // of the float activations

    int64_t blocks() const { return cols / 32; }
    int64_t groups() const { return cols / groupSize; }
    size_t valueIndex(int64_t token, int64_t block) const {
        return size_t(((token / lanes) * blocks() + block) * lanes + token % lanes) * 32;
    }
    size_t scaleIndex(int64_t token, int64_t block) const {
        return size_t(((token / lanes) * blocks() + block) * lanes + token % lanes);
    }
    size_t sumIndex(int64_t token, int64_t group) const {
        return size_t(((token / lanes) * groups() + group) * lanes + token % lanes);
    }
    void resize(int64_t tokenCount, int64_t columns, int64_t group) {
        tokens = tokenCount;
        cols = columns;
        groupSize = group;
        const int64_t padded = (tokens + lanes - 1) / lanes * lanes;
        values.resize(size_t(padded * cols));
        scales.resize(size_t(padded * blocks()));
        groupSums.resize(size_t(padded * groups()));
    }
};

// Tokens [begin, end) of x[tokens][cols] (sized by resize) rounded per block of 32 to
// value / scale in -127..127. Needs AVX2.
void quantizeActivations(const float* x, int64_t begin, int64_t end, QuantizedActivations& out);

// y[t][row] for the tokens [tokenBegin, tokenEnd) and the rows of tiles [tileBegin, tileEnd);
// y points at token 0 and the first row of tileBegin; tokens are `stride` floats apart. Only rows
// below w.rows are written.
void tileProductAVX2(const LinearWeight& w, const QuantizedActivations& x, int64_t tileBegin, int64_t tileEnd,
                     int64_t tokenBegin, int64_t tokenEnd, float* y, int64_t stride);
void tileProductAVX512(const LinearWeight& w, const QuantizedActivations& x, int64_t tileBegin, int64_t tileEnd,
                       int64_t tokenBegin, int64_t tokenEnd, float* y, int64_t stride);

// One tile as floats laid out [col][16 rows], for products with float activations.
void expandTile(const LinearWeight& w, int64_t tile, float* panel);

// One row of a repacked weight as floats.
void dequantizeTileRow(const LinearWeight& w, int64_t row, float* out);

bool hasAVX512VNNI();

}  // namespace velvane::ai::llm
