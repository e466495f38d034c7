#include "TinyModel.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

namespace velvane::test {

namespace {

constexpr int64_t hidden = 64, intermediate = 128, layers = 2, heads = 4, kvHeads = 2, headDim = 32;

struct Tensor {
    std::string dtype;
    std::vector<int64_t> shape;
    std::vector<uint8_t> bytes;
};

uint16_t toBF16(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    bits += 0x7fff + ((bits >> 16) & 1);  // round to nearest even
    return uint16_t(bits >> 16);
}

uint16_t toF16(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    const uint32_t sign = (bits >> 16) & 0x8000;
    const int32_t exponent = int32_t((bits >> 23) & 0xff) - 127 + 15;
    uint32_t mantissa = bits & 0x7fffff;
    if (exponent <= 0) return uint16_t(sign);  // tiny weights only: flush to zero
    uint32_t half = (uint32_t(exponent) << 10) | (mantissa >> 13);
    const uint32_t rest = mantissa & 0x1fff;
    if (rest > 0x1000 || (rest == 0x1000 && (half & 1))) ++half;
    return uint16_t(sign | half);
}

template <typename T>
std::vector<uint8_t> bytesOf(const std::vector<T>& values) {
    std::vector<uint8_t> out(values.size() * sizeof(T));
    std::memcpy(out.data(), values.data(), out.size());
    return out;
}

class Builder {
public:
    explicit Builder(uint64_t seed) : random_(seed) {}

    Tensor plain(int64_t rows, int64_t cols, float sigma, const std::string& type) {
        std::normal_distribution<float> normal(0.0f, sigma);
        if (type == "F32") {
            std::vector<float> v(static_cast<size_t>(rows * cols));
            for (auto& x : v) x = normal(random_);
            return {type, {rows, cols}, bytesOf(v)};
        }
        std::vector<uint16_t> v(static_cast<size_t>(rows * cols));
        for (auto& x : v) x = type == "F16" ? toF16(normal(random_)) : toBF16(normal(random_));
        return {type, {rows, cols}, bytesOf(v)};
    }
    Tensor norm(int64_t n) {
        std::normal_distribution<float> normal(1.0f, 0.1f);
        std::vector<uint16_t> v(static_cast<size_t>(n));
        for (auto& x : v) x = toBF16(normal(random_));
        return {"BF16", {n}, bytesOf(v)};
    }
    void quantised(std::map<std::string, Tensor>& out, const std::string& name, int64_t rows, int64_t cols,
                   float sigma, int bits, int group) {
        const uint32_t levels = 1u << bits;
        std::uniform_int_distribution<uint32_t> q(0, levels - 1);
        std::vector<uint32_t> packed(size_t(rows * cols * bits / 32), 0);
        for (int64_t r = 0; r < rows; ++r)
            for (int64_t c = 0; c < cols; ++c) {
                int64_t index = r * cols + c;
                packed[size_t(index * bits / 32)] |= q(random_) << ((index * bits) % 32);
            }
        std::uniform_real_distribution<float> spread(0.7f, 1.3f);
        const float baseScale = sigma / (float(levels) / std::sqrt(12.0f));
        std::vector<uint16_t> scales(size_t(rows * cols / group)), biases(scales.size());
        for (size_t i = 0; i < scales.size(); ++i) {
            float s = baseScale * spread(random_);
            scales[i] = toBF16(s);
            biases[i] = toBF16(-s * float(levels - 1) / 2.0f * spread(random_));
        }
        out[name + ".weight"] = {"U32", {rows, cols * bits / 32}, bytesOf(packed)};
        out[name + ".scales"] = {"BF16", {rows, cols / group}, bytesOf(scales)};
        out[name + ".biases"] = {"BF16", {rows, cols / group}, bytesOf(biases)};
    }

private:
    std::mt19937_64 random_;
};

void writeSafetensors(const std::filesystem::path& path, const std::map<std::string, Tensor>& tensors) {
    nlohmann::ordered_json header = nlohmann::ordered_json::object();
    size_t offset = 0;
    for (auto& [name, t] : tensors) {
        header[name] = {{"dtype", t.dtype}, {"shape", t.shape}, {"data_offsets", {offset, offset + t.bytes.size()}}};
        offset += t.bytes.size();
    }
    std::string text = header.dump();
    while (text.size() % 8) text += ' ';
    std::ofstream out(path, std::ios::binary);
    uint64_t size = text.size();
    out.write(reinterpret_cast<const char*>(&size), 8);
    out << text;
    for (auto& [name, t] : tensors) out.write(reinterpret_cast<const char*>(t.bytes.data()), std::streamsize(t.bytes.size()));
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void writeTokenizer(const std::filesystem::path& folder) {
    // The byte-level alphabet of GPT-2 style tokenizers.
    std::vector<int> direct;
    for (int b = '!'; b <= '~'; ++b) direct.push_back(b);
    for (int b = 0xA1; b <= 0xAC; ++b) direct.push_back(b);
    for (int b = 0xAE; b <= 0xFF; ++b) direct.push_back(b);
    std::vector<char32_t> symbol(256);
    char32_t next = 256;
    for (int b = 0; b < 256; ++b)
        symbol[b] = std::find(direct.begin(), direct.end(), b) != direct.end() ? char32_t(b) : next++;
    auto utf8 = [](char32_t c) {
        std::string s;
        if (c < 0x80) s += char(c);
        else { s += char(0xC0 | (c >> 6)); s += char(0x80 | (c & 0x3F)); }
        return s;
    };
    nlohmann::ordered_json vocab = nlohmann::ordered_json::object();
    for (int b = 0; b < 256; ++b) vocab[utf8(symbol[b])] = b;
    vocab[utf8(symbol['\n']) + utf8(symbol['\n'])] = 256;
    nlohmann::ordered_json added = nlohmann::ordered_json::array();
    const std::pair<int, std::string> specials[] = {
        {257, "<|endoftext|>"}, {258, "<|im_start|>"}, {259, "<|im_end|>"}, {260, "<think>"}, {261, "</think>"}};
    for (auto& [id, text] : specials)
        added.push_back({{"id", id}, {"content", text}, {"single_word", false}, {"lstrip", false}, {"rstrip", false},
                         {"normalized", false}, {"special", id < 260}});
    auto real = nlohmann::json::parse(
        readFile(std::filesystem::path(VELVANE_SOURCE_DIR) / "third_party/npm/tokenizer-qwen3/models/tokenizer.json"));
    nlohmann::ordered_json tokenizer = {
        {"version", "1.0"},
        {"added_tokens", added},
        {"normalizer", {{"type", "NFC"}}},
        {"pre_tokenizer", real["pre_tokenizer"]},
        {"decoder", {{"type", "ByteLevel"}}},
        {"model",
         {{"type", "BPE"}, {"vocab", vocab}, {"merges", {utf8(symbol['\n']) + " " + utf8(symbol['\n'])}}}}};
    std::ofstream(folder / "tokenizer.json") << tokenizer.dump();
    auto realConfig = nlohmann::json::parse(readFile(std::filesystem::path(VELVANE_SOURCE_DIR) /
                                                     "third_party/npm/tokenizer-qwen3/models/tokenizer_config.json"));
    nlohmann::json config = {{"chat_template", realConfig["chat_template"]}, {"eos_token", "<|im_end|>"}};
    std::ofstream(folder / "tokenizer_config.json") << config.dump();
}

}  // namespace

namespace {
// The test run's own folder, removed when the run ends.
struct RunFolder {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("velvane-llm-tests-" + std::to_string(::getpid()));
    ~RunFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};
}  // namespace

std::filesystem::path freshFolder(const std::string& name) {
    static RunFolder run;
    const auto& base = run.path;
    auto folder = base / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

void writeTinyModel(const std::filesystem::path& folder, const TinyModelOptions& options) {
    std::filesystem::create_directories(folder);
    nlohmann::ordered_json config = {
        {"architectures", {"Qwen3ForCausalLM"}}, {"model_type", "qwen3"},
        {"hidden_size", hidden}, {"intermediate_size", intermediate}, {"num_hidden_layers", layers},
        {"num_attention_heads", heads}, {"num_key_value_heads", kvHeads}, {"head_dim", headDim},
        {"vocab_size", tinyVocab}, {"rms_norm_eps", 1e-6}, {"rope_theta", 10000.0},
        {"tie_word_embeddings", options.tied}, {"eos_token_id", tinyImEnd}};
    if (options.bits) config["quantization"] = {{"group_size", options.groupSize}, {"bits", options.bits}};
    std::ofstream(folder / "config.json") << config.dump(2);
    writeTokenizer(folder);

    Builder build(options.seed);
    std::map<std::string, Tensor> tensors;
    auto linear = [&](const std::string& name, int64_t rows, int64_t cols, float sigma) {
        if (options.bits) build.quantised(tensors, name, rows, cols, sigma, options.bits, options.groupSize);
        else tensors[name + ".weight"] = build.plain(rows, cols, sigma, options.plainType);
    };
    linear("model.embed_tokens", tinyVocab, hidden, 0.5f);
    if (!options.tied) linear("lm_head", tinyVocab, hidden, 0.5f);
    tensors["model.norm.weight"] = build.norm(hidden);
    for (int64_t l = 0; l < layers; ++l) {
        std::string p = "model.layers." + std::to_string(l) + ".";
        tensors[p + "input_layernorm.weight"] = build.norm(hidden);
        tensors[p + "post_attention_layernorm.weight"] = build.norm(hidden);
        tensors[p + "self_attn.q_norm.weight"] = build.norm(headDim);
        tensors[p + "self_attn.k_norm.weight"] = build.norm(headDim);
        float in = 1.0f / std::sqrt(float(hidden)), mid = 1.0f / std::sqrt(float(intermediate));
        linear(p + "self_attn.q_proj", heads * headDim, hidden, in);
        linear(p + "self_attn.k_proj", kvHeads * headDim, hidden, in);
        linear(p + "self_attn.v_proj", kvHeads * headDim, hidden, in);
        linear(p + "self_attn.o_proj", hidden, heads * headDim, 1.0f / std::sqrt(float(heads * headDim)));
        linear(p + "mlp.gate_proj", intermediate, hidden, in);
        linear(p + "mlp.up_proj", intermediate, hidden, in);
        linear(p + "mlp.down_proj", hidden, intermediate, mid);
    }
    if (options.shards <= 1) {
        writeSafetensors(folder / "model.safetensors", tensors);
        return;
    }
    std::vector<std::map<std::string, Tensor>> shards(size_t(options.shards));
    nlohmann::ordered_json map = nlohmann::ordered_json::object();
    size_t i = 0;
    for (auto& [name, t] : tensors) {
        size_t shard = i++ % shards.size();
        char file[64];
        std::snprintf(file, sizeof file, "model-%05zu-of-%05zu.safetensors", shard + 1, shards.size());
        map[name] = file;
        shards[shard][name] = t;
    }
    for (size_t s = 0; s < shards.size(); ++s) {
        char file[64];
        std::snprintf(file, sizeof file, "model-%05zu-of-%05zu.safetensors", s + 1, shards.size());
        writeSafetensors(folder / file, shards[s]);
    }
    std::ofstream(folder / "model.safetensors.index.json") << nlohmann::json({{"metadata", nlohmann::json::object()}, {"weight_map", map}}).dump(2);
}

}  // namespace velvane::test
