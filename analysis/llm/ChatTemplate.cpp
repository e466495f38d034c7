#include "analysis/llm/ChatTemplate.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <sstream>

#include "VelvaneCore/foundation/RedactError.h"

namespace velvane::ai::llm {

using velvane::core::RedactError;

namespace {

RedactError syntaxError(const std::string& detail) {
    return RedactError("聊天範本無法解讀：" + detail + "。");
}
RedactError renderError(const std::string& detail) {
    return RedactError("聊天範本執行失敗：" + detail + "。");
}

// Bounds that keep a hostile template from exhausting the stack, memory or time: nesting of
// blocks, of expressions and of values; the size of any string, value or output; and the work
// of one render (roughly one unit per evaluation, plus one per 16 bytes of string copied, and
// kLoopStep per loop iteration, which builds a scope and the loop variables).
constexpr int kBlockDepth = 64;
constexpr int kExpressionDepth = 128;
constexpr int64_t kValueDepth = 64;
constexpr int64_t kSizeLimit = int64_t(4) << 20;
constexpr int64_t kNodeWeight = 32;
constexpr int64_t kWorkLimit = int64_t(1) << 24;
constexpr int64_t kLoopStep = 64;

// --- values ------------------------------------------------------------------------------

struct Value;
using List = std::vector<Value>;
using Dict = std::vector<std::pair<std::string, Value>>;  // insertion order, as Python keeps it

struct Value {
    enum class Kind { undefined, none, boolean, integer, number, string, list, dict };
    Kind kind = Kind::undefined;
    bool boolean = false;
    int64_t integer = 0;
    double number = 0;
    std::string text;
    std::shared_ptr<List> list;
    std::shared_ptr<Dict> dict;  // shared: a namespace changes in place
    // Only a namespace changes after it is made, and it never sits inside a list or dict, so
    // the depth and weight of every other value stay true.
    bool isNamespace = false;
    int64_t depth = 0;            // nesting of lists and dicts
    int64_t weight = kNodeWeight;  // what a full print or copy of the value costs, roughly in bytes

    static Value none() { Value v; v.kind = Kind::none; return v; }
    static Value of(bool b) { Value v; v.kind = Kind::boolean; v.boolean = b; return v; }
    static Value of(int64_t i) { Value v; v.kind = Kind::integer; v.integer = i; return v; }
    static Value of(double d) { Value v; v.kind = Kind::number; v.number = d; return v; }
    static Value of(std::string s) {
        if (int64_t(s.size()) > kSizeLimit) throw renderError("字串過長");
        Value v;
        v.kind = Kind::string;
        v.weight = kNodeWeight + int64_t(s.size());
        v.text = std::move(s);
        return v;
    }
    static Value of(List l) {
        Value v;
        v.kind = Kind::list;
        for (const auto& item : l) v.include(item, 0);
        v.list = std::make_shared<List>(std::move(l));
        return v;
    }
    static Value of(Dict d) {
        Value v;
        v.kind = Kind::dict;
        for (const auto& [key, item] : d) v.include(item, int64_t(key.size()));
        v.dict = std::make_shared<Dict>(std::move(d));
        return v;
    }
    static Value makeNamespace(Dict d) {
        Value v = of(std::move(d));
        v.isNamespace = true;
        return v;
    }
    // The weight as it is now (a namespace may have grown since it was made).
    int64_t currentWeight() const {
        if (!isNamespace) return weight;
        int64_t w = kNodeWeight;
        for (const auto& [key, item] : *dict) w = std::min(w + int64_t(key.size()) + item.weight, kSizeLimit + 1);
        return w;
    }

private:
    void include(const Value& item, int64_t keyBytes) {
        if (item.isNamespace) throw renderError("命名空間不能放進清單或字典");
        depth = std::max(depth, item.depth + 1);
        weight = std::min(weight + keyBytes + item.weight, kSizeLimit + 1);
        if (depth > kValueDepth) throw renderError("值的巢狀層數過多");
        if (weight > kSizeLimit) throw renderError("值過大");
    }

public:

    bool isNumber() const { return kind == Kind::integer || kind == Kind::number || kind == Kind::boolean; }
    double asDouble() const { return kind == Kind::number ? number : kind == Kind::boolean ? boolean : double(integer); }
    bool truthy() const {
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
    const Value* member(const std::string& key) const {
        if (kind != Kind::dict) return nullptr;
        for (auto& [k, v] : *dict)
            if (k == key) return &v;
        return nullptr;
    }
};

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

// Python's json.dumps with ensure_ascii off and the default separators.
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

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string stripChars(const std::string& s, const std::optional<std::string>& chars, bool left, bool right) {
    auto strip = [&](char c) { return chars ? chars->find(c) != std::string::npos : isSpace(c); };
    size_t b = 0, e = s.size();
    if (left) while (b < e && strip(s[b])) ++b;
    if (right) while (e > b && strip(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// --- lexer of expressions ----------------------------------------------------------------

struct Token {
    enum class Type { name, string, integer, number, op, end } type = Type::end;
    std::string text;
    int64_t integer = 0;
    double number = 0;
};

std::vector<Token> lex(const std::string& source) {
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < source.size()) {
        char c = source[i];
        if (isSpace(c)) { ++i; continue; }
        Token t;
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            size_t b = i;
            while (i < source.size() && (std::isalnum(static_cast<unsigned char>(source[i])) || source[i] == '_')) ++i;
            t.type = Token::Type::name;
            t.text = source.substr(b, i - b);
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            size_t b = i;
            while (i < source.size() && std::isdigit(static_cast<unsigned char>(source[i]))) ++i;
            if (i + 1 < source.size() && source[i] == '.' && std::isdigit(static_cast<unsigned char>(source[i + 1]))) {
                ++i;
                while (i < source.size() && std::isdigit(static_cast<unsigned char>(source[i]))) ++i;
                t.type = Token::Type::number;
                t.number = std::strtod(source.substr(b, i - b).c_str(), nullptr);
                if (!std::isfinite(t.number)) throw syntaxError("數字超出範圍");
            } else {
                t.type = Token::Type::integer;
                auto [end, error] = std::from_chars(source.data() + b, source.data() + i, t.integer);
                if (error != std::errc() || end != source.data() + i) throw syntaxError("整數超出範圍");
            }
        } else if (c == '\'' || c == '"') {
            char quote = c;
            ++i;
            std::string text;
            while (i < source.size() && source[i] != quote) {
                if (source[i] == '\\' && i + 1 < source.size()) {
                    char e = source[++i];
                    switch (e) {
                        case 'n': text += '\n'; break;
                        case 't': text += '\t'; break;
                        case 'r': text += '\r'; break;
                        case '\\': text += '\\'; break;
                        case '\'': text += '\''; break;
                        case '"': text += '"'; break;
                        default: text += '\\'; text += e;
                    }
                    ++i;
                } else {
                    text += source[i++];
                }
            }
            if (i >= source.size()) throw syntaxError("字串沒有結尾");
            ++i;
            t.type = Token::Type::string;
            t.text = std::move(text);
        } else {
            static const char* ops[] = {"//", "**", "==", "!=", "<=", ">=", "(", ")", "[", "]", "{", "}", ",",
                                        ":", ".", "|", "~", "+", "-", "*", "/", "%", "<", ">", "="};
            bool found = false;
            for (const char* op : ops) {
                size_t len = std::char_traits<char>::length(op);
                if (source.compare(i, len, op) == 0) {
                    t.type = Token::Type::op;
                    t.text = op;
                    i += len;
                    found = true;
                    break;
                }
            }
            if (!found) throw syntaxError(std::string("無法辨識的符號 ") + c);
        }
        tokens.push_back(std::move(t));
    }
    tokens.push_back(Token{});
    return tokens;
}

// --- expressions ---------------------------------------------------------------------------

struct Scope;

struct Expr {
    virtual ~Expr() = default;
    Value eval(Scope& scope) const;  // compute(), charged to the render's work

protected:
    virtual Value compute(Scope& scope) const = 0;
};
using ExprPtr = std::unique_ptr<Expr>;

struct Scope {
    std::vector<std::map<std::string, Value>> frames;
    Value lookup(const std::string& name) const {
        for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
            auto found = it->find(name);
            if (found != it->end()) return found->second;
        }
        return Value();
    }
    void set(const std::string& name, Value v) { frames.back()[name] = std::move(v); }

    int64_t work = 0;
    void charge(int64_t units) {
        work += units;
        if (work > kWorkLimit) throw renderError("範本執行步驟過多");
    }
};

Value Expr::eval(Scope& scope) const {
    Value v = compute(scope);
    scope.charge(1 + int64_t(v.text.size()) / 16);
    return v;
}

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
    Arguments eval(Scope& scope) const {
        Arguments args;
        for (auto& e : positional) args.positional.push_back(e->eval(scope));
        for (auto& [k, e] : named) args.named[k] = e->eval(scope);
        return args;
    }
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

Value item(const Value& container, const Value& key) {
    if (container.kind == Value::Kind::list && key.kind == Value::Kind::integer) {
        int64_t n = int64_t(container.list->size()), i = key.integer < 0 ? key.integer + n : key.integer;
        if (i < 0 || i >= n) return Value();
        return (*container.list)[size_t(i)];
    }
    if (container.kind == Value::Kind::string && key.kind == Value::Kind::integer) {
        int64_t n = int64_t(container.text.size()), i = key.integer < 0 ? key.integer + n : key.integer;
        if (i < 0 || i >= n) return Value();
        return Value::of(container.text.substr(size_t(i), 1));
    }
    if (container.kind == Value::Kind::dict && key.kind == Value::Kind::string) {
        if (auto* v = container.member(key.text)) return *v;
    }
    return Value();
}

int64_t checkedAdd(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) throw renderError("整數溢位");
    return r;
}
int64_t checkedSub(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_sub_overflow(a, b, &r)) throw renderError("整數溢位");
    return r;
}
int64_t checkedMul(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) throw renderError("整數溢位");
    return r;
}
// Python's floor division and modulo; b is not zero.
int64_t floorDiv(int64_t a, int64_t b) {
    if (a == std::numeric_limits<int64_t>::min() && b == -1) throw renderError("整數溢位");
    int64_t q = a / b;
    if (a % b != 0 && ((a < 0) != (b < 0))) --q;
    return q;
}
int64_t floorMod(int64_t a, int64_t b) {
    if (b == -1) return 0;
    int64_t r = a % b;
    if (r != 0 && ((r < 0) != (b < 0))) r += b;
    return r;
}
// A double as an integer, refused when it has none.
int64_t toInteger(double d) {
    if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18) throw renderError("數值無法轉成整數");
    return int64_t(d);
}

struct Attribute : Expr {
    ExprPtr object;
    std::string name;
    Value compute(Scope& scope) const override { return item(object->eval(scope), Value::of(name)); }
};

struct Index : Expr {
    ExprPtr object, key;
    Value compute(Scope& scope) const override { return item(object->eval(scope), key->eval(scope)); }
};

struct Slice : Expr {
    ExprPtr object, start, stop, step;
    Value compute(Scope& scope) const override {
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
};

struct ListLiteral : Expr {
    std::vector<ExprPtr> items;
    Value compute(Scope& scope) const override {
        List out;
        for (auto& e : items) out.push_back(e->eval(scope));
        return Value::of(std::move(out));
    }
};

struct DictLiteral : Expr {
    std::vector<std::pair<ExprPtr, ExprPtr>> items;
    Value compute(Scope& scope) const override {
        Dict out;
        for (auto& [k, v] : items) out.emplace_back(toText(k->eval(scope)), v->eval(scope));
        return Value::of(std::move(out));
    }
};

Value callMethod(const Value& self, const std::string& name, const Arguments& args) {
    auto text = [&](size_t i, const std::string& key) -> std::optional<std::string> {
        const Value* v = args.get(i, key);
        if (!v || v->kind == Value::Kind::none) return std::nullopt;
        if (v->kind != Value::Kind::string) throw renderError("方法 " + name + " 需要字串");
        return v->text;
    };
    if (self.kind == Value::Kind::string) {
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
        if (name == "upper" || name == "lower") {
            std::string out = s;
            for (auto& c : out) c = char(name == "upper" ? std::toupper(static_cast<unsigned char>(c))
                                                          : std::tolower(static_cast<unsigned char>(c)));
            return Value::of(out);
        }
        if (name == "split") {
            List parts;
            auto sep = text(0, "sep");
            if (!sep) {
                std::istringstream in(s);
                std::string word;
                while (in >> word) parts.push_back(Value::of(word));
            } else {
                if (sep->empty()) throw renderError("split 的分隔字串為空");
                size_t b = 0, p;
                while ((p = s.find(*sep, b)) != std::string::npos) {
                    parts.push_back(Value::of(s.substr(b, p - b)));
                    b = p + sep->size();
                }
                parts.push_back(Value::of(s.substr(b)));
            }
            return Value::of(std::move(parts));
        }
        if (name == "replace") {
            auto from = text(0, "old").value_or(""), to = text(1, "new").value_or("");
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
        if (name == "find") {
            auto needle = text(0, "sub").value_or("");
            auto p = s.find(needle);
            return Value::of(int64_t(p == std::string::npos ? -1 : int64_t(p)));
        }
    }
    if (self.kind == Value::Kind::dict) {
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
    }
    throw renderError("不支援的方法 " + name);
}

struct Call : Expr {
    ExprPtr callee;  // a name or an attribute
    ArgExprs args;
    Value compute(Scope& scope) const override {
        Arguments values = args.eval(scope);
        if (auto* attribute = dynamic_cast<const Attribute*>(callee.get()))
            return callMethod(attribute->object->eval(scope), attribute->name, values);
        auto* name = dynamic_cast<const Name*>(callee.get());
        if (!name) throw renderError("無法呼叫的運算式");
        if (name->name == "namespace") {
            Dict d;
            for (auto& [k, v] : values.named) d.emplace_back(k, v);
            return Value::makeNamespace(std::move(d));
        }
        if (name->name == "raise_exception") {
            throw renderError(values.positional.empty() ? "" : toText(values.positional[0]));
        }
        if (name->name == "range") {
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
        throw renderError("不支援的函式 " + name->name);
    }
};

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

Value applyFilter(const std::string& name, const Value& v, const Arguments& args) {
    if (name == "length" || name == "count") return length(v);
    if (name == "tojson") {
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
    if (name == "trim") return Value::of(stripChars(toText(v), std::nullopt, true, true));
    if (name == "string") return Value::of(toText(v));
    if (name == "upper" || name == "lower") return callMethod(Value::of(toText(v)), name, {});
    if (name == "default" || name == "d") {
        const Value* fallback = args.get(0, "default_value");
        const Value* boolean = args.get(1, "boolean");
        bool useFallback = v.kind == Value::Kind::undefined || (boolean && boolean->truthy() && !v.truthy());
        return useFallback ? (fallback ? *fallback : Value::of(std::string())) : v;
    }
    if (name == "first" || name == "last") {
        if (v.kind == Value::Kind::list)
            return v.list->empty() ? Value() : (name == "first" ? v.list->front() : v.list->back());
        if (v.kind == Value::Kind::string)
            return v.text.empty() ? Value() : Value::of(v.text.substr(name == "first" ? 0 : v.text.size() - 1, 1));
        throw renderError("無法取出第一或最後一項");
    }
    if (name == "join") {
        if (v.kind != Value::Kind::list) throw renderError("join 需要清單");
        const Value* sep = args.get(0, "d");
        std::string out;
        for (size_t i = 0; i < v.list->size(); ++i) {
            out += (i && sep ? toText(*sep) : "") + toText((*v.list)[i]);
            if (int64_t(out.size()) > kSizeLimit) throw renderError("字串過長");
        }
        return Value::of(out);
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
    if (name == "items") return callMethod(v, "items", {});
    if (name == "int") {
        if (v.kind == Value::Kind::integer) return v;
        if (v.kind == Value::Kind::boolean) return Value::of(int64_t(v.boolean));
        if (v.isNumber()) return Value::of(toInteger(v.asDouble()));
        try { return Value::of(int64_t(std::stoll(toText(v)))); } catch (...) { return Value::of(int64_t(0)); }
    }
    if (name == "safe" || name == "e" || name == "escape") return v;
    if (name == "capitalize") {
        std::string s = toText(v);
        for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (!s.empty()) s[0] = char(std::toupper(static_cast<unsigned char>(s[0])));
        return Value::of(s);
    }
    if (name == "replace") return callMethod(Value::of(toText(v)), "replace", args);
    throw renderError("不支援的篩選器 " + name);
}

struct Filter : Expr {
    ExprPtr input;
    std::string name;
    ArgExprs args;
    Value compute(Scope& scope) const override { return applyFilter(name, input->eval(scope), args.eval(scope)); }
};

struct Test : Expr {
    ExprPtr input;
    std::string name;
    ArgExprs args;
    bool negated = false;
    Value compute(Scope& scope) const override {
        Value v = input->eval(scope);
        Arguments a = args.eval(scope);
        bool result;
        if (name == "defined") result = v.kind != Value::Kind::undefined;
        else if (name == "undefined") result = v.kind == Value::Kind::undefined;
        else if (name == "none") result = v.kind == Value::Kind::none;
        else if (name == "string") result = v.kind == Value::Kind::string;
        else if (name == "number") result = v.kind == Value::Kind::integer || v.kind == Value::Kind::number;
        else if (name == "integer") result = v.kind == Value::Kind::integer;
        else if (name == "float") result = v.kind == Value::Kind::number;
        else if (name == "boolean") result = v.kind == Value::Kind::boolean;
        else if (name == "mapping") result = v.kind == Value::Kind::dict;
        else if (name == "iterable")
            result = v.kind == Value::Kind::list || v.kind == Value::Kind::dict || v.kind == Value::Kind::string;
        else if (name == "sequence") result = v.kind == Value::Kind::list || v.kind == Value::Kind::string;
        else if (name == "true") result = v.kind == Value::Kind::boolean && v.boolean;
        else if (name == "false") result = v.kind == Value::Kind::boolean && !v.boolean;
        else if (name == "odd" || name == "even") {
            if (v.kind != Value::Kind::integer) throw renderError("odd/even 需要整數");
            result = (v.integer % 2 != 0) == (name == "odd");
        } else if (name == "equalto" || name == "eq" || name == "sameas") {
            const Value* other = a.get(0, "other");
            result = other && equal(v, *other);
        } else {
            throw renderError("不支援的測試 " + name);
        }
        return Value::of(result != negated);
    }
};

struct Unary : Expr {
    std::string op;
    ExprPtr operand;
    Value compute(Scope& scope) const override {
        Value v = operand->eval(scope);
        if (op == "not") return Value::of(!v.truthy());
        if (v.kind == Value::Kind::integer) return Value::of(op == "-" ? checkedSub(0, v.integer) : v.integer);
        if (v.isNumber()) return Value::of(op == "-" ? -v.asDouble() : v.asDouble());
        throw renderError("無法取負值");
    }
};

bool contains(const Value& container, const Value& needle) {
    if (container.kind == Value::Kind::string) {
        if (needle.kind != Value::Kind::string) throw renderError("in 的左邊不是字串");
        return container.text.find(needle.text) != std::string::npos;
    }
    if (container.kind == Value::Kind::list) {
        for (auto& v : *container.list)
            if (equal(v, needle)) return true;
        return false;
    }
    if (container.kind == Value::Kind::dict) return needle.kind == Value::Kind::string && container.member(needle.text);
    if (container.kind == Value::Kind::undefined) return false;
    throw renderError("in 的右邊無法搜尋");
}

struct Binary : Expr {
    std::string op;
    ExprPtr left, right;
    Value compute(Scope& scope) const override {
        if (op == "and") {
            Value a = left->eval(scope);
            return a.truthy() ? right->eval(scope) : a;
        }
        if (op == "or") {
            Value a = left->eval(scope);
            return a.truthy() ? a : right->eval(scope);
        }
        Value a = left->eval(scope), b = right->eval(scope);
        if (op == "~") return Value::of(toText(a) + toText(b));
        if (op == "==") return Value::of(equal(a, b));
        if (op == "!=") return Value::of(!equal(a, b));
        if (op == "in") return Value::of(contains(b, a));
        if (op == "not in") return Value::of(!contains(b, a));
        if (op == "<" || op == ">" || op == "<=" || op == ">=") {
            int cmp;
            if (a.isNumber() && b.isNumber()) cmp = a.asDouble() < b.asDouble() ? -1 : a.asDouble() > b.asDouble();
            else if (a.kind == Value::Kind::string && b.kind == Value::Kind::string) cmp = a.text.compare(b.text);
            else throw renderError("無法比較大小");
            return Value::of(op == "<" ? cmp < 0 : op == ">" ? cmp > 0 : op == "<=" ? cmp <= 0 : cmp >= 0);
        }
        if (op == "+") {
            if (a.kind == Value::Kind::string && b.kind == Value::Kind::string) return Value::of(a.text + b.text);
            if (a.kind == Value::Kind::list && b.kind == Value::Kind::list) {
                List out = *a.list;
                out.insert(out.end(), b.list->begin(), b.list->end());
                return Value::of(std::move(out));
            }
        }
        if (!a.isNumber() || !b.isNumber()) {
            if (op == "*" && a.kind == Value::Kind::string && b.kind == Value::Kind::integer) {
                if (b.integer > 0 && !a.text.empty() && b.integer > kSizeLimit / int64_t(a.text.size()))
                    throw renderError("字串過長");
                std::string out;
                for (int64_t i = 0; i < b.integer; ++i) out += a.text;
                return Value::of(out);
            }
            throw renderError("運算 " + op + " 的型別不符");
        }
        double x = a.asDouble(), y = b.asDouble();
        if (y == 0 && (op == "/" || op == "//" || op == "%")) throw renderError("除以零");
        if (a.kind != Value::Kind::number && b.kind != Value::Kind::number) {
            // Integers (and booleans) in exact 64-bit arithmetic; going through double would round.
            int64_t i = a.kind == Value::Kind::boolean ? int64_t(a.boolean) : a.integer;
            int64_t j = b.kind == Value::Kind::boolean ? int64_t(b.boolean) : b.integer;
            if (op == "+") return Value::of(checkedAdd(i, j));
            if (op == "-") return Value::of(checkedSub(i, j));
            if (op == "*") return Value::of(checkedMul(i, j));
            if (op == "//") return Value::of(floorDiv(i, j));
            if (op == "%") return Value::of(floorMod(i, j));
        }
        if (op == "+") return Value::of(x + y);
        if (op == "-") return Value::of(x - y);
        if (op == "*") return Value::of(x * y);
        if (op == "/") return Value::of(x / y);
        if (op == "//") return Value::of(std::floor(x / y));
        if (op == "%") return Value::of(x - y * std::floor(x / y));
        throw renderError("不支援的運算 " + op);
    }
};

struct Conditional : Expr {
    ExprPtr condition, then, otherwise;
    Value compute(Scope& scope) const override {
        if (condition->eval(scope).truthy()) return then->eval(scope);
        return otherwise ? otherwise->eval(scope) : Value();
    }
};

class ExprParser {
public:
    explicit ExprParser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

    // Counts one level of the tree being built (a nested sub-expression or one more link of a
    // chain such as a + b + c) for as long as it lives; evaluating and freeing the tree recurse
    // as deep as it is.
    class Level {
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

    ExprPtr parseExpression() { return parseConditional(); }
    ExprPtr parseWithoutConditional() { return parseOr(); }
    bool atEnd() const { return peek().type == Token::Type::end; }
    const Token& peek(size_t ahead = 0) const { return tokens_[std::min(pos_ + ahead, tokens_.size() - 1)]; }
    bool acceptOp(const std::string& op) {
        if (peek().type == Token::Type::op && peek().text == op) { ++pos_; return true; }
        return false;
    }
    bool acceptName(const std::string& name) {
        if (peek().type == Token::Type::name && peek().text == name) { ++pos_; return true; }
        return false;
    }
    void expectOp(const std::string& op) {
        if (!acceptOp(op)) throw syntaxError("缺少 " + op);
    }
    std::string expectName() {
        if (peek().type != Token::Type::name) throw syntaxError("缺少名稱");
        return tokens_[pos_++].text;
    }

private:
    ExprPtr parseConditional() {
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
    ExprPtr binary(std::string op, ExprPtr a, ExprPtr b) {
        auto node = std::make_unique<Binary>();
        node->op = std::move(op);
        node->left = std::move(a);
        node->right = std::move(b);
        return node;
    }
    ExprPtr parseOr() {
        Level chain(*this);
        ExprPtr left = parseAnd();
        while (acceptName("or")) {
            chain.add();
            left = binary("or", std::move(left), parseAnd());
        }
        return left;
    }
    ExprPtr parseAnd() {
        Level chain(*this);
        ExprPtr left = parseNot();
        while (acceptName("and")) {
            chain.add();
            left = binary("and", std::move(left), parseNot());
        }
        return left;
    }
    ExprPtr parseNot() {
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
    ExprPtr parseComparison() {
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
                auto node = std::make_unique<Test>();
                node->negated = acceptName("not");
                node->name = expectName();
                node->input = std::move(left);
                if (peek().type == Token::Type::op && peek().text == "(") {
                    ++pos_;
                    parseArguments(node->args);
                } else if (peek().type == Token::Type::string || peek().type == Token::Type::integer ||
                           peek().type == Token::Type::number) {
                    node->args.positional.push_back(parsePrimary());
                }
                left = std::move(node);
            } else {
                return left;
            }
        }
    }
    ExprPtr parseConcat() {
        Level chain(*this);
        ExprPtr left = parseAdditive();
        while (acceptOp("~")) {
            chain.add();
            left = binary("~", std::move(left), parseAdditive());
        }
        return left;
    }
    ExprPtr parseAdditive() {
        Level chain(*this);
        ExprPtr left = parseMultiplicative();
        for (;;) {
            std::string op = acceptOp("+") ? "+" : acceptOp("-") ? "-" : "";
            if (op.empty()) return left;
            chain.add();
            left = binary(op, std::move(left), parseMultiplicative());
        }
    }
    ExprPtr parseMultiplicative() {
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
    ExprPtr parseUnary() {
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
    ExprPtr parseFiltered() {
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
    void parseArguments(ArgExprs& args) {  // after "("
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
    ExprPtr parsePostfix(ExprPtr value) {
        Level chain(*this);
        for (;;) {
            if (peek().type != Token::Type::op || (peek().text != "." && peek().text != "[" && peek().text != "(")) return value;
            chain.add();
            if (acceptOp(".")) {
                auto node = std::make_unique<Attribute>();
                node->object = std::move(value);
                node->name = expectName();
                value = std::move(node);
            } else if (acceptOp("[")) {
                ExprPtr first;
                if (!(peek().type == Token::Type::op && peek().text == ":")) first = parseExpression();
                if (acceptOp(":")) {
                    auto node = std::make_unique<Slice>();
                    node->object = std::move(value);
                    node->start = std::move(first);
                    if (!(peek().type == Token::Type::op && (peek().text == ":" || peek().text == "]")))
                        node->stop = parseExpression();
                    if (acceptOp(":") && !(peek().type == Token::Type::op && peek().text == "]"))
                        node->step = parseExpression();
                    expectOp("]");
                    value = std::move(node);
                } else {
                    expectOp("]");
                    auto node = std::make_unique<Index>();
                    node->object = std::move(value);
                    node->key = std::move(first);
                    value = std::move(node);
                }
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
    ExprPtr parsePrimary() {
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
                if (t.text == "(") {
                    ExprPtr inner = parseExpression();
                    if (acceptOp(",")) {  // a tuple: treated as a list
                        auto list = std::make_unique<ListLiteral>();
                        list->items.push_back(std::move(inner));
                        if (!(peek().type == Token::Type::op && peek().text == ")"))
                            do list->items.push_back(parseExpression()); while (acceptOp(","));
                        inner = std::move(list);
                    }
                    expectOp(")");
                    return inner;
                }
                if (t.text == "[") {
                    auto list = std::make_unique<ListLiteral>();
                    if (!acceptOp("]")) {
                        do {
                            if (peek().type == Token::Type::op && peek().text == "]") break;
                            list->items.push_back(parseExpression());
                        } while (acceptOp(","));
                        expectOp("]");
                    }
                    return list;
                }
                if (t.text == "{") {
                    auto dict = std::make_unique<DictLiteral>();
                    if (!acceptOp("}")) {
                        do {
                            if (peek().type == Token::Type::op && peek().text == "}") break;
                            ExprPtr key = parseExpression();
                            expectOp(":");
                            dict->items.emplace_back(std::move(key), parseExpression());
                        } while (acceptOp(","));
                        expectOp("}");
                    }
                    return dict;
                }
                break;
            default: break;
        }
        throw syntaxError("運算式不完整");
    }

    std::vector<Token> tokens_;
    size_t pos_ = 0;
    int depth_ = 0;
};

ExprPtr parseWholeExpression(const std::string& source) {
    ExprParser parser(lex(source));
    ExprPtr e = parser.parseExpression();
    if (!parser.atEnd()) throw syntaxError("運算式後有多餘內容：" + source);
    return e;
}

}  // namespace

// --- statements ----------------------------------------------------------------------------

struct ChatTemplate::Node {
    virtual ~Node() = default;
    virtual void render(Scope& scope, std::string& out) const = 0;
};

namespace {

using NodeList = std::vector<std::unique_ptr<ChatTemplate::Node>>;

void renderAll(const NodeList& nodes, Scope& scope, std::string& out) {
    for (auto& n : nodes) {
        scope.charge(1);
        n->render(scope, out);
        if (int64_t(out.size()) > kSizeLimit) throw renderError("輸出過長");
    }
}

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
    void render(Scope& scope, std::string& out) const override {
        for (auto& [condition, body] : branches)
            if (condition->eval(scope).truthy()) return renderAll(body, scope, out);
        renderAll(otherwise, scope, out);
    }
};

struct ForNode : ChatTemplate::Node {
    std::vector<std::string> names;
    ExprPtr iterable, filter;
    NodeList body, otherwise;
    void render(Scope& scope, std::string& out) const override {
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
        auto bind = [&](const Value& v) {
            if (names.size() == 1) {
                scope.set(names[0], v);
            } else {
                if (v.kind != Value::Kind::list || v.list->size() != names.size()) throw renderError("無法拆開項目");
                for (size_t i = 0; i < names.size(); ++i) scope.set(names[i], (*v.list)[i]);
            }
        };
        if (filter) {
            List kept;
            for (auto& v : items) {
                scope.charge(kLoopStep);
                scope.frames.emplace_back();
                bind(v);
                bool keep = filter->eval(scope).truthy();
                scope.frames.pop_back();
                if (keep) kept.push_back(v);
            }
            items = std::move(kept);
        }
        if (items.empty()) return renderAll(otherwise, scope, out);
        const int64_t n = int64_t(items.size());
        for (int64_t i = 0; i < n; ++i) {
            scope.charge(kLoopStep);
            scope.frames.emplace_back();
            bind(items[size_t(i)]);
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
};

struct SetNode : ChatTemplate::Node {
    std::string name, attribute;  // attribute set: {% set ns.attr = ... %}
    ExprPtr value;
    void render(Scope& scope, std::string&) const override {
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
};

// Raw pieces of the template source.
struct Piece {
    enum class Kind { text, output, statement } kind;
    std::string content;
};

std::vector<Piece> splitSource(const std::string& src) {
    struct Tag {
        char kind;  // '{' output, '%' statement, '#' comment
        std::string inner;
        bool stripBefore, stripAfter;
        size_t begin, end;
    };
    std::vector<Tag> tags;
    size_t i = 0;
    while (i < src.size()) {
        size_t open = src.find('{', i);
        while (open != std::string::npos && open + 1 < src.size() && src[open + 1] != '{' && src[open + 1] != '%' &&
               src[open + 1] != '#')
            open = src.find('{', open + 1);
        if (open == std::string::npos || open + 1 >= src.size()) break;
        char kind = src[open + 1];
        std::string closer = kind == '{' ? "}}" : kind == '%' ? "%}" : "#}";
        size_t close = src.find(closer, open + 2);
        if (close == std::string::npos) throw syntaxError("標籤沒有結尾");
        Tag tag{kind, src.substr(open + 2, close - open - 2), false, false, open, close + 2};
        if (!tag.inner.empty() && (tag.inner.front() == '-' || tag.inner.front() == '+')) {
            tag.stripBefore = tag.inner.front() == '-';
            tag.inner.erase(0, 1);
        }
        if (!tag.inner.empty() && (tag.inner.back() == '-' || tag.inner.back() == '+')) {
            tag.stripAfter = tag.inner.back() == '-';
            tag.inner.pop_back();
        }
        tags.push_back(std::move(tag));
        i = close + 2;
    }

    std::vector<Piece> pieces;
    auto addText = [&](const Tag* previous, const Tag* next) {
        size_t b = previous ? previous->end : 0, e = next ? next->begin : src.size();
        std::string text = src.substr(b, e - b);
        bool lineStart = previous == nullptr;
        if (previous && previous->stripAfter) {
            size_t k = 0;
            while (k < text.size() && isSpace(text[k])) ++k;
            text.erase(0, k);
        } else if (previous && previous->kind != '{' && !text.empty() && text[0] == '\n') {
            text.erase(0, 1);  // trim_blocks
            lineStart = true;
        }
        if (next && next->stripBefore) {
            size_t k = text.size();
            while (k > 0 && isSpace(text[k - 1])) --k;
            text.resize(k);
        } else if (next && next->kind != '{') {  // lstrip_blocks
            size_t k = text.size();
            while (k > 0 && (text[k - 1] == ' ' || text[k - 1] == '\t')) --k;
            if (k > 0 ? text[k - 1] == '\n' : lineStart) text.resize(k);
        }
        if (!text.empty()) pieces.push_back({Piece::Kind::text, std::move(text)});
    };
    const Tag* previous = nullptr;
    for (auto& tag : tags) {
        addText(previous, &tag);
        if (tag.kind == '{') pieces.push_back({Piece::Kind::output, tag.inner});
        else if (tag.kind == '%') pieces.push_back({Piece::Kind::statement, tag.inner});
        previous = &tag;
    }
    addText(previous, nullptr);
    return pieces;
}

class TemplateParser {
public:
    explicit TemplateParser(std::vector<Piece> pieces) : pieces_(std::move(pieces)) {}

    NodeList parseBody(const std::vector<std::string>& terminators, std::string& stoppedAt) {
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

private:
    static std::string firstWord(const std::string& s) {
        size_t b = 0;
        while (b < s.size() && isSpace(s[b])) ++b;
        size_t e = b;
        while (e < s.size() && !isSpace(s[e])) ++e;
        return s.substr(b, e - b);
    }
    static std::string rest(const std::string& s) {
        size_t b = 0;
        while (b < s.size() && isSpace(s[b])) ++b;
        while (b < s.size() && !isSpace(s[b])) ++b;
        return s.substr(b);
    }

    std::unique_ptr<ChatTemplate::Node> parseIf(const std::string& condition) {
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

    std::unique_ptr<ChatTemplate::Node> parseFor(const std::string& header) {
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

    // "x in items if cond": the iterable has no conditional form, so "if" stays for the filter.
    static ExprPtr parseIterable(ExprParser& parser) { return parser.parseWithoutConditional(); }

    std::unique_ptr<ChatTemplate::Node> parseSet(const std::string& body) {
        auto node = std::make_unique<SetNode>();
        ExprParser parser(lex(body));
        node->name = parser.expectName();
        if (parser.acceptOp(".")) node->attribute = parser.expectName();
        if (!parser.acceptOp("=")) throw syntaxError("不支援區塊形式的 set");
        node->value = parser.parseExpression();
        if (!parser.atEnd()) throw syntaxError("set 敘述有多餘內容");
        return node;
    }

    std::vector<Piece> pieces_;
    size_t pos_ = 0;
    int depth_ = 0;
};

}  // namespace

ChatTemplate::ChatTemplate(const std::string& source) {
    if (source.empty()) throw RedactError("模型資料夾沒有聊天範本。");
    try {
        TemplateParser parser(splitSource(source));
        std::string stopped;
        body_ = parser.parseBody({}, stopped);
    } catch (const RedactError&) {
        throw;
    } catch (const std::exception& e) {
        throw syntaxError(e.what());
    }
}

ChatTemplate::~ChatTemplate() = default;
ChatTemplate::ChatTemplate(ChatTemplate&&) noexcept = default;
ChatTemplate& ChatTemplate::operator=(ChatTemplate&&) noexcept = default;

std::string ChatTemplate::render(const nlohmann::json& context) const {
    Scope scope;
    scope.frames.emplace_back();
    if (context.is_object())
        for (auto it = context.begin(); it != context.end(); ++it) scope.set(it.key(), fromJSON(it.value()));
    scope.frames.emplace_back();
    std::string out;
    try {
        renderAll(body_, scope, out);
    } catch (const RedactError&) {
        throw;
    } catch (const std::exception& e) {
        throw renderError(e.what());
    }
    return out;
}

std::string ChatTemplate::renderChat(const std::vector<ChatMessage>& messages, const nlohmann::json& extra,
                                     const std::string& eosToken) const {
    nlohmann::json context = nlohmann::json::object();
    nlohmann::json list = nlohmann::json::array();
    for (auto& m : messages) list.push_back({{"role", m.role}, {"content", m.content}});
    context["messages"] = std::move(list);
    context["add_generation_prompt"] = true;
    if (!eosToken.empty()) context["eos_token"] = eosToken;
    if (extra.is_object())
        for (auto it = extra.begin(); it != extra.end(); ++it) context[it.key()] = it.value();
    return render(context);
}

}  // namespace velvane::ai::llm
