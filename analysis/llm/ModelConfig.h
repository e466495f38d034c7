#pragma once
// The fields of a Qwen3 config.json that the runtime uses.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace velvane::ai::llm {

struct Quantization {
    int bits = 0;        // 0: plain weights
    int groupSize = 0;
    bool operator==(const Quantization&) const = default;
};

struct ModelConfig {
    int64_t hiddenSize = 0;
    int64_t intermediateSize = 0;
    int64_t layers = 0;
    int64_t heads = 0;
    int64_t kvHeads = 0;
    int64_t headDim = 0;
    int64_t vocabSize = 0;
    double rmsNormEps = 1e-6;
    double ropeTheta = 1000000.0;
    bool tieWordEmbeddings = false;
    std::vector<int64_t> eosTokenIDs;
    Quantization quantization;                           // the default of every quantised weight
    std::map<std::string, Quantization> quantizationOverrides;  // per module path, where given

    static ModelConfig parse(const std::string& json);              // throws RedactError
    static ModelConfig load(const std::filesystem::path& folder);   // config.json of the folder
};

}  // namespace velvane::ai::llm
