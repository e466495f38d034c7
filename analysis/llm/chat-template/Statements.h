#pragma once
// The parsed template: text, {{ }} output and the if, for and set blocks, each rendering itself.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "analysis/llm/ChatTemplate.h"
#include "analysis/llm/chat-template/Expressions.h"
#include "analysis/llm/chat-template/Scope.h"

namespace velvane::ai::llm {

struct ChatTemplate::Node {
    virtual ~Node() = default;
    virtual void render(chat_template::Scope& scope, std::string& out) const = 0;
};

}  // namespace velvane::ai::llm

namespace velvane::ai::llm::chat_template {

using NodeList = std::vector<std::unique_ptr<ChatTemplate::Node>>;

// Renders nodes in order, charging the work and bounding the output.
void renderAll(const NodeList& nodes, Scope& scope, std::string& out);

struct TextNode : ChatTemplate::Node {
    std::string text;
    void render(Scope&, std::string& out) const override { out += text; }
};

struct OutputNode : ChatTemplate::Node {
    ExprPtr expr;
    void render(Scope& scope, std::string& out) const override { out += toText(expr->eval(scope)); }
};

struct IfNode : ChatTemplate::Node {
    std::vector<std::pair<ExprPtr, NodeList>> branches;
    NodeList otherwise;
    void render(Scope& scope, std::string& out) const override;
};

struct ForNode : ChatTemplate::Node {
    std::vector<std::string> names;
    ExprPtr iterable, filter;
    NodeList body, otherwise;
    void render(Scope& scope, std::string& out) const override;

private:
    List items(Scope& scope) const;
    void bind(Scope& scope, const Value& v) const;
};

struct SetNode : ChatTemplate::Node {
    std::string name, attribute;  // attribute set: {% set ns.attr = ... %}
    ExprPtr value;
    void render(Scope& scope, std::string&) const override;
};

}  // namespace velvane::ai::llm::chat_template
