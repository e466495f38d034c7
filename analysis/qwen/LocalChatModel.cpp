#include <atomic>

#include "analysis/llm/LanguageModel.h"
#include "analysis/qwen/ChatModel.h"

namespace velvane::ai {

namespace {

class LocalChatModel : public ChatModel {
public:
    explicit LocalChatModel(std::shared_ptr<llm::LanguageModel> model) : model_(std::move(model)) {}

    void respond(const std::string& prompt, const ChatSettings& settings, const ChunkHandler& onChunk) override {
        llm::GenerationSettings generation;
        generation.maxTokens = settings.maxTokens;
        generation.temperature = settings.temperature;
        generation.topP = settings.topP;
        generation.prefillStep = 512;
        // Sampling draws differ from answer to answer; greedy answers do not depend on the seed.
        generation.seed = seeds_.fetch_add(1) + 0x9E3779B97F4A7C15ULL;
        model_->generate(prompt, generation, [&](const std::string& chunk) {
            onChunk(chunk);
            return true;
        });
    }

private:
    std::shared_ptr<llm::LanguageModel> model_;
    std::atomic<uint64_t> seeds_{1};
};

class LocalLoader : public ChatModelLoader {
public:
    std::shared_ptr<ChatModel> load(const std::filesystem::path& folder) override {
        return std::make_shared<LocalChatModel>(llm::LanguageModel::load(folder));
    }
};

}  // namespace

std::shared_ptr<ChatModelLoader> localChatModelLoader() { return std::make_shared<LocalLoader>(); }

}  // namespace velvane::ai
