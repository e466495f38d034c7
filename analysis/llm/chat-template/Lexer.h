#pragma once
// Tokens of the expressions inside {{ }} and {% %}.
#include <cstdint>
#include <string>
#include <vector>

namespace velvane::ai::llm::chat_template {

struct Token {
    enum class Type { name, string, integer, number, op, end } type = Type::end;
    std::string text;
    int64_t integer = 0;
    double number = 0;
};

// The tokens of `source`, always ending with an end token; throws the syntax error.
std::vector<Token> lex(const std::string& source);

}  // namespace velvane::ai::llm::chat_template
