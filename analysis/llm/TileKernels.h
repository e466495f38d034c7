#pragma once
// Products of 4-bit weights repacked into tiles of 16 rows (see LinearWeight) with activations
// rounded to signed bytes per block of 32: the byte dot-product instructions multiply the
// unsigned nibbles by the signed activations, an integer sum per block and row is scaled once,
// and each group's bias meets the float sum of its activations.
#include <cstdint>
#include <vector>

#include "analysis/llm/LinearWeight.h"

namespace velvane::ai::llm {

struct QuantizedActivations {
    int64_t tokens = 0, cols = 0, groupSize = 0;
    std::vector<int8_t> values;    // [token][cols]
    std::vector<float> scales;     // [token][cols / 32]
    std::vector<float> groupSums;  // [token][cols / groupSize], of the float activations

    int64_t blocks() const { return cols / 32; }
    int64_t groups() const { return cols / groupSize; }
    void resize(int64_t tokenCount, int64_t columns, int64_t group) {
        tokens = tokenCount;
        cols = columns;
        groupSize = group;
        values.resize(size_t(tokens * cols));
        scales.resize(size_t(tokens * blocks()));
        groupSums.resize(size_t(tokens * groups()));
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
