#include "command-line/dispatcher/PathArgument.h"

#include <cstdlib>
#include <optional>

#include "VelvaneCore/foundation/RedactError.h"

namespace velvane::cli {

std::filesystem::path expandedPath(const std::string& argument) {
    std::string text = argument;
    if (text == "~" || text.starts_with("~/")) {
        const char* home = std::getenv("HOME");
        if (home && *home) text = std::string(home) + text.substr(1);
    }
    return std::filesystem::absolute(std::filesystem::path(text)).lexically_normal();
}

std::filesystem::path singlePathArgument(const std::vector<std::string>& arguments) {
    std::optional<std::string> file;
    for (const auto& argument : arguments) {
        if (argument.starts_with("--")) throw core::RedactError("不支援的參數，請執行 velvane help。");
        if (!file) file = argument;
    }
    if (!file) throw core::RedactError("請指定檔案路徑。");
    return expandedPath(*file);
}

}  // namespace velvane::cli
