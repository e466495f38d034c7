#include "analysis/llm/chat-template/Filters.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "analysis/llm/chat-template/Limits.h"
#include "analysis/llm/chat-template/Methods.h"
#include "analysis/llm/chat-template/Operators.h"

namespace velvane::ai::llm::chat_template {

namespace {

Value length(const Value& v) {
    switch (v.kind) {
        case Value::Kind::string: {
            int64_t n = 0;  // characters, not bytes
            for (unsigned char c : v.text) n += (c & 0xC0) != 0x80;
            return Value::of(n);
        }
        case Value::Kind::list: return Value::of(int64_t(v.list->size()));
        case Value::Kind::dict: return Value::of(int64_t(v.dict->size()));
        default: throw renderError("無法計算長度");
    }
}

Value tojson(const Value& v, const Arguments& args) {
    const Value* indent = args.get(0, "indent");
    if (indent && indent->kind == Value::Kind::integer) {
        // Indentation repeats on every line: bound it before the library writes it.
        if (indent->integer > 16) throw renderError("tojson 的縮排過大");
        int64_t lines = v.currentWeight() / kNodeWeight + 1;
        if (v.currentWeight() + lines * std::max<int64_t>(indent->integer, 0) * (v.depth + 2) > kSizeLimit)
            throw renderError("輸出過長");
        return Value::of(toJSON(v).dump(int(indent->integer), ' ', false, nlohmann::json::error_handler_t::replace));
    }
    return Value::of(pythonJSON(v));
}

Value join(const Value& v, const Arguments& args) {
    if (v.kind != Value::Kind::list) throw renderError("join 需要清單");
    const Value* sep = args.get(0, "d");
    std::string out;
    for (size_t i = 0; i < v.list->size(); ++i) {
        out += (i && sep ? toText(*sep) : "") + toText((*v.list)[i]);
        if (int64_t(out.size()) > kSizeLimit) throw renderError("字串過長");
    }
    return Value::of(out);
}

Value toInt(const Value& v) {
    if (v.kind == Value::Kind::integer) return v;
    if (v.kind == Value::Kind::boolean) return Value::of(int64_t(v.boolean));
    if (v.isNumber()) return Value::of(toInteger(v.asDouble()));
    try { return Value::of(int64_t(std::stoll(toText(v)))); } catch (...) { return Value::of(int64_t(0)); }
}

Value capitalize(const Value& v) {
    std::string s = toText(v);
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (!s.empty()) s[0] = char(std::toupper(static_cast<unsigned char>(s[0])));
    return Value::of(s);
}

// Filters that pick from or reorder a list or string.
std::optional<Value> sequenceFilter(const std::string& name, const Value& v) {
    if (name == "first" || name == "last") {
        if (v.kind == Value::Kind::list)
            return v.list->empty() ? Value() : (name == "first" ? v.list->front() : v.list->back());
        if (v.kind == Value::Kind::string)
            return v.text.empty() ? Value() : Value::of(v.text.substr(name == "first" ? 0 : v.text.size() - 1, 1));
        throw renderError("無法取出第一或最後一項");
    }
    if (name == "list") {
        if (v.kind == Value::Kind::list) return v;
        if (v.kind == Value::Kind::dict) return callMethod(v, "keys", {});
        throw renderError("無法轉成清單");
    }
    if (name == "reverse") {
        if (v.kind == Value::Kind::list) return Value::of(List(v.list->rbegin(), v.list->rend()));
        if (v.kind == Value::Kind::string) return Value::of(std::string(v.text.rbegin(), v.text.rend()));
        throw renderError("無法反轉");
    }
    return std::nullopt;
}

}  // namespace

Value applyFilter(const std::string& name, const Value& v, const Arguments& args) {
    if (name == "length" || name == "count") return length(v);
    if (name == "tojson") return tojson(v, args);
    if (name == "trim") return Value::of(stripChars(toText(v), std::nullopt, true, true));
    if (name == "string") return Value::of(toText(v));
    if (name == "upper" || name == "lower") return callMethod(Value::of(toText(v)), name, {});
    if (name == "default" || name == "d") {
        const Value* fallback = args.get(0, "default_value");
        const Value* boolean = args.get(1, "boolean");
        bool useFallback = v.kind == Value::Kind::undefined || (boolean && boolean->truthy() && !v.truthy());
        return useFallback ? (fallback ? *fallback : Value::of(std::string())) : v;
    }
    if (name == "join") return join(v, args);
    if (auto picked = sequenceFilter(name, v)) return std::move(*picked);
    if (name == "items") return callMethod(v, "items", {});
    if (name == "int") return toInt(v);
    if (name == "safe" || name == "e" || name == "escape") return v;
    if (name == "capitalize") return capitalize(v);
    if (name == "replace") return callMethod(Value::of(toText(v)), "replace", args);
    throw renderError("不支援的篩選器 " + name);
}

bool applyTest(const std::string& name, const Value& v, const Arguments& args) {
    if (name == "defined") return v.kind != Value::Kind::undefined;
    if (name == "undefined") return v.kind == Value::Kind::undefined;
    if (name == "none") return v.kind == Value::Kind::none;
    if (name == "string") return v.kind == Value::Kind::string;
    if (name == "number") return v.kind == Value::Kind::integer || v.kind == Value::Kind::number;
    if (name == "integer") return v.kind == Value::Kind::integer;
    if (name == "float") return v.kind == Value::Kind::number;
    if (name == "boolean") return v.kind == Value::Kind::boolean;
    if (name == "mapping") return v.kind == Value::Kind::dict;
    if (name == "iterable")
        return v.kind == Value::Kind::list || v.kind == Value::Kind::dict || v.kind == Value::Kind::string;
    if (name == "sequence") return v.kind == Value::Kind::list || v.kind == Value::Kind::string;
    if (name == "true") return v.kind == Value::Kind::boolean && v.boolean;
    if (name == "false") return v.kind == Value::Kind::boolean && !v.boolean;
    if (name == "odd" || name == "even") {
        if (v.kind != Value::Kind::integer) throw renderError("odd/even 需要整數");
        return (v.integer % 2 != 0) == (name == "odd");
    }
    if (name == "equalto" || name == "eq" || name == "sameas") {
        const Value* other = args.get(0, "other");
        return other && equal(v, *other);
    }
    throw renderError("不支援的測試 " + name);
}

}  // namespace velvane::ai::llm::chat_template
