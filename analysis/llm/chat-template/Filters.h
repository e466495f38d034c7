#pragma once
// Filters (value | name) and tests (value is name).
#include <string>

#include "analysis/llm/chat-template/Expressions.h"

namespace velvane::ai::llm::chat_template {

Value applyFilter(const std::string& name, const Value& v, const Arguments& args);
bool applyTest(const std::string& name, const Value& v, const Arguments& args);

}  // namespace velvane::ai::llm::chat_template
