#pragma once
// The one file argument of an internal command: no options, "~" expanded, made absolute and
// standardised; a missing path is "請指定檔案路徑。".
#include <filesystem>
#include <string>
#include <vector>

namespace velvane::cli {

std::filesystem::path expandedPath(const std::string& argument);
std::filesystem::path singlePathArgument(const std::vector<std::string>& arguments);

}  // namespace velvane::cli
