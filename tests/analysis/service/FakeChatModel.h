#pragma once
// A language model that answers from a rule: by default no findings at all, after an optional
// delay; an answer can also fail validation on purpose. Every prompt is kept.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "analysis/qwen/ChatModel.h"

namespace velvane::analysistest {

class FakeChatModel : public ai::ChatModel {
public:
    std::function<std::string(const std::string& prompt)> answer = [](const std::string&) {
        return std::string(R"({"findings":[]})");
    };
    int delayMilliseconds = 0;
    std::function<void()> beforeAnswer;

    void respond(const std::string& prompt, const ai::ChatSettings&, const ai::ChunkHandler& onChunk) override {
        {
            std::lock_guard lock(mutex);
            prompts.push_back(prompt);
        }
        if (beforeAnswer) beforeAnswer();
        if (delayMilliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMilliseconds));
        onChunk(answer(prompt));
    }

    size_t promptCount() {
        std::lock_guard lock(mutex);
        return prompts.size();
    }

    std::mutex mutex;
    std::vector<std::string> prompts;
};

class FakeChatModelLoader : public ai::ChatModelLoader {
public:
    std::shared_ptr<FakeChatModel> model = std::make_shared<FakeChatModel>();
    int loads = 0;
    std::shared_ptr<ai::ChatModel> load(const std::filesystem::path&) override {
        ++loads;
        return model;
    }
};

}  // namespace velvane::analysistest

#include <nlohmann/json.hpp>

namespace velvane::analysistest {

// An answer that finds every given text in the prompt's lines (and the control names that the
// enhanced mode plants), as the model is asked to.
inline std::string answerFinding(const std::string& prompt, const std::vector<std::pair<std::string, std::string>>& wanted) {
    const size_t start = prompt.find("DOCUMENT_JSON:\n");
    if (start == std::string::npos) return R"({"findings":[]})";
    const size_t end = prompt.find('\n', start + 15);
    const nlohmann::json lines = nlohmann::json::parse(prompt.substr(start + 15, end - start - 15));
    std::vector<std::pair<std::string, std::string>> all = wanted;
    for (const char* control : {"柯雨澄", "潘子睿", "詹若晴", "溫承恩"}) all.emplace_back("name", control);
    nlohmann::json findings = nlohmann::json::array();
    for (const auto& line : lines)
        for (const auto& [category, text] : all)
            if (line["text"].get<std::string>().find(text) != std::string::npos)
                findings.push_back({{"lineID", line["id"]}, {"category", category}, {"text", text}});
    return nlohmann::json({{"findings", findings}}).dump();
}

}  // namespace velvane::analysistest
