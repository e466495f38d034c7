#include "analysis/llm/LanguageModel.h"

#include "VelvaneCore/foundation/RedactError.h"
#include "analysis/llm/Sampler.h"

namespace velvane::ai::llm {

std::shared_ptr<LanguageModel> LanguageModel::load(const std::filesystem::path& folder, ThreadPool& pool) {
    if (!std::filesystem::is_directory(folder)) throw velvane::core::RedactError("找不到模型資料夾。");
    auto tokenizer = Tokenizer::load(folder);
    auto model = Qwen3Model::load(folder, pool);
    return std::make_shared<LanguageModel>(std::move(model), std::move(tokenizer));
}

LanguageModel::LanguageModel(std::unique_ptr<Qwen3Model> model, std::shared_ptr<Tokenizer> tokenizer)
    : model_(std::move(model)), tokenizer_(std::move(tokenizer)),
      template_(std::make_unique<ChatTemplate>(tokenizer_->chatTemplate())) {
    for (auto id : model_->config().eosTokenIDs) stopTokens_.insert(int32_t(id));
    for (const std::string& name : {tokenizer_->eosToken(), std::string("<|im_end|>"), std::string("<|endoftext|>")})
        if (auto id = tokenizer_->tokenID(name); id && !name.empty()) stopTokens_.insert(*id);
}

std::string LanguageModel::prompt(const std::string& userMessage) const {
    return template_->renderChat({{"user", userMessage}}, {{"enable_thinking", false}}, tokenizer_->eosToken());
}

GenerationResult LanguageModel::generate(const std::string& userMessage, const GenerationSettings& settings,
                                         const std::function<bool(const std::string&)>& onChunk) {
    return generateFromTokens(tokenizer_->encode(prompt(userMessage)), settings, onChunk);
}

GenerationResult LanguageModel::generateFromTokens(std::vector<int32_t> promptTokens,
                                                   const GenerationSettings& settings,
                                                   const std::function<bool(const std::string&)>& onChunk) {
    GenerationResult result;
    result.promptTokens = std::move(promptTokens);
    if (settings.maxTokens <= 0) return result;
    KVCache cache = model_->newCache();
    Sampler sampler(settings.temperature, settings.topP, settings.seed);
    StreamingDetokenizer detokenizer(*tokenizer_);
    auto emit = [&](const std::string& chunk) {
        if (chunk.empty()) return true;
        result.text += chunk;
        if (onChunk && !onChunk(chunk)) {
            result.stopped = true;
            return false;
        }
        return true;
    };
    std::vector<float> logits = model_->forward(result.promptTokens, cache, settings.prefillStep);
    for (int64_t n = 0; n < settings.maxTokens; ++n) {
        int32_t token = sampler.next(logits);
        if (stopTokens_.count(token)) break;
        result.tokens.push_back(token);
        if (!emit(detokenizer.push(token))) return result;
        if (n + 1 == settings.maxTokens) break;
        logits = model_->forward({token}, cache, settings.prefillStep);
    }
    emit(detokenizer.finish());
    return result;
}

}  // namespace velvane::ai::llm
