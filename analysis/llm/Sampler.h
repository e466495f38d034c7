#pragma once
// Next-token choice: the most likely token at temperature 0, otherwise a draw from the softmax at
// that temperature restricted to the top-p mass, from a seeded generator.
#include <cstdint>
#include <random>
#include <vector>

namespace velvane::ai::llm {

class Sampler {
public:
    Sampler(float temperature, float topP, uint64_t seed);
    int32_t next(const std::vector<float>& logits);

private:
    float temperature_, topP_;
    std::mt19937_64 random_;
};

int32_t argmax(const float* values, size_t n);

}  // namespace velvane::ai::llm
