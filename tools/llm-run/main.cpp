// Runs the chat template on one user message (thinking off) and generates an answer; prints one
// JSON object {"prompt_tokens": [...], "tokens": [...], "text": "..."} on standard output.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "analysis/llm/LanguageModel.h"

namespace {

int usage() {
    std::cerr << "usage: llm-run --model DIR --prompt TEXT --max-tokens N [--temperature T --seed S]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace velvane::ai::llm;
    std::string model, prompt;
    GenerationSettings settings;
    bool havePrompt = false;
    try {
        for (int i = 1; i < argc; ++i) {
            std::string arg = argv[i];
            auto value = [&]() -> std::string {
                if (i + 1 >= argc) throw std::invalid_argument(arg);
                return argv[++i];
            };
            if (arg == "--model") model = value();
            else if (arg == "--prompt") { prompt = value(); havePrompt = true; }
            else if (arg == "--max-tokens") settings.maxTokens = std::stoll(value());
            else if (arg == "--temperature") settings.temperature = std::stof(value());
            else if (arg == "--seed") settings.seed = std::stoull(value());
            else return usage();
        }
    } catch (const std::exception&) {
        return usage();
    }
    if (model.empty() || !havePrompt) return usage();
    try {
        auto lm = LanguageModel::load(model);
        GenerationResult result = lm->generate(prompt, settings);
        nlohmann::ordered_json out;
        out["prompt_tokens"] = result.promptTokens;
        out["tokens"] = result.tokens;
        out["text"] = result.text;
        std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "llm-run: " << e.what() << "\n";
        return 1;
    }
}
