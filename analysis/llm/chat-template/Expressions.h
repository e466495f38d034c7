#pragma once
// The expression tree and its evaluation.
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "analysis/llm/chat-template/Scope.h"
#include "analysis/llm/chat-template/Values.h"

namespace velvane::ai::llm::chat_template {

struct Expr {
    virtual ~Expr() = default;
    Value eval(Scope& scope) const;  // compute(), charged to the render's work

protected:
    virtual Value compute(Scope& scope) const = 0;
};
using ExprPtr = std::unique_ptr<Expr>;

struct Arguments {
    std::vector<Value> positional;
    std::map<std::string, Value> named;
    const Value* get(size_t index, const std::string& name) const {
        if (index < positional.size()) return &positional[index];
        auto it = named.find(name);
        return it == named.end() ? nullptr : &it->second;
    }
};

struct ArgExprs {
    std::vector<ExprPtr> positional;
    std::vector<std::pair<std::string, ExprPtr>> named;
    Arguments eval(Scope& scope) const;
};

struct Literal : Expr {
    Value value;
    explicit Literal(Value v) : value(std::move(v)) {}
    Value compute(Scope&) const override { return value; }
};

struct Name : Expr {
    std::string name;
    explicit Name(std::string n) : name(std::move(n)) {}
    Value compute(Scope& scope) const override { return scope.lookup(name); }
};

struct Attribute : Expr {
    ExprPtr object;
    std::string name;
    Value compute(Scope& scope) const override;
};

struct Index : Expr {
    ExprPtr object, key;
    Value compute(Scope& scope) const override;
};

struct Slice : Expr {
    ExprPtr object, start, stop, step;
    Value compute(Scope& scope) const override;
};

struct ListLiteral : Expr {
    std::vector<ExprPtr> items;
    Value compute(Scope& scope) const override;
};

struct DictLiteral : Expr {
    std::vector<std::pair<ExprPtr, ExprPtr>> items;
    Value compute(Scope& scope) const override;
};

struct Call : Expr {
    ExprPtr callee;  // a name or an attribute
    ArgExprs args;
    Value compute(Scope& scope) const override;
};

struct Filter : Expr {
    ExprPtr input;
    std::string name;
    ArgExprs args;
    Value compute(Scope& scope) const override;
};

struct Test : Expr {
    ExprPtr input;
    std::string name;
    ArgExprs args;
    bool negated = false;
    Value compute(Scope& scope) const override;
};

struct Unary : Expr {
    std::string op;
    ExprPtr operand;
    Value compute(Scope& scope) const override;
};

struct Binary : Expr {
    std::string op;
    ExprPtr left, right;
    Value compute(Scope& scope) const override;
};

struct Conditional : Expr {
    ExprPtr condition, then, otherwise;
    Value compute(Scope& scope) const override;
};

}  // namespace velvane::ai::llm::chat_template
