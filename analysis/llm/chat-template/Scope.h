#pragma once
// The variables of one render, frame by frame, and the work it has done so far.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "analysis/llm/chat-template/Limits.h"
#include "analysis/llm/chat-template/Values.h"

namespace velvane::ai::llm::chat_template {

struct Scope {
    std::vector<std::map<std::string, Value>> frames;
    Value lookup(const std::string& name) const {
        for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
            auto found = it->find(name);
            if (found != it->end()) return found->second;
        }
        return Value();
    }
    void set(const std::string& name, Value v) { frames.back()[name] = std::move(v); }

    int64_t work = 0;
    void charge(int64_t units) {
        work += units;
        if (work > kWorkLimit) throw renderError("範本執行步驟過多");
    }
};

}  // namespace velvane::ai::llm::chat_template
