// Benchmark of the CPU runtime: prompt and decoding speed at several thread counts (medians over
// rounds), the machine's read bandwidth from a chunked streaming probe, decoding as a share of
// what that bandwidth allows (weights and key-value cache read per token), the kernel path and
// the resident memory. Runs a model folder, or random weights of the real Qwen3 shapes written
// to a temporary folder and mapped like a real model.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/llm/Qwen3Model.h"
#include "analysis/llm/Sampler.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

using namespace velvane::ai::llm;
namespace fs = std::filesystem;

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Shape {
    int64_t hidden = 0, intermediate = 0, layers = 0, heads = 0;
    bool tied = true;
};

bool shapeOf(const std::string& name, Shape& s) {
    if (name == "qwen3-1.7b") s = {2048, 6144, 28, 16, true};
    else if (name == "qwen3-4b") s = {2560, 9728, 36, 32, true};
    else if (name == "qwen3-8b") s = {4096, 12288, 36, 32, false};
    else return false;
    return true;
}

uint64_t mix(uint64_t x) {
    x ^= x >> 33; x *= 0xff51afd7ed558ccdULL; x ^= x >> 33; x *= 0xc4ceb9fe1a85ec53ULL; x ^= x >> 33;
    return x;
}

uint16_t bf16(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return uint16_t(bits >> 16);
}

// One tensor of the random model: random packed words, or one bf16 value throughout.
struct TensorSpec {
    std::string name, dtype;
    std::vector<int64_t> shape;
    size_t bytes;
    uint64_t seed;  // 0: filled with `value`
    float value;
};

std::vector<TensorSpec> randomModelTensors(const Shape& s, int bits, int group) {
    const int64_t vocab = 151936, kvHeads = 8, headDim = 128;
    std::vector<TensorSpec> out;
    uint64_t seed = 1;
    auto linear = [&](const std::string& name, int64_t rows, int64_t cols) {
        out.push_back({name + ".weight", "U32", {rows, cols * bits / 32}, size_t(rows * cols * bits / 8), seed++, 0});
        const float scale = 0.5f / float(1 << bits) / std::sqrt(float(cols));
        const size_t groups = size_t(rows * cols / group);
        out.push_back({name + ".scales", "BF16", {rows, cols / group}, groups * 2, 0, scale});
        out.push_back({name + ".biases", "BF16", {rows, cols / group}, groups * 2, 0, -scale * float((1 << bits) - 1) / 2});
    };
    auto norm = [&](const std::string& name, int64_t n) { out.push_back({name, "BF16", {n}, size_t(n) * 2, 0, 1.0f}); };
    linear("model.embed_tokens", vocab, s.hidden);
    if (!s.tied) linear("lm_head", vocab, s.hidden);
    norm("model.norm.weight", s.hidden);
    for (int64_t l = 0; l < s.layers; ++l) {
        const std::string p = "model.layers." + std::to_string(l) + ".";
        norm(p + "input_layernorm.weight", s.hidden);
        norm(p + "post_attention_layernorm.weight", s.hidden);
        norm(p + "self_attn.q_norm.weight", headDim);
        norm(p + "self_attn.k_norm.weight", headDim);
        linear(p + "self_attn.q_proj", s.heads * headDim, s.hidden);
        linear(p + "self_attn.k_proj", kvHeads * headDim, s.hidden);
        linear(p + "self_attn.v_proj", kvHeads * headDim, s.hidden);
        linear(p + "self_attn.o_proj", s.hidden, s.heads * headDim);
        linear(p + "mlp.gate_proj", s.intermediate, s.hidden);
        linear(p + "mlp.up_proj", s.intermediate, s.hidden);
        linear(p + "mlp.down_proj", s.hidden, s.intermediate);
    }
    return out;
}

// Writes config.json and model.safetensors of a random model into `folder`.
void writeRandomModel(const fs::path& folder, const Shape& s, int bits, int group) {
    fs::create_directories(folder);
    std::ofstream(folder / "config.json")
        << "{\"hidden_size\": " << s.hidden << ", \"intermediate_size\": " << s.intermediate
        << ", \"num_hidden_layers\": " << s.layers << ", \"num_attention_heads\": " << s.heads
        << ", \"num_key_value_heads\": 8, \"head_dim\": 128, \"vocab_size\": 151936, \"rms_norm_eps\": 1e-6"
        << ", \"rope_theta\": 1000000.0, \"tie_word_embeddings\": " << (s.tied ? "true" : "false")
        << ", \"eos_token_id\": 151645, \"quantization\": {\"group_size\": " << group << ", \"bits\": " << bits << "}}";
    const std::vector<TensorSpec> tensors = randomModelTensors(s, bits, group);
    std::ostringstream header;
    header << "{";
    size_t offset = 0;
    for (size_t i = 0; i < tensors.size(); ++i) {
        const TensorSpec& t = tensors[i];
        header << (i ? "," : "") << "\"" << t.name << "\":{\"dtype\":\"" << t.dtype << "\",\"shape\":[";
        for (size_t d = 0; d < t.shape.size(); ++d) header << (d ? "," : "") << t.shape[d];
        header << "],\"data_offsets\":[" << offset << "," << offset + t.bytes << "]}";
        offset += t.bytes;
    }
    header << "}";
    std::string text = header.str();
    while (text.size() % 8) text += ' ';
    std::ofstream out(folder / "model.safetensors", std::ios::binary);
    const uint64_t size = text.size();
    out.write(reinterpret_cast<const char*>(&size), 8);
    out << text;
    std::vector<uint8_t> buffer;
    for (const TensorSpec& t : tensors) {
        buffer.resize(t.bytes);
        if (t.seed) {
            for (size_t i = 0; i + 8 <= t.bytes; i += 8) {
                const uint64_t v = mix(t.seed * 0x9E3779B97F4A7C15ULL + i);
                std::memcpy(buffer.data() + i, &v, 8);
            }
        } else {
            const uint16_t v = bf16(t.value);
            for (size_t i = 0; i + 2 <= t.bytes; i += 2) std::memcpy(buffer.data() + i, &v, 2);
        }
        out.write(reinterpret_cast<const char*>(buffer.data()), std::streamsize(buffer.size()));
    }
    if (!out) throw std::runtime_error("cannot write the random model to " + folder.string());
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

// Read bandwidth of all threads streaming through a buffer far larger than the caches, handed
// out in chunks of 8 MiB (cores differ in speed, so an even split would wait for the slowest).
double memoryBandwidth(ThreadPool& pool) {
    const size_t bytes = size_t(2) << 30, chunk = size_t(8) << 20;
    uint8_t* buffer = static_cast<uint8_t*>(std::aligned_alloc(64, bytes));
    pool.parallelFor(bytes / 4096, 64, [&](size_t b, size_t e) { std::memset(buffer + b * 4096, 1, (e - b) * 4096); });
    double best = 0;
    std::vector<uint64_t> sink(bytes / chunk);
    for (int round = 0; round < 5; ++round) {
        const double start = now();
        pool.run(bytes / chunk, [&](size_t i) { sink[i] = streamRange(buffer + i * chunk, chunk); });
        best = std::max(best, double(bytes) / (now() - start));
    }
    std::free(buffer);
    return best;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double residentMiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

std::vector<unsigned> threadList(const std::string& text) {
    std::vector<unsigned> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) out.push_back(unsigned(std::stoul(item)));
    return out;
}

// Removes the random model's folder when the run ends.
struct TemporaryFolder {
    fs::path path;
    ~TemporaryFolder() {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
};

}  // namespace

int main(int argc, char** argv) try {
    std::string shapeName = "qwen3-1.7b", threadsText = "8,16";
    fs::path modelFolder;
    int bits = 4, group = 64, promptLength = 512, newTokens = 128, rounds = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : "0"; };
        if (arg == "--shape") shapeName = next();
        else if (arg == "--model") modelFolder = next();
        else if (arg == "--bits") bits = std::stoi(next());
        else if (arg == "--group") group = std::stoi(next());
        else if (arg == "--prompt-tokens") promptLength = std::stoi(next());
        else if (arg == "--new-tokens") newTokens = std::stoi(next());
        else if (arg == "--threads") threadsText = next();
        else if (arg == "--rounds") rounds = std::max(1, std::stoi(next()));
        else {
            std::cerr << "usage: llm-bench [--shape qwen3-1.7b|qwen3-4b|qwen3-8b | --model FOLDER] [--bits 4|8]\n"
                         "                 [--group 32|64|128] [--prompt-tokens N] [--new-tokens N]\n"
                         "                 [--threads 8,16] [--rounds N]\n";
            return 2;
        }
    }
    const std::vector<unsigned> threadCounts = threadList(threadsText);
    Shape shape;
    TemporaryFolder temporary;
    if (modelFolder.empty()) {
        if (!shapeOf(shapeName, shape) || (bits != 4 && bits != 8) || (group != 32 && group != 64 && group != 128)) {
            std::cerr << "llm-bench: unknown shape, bits or group size\n";
            return 2;
        }
        temporary.path = fs::temp_directory_path() / ("llm-bench-" + std::to_string(::getpid()));
        writeRandomModel(temporary.path, shape, bits, group);
        modelFolder = temporary.path;
    }
    double bandwidth;
    {
        ThreadPool probe(*std::max_element(threadCounts.begin(), threadCounts.end()));
        bandwidth = memoryBandwidth(probe);
    }
    std::printf("model: %s\n", temporary.path.empty() ? modelFolder.c_str() : (shapeName + " random weights, " +
                std::to_string(bits) + "-bit group " + std::to_string(group)).c_str());
    std::printf("read bandwidth (chunked probe, %u threads): %.1f GB/s\n",
                *std::max_element(threadCounts.begin(), threadCounts.end()), bandwidth / 1e9);
    std::printf("prompt %d tokens, then %d decoded; medians of %d rounds\n", promptLength, newTokens, rounds);
    std::printf("threads | prompt tokens/s | decoding tokens/s | decoding %% of bandwidth | load average\n");
    for (unsigned threads : threadCounts) {
        ThreadPool pool(threads);
        auto model = Qwen3Model::load(modelFolder, pool);
        const ModelConfig& c = model->config();
        std::vector<int32_t> prompt(static_cast<size_t>(promptLength));
        for (int i = 0; i < promptLength; ++i) prompt[size_t(i)] = int32_t(mix(uint64_t(i)) % uint64_t(c.vocabSize));
        std::vector<double> promptRates, decodeRates;
        double resident = 0;
        for (int round = 0; round < rounds; ++round) {
            KVCache cache = model->newCache();
            double start = now();
            std::vector<float> logits = model->forward(prompt, cache, 512);
            promptRates.push_back(promptLength / (now() - start));
            start = now();
            for (int n = 0; n < newTokens; ++n) logits = model->forward({argmax(logits.data(), logits.size())}, cache);
            decodeRates.push_back(newTokens / (now() - start));
            resident = std::max(resident, residentMiB());
        }
        // Bytes read per decoded token: every weight once, and the keys and values of the mean depth.
        const double meanDepth = promptLength + newTokens / 2.0;
        const double cachePerToken = double(c.layers * c.kvHeads * c.headDim) * 2 * sizeof(Half);
        const double perToken = double(model->bytesPerToken()) + cachePerToken * meanDepth;
        const double decode = median(decodeRates);
        std::printf("%7u | %15.1f | %17.1f | %22.0f %% | %s\n", threads, median(promptRates), decode,
                    100.0 * decode * perToken / bandwidth, loadAverage().c_str());
        for (int round = 0; round < rounds; ++round)
            std::printf("        round %d: prompt %.1f, decoding %.1f\n", round + 1, promptRates[size_t(round)],
                        decodeRates[size_t(round)]);
        if (threads == threadCounts.back()) {
            const double cacheMiB = cachePerToken * (promptLength + newTokens) / 1048576.0;
            std::printf("kernel path: %s\n", kernelPathName(model->kernelPath));
            std::printf("weights read per token: %.1f MiB; key-value cache at the end: %.1f MiB\n",
                        double(model->bytesPerToken()) / 1048576.0, cacheMiB);
            std::printf("resident memory while decoding: %.1f MiB (%.1f %% above weights plus cache)\n", resident,
                        100.0 * (resident / (double(model->bytesPerToken()) / 1048576.0 + cacheMiB) - 1.0));
        }
    }
    return 0;
} catch (const std::exception& e) {
    std::cerr << "llm-bench: " << e.what() << "\n";
    return 1;
}
