#include "analysis/llm/chat-template/Methods.h"

#include <cctype>
#include <optional>
#include <sstream>

#include "analysis/llm/chat-template/Limits.h"

namespace velvane::ai::llm::chat_template {

namespace {

using TextArgument = std::optional<std::string>;

std::string changeCase(const std::string& s, bool upper) {
    std::string out = s;
    for (auto& c : out) c = char(upper ? std::toupper(static_cast<unsigned char>(c)) : std::tolower(static_cast<unsigned char>(c)));
    return out;
}

List split(const std::string& s, const TextArgument& sep) {
    List parts;
    if (!sep) {
        std::istringstream in(s);
        std::string word;
        while (in >> word) parts.push_back(Value::of(word));
        return parts;
    }
    if (sep->empty()) throw renderError("split 的分隔字串為空");
    size_t b = 0, p;
    while ((p = s.find(*sep, b)) != std::string::npos) {
        parts.push_back(Value::of(s.substr(b, p - b)));
        b = p + sep->size();
    }
    parts.push_back(Value::of(s.substr(b)));
    return parts;
}

Value replace(const Value& self, const std::string& from, const std::string& to) {
    const std::string& s = self.text;
    if (from.empty()) return self;
    std::string out;
    size_t b = 0, p;
    while ((p = s.find(from, b)) != std::string::npos) {
        out += s.substr(b, p - b) + to;
        b = p + from.size();
        if (int64_t(out.size()) > kSizeLimit) throw renderError("字串過長");
    }
    return Value::of(out + s.substr(b));
}

std::optional<Value> stringMethod(const Value& self, const std::string& name, const Arguments& args) {
    auto text = [&](size_t i, const std::string& key) -> TextArgument {
        const Value* v = args.get(i, key);
        if (!v || v->kind == Value::Kind::none) return std::nullopt;
        if (v->kind != Value::Kind::string) throw renderError("方法 " + name + " 需要字串");
        return v->text;
    };
    const std::string& s = self.text;
    if (name == "startswith" || name == "endswith") {
        auto prefix = text(0, "prefix").value_or("");
        bool match = s.size() >= prefix.size() &&
                     (name == "startswith" ? s.compare(0, prefix.size(), prefix) == 0
                                           : s.compare(s.size() - prefix.size(), prefix.size(), prefix) == 0);
        return Value::of(match);
    }
    if (name == "strip") return Value::of(stripChars(s, text(0, "chars"), true, true));
    if (name == "lstrip") return Value::of(stripChars(s, text(0, "chars"), true, false));
    if (name == "rstrip") return Value::of(stripChars(s, text(0, "chars"), false, true));
    if (name == "upper" || name == "lower") return Value::of(changeCase(s, name == "upper"));
    if (name == "split") return Value::of(split(s, text(0, "sep")));
    if (name == "replace") {
        auto from = text(0, "old").value_or(""), to = text(1, "new").value_or("");
        return replace(self, from, to);
    }
    if (name == "find") {
        auto needle = text(0, "sub").value_or("");
        auto p = s.find(needle);
        return Value::of(int64_t(p == std::string::npos ? -1 : int64_t(p)));
    }
    return std::nullopt;
}

std::optional<Value> dictMethod(const Value& self, const std::string& name, const Arguments& args) {
    if (name == "get") {
        const Value* key = args.get(0, "key");
        if (key && key->kind == Value::Kind::string)
            if (auto* v = self.member(key->text)) return *v;
        const Value* fallback = args.get(1, "default");
        return fallback ? *fallback : Value::none();
    }
    if (name == "items" || name == "keys" || name == "values") {
        List out;
        for (auto& [k, v] : *self.dict) {
            if (name == "items") out.push_back(Value::of(List{Value::of(k), v}));
            else if (name == "keys") out.push_back(Value::of(k));
            else out.push_back(v);
        }
        return Value::of(std::move(out));
    }
    return std::nullopt;
}

}  // namespace

Value callMethod(const Value& self, const std::string& name, const Arguments& args) {
    std::optional<Value> result;
    if (self.kind == Value::Kind::string) result = stringMethod(self, name, args);
    else if (self.kind == Value::Kind::dict) result = dictMethod(self, name, args);
    if (!result) throw renderError("不支援的方法 " + name);
    return std::move(*result);
}

}  // namespace velvane::ai::llm::chat_template
