#pragma once
// Products with linear weights: matrix-vector for decoding, matrix-matrix for prompt steps.
// The AVX2/FMA path is chosen when the processor has it; the portable path works everywhere.
#include <cstdint>
#include <vector>

#include "analysis/llm/LinearWeight.h"
#include "analysis/llm/ThreadPool.h"

namespace velvane::ai::llm {

// avx2 keeps activations in float; avx2Integer and avx512Vnni (the defaults where the processor
// has them) multiply repacked 4-bit weights by activations rounded to signed bytes per 32
// values, about the precision of the bf16 activations the models were made for, in integers.
// Other weights take the float kernels of AVX2 on the integer paths.
enum class KernelPath { portable, avx2, avx2Integer, avx512Vnni };

KernelPath bestKernelPath();
std::vector<KernelPath> availableKernelPaths();  // every path this processor runs, portable first
const char* kernelPathName(KernelPath path);

// y[rows] = W x (+ bias). As with matmulMany, the weights must outlive a late worker (quiesce).
void matvec(const LinearWeight& w, const float* x, float* y, ThreadPool& pool,
            KernelPath path = bestKernelPath());

// Y[n][rows] = X[n][cols] W^T (+ bias). Several tokens go through one matrix product.
void matmul(const LinearWeight& w, const float* x, int64_t n, float* y, ThreadPool& pool,
            KernelPath path = bestKernelPath());

// Products of one input with several weights, each into its own output [n][rows]. A worker of
// the pool may still read the weights after the call returns (it was preempted and its share was
// redone): their owner calls pool.quiesce() before releasing them.
struct Product {
    const LinearWeight* weight;
    float* output;
};
void matmulMany(const std::vector<Product>& products, const float* x, int64_t n, ThreadPool& pool,
                KernelPath path = bestKernelPath());

// Small vector operations of attention.
float dot(const float* a, const float* b, int64_t n);
void axpy(float a, const float* x, float* y, int64_t n);  // y += a x

// gate[i] = silu(gate[i]) * up[i], the activation of the gated MLP.
void siluMultiply(float* gate, const float* up, int64_t n);

// Keys and values are kept as IEEE half floats: half the memory and half the reading per token.
using Half = uint16_t;
void toHalf(const float* in, Half* out, int64_t n);

// One attention head for one query: softmax(q·k_j × scale) over j < positions, weighted sum of
// v_j into out. Keys and values are rows `stride` floats apart. `scores` holds positions floats.
void attendHead(const float* query, const Half* keys, const Half* values, int64_t stride, int64_t positions,
                int64_t headDim, float scale, float* scores, float* out);

// Attention of several tokens of a step with the `heads` query heads that share one key-value
// head: the query of token t and head i at queries[t * stride + i * headDim], its result at the
// same place in out. Token t sees positions [0, first + t]; keys and values are rows headDim apart.
void attendTokens(const float* queries, int64_t stride, int64_t tokens, int64_t heads, const Half* keys,
                  const Half* values, int64_t first, int64_t headDim, float scale, float* out,
                  KernelPath path = bestKernelPath());

// Part of decoding attention: the `heads` query heads that share one key-value head, over the
// positions [begin, end). Writes per head the largest score, the sum of exp(score - largest) and
// the weighted sum of values with those weights (not yet divided by the sum), so that parts over
// different positions can be merged. Keys and values are rows `headDim` floats apart.
void attendPositions(const float* queries, int64_t heads, const Half* keys, const Half* values, int64_t begin,
                     int64_t end, int64_t headDim, float scale, float* scores, float* maxima, float* sums,
                     float* out);

// Rows [begin, end) of W as floats, row after row.
void dequantizeRows(const LinearWeight& w, int64_t begin, int64_t end, float* out);

}  // namespace velvane::ai::llm
