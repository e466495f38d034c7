#pragma once
// A loaded model folder: weights, tokenizer and chat template, and the generation of one answer
// to one user message in a fresh session (no system prompt, thinking off), streamed in chunks.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "analysis/llm/ChatTemplate.h"
#include "analysis/llm/Qwen3Model.h"
#include "analysis/llm/Tokenizer.h"

namespace velvane::ai::llm {

struct GenerationSettings {
    int64_t maxTokens = 256;
    float temperature = 0.0f;
    float topP = 1.0f;
    uint64_t seed = 0;
    int64_t prefillStep = 512;
};

struct GenerationResult {
    std::vector<int32_t> promptTokens;
    std::vector<int32_t> tokens;  // generated, the end-of-turn token excluded
    std::string text;
    bool stopped = false;  // the chunk callback asked to stop
};

class LanguageModel {
public:
    static std::shared_ptr<LanguageModel> load(const std::filesystem::path& folder,
                                               ThreadPool& pool = ThreadPool::shared());  // throws RedactError
    LanguageModel(std::unique_ptr<Qwen3Model> model, std::shared_ptr<Tokenizer> tokenizer);

    const Tokenizer& tokenizer() const { return *tokenizer_; }
    Qwen3Model& model() { return *model_; }
    const std::set<int32_t>& stopTokens() const { return stopTokens_; }

    // The chat prompt of one user message, thinking off.
    std::string prompt(const std::string& userMessage) const;

    // Generates the answer; `onChunk` receives each piece of text as it completes (never a split
    // character) and returns false to stop.
    GenerationResult generate(const std::string& userMessage, const GenerationSettings& settings,
                              const std::function<bool(const std::string&)>& onChunk = {});
    GenerationResult generateFromTokens(std::vector<int32_t> promptTokens, const GenerationSettings& settings,
                                        const std::function<bool(const std::string&)>& onChunk = {});

private:
    std::unique_ptr<Qwen3Model> model_;
    std::shared_ptr<Tokenizer> tokenizer_;
    std::unique_ptr<ChatTemplate> template_;
    std::set<int32_t> stopTokens_;
};

}  // namespace velvane::ai::llm
