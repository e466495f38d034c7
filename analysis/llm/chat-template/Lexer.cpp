#include "analysis/llm/chat-template/Lexer.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "analysis/llm/chat-template/Limits.h"
#include "analysis/llm/chat-template/Values.h"

namespace velvane::ai::llm::chat_template {

std::vector<Token> lex(const std::string& source) {
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < source.size()) {
        char c = source[i];
        if (isSpace(c)) { ++i; continue; }
        Token t;
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            size_t b = i;
            while (i < source.size() && (std::isalnum(static_cast<unsigned char>(source[i])) || source[i] == '_')) ++i;
            t.type = Token::Type::name;
            t.text = source.substr(b, i - b);
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            size_t b = i;
            while (i < source.size() && std::isdigit(static_cast<unsigned char>(source[i]))) ++i;
            if (i + 1 < source.size() && source[i] == '.' && std::isdigit(static_cast<unsigned char>(source[i + 1]))) {
                ++i;
                while (i < source.size() && std::isdigit(static_cast<unsigned char>(source[i]))) ++i;
                t.type = Token::Type::number;
                t.number = std::strtod(source.substr(b, i - b).c_str(), nullptr);
                if (!std::isfinite(t.number)) throw syntaxError("數字超出範圍");
            } else {
                t.type = Token::Type::integer;
                auto [end, error] = std::from_chars(source.data() + b, source.data() + i, t.integer);
                if (error != std::errc() || end != source.data() + i) throw syntaxError("整數超出範圍");
            }
        } else if (c == '\'' || c == '"') {
            char quote = c;
            ++i;
            std::string text;
            while (i < source.size() && source[i] != quote) {
                if (source[i] == '\\' && i + 1 < source.size()) {
                    char e = source[++i];
                    switch (e) {
                        case 'n': text += '\n'; break;
                        case 't': text += '\t'; break;
                        case 'r': text += '\r'; break;
                        case '\\': text += '\\'; break;
                        case '\'': text += '\''; break;
                        case '"': text += '"'; break;
                        default: text += '\\'; text += e;
                    }
                    ++i;
                } else {
                    text += source[i++];
                }
            }
            if (i >= source.size()) throw syntaxError("字串沒有結尾");
            ++i;
            t.type = Token::Type::string;
            t.text = std::move(text);
        } else {
            static const char* ops[] = {"//", "**", "==", "!=", "<=", ">=", "(", ")", "[", "]", "{", "}", ",",
                                        ":", ".", "|", "~", "+", "-", "*", "/", "%", "<", ">", "="};
            bool found = false;
            for (const char* op : ops) {
                size_t len = std::char_traits<char>::length(op);
                if (source.compare(i, len, op) == 0) {
                    t.type = Token::Type::op;
                    t.text = op;
                    i += len;
                    found = true;
                    break;
                }
            }
            if (!found) throw syntaxError(std::string("無法辨識的符號 ") + c);
        }
        tokens.push_back(std::move(t));
    }
    tokens.push_back(Token{});
    return tokens;
}

}  // namespace velvane::ai::llm::chat_template
