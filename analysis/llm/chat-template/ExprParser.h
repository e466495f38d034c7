#pragma once
// Parses the tokens of one expression into a tree, by precedence from the conditional down.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "analysis/llm/chat-template/Expressions.h"
#include "analysis/llm/chat-template/Lexer.h"

namespace velvane::ai::llm::chat_template {

class ExprParser {
public:
    explicit ExprParser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

    ExprPtr parseExpression() { return parseConditional(); }
    ExprPtr parseWithoutConditional() { return parseOr(); }
    bool atEnd() const { return peek().type == Token::Type::end; }
    const Token& peek(size_t ahead = 0) const { return tokens_[std::min(pos_ + ahead, tokens_.size() - 1)]; }
    bool acceptOp(const std::string& op);
    bool acceptName(const std::string& name);
    void expectOp(const std::string& op);
    std::string expectName();

private:
    class Level;

    ExprPtr parseConditional();
    ExprPtr parseOr();
    ExprPtr parseAnd();
    ExprPtr parseNot();
    ExprPtr parseComparison();
    ExprPtr parseTest(ExprPtr input);
    ExprPtr parseConcat();
    ExprPtr parseAdditive();
    ExprPtr parseMultiplicative();
    ExprPtr parseUnary();
    ExprPtr parseFiltered();
    void parseArguments(ArgExprs& args);
    ExprPtr parsePostfix(ExprPtr value);
    ExprPtr parseSubscript(ExprPtr value);
    ExprPtr parsePrimary();
    ExprPtr parseParenthesized();
    ExprPtr parseList();
    ExprPtr parseDict();
    bool atOp(const std::string& op) const { return peek().type == Token::Type::op && peek().text == op; }

    std::vector<Token> tokens_;
    size_t pos_ = 0;
    int depth_ = 0;
};

// The whole of `source` as one expression; throws the syntax error.
ExprPtr parseWholeExpression(const std::string& source);

}  // namespace velvane::ai::llm::chat_template
