#include "analysis/llm/chat-template/TemplateParser.h"

#include <algorithm>

#include "analysis/llm/chat-template/Limits.h"
#include "analysis/llm/chat-template/Values.h"

namespace velvane::ai::llm::chat_template {

namespace {

std::string firstWord(const std::string& s) {
    size_t b = 0;
    while (b < s.size() && isSpace(s[b])) ++b;
    size_t e = b;
    while (e < s.size() && !isSpace(s[e])) ++e;
    return s.substr(b, e - b);
}

std::string rest(const std::string& s) {
    size_t b = 0;
    while (b < s.size() && isSpace(s[b])) ++b;
    while (b < s.size() && !isSpace(s[b])) ++b;
    return s.substr(b);
}

// "x in items if cond": the iterable has no conditional form, so "if" stays for the filter.
ExprPtr parseIterable(ExprParser& parser) { return parser.parseWithoutConditional(); }

}  // namespace

NodeList TemplateParser::parseBody(const std::vector<std::string>& terminators, std::string& stoppedAt) {
    // Rendering recurses as deep as the blocks nest.
    if (++depth_ > kBlockDepth) throw syntaxError("區塊的巢狀層數過多");
    struct Leave {
        int& depth;
        ~Leave() { --depth; }
    } leave{depth_};
    NodeList nodes;
    while (pos_ < pieces_.size()) {
        const Piece& piece = pieces_[pos_];
        if (piece.kind == Piece::Kind::text) {
            auto node = std::make_unique<TextNode>();
            node->text = piece.content;
            nodes.push_back(std::move(node));
            ++pos_;
            continue;
        }
        if (piece.kind == Piece::Kind::output) {
            auto node = std::make_unique<OutputNode>();
            node->expr = parseWholeExpression(piece.content);
            nodes.push_back(std::move(node));
            ++pos_;
            continue;
        }
        std::string keyword = firstWord(piece.content);
        if (std::find(terminators.begin(), terminators.end(), keyword) != terminators.end()) {
            stoppedAt = keyword;
            return nodes;
        }
        ++pos_;
        if (keyword == "if") nodes.push_back(parseIf(rest(piece.content)));
        else if (keyword == "for") nodes.push_back(parseFor(rest(piece.content)));
        else if (keyword == "set") nodes.push_back(parseSet(rest(piece.content)));
        else throw syntaxError("不支援的敘述 " + keyword);
    }
    if (!terminators.empty()) throw syntaxError("缺少 " + terminators.back());
    return nodes;
}

std::unique_ptr<ChatTemplate::Node> TemplateParser::parseIf(const std::string& condition) {
    auto node = std::make_unique<IfNode>();
    ExprPtr current = parseWholeExpression(condition);
    for (;;) {
        std::string stopped;
        NodeList body = parseBody({"elif", "else", "endif"}, stopped);
        const std::string content = pieces_[pos_].content;
        ++pos_;
        node->branches.emplace_back(std::move(current), std::move(body));
        if (stopped == "endif") return node;
        if (stopped == "else") {
            node->otherwise = parseBody({"endif"}, stopped);
            ++pos_;
            return node;
        }
        current = parseWholeExpression(rest(content));
    }
}

std::unique_ptr<ChatTemplate::Node> TemplateParser::parseFor(const std::string& header) {
    auto node = std::make_unique<ForNode>();
    ExprParser parser(lex(header));
    do node->names.push_back(parser.expectName()); while (parser.acceptOp(","));
    if (!parser.acceptName("in")) throw syntaxError("for 缺少 in");
    // The iterable stops before a trailing "if" filter.
    node->iterable = parseIterable(parser);
    if (parser.acceptName("if")) node->filter = parser.parseExpression();
    if (!parser.atEnd()) throw syntaxError("for 敘述有多餘內容");
    std::string stopped;
    node->body = parseBody({"else", "endfor"}, stopped);
    ++pos_;
    if (stopped == "else") {
        node->otherwise = parseBody({"endfor"}, stopped);
        ++pos_;
    }
    return node;
}

std::unique_ptr<ChatTemplate::Node> TemplateParser::parseSet(const std::string& body) {
    auto node = std::make_unique<SetNode>();
    ExprParser parser(lex(body));
    node->name = parser.expectName();
    if (parser.acceptOp(".")) node->attribute = parser.expectName();
    if (!parser.acceptOp("=")) throw syntaxError("不支援區塊形式的 set");
    node->value = parser.parseExpression();
    if (!parser.atEnd()) throw syntaxError("set 敘述有多餘內容");
    return node;
}

}  // namespace velvane::ai::llm::chat_template
