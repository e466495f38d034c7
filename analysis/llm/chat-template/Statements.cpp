#include "analysis/llm/chat-template/Statements.h"

#include "analysis/llm/chat-template/Limits.h"

namespace velvane::ai::llm::chat_template {

void renderAll(const NodeList& nodes, Scope& scope, std::string& out) {
    for (auto& n : nodes) {
        scope.charge(1);
        n->render(scope, out);
        if (int64_t(out.size()) > kSizeLimit) throw renderError("輸出過長");
    }
}

void IfNode::render(Scope& scope, std::string& out) const {
    for (auto& [condition, body] : branches)
        if (condition->eval(scope).truthy()) return renderAll(body, scope, out);
    renderAll(otherwise, scope, out);
}

// The items to loop over, after the loop's own "if" filter.
List ForNode::items(Scope& scope) const {
    Value source = iterable->eval(scope);
    List items;
    if (source.kind == Value::Kind::list) items = *source.list;
    else if (source.kind == Value::Kind::dict)
        for (auto& [k, v] : *source.dict) items.push_back(Value::of(k));
    else if (source.kind == Value::Kind::string) {
        scope.charge(int64_t(source.text.size()));
        for (char c : source.text) items.push_back(Value::of(std::string(1, c)));
    }
    else if (source.kind != Value::Kind::undefined && source.kind != Value::Kind::none)
        throw renderError("for 的對象無法逐項走訪");
    if (!filter) return items;
    List kept;
    for (auto& v : items) {
        scope.charge(kLoopStep);
        scope.frames.emplace_back();
        bind(scope, v);
        bool keep = filter->eval(scope).truthy();
        scope.frames.pop_back();
        if (keep) kept.push_back(v);
    }
    return kept;
}

void ForNode::bind(Scope& scope, const Value& v) const {
    if (names.size() == 1) {
        scope.set(names[0], v);
    } else {
        if (v.kind != Value::Kind::list || v.list->size() != names.size()) throw renderError("無法拆開項目");
        for (size_t i = 0; i < names.size(); ++i) scope.set(names[i], (*v.list)[i]);
    }
}

void ForNode::render(Scope& scope, std::string& out) const {
    const List items = this->items(scope);
    if (items.empty()) return renderAll(otherwise, scope, out);
    const int64_t n = int64_t(items.size());
    for (int64_t i = 0; i < n; ++i) {
        scope.charge(kLoopStep);
        scope.frames.emplace_back();
        bind(scope, items[size_t(i)]);
        Dict loop{{"index0", Value::of(i)},
                  {"index", Value::of(i + 1)},
                  {"revindex0", Value::of(n - i - 1)},
                  {"revindex", Value::of(n - i)},
                  {"first", Value::of(i == 0)},
                  {"last", Value::of(i == n - 1)},
                  {"length", Value::of(n)},
                  {"previtem", i > 0 ? items[size_t(i - 1)] : Value()},
                  {"nextitem", i + 1 < n ? items[size_t(i + 1)] : Value()}};
        scope.set("loop", Value::of(std::move(loop)));
        renderAll(body, scope, out);
        scope.frames.pop_back();
    }
}

void SetNode::render(Scope& scope, std::string&) const {
    Value v = value->eval(scope);
    if (attribute.empty()) return scope.set(name, std::move(v));
    Value target = scope.lookup(name);
    if (!target.isNamespace) throw renderError("只能設定命名空間的屬性");
    // A namespace inside another could change the nesting of values already made.
    if (v.isNamespace) throw renderError("命名空間不能放進清單或字典");
    for (auto& [k, item] : *target.dict)
        if (k == attribute) { item = std::move(v); return; }
    target.dict->emplace_back(attribute, std::move(v));
}

}  // namespace velvane::ai::llm::chat_template
