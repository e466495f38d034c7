#pragma once
// Cuts the template source into text, {{ }} and {% %} pieces, applying whitespace control.
#include <string>
#include <vector>

namespace velvane::ai::llm::chat_template {

// Raw pieces of the template source; comments are dropped.
struct Piece {
    enum class Kind { text, output, statement } kind;
    std::string content;
};

std::vector<Piece> splitSource(const std::string& src);

}  // namespace velvane::ai::llm::chat_template
