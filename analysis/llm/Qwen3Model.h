#pragma once
// The Qwen3 decoder: token embeddings, RMSNorm, rotary positions, grouped-query attention with
// per-head q/k norms, SwiGLU MLP and the output head, with a key-value cache per sequence.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "analysis/llm/Kernels.h"
#include "analysis/llm/ModelConfig.h"
#include "analysis/llm/SafeTensors.h"
#include "analysis/llm/ThreadPool.h"

namespace velvane::ai::llm {

struct NormWeight {
    DType dtype = DType::f32;
    const void* data = nullptr;
};

struct DecoderLayer {
    NormWeight inputNorm, postAttentionNorm, qNorm, kNorm;
    LinearWeight q, k, v, o, gate, up, down;
};

// Keys and values of one sequence as half floats, [layer][kvHead][position][headDim]: the
// positions of one head follow each other, so attention streams through them.
class KVCache {
public:
    // The pool is quiesced before the buffers move or go: late workers may still read them.
    explicit KVCache(const ModelConfig& config, ThreadPool* pool = nullptr);
    ~KVCache();
    KVCache(KVCache&&) = default;
    KVCache& operator=(KVCache&&) = default;
    int64_t length() const { return length_; }
    void reserve(int64_t positions);
    Half* keys(int64_t layer, int64_t head, int64_t position);
    Half* values(int64_t layer, int64_t head, int64_t position);
    void setLength(int64_t length) { length_ = length; }

private:
    ThreadPool* pool_;
    int64_t layers_, heads_, headDim_, capacity_ = 0, length_ = 0;
    // Left uninitialised: the pages of positions not yet reached stay unused until written.
    std::vector<std::unique_ptr<Half[]>> keys_, values_;
};

class Qwen3Model {
public:
    // Builds the model over tensors that stay owned by `weights` (mapped files or memory). 4-bit
    // weights are repacked into tiles; with `mappedFiles` the pages of their stored copy go back
    // to the system (never for weights held in memory: that would clear them).
    Qwen3Model(ModelConfig config, std::shared_ptr<const WeightSet> weights, ThreadPool& pool,
               bool mappedFiles = false);
    ~Qwen3Model();
    static std::unique_ptr<Qwen3Model> load(const std::filesystem::path& folder, ThreadPool& pool);

    const ModelConfig& config() const { return config_; }
    KVCache newCache() const { return KVCache(config_, &pool_); }

    // Runs `tokens` after the cached positions (in steps of at most `step` tokens) and returns the
    // logits of the last token.
    std::vector<float> forward(const std::vector<int32_t>& tokens, KVCache& cache, int64_t step = 512);
    // Logits of every token of one step (for tests and scoring); tokens.size() <= step size.
    std::vector<float> forwardAll(const std::vector<int32_t>& tokens, KVCache& cache);

    // Bytes of weights read for one decoded token (every matrix once, the output head included).
    size_t bytesPerToken() const;
    KernelPath kernelPath = bestKernelPath();

private:
    void runStep(const int32_t* tokens, int64_t n, KVCache& cache, bool allLogits, std::vector<float>& logits);
    void embed(int32_t token, float* out) const;
    void decodeAttention(int64_t layer, const float* q, KVCache& cache, float* out);
    void attention(int64_t layer, const float* q, const float* k, const float* v, int64_t n, KVCache& cache,
                   float* out);

    ModelConfig config_;
    std::shared_ptr<const WeightSet> weights_;
    ThreadPool& pool_;
    LinearWeight embedding_;
    LinearWeight head_;
    NormWeight finalNorm_;
    std::vector<DecoderLayer> layers_;
    std::vector<float> inverseFrequencies_;
    std::vector<TileBuffer> tiles_;
};

}  // namespace velvane::ai::llm
