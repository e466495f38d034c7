#include "analysis/llm/chat-template/Operators.h"

#include <cmath>
#include <limits>
#include <optional>

#include "analysis/llm/chat-template/Limits.h"

namespace velvane::ai::llm::chat_template {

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

int64_t toInteger(double d) {
    if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18) throw renderError("數值無法轉成整數");
    return int64_t(d);
}

namespace {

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

Value compare(const std::string& op, const Value& a, const Value& b) {
    int cmp;
    if (a.isNumber() && b.isNumber()) cmp = a.asDouble() < b.asDouble() ? -1 : a.asDouble() > b.asDouble();
    else if (a.kind == Value::Kind::string && b.kind == Value::Kind::string) cmp = a.text.compare(b.text);
    else throw renderError("無法比較大小");
    return Value::of(op == "<" ? cmp < 0 : op == ">" ? cmp > 0 : op == "<=" ? cmp <= 0 : cmp >= 0);
}

// "+" of two strings or of two lists, or nothing when they are neither.
std::optional<Value> joined(const Value& a, const Value& b) {
    if (a.kind == Value::Kind::string && b.kind == Value::Kind::string) return Value::of(a.text + b.text);
    if (a.kind == Value::Kind::list && b.kind == Value::Kind::list) {
        List out = *a.list;
        out.insert(out.end(), b.list->begin(), b.list->end());
        return Value::of(std::move(out));
    }
    return std::nullopt;
}

// An operator on something other than two numbers: only string * integer means anything.
Value repeated(const std::string& op, const Value& a, const Value& b) {
    if (op == "*" && a.kind == Value::Kind::string && b.kind == Value::Kind::integer) {
        if (b.integer > 0 && !a.text.empty() && b.integer > kSizeLimit / int64_t(a.text.size()))
            throw renderError("字串過長");
        std::string out;
        for (int64_t i = 0; i < b.integer; ++i) out += a.text;
        return Value::of(out);
    }
    throw renderError("運算 " + op + " 的型別不符");
}

Value arithmetic(const std::string& op, const Value& a, const Value& b) {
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

}  // namespace

Value unaryOp(const std::string& op, const Value& v) {
    if (op == "not") return Value::of(!v.truthy());
    if (v.kind == Value::Kind::integer) return Value::of(op == "-" ? checkedSub(0, v.integer) : v.integer);
    if (v.isNumber()) return Value::of(op == "-" ? -v.asDouble() : v.asDouble());
    throw renderError("無法取負值");
}

Value binaryOp(const std::string& op, const Value& a, const Value& b) {
    if (op == "~") return Value::of(toText(a) + toText(b));
    if (op == "==") return Value::of(equal(a, b));
    if (op == "!=") return Value::of(!equal(a, b));
    if (op == "in") return Value::of(contains(b, a));
    if (op == "not in") return Value::of(!contains(b, a));
    if (op == "<" || op == ">" || op == "<=" || op == ">=") return compare(op, a, b);
    if (op == "+") {
        if (auto v = joined(a, b)) return *v;
    }
    if (!a.isNumber() || !b.isNumber()) return repeated(op, a, b);
    return arithmetic(op, a, b);
}

}  // namespace velvane::ai::llm::chat_template
