#include "analysis/llm/chat-template/ExprParser.h"

#include "analysis/llm/chat-template/Limits.h"

namespace velvane::ai::llm::chat_template {

// Counts one level of the tree being built (a nested sub-expression or one more link of a
// chain such as a + b + c) for as long as it lives; evaluating and freeing the tree recurse
// as deep as it is.
class ExprParser::Level {
public:
    explicit Level(ExprParser& parser) : parser_(parser) {}
    ~Level() { parser_.depth_ -= levels_; }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;
    void add() {
        ++levels_;
        if (++parser_.depth_ > kExpressionDepth) throw syntaxError("運算式的巢狀層數過多");
    }

private:
    ExprParser& parser_;
    int levels_ = 0;
};

namespace {

ExprPtr binary(std::string op, ExprPtr a, ExprPtr b) {
    auto node = std::make_unique<Binary>();
    node->op = std::move(op);
    node->left = std::move(a);
    node->right = std::move(b);
    return node;
}

}  // namespace

bool ExprParser::acceptOp(const std::string& op) {
    if (atOp(op)) { ++pos_; return true; }
    return false;
}

bool ExprParser::acceptName(const std::string& name) {
    if (peek().type == Token::Type::name && peek().text == name) { ++pos_; return true; }
    return false;
}

void ExprParser::expectOp(const std::string& op) {
    if (!acceptOp(op)) throw syntaxError("缺少 " + op);
}

std::string ExprParser::expectName() {
    if (peek().type != Token::Type::name) throw syntaxError("缺少名稱");
    return tokens_[pos_++].text;
}

ExprPtr ExprParser::parseConditional() {
    Level level(*this);
    level.add();
    ExprPtr value = parseOr();
    if (acceptName("if")) {
        auto node = std::make_unique<Conditional>();
        node->then = std::move(value);
        node->condition = parseOr();
        if (acceptName("else")) node->otherwise = parseConditional();
        return node;
    }
    return value;
}

ExprPtr ExprParser::parseOr() {
    Level chain(*this);
    ExprPtr left = parseAnd();
    while (acceptName("or")) {
        chain.add();
        left = binary("or", std::move(left), parseAnd());
    }
    return left;
}

ExprPtr ExprParser::parseAnd() {
    Level chain(*this);
    ExprPtr left = parseNot();
    while (acceptName("and")) {
        chain.add();
        left = binary("and", std::move(left), parseNot());
    }
    return left;
}

ExprPtr ExprParser::parseNot() {
    if (acceptName("not")) {
        Level level(*this);
        level.add();
        auto node = std::make_unique<Unary>();
        node->op = "not";
        node->operand = parseNot();
        return node;
    }
    return parseComparison();
}

ExprPtr ExprParser::parseComparison() {
    Level chain(*this);
    ExprPtr left = parseConcat();
    for (;;) {
        const Token& t = peek();
        if (t.type == Token::Type::op &&
            (t.text == "==" || t.text == "!=" || t.text == "<" || t.text == ">" || t.text == "<=" || t.text == ">=")) {
            std::string op = t.text;
            ++pos_;
            chain.add();
            left = binary(op, std::move(left), parseConcat());
        } else if (acceptName("in")) {
            chain.add();
            left = binary("in", std::move(left), parseConcat());
        } else if (t.type == Token::Type::name && t.text == "not" && peek(1).type == Token::Type::name &&
                   peek(1).text == "in") {
            pos_ += 2;
            chain.add();
            left = binary("not in", std::move(left), parseConcat());
        } else if (acceptName("is")) {
            chain.add();
            left = parseTest(std::move(left));
        } else {
            return left;
        }
    }
}

ExprPtr ExprParser::parseTest(ExprPtr input) {  // after "is"
    auto node = std::make_unique<Test>();
    node->negated = acceptName("not");
    node->name = expectName();
    node->input = std::move(input);
    if (atOp("(")) {
        ++pos_;
        parseArguments(node->args);
    } else if (peek().type == Token::Type::string || peek().type == Token::Type::integer ||
               peek().type == Token::Type::number) {
        node->args.positional.push_back(parsePrimary());
    }
    return node;
}

ExprPtr ExprParser::parseConcat() {
    Level chain(*this);
    ExprPtr left = parseAdditive();
    while (acceptOp("~")) {
        chain.add();
        left = binary("~", std::move(left), parseAdditive());
    }
    return left;
}

ExprPtr ExprParser::parseAdditive() {
    Level chain(*this);
    ExprPtr left = parseMultiplicative();
    for (;;) {
        std::string op = acceptOp("+") ? "+" : acceptOp("-") ? "-" : "";
        if (op.empty()) return left;
        chain.add();
        left = binary(op, std::move(left), parseMultiplicative());
    }
}

ExprPtr ExprParser::parseMultiplicative() {
    Level chain(*this);
    ExprPtr left = parseUnary();
    for (;;) {
        std::string op;
        for (const char* candidate : {"//", "*", "/", "%"})
            if (acceptOp(candidate)) { op = candidate; break; }
        if (op.empty()) return left;
        chain.add();
        left = binary(op, std::move(left), parseUnary());
    }
}

ExprPtr ExprParser::parseUnary() {
    Level level(*this);
    if (acceptOp("+")) {
        level.add();
        return parseUnary();
    }
    if (acceptOp("-")) {
        level.add();
        auto node = std::make_unique<Unary>();
        node->op = "-";
        node->operand = parseUnary();
        return node;
    }
    return parseFiltered();
}

ExprPtr ExprParser::parseFiltered() {
    Level chain(*this);
    ExprPtr value = parsePostfix(parsePrimary());
    while (acceptOp("|")) {
        chain.add();
        auto node = std::make_unique<Filter>();
        node->name = expectName();
        node->input = std::move(value);
        if (acceptOp("(")) parseArguments(node->args);
        value = std::move(node);
    }
    return value;
}

void ExprParser::parseArguments(ArgExprs& args) {  // after "("
    if (acceptOp(")")) return;
    do {
        if (peek().type == Token::Type::name && peek(1).type == Token::Type::op && peek(1).text == "=") {
            std::string key = expectName();
            ++pos_;
            args.named.emplace_back(key, parseExpression());
        } else {
            args.positional.push_back(parseExpression());
        }
    } while (acceptOp(","));
    expectOp(")");
}

ExprPtr ExprParser::parsePostfix(ExprPtr value) {
    Level chain(*this);
    for (;;) {
        if (!atOp(".") && !atOp("[") && !atOp("(")) return value;
        chain.add();
        if (acceptOp(".")) {
            auto node = std::make_unique<Attribute>();
            node->object = std::move(value);
            node->name = expectName();
            value = std::move(node);
        } else if (acceptOp("[")) {
            value = parseSubscript(std::move(value));
        } else if (acceptOp("(")) {
            auto node = std::make_unique<Call>();
            node->callee = std::move(value);
            parseArguments(node->args);
            value = std::move(node);
        } else {
            return value;
        }
    }
}

ExprPtr ExprParser::parseSubscript(ExprPtr value) {  // after "["
    ExprPtr first;
    if (!atOp(":")) first = parseExpression();
    if (acceptOp(":")) {
        auto node = std::make_unique<Slice>();
        node->object = std::move(value);
        node->start = std::move(first);
        if (!atOp(":") && !atOp("]")) node->stop = parseExpression();
        if (acceptOp(":") && !atOp("]")) node->step = parseExpression();
        expectOp("]");
        return node;
    }
    expectOp("]");
    auto node = std::make_unique<Index>();
    node->object = std::move(value);
    node->key = std::move(first);
    return node;
}

ExprPtr ExprParser::parsePrimary() {
    const Token t = peek();
    ++pos_;
    switch (t.type) {
        case Token::Type::string: {
            std::string text = t.text;
            while (peek().type == Token::Type::string) text += tokens_[pos_++].text;  // adjacent literals join
            return std::make_unique<Literal>(Value::of(text));
        }
        case Token::Type::integer: return std::make_unique<Literal>(Value::of(t.integer));
        case Token::Type::number: return std::make_unique<Literal>(Value::of(t.number));
        case Token::Type::name:
            if (t.text == "true" || t.text == "True") return std::make_unique<Literal>(Value::of(true));
            if (t.text == "false" || t.text == "False") return std::make_unique<Literal>(Value::of(false));
            if (t.text == "none" || t.text == "None") return std::make_unique<Literal>(Value::none());
            return std::make_unique<Name>(t.text);
        case Token::Type::op:
            if (t.text == "(") return parseParenthesized();
            if (t.text == "[") return parseList();
            if (t.text == "{") return parseDict();
            break;
        default: break;
    }
    throw syntaxError("運算式不完整");
}

ExprPtr ExprParser::parseParenthesized() {  // after "("
    ExprPtr inner = parseExpression();
    if (acceptOp(",")) {  // a tuple: treated as a list
        auto list = std::make_unique<ListLiteral>();
        list->items.push_back(std::move(inner));
        if (!atOp(")"))
            do list->items.push_back(parseExpression()); while (acceptOp(","));
        inner = std::move(list);
    }
    expectOp(")");
    return inner;
}

ExprPtr ExprParser::parseList() {  // after "["
    auto list = std::make_unique<ListLiteral>();
    if (!acceptOp("]")) {
        do {
            if (atOp("]")) break;
            list->items.push_back(parseExpression());
        } while (acceptOp(","));
        expectOp("]");
    }
    return list;
}

ExprPtr ExprParser::parseDict() {  // after "{"
    auto dict = std::make_unique<DictLiteral>();
    if (!acceptOp("}")) {
        do {
            if (atOp("}")) break;
            ExprPtr key = parseExpression();
            expectOp(":");
            dict->items.emplace_back(std::move(key), parseExpression());
        } while (acceptOp(","));
        expectOp("}");
    }
    return dict;
}

ExprPtr parseWholeExpression(const std::string& source) {
    ExprParser parser(lex(source));
    ExprPtr e = parser.parseExpression();
    if (!parser.atEnd()) throw syntaxError("運算式後有多餘內容：" + source);
    return e;
}

}  // namespace velvane::ai::llm::chat_template
