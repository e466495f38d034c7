#pragma once
// The string and dict methods a template may call.
#include <string>

#include "analysis/llm/chat-template/Expressions.h"

namespace velvane::ai::llm::chat_template {

Value callMethod(const Value& self, const std::string& name, const Arguments& args);

}  // namespace velvane::ai::llm::chat_template
