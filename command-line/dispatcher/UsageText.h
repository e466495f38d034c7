#pragma once
#include <string>

namespace velvane::cli {

// The manual of the command line, without a final line feed.
const std::string& usageText();

}  // namespace velvane::cli
