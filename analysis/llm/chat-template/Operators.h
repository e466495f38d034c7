#pragma once
// Subscripts and operators with Python's meaning, integers in exact checked arithmetic.
#include <cstdint>
#include <string>

#include "analysis/llm/chat-template/Values.h"

namespace velvane::ai::llm::chat_template {

// container[key]; undefined when there is no such item.
Value item(const Value& container, const Value& key);
// A double as an integer, refused when it has none.
int64_t toInteger(double d);
Value unaryOp(const std::string& op, const Value& v);
// Every binary operator but the short-circuiting "and" and "or".
Value binaryOp(const std::string& op, const Value& a, const Value& b);

}  // namespace velvane::ai::llm::chat_template
