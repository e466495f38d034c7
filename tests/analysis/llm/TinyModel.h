#pragma once
// A tiny Qwen3-shaped model folder written with seeded random weights: config.json, a byte-level
// tokenizer.json, the real Qwen3 chat template, and safetensors (plain or group-quantised).
#include <cstdint>
#include <filesystem>
#include <string>

namespace velvane::test {

struct TinyModelOptions {
    int bits = 0;          // 0: plain weights of plainType
    int groupSize = 64;
    bool tied = true;      // output head shares the embeddings
    int shards = 1;        // more than one: an index file names the shards
    uint64_t seed = 1;
    std::string plainType = "BF16";  // BF16, F16 or F32
};

// Token ids of the tiny tokenizer: bytes are 0..255.
constexpr int32_t tinyImStart = 258, tinyImEnd = 259, tinyVocab = 264;

void writeTinyModel(const std::filesystem::path& folder, const TinyModelOptions& options);

// A fresh empty folder under the test's temporary directory.
std::filesystem::path freshFolder(const std::string& name);

}  // namespace velvane::test
