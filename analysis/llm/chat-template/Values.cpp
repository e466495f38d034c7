#include "analysis/llm/chat-template/Values.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace velvane::ai::llm::chat_template {

Value Value::of(std::string s) {
    if (int64_t(s.size()) > kSizeLimit) throw renderError("字串過長");
    Value v;
    v.kind = Kind::string;
    v.weight = kNodeWeight + int64_t(s.size());
    v.text = std::move(s);
    return v;
}

Value Value::of(List l) {
    Value v;
    v.kind = Kind::list;
    for (const auto& item : l) v.include(item, 0);
    v.list = std::make_shared<List>(std::move(l));
    return v;
}

Value Value::of(Dict d) {
    Value v;
    v.kind = Kind::dict;
    for (const auto& [key, item] : d) v.include(item, int64_t(key.size()));
    v.dict = std::make_shared<Dict>(std::move(d));
    return v;
}

Value Value::makeNamespace(Dict d) {
    Value v = of(std::move(d));
    v.isNamespace = true;
    return v;
}

int64_t Value::currentWeight() const {
    if (!isNamespace) return weight;
    int64_t w = kNodeWeight;
    for (const auto& [key, item] : *dict) w = std::min(w + int64_t(key.size()) + item.weight, kSizeLimit + 1);
    return w;
}

void Value::include(const Value& item, int64_t keyBytes) {
    if (item.isNamespace) throw renderError("命名空間不能放進清單或字典");
    depth = std::max(depth, item.depth + 1);
    weight = std::min(weight + keyBytes + item.weight, kSizeLimit + 1);
    if (depth > kValueDepth) throw renderError("值的巢狀層數過多");
    if (weight > kSizeLimit) throw renderError("值過大");
}

bool Value::truthy() const {
    switch (kind) {
        case Kind::undefined: case Kind::none: return false;
        case Kind::boolean: return boolean;
        case Kind::integer: return integer != 0;
        case Kind::number: return number != 0;
        case Kind::string: return !text.empty();
        case Kind::list: return !list->empty();
        case Kind::dict: return !dict->empty();
    }
    return false;
}

const Value* Value::member(const std::string& key) const {
    if (kind != Kind::dict) return nullptr;
    for (auto& [k, v] : *dict)
        if (k == key) return &v;
    return nullptr;
}

Value fromJSON(const nlohmann::json& j) {
    switch (j.type()) {
        case nlohmann::json::value_t::null: return Value::none();
        case nlohmann::json::value_t::boolean: return Value::of(j.get<bool>());
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned: return Value::of(j.get<int64_t>());
        case nlohmann::json::value_t::number_float: return Value::of(j.get<double>());
        case nlohmann::json::value_t::string: return Value::of(j.get<std::string>());
        case nlohmann::json::value_t::array: {
            List l;
            for (auto& item : j) l.push_back(fromJSON(item));
            return Value::of(std::move(l));
        }
        case nlohmann::json::value_t::object: {
            Dict d;
            for (auto it = j.begin(); it != j.end(); ++it) d.emplace_back(it.key(), fromJSON(it.value()));
            return Value::of(std::move(d));
        }
        default: return Value();
    }
}

nlohmann::ordered_json toJSON(const Value& v) {
    switch (v.kind) {
        case Value::Kind::undefined: case Value::Kind::none: return nullptr;
        case Value::Kind::boolean: return v.boolean;
        case Value::Kind::integer: return v.integer;
        case Value::Kind::number: return v.number;
        case Value::Kind::string: return v.text;
        case Value::Kind::list: {
            auto out = nlohmann::ordered_json::array();
            for (auto& item : *v.list) out.push_back(toJSON(item));
            return out;
        }
        case Value::Kind::dict: {
            auto out = nlohmann::ordered_json::object();
            for (auto& [k, item] : *v.dict) out[k] = toJSON(item);
            return out;
        }
    }
    return nullptr;
}

namespace {

std::string numberText(double d) {
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e16) {
        std::ostringstream out;
        out << int64_t(d) << ".0";
        return out.str();
    }
    std::ostringstream out;
    out.precision(17);
    out << d;
    return out.str();
}

}  // namespace

std::string pythonJSON(const Value& v) {
    switch (v.kind) {
        case Value::Kind::list: {
            std::string out = "[";
            for (size_t i = 0; i < v.list->size(); ++i) {
                out += (i ? ", " : "") + pythonJSON((*v.list)[i]);
                if (int64_t(out.size()) > kSizeLimit) throw renderError("輸出過長");
            }
            return out + "]";
        }
        case Value::Kind::dict: {
            std::string out = "{";
            bool first = true;
            for (auto& [k, item] : *v.dict) {
                out += (first ? "" : ", ") + nlohmann::json(k).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                       ": " + pythonJSON(item);
                if (int64_t(out.size()) > kSizeLimit) throw renderError("輸出過長");
                first = false;
            }
            return out + "}";
        }
        case Value::Kind::number: return numberText(v.number);
        // Scalars directly: a long list of them is printed element by element.
        case Value::Kind::integer: return std::to_string(v.integer);
        case Value::Kind::boolean: return v.boolean ? "true" : "false";
        case Value::Kind::undefined: case Value::Kind::none: return "null";
        default: return toJSON(v).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
}

std::string toText(const Value& v) {
    switch (v.kind) {
        case Value::Kind::undefined: return "";
        case Value::Kind::none: return "None";
        case Value::Kind::boolean: return v.boolean ? "True" : "False";
        case Value::Kind::integer: return std::to_string(v.integer);
        case Value::Kind::number: return numberText(v.number);
        case Value::Kind::string: return v.text;
        case Value::Kind::list: case Value::Kind::dict: return pythonJSON(v);
    }
    return "";
}

bool equal(const Value& a, const Value& b) {
    if (a.isNumber() && b.isNumber()) return a.asDouble() == b.asDouble();
    if (a.kind != b.kind) {
        bool an = a.kind == Value::Kind::none || a.kind == Value::Kind::undefined;
        bool bn = b.kind == Value::Kind::none || b.kind == Value::Kind::undefined;
        return an && bn && a.kind == b.kind;
    }
    switch (a.kind) {
        case Value::Kind::string: return a.text == b.text;
        case Value::Kind::list:
            if (a.list->size() != b.list->size()) return false;
            for (size_t i = 0; i < a.list->size(); ++i)
                if (!equal((*a.list)[i], (*b.list)[i])) return false;
            return true;
        case Value::Kind::dict: return a.dict == b.dict || toJSON(a) == toJSON(b);
        default: return true;
    }
}

std::string stripChars(const std::string& s, const std::optional<std::string>& chars, bool left, bool right) {
    auto strip = [&](char c) { return chars ? chars->find(c) != std::string::npos : isSpace(c); };
    size_t b = 0, e = s.size();
    if (left) while (b < e && strip(s[b])) ++b;
    if (right) while (e > b && strip(s[e - 1])) --e;
    return s.substr(b, e - b);
}

}  // namespace velvane::ai::llm::chat_template
