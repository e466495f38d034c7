#pragma once
// The values a template computes with, and how they become text and JSON.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/llm/chat-template/Limits.h"

namespace velvane::ai::llm::chat_template {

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
    int64_t depth = 0;             // nesting of lists and dicts
    int64_t weight = kNodeWeight;  // what a full print or copy of the value costs, roughly in bytes

    static Value none() { Value v; v.kind = Kind::none; return v; }
    static Value of(bool b) { Value v; v.kind = Kind::boolean; v.boolean = b; return v; }
    static Value of(int64_t i) { Value v; v.kind = Kind::integer; v.integer = i; return v; }
    static Value of(double d) { Value v; v.kind = Kind::number; v.number = d; return v; }
    static Value of(std::string s);
    static Value of(List l);
    static Value of(Dict d);
    static Value makeNamespace(Dict d);
    // The weight as it is now (a namespace may have grown since it was made).
    int64_t currentWeight() const;

    bool isNumber() const { return kind == Kind::integer || kind == Kind::number || kind == Kind::boolean; }
    double asDouble() const { return kind == Kind::number ? number : kind == Kind::boolean ? boolean : double(integer); }
    bool truthy() const;
    const Value* member(const std::string& key) const;

private:
    void include(const Value& item, int64_t keyBytes);
};

Value fromJSON(const nlohmann::json& j);
nlohmann::ordered_json toJSON(const Value& v);
// Python's json.dumps with ensure_ascii off and the default separators.
std::string pythonJSON(const Value& v);
std::string toText(const Value& v);
bool equal(const Value& a, const Value& b);

inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
std::string stripChars(const std::string& s, const std::optional<std::string>& chars, bool left, bool right);

}  // namespace velvane::ai::llm::chat_template
