#pragma once
// The parsed argument list of one VelvaneCLI run and the helpers every command reads it with.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "VelvaneCore/platform/UUID.h"

namespace velvane::cli {

struct CommandInvocation {
    std::string command;              // the first argument; "help" when there is none
    std::optional<std::string> file;  // the one positional argument
    std::map<std::string, std::string> options;  // "--page" → "3"
    std::set<std::string> flags;                  // "--yes", …
};

// The 13 names that never take a value.
const std::set<std::string>& flagNames();

// Throws RedactError "參數缺少值：…", "重複參數：…" or "一次只能處理一份文件。".
CommandInvocation parseInvocation(const std::vector<std::string>& arguments);

std::optional<std::string> optionValue(const std::string& name, const std::map<std::string, std::string>& options);
// Throws "缺少 " + name + "。"; an empty value counts as present.
const std::string& requiredOption(const std::string& name, const std::map<std::string, std::string>& options);
bool hasFlag(const std::string& name, const std::set<std::string>& flags);
// Throws "不支援的參數，請執行 velvane help。" for any given name outside allowed.
void rejectUnsupportedOptions(const std::set<std::string>& allowed, const CommandInvocation& invocation);

// "~" expanded, relative paths from the working folder, "." and ".." removed, links kept.
std::filesystem::path standardizedPath(const std::string& text);
// The positional argument as a standardised path; throws "請指定檔案路徑。" without one.
std::filesystem::path requiredFileURL(const CommandInvocation& invocation);
// The path as given (no expansion, no normalisation).
std::optional<std::filesystem::path> optionalFileURL(const std::optional<std::string>& path);

// At most 4,096 bytes of UTF-8 from standard input, one final line feed dropped.
std::string readPasswordFromStandardInput(const std::set<std::string>& flags, int descriptor = 0);
// The UUIDs of --items, comma separated, empty pieces refused.
std::set<core::UUID> requiredItemIDs(const std::map<std::string, std::string>& options);

// Value-list readers.
std::vector<std::string> splitList(std::string_view text, char separator, bool keepEmpty);
std::vector<double> decimalList(const std::vector<std::string>& pieces);
std::vector<int64_t> integerList(const std::vector<std::string>& pieces);
std::optional<int64_t> integerValue(std::string_view text);
bool isAllDigits(std::string_view piece);
// Every piece non-empty, digits only, within int64 (an empty list passes).
bool isWholeList(const std::vector<std::string>& pieces);
std::set<std::string> commaSeparatedSet(std::string_view text);
// Position of word in an exact, case-sensitive vocabulary.
std::optional<std::size_t> wordIndex(std::string_view word, const std::vector<std::string>& vocabulary);

}  // namespace velvane::cli
