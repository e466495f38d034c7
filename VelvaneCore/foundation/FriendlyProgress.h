#pragma once
// Plain wording for technical progress lines, with engine names hidden from users.
#include <string>
#include <string_view>

namespace velvane::core {

struct FriendlyProgress {
    // The user sentence for a progress line.
    static std::string text(std::string_view line);
    // "Qwen", "PaddleOCR" and "MLX" replaced by plain words.
    static std::string hideEngineNames(std::string_view text);
    // The progress-bar fraction: page work fills 10–90 %, preparation the first 10 %.
    static double fraction(std::string_view line, double progress);
};

}  // namespace velvane::core
