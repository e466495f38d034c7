#pragma once
// What the language-model service needs of a runtime: a model container loaded from a local
// folder, and the streamed answer to one user message in a fresh chat session.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace velvane::ai {

struct ChatSettings {
    int64_t maxTokens = 0;
    float temperature = 0.0f;
    float topP = 1.0f;
};

// Receives each chunk of the answer; it may throw to end the answer (time limit, cancellation).
using ChunkHandler = std::function<void(const std::string& chunk)>;

class ChatModel {
public:
    virtual ~ChatModel() = default;
    // A new session with no history and no system instructions, thinking off; the answer to
    // `prompt` streams through `onChunk`. Exceptions of the handler pass through unchanged.
    virtual void respond(const std::string& prompt, const ChatSettings& settings, const ChunkHandler& onChunk) = 0;
};

class ChatModelLoader {
public:
    virtual ~ChatModelLoader() = default;
    // Reads only the folder: weights, tokenizer and chat template. Throws on failure.
    virtual std::shared_ptr<ChatModel> load(const std::filesystem::path& folder) = 0;
};

// The CPU runtime of analysis/llm.
std::shared_ptr<ChatModelLoader> localChatModelLoader();

}  // namespace velvane::ai
