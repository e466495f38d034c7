#include "command-line/dispatcher/CommandInvocation.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <system_error>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::cli {

using core::RedactError;

const std::set<std::string>& flagNames() {
    static const std::set<std::string> names = {
        "--retry-failed",    "--save",           "--export", "--all",         "--include-private",
        "--include-text",    "--password-stdin", "--remainder", "--yes",      "--rebuild",
        "--use-backup",      "--searchable",     "--force"};
    return names;
}

CommandInvocation parseInvocation(const std::vector<std::string>& arguments) {
    CommandInvocation invocation;
    invocation.command = arguments.empty() ? "help" : arguments.front();
    for (std::size_t i = 1; i < arguments.size();) {
        const std::string& argument = arguments[i];
        if (!argument.starts_with("--")) {
            if (invocation.file) throw RedactError("一次只能處理一份文件。");
            invocation.file = argument;
            ++i;
            continue;
        }
        if (invocation.options.contains(argument) || invocation.flags.contains(argument))
            throw RedactError("重複參數：" + argument);
        if (flagNames().contains(argument)) {
            invocation.flags.insert(argument);
            ++i;
            continue;
        }
        if (i + 1 >= arguments.size() || arguments[i + 1].starts_with("--"))
            throw RedactError("參數缺少值：" + argument);
        invocation.options.emplace(argument, arguments[i + 1]);
        i += 2;
    }
    return invocation;
}

std::optional<std::string> optionValue(const std::string& name, const std::map<std::string, std::string>& options) {
    auto found = options.find(name);
    if (found == options.end()) return std::nullopt;
    return found->second;
}

const std::string& requiredOption(const std::string& name, const std::map<std::string, std::string>& options) {
    auto found = options.find(name);
    if (found == options.end()) throw RedactError("缺少 " + name + "。");
    return found->second;
}

bool hasFlag(const std::string& name, const std::set<std::string>& flags) { return flags.contains(name); }

void rejectUnsupportedOptions(const std::set<std::string>& allowed, const CommandInvocation& invocation) {
    for (const auto& [name, value] : invocation.options)
        if (!allowed.contains(name)) throw RedactError("不支援的參數，請執行 velvane help。");
    for (const auto& name : invocation.flags)
        if (!allowed.contains(name)) throw RedactError("不支援的參數，請執行 velvane help。");
}

std::filesystem::path standardizedPath(const std::string& text) {
    std::string expanded = text;
    if (expanded == "~" || expanded.starts_with("~/")) {
        const char* home = std::getenv("HOME");
        if (home && *home) expanded = std::string(home) + expanded.substr(1);
    }
    std::filesystem::path path(expanded);
    if (path.is_relative()) path = std::filesystem::current_path() / path;
    path = path.lexically_normal();
    // "/a/b/" stands for the same file as "/a/b".
    if (path.has_parent_path() && path.filename().empty()) path = path.parent_path();
    return path;
}

std::filesystem::path requiredFileURL(const CommandInvocation& invocation) {
    if (!invocation.file) throw RedactError("請指定檔案路徑。");
    return standardizedPath(*invocation.file);
}

std::optional<std::filesystem::path> optionalFileURL(const std::optional<std::string>& path) {
    if (!path) return std::nullopt;
    return std::filesystem::path(*path);
}

std::string readPasswordFromStandardInput(const std::set<std::string>& flags, int descriptor) {
    if (!flags.contains("--password-stdin"))
        throw RedactError("請用 --password-stdin 從標準輸入提供還原密碼；不接受命令列密碼參數。");
    constexpr std::size_t limit = 4096;
    std::string bytes;
    char buffer[1024];
    while (bytes.size() <= limit) {
        ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "read");
        }
        if (count == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    if (bytes.size() > limit || !core::unicode::isValidUTF8(bytes))
        throw RedactError("密碼輸入過長或格式錯誤。");
    if (bytes.ends_with('\n')) bytes.pop_back();
    return bytes;
}

std::set<core::UUID> requiredItemIDs(const std::map<std::string, std::string>& options) {
    const std::string& value = requiredOption("--items", options);
    std::set<core::UUID> ids;
    for (const auto& piece : splitList(value, ',', true)) {
        auto id = core::UUID::parse(piece);
        if (!id) throw RedactError("請指定工作清單的識別碼，以逗號分隔。");
        ids.insert(*id);
    }
    if (ids.empty()) throw RedactError("請指定工作清單的識別碼，以逗號分隔。");
    return ids;
}

std::vector<std::string> splitList(std::string_view text, char separator, bool keepEmpty) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find(separator, start);
        std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (keepEmpty || !piece.empty()) pieces.emplace_back(piece);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return pieces;
}

std::vector<double> decimalList(const std::vector<std::string>& pieces) {
    std::vector<double> numbers;
    for (const auto& piece : pieces) {
        double value = 0;
        const char* first = piece.data();
        const char* last = first + piece.size();
        if (first != last && *first == '+') {
            ++first;
            if (first != last && *first == '-') continue;
        }
        auto [end, error] = std::from_chars(first, last, value, std::chars_format::fixed);
        if (error == std::errc() && end == last && first != last) numbers.push_back(value);
    }
    return numbers;
}

std::optional<int64_t> integerValue(std::string_view text) {
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+') {
        ++first;
        if (first != last && *first == '-') return std::nullopt;
    }
    if (first == last) return std::nullopt;
    int64_t value = 0;
    auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last) return std::nullopt;
    return value;
}

std::vector<int64_t> integerList(const std::vector<std::string>& pieces) {
    std::vector<int64_t> numbers;
    for (const auto& piece : pieces)
        if (auto value = integerValue(piece)) numbers.push_back(*value);
    return numbers;
}

bool isAllDigits(std::string_view piece) {
    if (piece.empty()) return false;
    for (char c : piece)
        if (c < '0' || c > '9') return false;
    return true;
}

bool isWholeList(const std::vector<std::string>& pieces) {
    for (const auto& piece : pieces)
        if (!isAllDigits(piece) || !integerValue(piece)) return false;
    return true;
}

std::set<std::string> commaSeparatedSet(std::string_view text) {
    auto pieces = splitList(text, ',', true);
    return {pieces.begin(), pieces.end()};
}

std::optional<std::size_t> wordIndex(std::string_view word, const std::vector<std::string>& vocabulary) {
    for (std::size_t i = 0; i < vocabulary.size(); ++i)
        if (vocabulary[i] == word) return i;
    return std::nullopt;
}

}  // namespace velvane::cli
