#pragma once
// What one template may cost, and the two sentences the engine refuses with.
#include <cstdint>
#include <string>

#include "VelvaneCore/foundation/RedactError.h"

namespace velvane::ai::llm::chat_template {

inline velvane::core::RedactError syntaxError(const std::string& detail) {
    return velvane::core::RedactError("聊天範本無法解讀：" + detail + "。");
}
inline velvane::core::RedactError renderError(const std::string& detail) {
    return velvane::core::RedactError("聊天範本執行失敗：" + detail + "。");
}

// Bounds that keep a hostile template from exhausting the stack, memory or time: nesting of
// blocks, of expressions and of values; the size of any string, value or output; and the work
// of one render (roughly one unit per evaluation, plus one per 16 bytes of string copied, and
// kLoopStep per loop iteration, which builds a scope and the loop variables).
inline constexpr int kBlockDepth = 64;
inline constexpr int kExpressionDepth = 128;
inline constexpr int64_t kValueDepth = 64;
inline constexpr int64_t kSizeLimit = int64_t(4) << 20;
inline constexpr int64_t kNodeWeight = 32;
inline constexpr int64_t kWorkLimit = int64_t(1) << 24;
inline constexpr int64_t kLoopStep = 64;

}  // namespace velvane::ai::llm::chat_template
