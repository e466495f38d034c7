#pragma once
// The agent server's fixed vocabulary and filter: the six tools, the one command line each tool
// call may become, and what of that command's reply an agent may see. A reply that breaks a
// rule is refused whole.
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velvane::core {

// The six tools in catalog order; `exportCopy` is the export tool (`export` is a C++ keyword).
enum class MCPToolOperation { analyze, status, exportCopy, check, recommend, restore };

namespace MCPToolPolicy {

inline constexpr const char* refusalMessage = "工具結果無法安全提供，請在 Ostrell 本機介面檢查。";
inline constexpr std::size_t replyLimit = 1'048'576;
inline constexpr std::size_t fileArgumentLimit = 16'384;

const std::vector<MCPToolOperation>& allCases();
// "ostrell_status" and so on.
std::string toolName(MCPToolOperation operation);
// The operation of an exact tool name.
std::optional<MCPToolOperation> operation(std::string_view name);
// "agent-" and the tool name without its prefix.
std::string commandName(MCPToolOperation operation);

// The command line of one call: the command word, the file, and for restore "--candidate" "auto".
// Throws the refusal unless the arguments object is exactly {"file": an absolute path text}.
std::vector<std::string> arguments(std::string_view tool, const nlohmann::json& arguments);

// The reply reduced to what the agent may see, as compact sorted JSON. Throws the refusal, or
// OperationCancelled once stop is requested.
std::string sanitizedResult(std::string_view reply, MCPToolOperation operation,
                            const std::filesystem::path& shareDirectory, std::stop_token stop = {});

// Parts of the rules that tests name on their own.
bool isCandidateID(std::string_view text);
// Split on "/", empty and "." pieces dropped, ".." removing the piece before it (never above "/").
std::string canonicalFileURL(std::string_view path);

}  // namespace MCPToolPolicy
}  // namespace velvane::core
