#include "analysis/llm/Qwen3Model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "VelvaneCore/foundation/RedactError.h"

namespace velvane::ai::llm {

using velvane::core::RedactError;

// --- KVCache -------------------------------------------------------------------------------

KVCache::KVCache(const ModelConfig& config, ThreadPool* pool)
    : pool_(pool), layers_(config.layers), heads_(config.kvHeads), headDim_(config.headDim),
      keys_(size_t(config.layers)), values_(size_t(config.layers)) {}

KVCache::~KVCache() {
    // A preempted worker of the last attention may still be reading these buffers.
    if (pool_) pool_->quiesce();
}

void KVCache::reserve(int64_t positions) {
    if (positions <= capacity_) return;
    const int64_t capacity = std::max<int64_t>(positions, std::max<int64_t>(capacity_ * 2, 256));
    if (pool_) pool_->quiesce();  // the old buffers go away
    auto grow = [&](std::unique_ptr<Half[]>& old) {
        std::unique_ptr<Half[]> next(new Half[size_t(heads_ * capacity * headDim_)]);
        for (int64_t h = 0; h < heads_; ++h)
            std::copy_n(old.get() + h * capacity_ * headDim_, length_ * headDim_, next.get() + h * capacity * headDim_);
        old = std::move(next);
    };
    for (int64_t l = 0; l < layers_; ++l) {
        grow(keys_[l]);
        grow(values_[l]);
    }
    capacity_ = capacity;
}

Half* KVCache::keys(int64_t layer, int64_t head, int64_t position) {
    return keys_[layer].get() + (head * capacity_ + position) * headDim_;
}
Half* KVCache::values(int64_t layer, int64_t head, int64_t position) {
    return values_[layer].get() + (head * capacity_ + position) * headDim_;
}

// --- model ---------------------------------------------------------------------------------

namespace {

NormWeight loadNorm(const WeightSet& weights, const std::string& name, int64_t size) {
    const TensorView& view = weights.get(name);
    if (view.elements() != size || (view.dtype != DType::f32 && view.dtype != DType::f16 && view.dtype != DType::bf16))
        throw RedactError("模型權重形狀不符：" + name + "。");
    return {view.dtype, view.data};
}

void rmsNorm(const float* x, const NormWeight& weight, int64_t n, double eps, float* out) {
    double sum = 0;
    for (int64_t i = 0; i < n; ++i) sum += double(x[i]) * x[i];
    float scale = float(1.0 / std::sqrt(sum / double(n) + eps));
    for (int64_t i = 0; i < n; ++i) out[i] = x[i] * scale * loadScalar(weight.dtype, weight.data, i);
}


}  // namespace

Qwen3Model::Qwen3Model(ModelConfig config, std::shared_ptr<const WeightSet> weights, ThreadPool& pool,
                       bool mappedFiles)
    : config_(std::move(config)), weights_(std::move(weights)), pool_(pool) {
    const auto& c = config_;
    const WeightSet& w = *weights_;
    auto quantFor = [&](const std::string& module) {
        auto it = c.quantizationOverrides.find(module);
        return it == c.quantizationOverrides.end() ? c.quantization : it->second;
    };
    auto linear = [&](const std::string& module, int64_t rows, int64_t cols) {
        return LinearWeight::load(w, module, rows, cols, quantFor(module));
    };
    embedding_ = linear("model.embed_tokens", c.vocabSize, c.hiddenSize);
    head_ = (c.tieWordEmbeddings || !w.has("lm_head.weight")) ? embedding_
                                                                : linear("lm_head", c.vocabSize, c.hiddenSize);
    finalNorm_ = loadNorm(w, "model.norm.weight", c.hiddenSize);
    const int64_t qWidth = c.heads * c.headDim, kvWidth = c.kvHeads * c.headDim;
    for (int64_t l = 0; l < c.layers; ++l) {
        std::string p = "model.layers." + std::to_string(l) + ".";
        DecoderLayer layer;
        layer.inputNorm = loadNorm(w, p + "input_layernorm.weight", c.hiddenSize);
        layer.postAttentionNorm = loadNorm(w, p + "post_attention_layernorm.weight", c.hiddenSize);
        layer.qNorm = loadNorm(w, p + "self_attn.q_norm.weight", c.headDim);
        layer.kNorm = loadNorm(w, p + "self_attn.k_norm.weight", c.headDim);
        layer.q = linear(p + "self_attn.q_proj", qWidth, c.hiddenSize);
        layer.k = linear(p + "self_attn.k_proj", kvWidth, c.hiddenSize);
        layer.v = linear(p + "self_attn.v_proj", kvWidth, c.hiddenSize);
        layer.o = linear(p + "self_attn.o_proj", c.hiddenSize, qWidth);
        layer.gate = linear(p + "mlp.gate_proj", c.intermediateSize, c.hiddenSize);
        layer.up = linear(p + "mlp.up_proj", c.intermediateSize, c.hiddenSize);
        layer.down = linear(p + "mlp.down_proj", c.hiddenSize, c.intermediateSize);
        layers_.push_back(layer);
    }
    auto repack = [&](LinearWeight& weight) {
        if (weight.bits != 4) return;
        TileBuffer buffer(size_t(weight.tileCount()) * weight.tileBytes());
        pool_.parallelFor(size_t(weight.tileCount()), 8, [&](size_t begin, size_t end) {
            buffer.repackTiles(weight, int64_t(begin), int64_t(end));
        });
        if (mappedFiles) {
            releaseMappedPages(weight.data, weight.rowBytes() * size_t(weight.rows));
            const size_t scaleBytes = size_t(weight.rows * weight.groups()) * dtypeSize(weight.scaleType);
            releaseMappedPages(weight.scales, scaleBytes);
            releaseMappedPages(weight.biases, scaleBytes);
        }
        weight.tiles = buffer.data();
        tiles_.push_back(std::move(buffer));
    };
    for (auto& layer : layers_)
        for (LinearWeight* m : {&layer.q, &layer.k, &layer.v, &layer.o, &layer.gate, &layer.up, &layer.down}) repack(*m);
    const bool tied = head_.data == embedding_.data;
    repack(head_);
    // A tied head serves the embedding lookups; an embedding of its own stays as stored (only
    // the rows of the tokens seen are read).
    if (tied) embedding_.tiles = head_.tiles;

    const int64_t half = c.headDim / 2;
    for (int64_t i = 0; i < half; ++i)
        inverseFrequencies_.push_back(float(1.0 / std::pow(c.ropeTheta, double(2 * i) / double(c.headDim))));
}

Qwen3Model::~Qwen3Model() {
    // A preempted worker may still be reading weights of the last product.
    pool_.quiesce();
}

std::unique_ptr<Qwen3Model> Qwen3Model::load(const std::filesystem::path& folder, ThreadPool& pool) {
    auto config = ModelConfig::load(folder);
    auto weights = std::make_shared<const WeightSet>(folder);
    return std::make_unique<Qwen3Model>(std::move(config), std::move(weights), pool, true);
}

size_t Qwen3Model::bytesPerToken() const {
    size_t total = head_.totalBytes();
    for (auto& l : layers_)
        for (auto* m : {&l.q, &l.k, &l.v, &l.o, &l.gate, &l.up, &l.down}) total += m->totalBytes();
    return total;
}

void Qwen3Model::embed(int32_t token, float* out) const {
    if (token < 0 || token >= config_.vocabSize) throw RedactError("模型輸入含無效的詞元。");
    dequantizeRows(embedding_, token, token + 1, out);
}

void Qwen3Model::attention(int64_t layer, const float* q, const float* /*k*/, const float* /*v*/, int64_t n,
                           KVCache& cache, float* out) {
    const auto& c = config_;
    const int64_t start = cache.length();
    if (n == 1 && start + 1 >= 512) return decodeAttention(layer, q, cache, out);
    const int64_t group = c.heads / c.kvHeads;
    const float scale = float(1.0 / std::sqrt(double(c.headDim)));
    const int64_t qWidth = c.heads * c.headDim;
    // A task takes one key-value head with its query heads over a block of tokens; the blocks of
    // the last tokens, which see the most keys, go first.
    const int64_t blockTokens = 32, blocks = (n + blockTokens - 1) / blockTokens;
    auto body = [&](size_t task) {
        const int64_t block = blocks - 1 - int64_t(task) / c.kvHeads, g = int64_t(task) % c.kvHeads;
        const int64_t t0 = block * blockTokens, t1 = std::min(n, t0 + blockTokens);
        const int64_t offset = t0 * qWidth + g * group * c.headDim;
        attendTokens(q + offset, qWidth, t1 - t0, group, cache.keys(layer, g, 0), cache.values(layer, g, 0), start + t0,
                     c.headDim, scale, out + offset, kernelPath);
    };
    const size_t tasks = size_t(blocks * c.kvHeads);
    if (double(n * c.heads) * double(start + n) * double(c.headDim) < 65536.0) {
        for (size_t task = 0; task < tasks; ++task) body(task);  // too little work to share
    } else {
        pool_.run(tasks, body);
    }
}

// One new token over a long context: each item takes one key-value head (with the query heads
// that share it) over a block of positions; the blocks' partial softmax sums are merged after.
// Items are shared work (see ThreadPool): a preempted worker's block is redone by the caller.
class DecodeAttentionWork : public SharedWork {
public:
    DecodeAttentionWork(const float* q, int64_t heads, int64_t kvHeads, int64_t headDim, int64_t positions,
                        int64_t blocks, std::vector<const Half*> keys, std::vector<const Half*> values)
        : query_(q, q + heads * headDim), group_(heads / kvHeads), headDim_(headDim), positions_(positions),
          blocks_(blocks), blockLength_((positions + blocks - 1) / blocks), keys_(std::move(keys)),
          values_(std::move(values)), items_(size_t(kvHeads * blocks)), partial_(items_ * size_t(group_ * headDim)),
          maxima_(items_ * size_t(group_)), sums_(items_ * size_t(group_)),
          states_(std::make_unique<std::atomic<uint8_t>[]>(items_)) {
        for (size_t i = 0; i < items_; ++i) states_[i].store(0, std::memory_order_relaxed);
    }

    bool runNext() override {
        size_t i = next_.fetch_add(1, std::memory_order_relaxed);
        if (i >= items_) return false;
        finish(i);
        return true;
    }
    bool complete() const override { return published_.load(std::memory_order_acquire) >= items_; }
    void help() override {
        for (size_t i = 0; i < items_; ++i)
            if (states_[i].load(std::memory_order_acquire) == 0) finish(i);
    }

    int64_t blocks() const { return blocks_; }
    const float* partial(size_t item) const { return partial_.data() + item * size_t(group_ * headDim_); }
    const float* maxima(size_t item) const { return maxima_.data() + item * size_t(group_); }
    const float* sums(size_t item) const { return sums_.data() + item * size_t(group_); }

private:
    void finish(size_t item) {
        if (states_[item].load(std::memory_order_acquire) != 0) return;
        const int64_t g = int64_t(item) / blocks_, b = int64_t(item) % blocks_;
        const int64_t begin = b * blockLength_, end = std::min(positions_, begin + blockLength_);
        thread_local std::vector<float> scores, partial, maxima, sums;
        scores.resize(size_t(group_ * std::max<int64_t>(end - begin, 1)));
        partial.resize(size_t(group_ * headDim_));
        maxima.resize(size_t(group_));
        sums.resize(size_t(group_));
        attendPositions(query_.data() + g * group_ * headDim_, group_, keys_[size_t(g)], values_[size_t(g)], begin,
                        end, headDim_, float(1.0 / std::sqrt(double(headDim_))), scores.data(), maxima.data(),
                        sums.data(), partial.data());
        uint8_t expected = 0;
        if (!states_[item].compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) return;
        std::copy(partial.begin(), partial.end(), partial_.begin() + item * size_t(group_ * headDim_));
        std::copy(maxima.begin(), maxima.end(), maxima_.begin() + item * size_t(group_));
        std::copy(sums.begin(), sums.end(), sums_.begin() + item * size_t(group_));
        states_[item].store(2, std::memory_order_release);
        published_.fetch_add(1, std::memory_order_acq_rel);
    }

    std::vector<float> query_;
    int64_t group_, headDim_, positions_, blocks_, blockLength_;
    std::vector<const Half*> keys_, values_;
    size_t items_;
    std::vector<float> partial_, maxima_, sums_;
    std::unique_ptr<std::atomic<uint8_t>[]> states_;
    std::atomic<size_t> next_{0};
    std::atomic<size_t> published_{0};
};

void Qwen3Model::decodeAttention(int64_t layer, const float* q, KVCache& cache, float* out) {
    const auto& c = config_;
    const int64_t positions = cache.length() + 1;
    const int64_t group = c.heads / c.kvHeads, D = c.headDim;
    const int64_t wanted = std::max<int64_t>(1, 2 * int64_t(pool_.size()) / c.kvHeads);
    const int64_t blocks = std::clamp<int64_t>(positions / 256, 1, wanted);
    std::vector<const Half*> keys, values;
    for (int64_t g = 0; g < c.kvHeads; ++g) {
        keys.push_back(cache.keys(layer, g, 0));
        values.push_back(cache.values(layer, g, 0));
    }
    auto work = std::make_shared<DecodeAttentionWork>(q, c.heads, c.kvHeads, D, positions, blocks, std::move(keys),
                                                      std::move(values));
    pool_.run(std::shared_ptr<SharedWork>(work));
    for (int64_t g = 0; g < c.kvHeads; ++g)
        for (int64_t i = 0; i < group; ++i) {
            float largest = -INFINITY;
            for (int64_t b = 0; b < blocks; ++b) largest = std::max(largest, work->maxima(size_t(g * blocks + b))[i]);
            float* result = out + (g * group + i) * D;
            std::fill(result, result + D, 0.0f);
            double total = 0;
            for (int64_t b = 0; b < blocks; ++b) {
                const size_t item = size_t(g * blocks + b);
                const float weight = std::exp(work->maxima(item)[i] - largest);
                total += double(weight) * work->sums(item)[i];
                axpy(weight, work->partial(item) + i * D, result, D);
            }
            const float inverse = float(1.0 / total);
            for (int64_t d = 0; d < D; ++d) result[d] *= inverse;
        }
}

void Qwen3Model::runStep(const int32_t* tokens, int64_t n, KVCache& cache, bool allLogits,
                         std::vector<float>& logits) {
    const auto& c = config_;
    const int64_t H = c.hiddenSize, I = c.intermediateSize, D = c.headDim;
    const int64_t qWidth = c.heads * D, kvWidth = c.kvHeads * D;
    const int64_t start = cache.length();
    cache.reserve(start + n);

    std::vector<float> x(size_t(n * H)), h(size_t(n * H)), q(size_t(n * qWidth)), k(size_t(n * kvWidth)),
        v(size_t(n * kvWidth)), attn(size_t(n * qWidth)), proj(size_t(n * H)), gate(size_t(n * I)),
        up(size_t(n * I));
    for (int64_t t = 0; t < n; ++t) embed(tokens[t], x.data() + t * H);

    const int64_t half = D / 2;
    std::vector<float> cosines(size_t(n * half)), sines(size_t(n * half));
    for (int64_t t = 0; t < n; ++t)
        for (int64_t i = 0; i < half; ++i) {
            double angle = double(start + t) * double(inverseFrequencies_[i]);
            cosines[t * half + i] = float(std::cos(angle));
            sines[t * half + i] = float(std::sin(angle));
        }
    auto rotate = [&](float* vec, int64_t t) {
        for (int64_t i = 0; i < half; ++i) {
            float a = vec[i], b = vec[i + half];
            float cs = cosines[t * half + i], sn = sines[t * half + i];
            vec[i] = a * cs - b * sn;
            vec[i + half] = b * cs + a * sn;
        }
    };

    // Work of single tokens runs in parallel when a step holds several.
    auto perToken = [&](const std::function<void(int64_t)>& body) {
        if (n == 1) return body(0);
        pool_.run(size_t(n), [&](size_t t) { body(int64_t(t)); });
    };

    for (int64_t l = 0; l < c.layers; ++l) {
        const DecoderLayer& layer = layers_[l];
        perToken([&](int64_t t) { rmsNorm(x.data() + t * H, layer.inputNorm, H, c.rmsNormEps, h.data() + t * H); });
        matmulMany({{&layer.q, q.data()}, {&layer.k, k.data()}, {&layer.v, v.data()}}, h.data(), n, pool_, kernelPath);
        perToken([&](int64_t t) {
            std::vector<float> tmp(static_cast<size_t>(D));
            for (int64_t hd = 0; hd < c.heads; ++hd) {
                float* vec = q.data() + t * qWidth + hd * D;
                rmsNorm(vec, layer.qNorm, D, c.rmsNormEps, tmp.data());
                std::copy(tmp.begin(), tmp.end(), vec);
                rotate(vec, t);
            }
            for (int64_t hd = 0; hd < c.kvHeads; ++hd) {
                float* vec = k.data() + t * kvWidth + hd * D;
                rmsNorm(vec, layer.kNorm, D, c.rmsNormEps, tmp.data());
                std::copy(tmp.begin(), tmp.end(), vec);
                rotate(vec, t);
            }
            for (int64_t hd = 0; hd < c.kvHeads; ++hd) {
                toHalf(k.data() + t * kvWidth + hd * D, cache.keys(l, hd, start + t), D);
                toHalf(v.data() + t * kvWidth + hd * D, cache.values(l, hd, start + t), D);
            }
        });
        attention(l, q.data(), k.data(), v.data(), n, cache, attn.data());
        matmul(layer.o, attn.data(), n, proj.data(), pool_, kernelPath);
        for (size_t i = 0; i < x.size(); ++i) x[i] += proj[i];

        perToken([&](int64_t t) {
            rmsNorm(x.data() + t * H, layer.postAttentionNorm, H, c.rmsNormEps, h.data() + t * H);
        });
        matmulMany({{&layer.gate, gate.data()}, {&layer.up, up.data()}}, h.data(), n, pool_, kernelPath);
        if (n == 1) {
            siluMultiply(gate.data(), up.data(), I);
        } else {
            pool_.parallelFor(size_t(n), 8, [&](size_t begin, size_t end) {
                siluMultiply(gate.data() + begin * I, up.data() + begin * I, int64_t(end - begin) * I);
            });
        }
        matmul(layer.down, gate.data(), n, proj.data(), pool_, kernelPath);
        for (size_t i = 0; i < x.size(); ++i) x[i] += proj[i];
    }
    cache.setLength(start + n);

    const int64_t first = allLogits ? 0 : n - 1;
    const int64_t count = n - first;
    for (int64_t t = first; t < n; ++t)
        rmsNorm(x.data() + t * H, finalNorm_, H, c.rmsNormEps, h.data() + (t - first) * H);
    logits.resize(size_t(count * c.vocabSize));
    matmulMany({{&head_, logits.data()}}, h.data(), count, pool_, kernelPath);
}

std::vector<float> Qwen3Model::forward(const std::vector<int32_t>& tokens, KVCache& cache, int64_t step) {
    if (tokens.empty()) throw RedactError("模型輸入沒有任何詞元。");
    step = std::max<int64_t>(step, 1);
    std::vector<float> logits;
    for (size_t begin = 0; begin < tokens.size(); begin += size_t(step)) {
        size_t count = std::min(tokens.size() - begin, size_t(step));
        runStep(tokens.data() + begin, int64_t(count), cache, false, logits);
    }
    return logits;
}

std::vector<float> Qwen3Model::forwardAll(const std::vector<int32_t>& tokens, KVCache& cache) {
    if (tokens.empty()) throw RedactError("模型輸入沒有任何詞元。");
    std::vector<float> logits;
    runStep(tokens.data(), int64_t(tokens.size()), cache, true, logits);
    return logits;
}

}  // namespace velvane::ai::llm
