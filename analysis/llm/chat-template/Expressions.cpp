#include "analysis/llm/chat-template/Expressions.h"

#include <algorithm>
#include <optional>

#include "analysis/llm/chat-template/Filters.h"
#include "analysis/llm/chat-template/Limits.h"
#include "analysis/llm/chat-template/Methods.h"
#include "analysis/llm/chat-template/Operators.h"

namespace velvane::ai::llm::chat_template {

Value Expr::eval(Scope& scope) const {
    Value v = compute(scope);
    scope.charge(1 + int64_t(v.text.size()) / 16);
    return v;
}

Arguments ArgExprs::eval(Scope& scope) const {
    Arguments args;
    for (auto& e : positional) args.positional.push_back(e->eval(scope));
    for (auto& [k, e] : named) args.named[k] = e->eval(scope);
    return args;
}

Value Attribute::compute(Scope& scope) const { return item(object->eval(scope), Value::of(name)); }

Value Index::compute(Scope& scope) const { return item(object->eval(scope), key->eval(scope)); }

Value Slice::compute(Scope& scope) const {
    Value target = object->eval(scope);
    int64_t n = target.kind == Value::Kind::list ? int64_t(target.list->size())
                : target.kind == Value::Kind::string ? int64_t(target.text.size()) : -1;
    if (n < 0) throw renderError("無法切片");
    auto bound = [&](const ExprPtr& e) -> std::optional<int64_t> {
        if (!e) return std::nullopt;
        Value v = e->eval(scope);
        if (v.kind == Value::Kind::none) return std::nullopt;
        if (v.kind != Value::Kind::integer) throw renderError("切片索引不是整數");
        return v.integer;
    };
    int64_t st = bound(step).value_or(1);
    if (st == 0) throw renderError("切片間隔為零");
    auto clampIndex = [&](std::optional<int64_t> v, int64_t fallback) {
        if (!v) return fallback;
        int64_t i = *v < 0 ? *v + n : *v;
        return st > 0 ? std::clamp<int64_t>(i, 0, n) : std::clamp<int64_t>(i, -1, n - 1);
    };
    int64_t b = clampIndex(bound(start), st > 0 ? 0 : n - 1);
    int64_t e = clampIndex(bound(stop), st > 0 ? n : -1);
    std::vector<int64_t> picks;
    for (int64_t i = b; st > 0 ? i < e : i > e;) {
        picks.push_back(i);
        if (__builtin_add_overflow(i, st, &i)) break;
    }
    if (target.kind == Value::Kind::list) {
        List out;
        for (auto i : picks) out.push_back((*target.list)[size_t(i)]);
        return Value::of(std::move(out));
    }
    std::string out;
    for (auto i : picks) out += target.text[size_t(i)];
    return Value::of(std::move(out));
}

Value ListLiteral::compute(Scope& scope) const {
    List out;
    for (auto& e : items) out.push_back(e->eval(scope));
    return Value::of(std::move(out));
}

Value DictLiteral::compute(Scope& scope) const {
    Dict out;
    for (auto& [k, v] : items) out.emplace_back(toText(k->eval(scope)), v->eval(scope));
    return Value::of(std::move(out));
}

namespace {

Value range(const Arguments& values) {
    int64_t start = 0, stop = 0, step = 1;
    auto n = values.positional.size();
    auto integer = [&](size_t i) {
        if (values.positional[i].kind != Value::Kind::integer) throw renderError("range 需要整數");
        return values.positional[i].integer;
    };
    if (n == 1) stop = integer(0);
    else if (n >= 2) { start = integer(0); stop = integer(1); if (n >= 3) step = integer(2); }
    if (step == 0) throw renderError("range 的間隔為零");
    // The count in unsigned arithmetic: the span may not fit in int64.
    uint64_t span = step > 0 ? (stop > start ? uint64_t(stop) - uint64_t(start) : 0)
                             : (start > stop ? uint64_t(start) - uint64_t(stop) : 0);
    uint64_t stride = step > 0 ? uint64_t(step) : uint64_t(0) - uint64_t(step);
    uint64_t count = span / stride + (span % stride != 0);
    if (count >= uint64_t(kSizeLimit / kNodeWeight)) throw renderError("range 的項目過多");
    List out;
    out.reserve(size_t(count));
    for (uint64_t k = 0; k < count; ++k) out.push_back(Value::of(int64_t(uint64_t(start) + k * uint64_t(step))));
    return Value::of(std::move(out));
}

}  // namespace

Value Call::compute(Scope& scope) const {
    Arguments values = args.eval(scope);
    if (auto* attribute = dynamic_cast<const Attribute*>(callee.get()))
        return callMethod(attribute->object->eval(scope), attribute->name, values);
    auto* function = dynamic_cast<const Name*>(callee.get());
    if (!function) throw renderError("無法呼叫的運算式");
    if (function->name == "namespace") {
        Dict d;
        for (auto& [k, v] : values.named) d.emplace_back(k, v);
        return Value::makeNamespace(std::move(d));
    }
    if (function->name == "raise_exception") {
        throw renderError(values.positional.empty() ? "" : toText(values.positional[0]));
    }
    if (function->name == "range") return range(values);
    throw renderError("不支援的函式 " + function->name);
}

Value Filter::compute(Scope& scope) const { return applyFilter(name, input->eval(scope), args.eval(scope)); }

Value Test::compute(Scope& scope) const {
    Value v = input->eval(scope);
    Arguments a = args.eval(scope);
    return Value::of(applyTest(name, v, a) != negated);
}

Value Unary::compute(Scope& scope) const { return unaryOp(op, operand->eval(scope)); }

Value Binary::compute(Scope& scope) const {
    if (op == "and") {
        Value a = left->eval(scope);
        return a.truthy() ? right->eval(scope) : a;
    }
    if (op == "or") {
        Value a = left->eval(scope);
        return a.truthy() ? a : right->eval(scope);
    }
    Value a = left->eval(scope), b = right->eval(scope);
    return binaryOp(op, a, b);
}

Value Conditional::compute(Scope& scope) const {
    if (condition->eval(scope).truthy()) return then->eval(scope);
    return otherwise ? otherwise->eval(scope) : Value();
}

}  // namespace velvane::ai::llm::chat_template
