// Benchmark of the CPU runtime on random weights of the real Qwen3 shapes: prefill and decode
// speed for a 1,024-token prompt and 128 new tokens, the machine's memory bandwidth from a
// streaming read, and decode speed as a fraction of the bandwidth limit.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "analysis/llm/Qwen3Model.h"
#include "analysis/llm/Sampler.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

using namespace velvane::ai::llm;

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

ModelConfig shapeConfig(const std::string& shape, int bits) {
    ModelConfig c;
    c.heads = 0;
    if (shape == "qwen3-1.7b") {
        c.hiddenSize = 2048; c.intermediateSize = 6144; c.layers = 28; c.heads = 16; c.tieWordEmbeddings = true;
    } else if (shape == "qwen3-4b") {
        c.hiddenSize = 2560; c.intermediateSize = 9728; c.layers = 36; c.heads = 32; c.tieWordEmbeddings = true;
    } else if (shape == "qwen3-8b") {
        c.hiddenSize = 4096; c.intermediateSize = 12288; c.layers = 36; c.heads = 32; c.tieWordEmbeddings = false;
    }
    c.kvHeads = 8;
    c.headDim = 128;
    c.vocabSize = 151936;
    c.ropeTheta = 1000000.0;
    c.rmsNormEps = 1e-6;
    c.quantization = {bits, 64};
    return c;
}

uint64_t mix(uint64_t x) {
    x ^= x >> 33; x *= 0xff51afd7ed558ccdULL; x ^= x >> 33; x *= 0xc4ceb9fe1a85ec53ULL; x ^= x >> 33;
    return x;
}

std::vector<uint8_t> randomBytes(size_t n, uint64_t seed, ThreadPool& pool) {
    std::vector<uint8_t> out(n);
    pool.parallelFor(n / 8, 1 << 16, [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) {
            uint64_t v = mix(seed * 0x9E3779B97F4A7C15ULL + i);
            std::memcpy(out.data() + i * 8, &v, 8);
        }
    });
    return out;
}

std::vector<uint8_t> bf16Filled(size_t n, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    std::vector<uint16_t> v(n, uint16_t(bits >> 16));
    std::vector<uint8_t> out(n * 2);
    std::memcpy(out.data(), v.data(), out.size());
    return out;
}

std::shared_ptr<WeightSet> randomWeights(const ModelConfig& c, ThreadPool& pool) {
    auto w = std::make_shared<WeightSet>();
    uint64_t seed = 1;
    const int bits = c.quantization.bits, group = c.quantization.groupSize;
    auto linear = [&](const std::string& name, int64_t rows, int64_t cols) {
        w->add(name + ".weight", DType::u32, {rows, cols * bits / 32},
               randomBytes(size_t(rows * cols * bits / 8), seed++, pool));
        const float scale = 0.5f / float(1 << bits) / std::sqrt(float(cols));
        w->add(name + ".scales", DType::bf16, {rows, cols / group}, bf16Filled(size_t(rows * cols / group), scale));
        w->add(name + ".biases", DType::bf16, {rows, cols / group},
               bf16Filled(size_t(rows * cols / group), -scale * float((1 << bits) - 1) / 2));
    };
    auto norm = [&](const std::string& name, int64_t n) { w->add(name, DType::bf16, {n}, bf16Filled(size_t(n), 1.0f)); };
    linear("model.embed_tokens", c.vocabSize, c.hiddenSize);
    if (!c.tieWordEmbeddings) linear("lm_head", c.vocabSize, c.hiddenSize);
    norm("model.norm.weight", c.hiddenSize);
    for (int64_t l = 0; l < c.layers; ++l) {
        std::string p = "model.layers." + std::to_string(l) + ".";
        norm(p + "input_layernorm.weight", c.hiddenSize);
        norm(p + "post_attention_layernorm.weight", c.hiddenSize);
        norm(p + "self_attn.q_norm.weight", c.headDim);
        norm(p + "self_attn.k_norm.weight", c.headDim);
        linear(p + "self_attn.q_proj", c.heads * c.headDim, c.hiddenSize);
        linear(p + "self_attn.k_proj", c.kvHeads * c.headDim, c.hiddenSize);
        linear(p + "self_attn.v_proj", c.kvHeads * c.headDim, c.hiddenSize);
        linear(p + "self_attn.o_proj", c.hiddenSize, c.heads * c.headDim);
        linear(p + "mlp.gate_proj", c.intermediateSize, c.hiddenSize);
        linear(p + "mlp.up_proj", c.intermediateSize, c.hiddenSize);
        linear(p + "mlp.down_proj", c.hiddenSize, c.intermediateSize);
    }
    return w;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) uint64_t streamRange(const uint8_t* p, size_t n) {
    __m256i acc0 = _mm256_setzero_si256(), acc1 = _mm256_setzero_si256();
    for (size_t i = 0; i + 64 <= n; i += 64) {
        acc0 = _mm256_xor_si256(acc0, _mm256_load_si256(reinterpret_cast<const __m256i*>(p + i)));
        acc1 = _mm256_xor_si256(acc1, _mm256_load_si256(reinterpret_cast<const __m256i*>(p + i + 32)));
    }
    acc0 = _mm256_xor_si256(acc0, acc1);
    return uint64_t(_mm256_extract_epi64(acc0, 0)) ^ uint64_t(_mm256_extract_epi64(acc0, 3));
}
#else
uint64_t streamRange(const uint8_t* p, size_t n) {
    uint64_t acc = 0;
    for (size_t i = 0; i + 8 <= n; i += 8) { uint64_t v; std::memcpy(&v, p + i, 8); acc ^= v; }
    return acc;
}
#endif

// Read bandwidth of all threads streaming through a buffer far larger than the caches.
double memoryBandwidth(ThreadPool& pool) {
    const size_t bytes = size_t(2) << 30;
    uint8_t* buffer = static_cast<uint8_t*>(std::aligned_alloc(64, bytes));
    pool.parallelFor(bytes / 4096, 64, [&](size_t b, size_t e) { std::memset(buffer + b * 4096, 1, (e - b) * 4096); });
    double best = 0;
    std::vector<uint64_t> sink(pool.size() * 4 + 1);
    for (int round = 0; round < 5; ++round) {
        const size_t chunks = size_t(pool.size()) * 4, chunk = bytes / chunks;
        double start = now();
        pool.run(chunks, [&](size_t i) { sink[i] = streamRange(buffer + i * chunk, chunk); });
        best = std::max(best, double(bytes) / (now() - start));
    }
    std::free(buffer);
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    std::string shape = "qwen3-1.7b";
    int bits = 4, promptLength = 1024, newTokens = 128;
    unsigned threads = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--shape") shape = next();
        else if (arg == "--bits") bits = std::stoi(next());
        else if (arg == "--prompt-tokens") promptLength = std::stoi(next());
        else if (arg == "--new-tokens") newTokens = std::stoi(next());
        else if (arg == "--threads") threads = unsigned(std::stoi(next()));
        else {
            std::cerr << "usage: llm-bench --shape qwen3-1.7b|qwen3-4b|qwen3-8b --bits 4|8 [--threads N]\n";
            return 2;
        }
    }
    ModelConfig config = shapeConfig(shape, bits);
    if (config.heads == 0 || (bits != 4 && bits != 8)) {
        std::cerr << "llm-bench: unknown shape or bits\n";
        return 2;
    }
    ThreadPool pool(threads);
    const double bandwidth = memoryBandwidth(pool);
    auto weights = randomWeights(config, pool);
    Qwen3Model model(config, weights, pool);

    std::vector<int32_t> prompt(static_cast<size_t>(promptLength));
    for (int i = 0; i < promptLength; ++i) prompt[size_t(i)] = int32_t(mix(uint64_t(i)) % 151000);
    KVCache cache = model.newCache();
    double start = now();
    std::vector<float> logits = model.forward(prompt, cache, 512);
    const double prefillSeconds = now() - start;

    start = now();
    for (int n = 0; n < newTokens; ++n) logits = model.forward({argmax(logits.data(), logits.size())}, cache);
    const double decodeSeconds = now() - start;

    const double bytesPerToken = double(model.bytesPerToken());
    const double prefillRate = promptLength / prefillSeconds;
    const double decodeRate = newTokens / decodeSeconds;
    const double limit = bandwidth / bytesPerToken;
    std::printf("shape %s, %d-bit, group 64, %u threads, %s kernels\n", shape.c_str(), bits, pool.size(),
                bestKernelPath() == KernelPath::portable ? "portable" : "AVX2/FMA");
    std::printf("weights read per token: %.1f MiB\n", bytesPerToken / 1048576.0);
    std::printf("memory bandwidth: %.1f GB/s\n", bandwidth / 1e9);
    std::printf("prefill: %d tokens in %.2f s = %.1f tokens/s\n", promptLength, prefillSeconds, prefillRate);
    std::printf("decode: %d tokens in %.2f s = %.1f tokens/s\n", newTokens, decodeSeconds, decodeRate);
    std::printf("bandwidth limit: %.1f tokens/s; decode reaches %.0f %% of it\n", limit, 100.0 * decodeRate / limit);
    return 0;
}
