#pragma once
// The folders an MCP agent may name: the roots the user allowed, never the data folder, except
// the share folder's copies for the check tool. Paths are compared and cut byte for byte: on
// Linux a precomposed and a decomposed name are two different folders.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "VelvaneCore/agent/MCPToolPolicy.h"

namespace velvane::core {

class MCPInputScope {
public:
    static constexpr const char* refusalMessage =
        "檔案不在允許的本機範圍，請在 Ostrell 介面檢查或由使用者調整啟動設定。";
    static constexpr std::size_t rootsTextLimit = 65'536;
    static constexpr std::size_t rootLimit = 32;
    static constexpr std::size_t pathLimit = 16'384;

    struct Root {
        std::string path;   // links resolved
        std::string alias;  // as written, normalised
        uint64_t device = 0;
        uint64_t inode = 0;
        // Linux hands a freed inode number straight to the next folder: the birth time tells a
        // re-created folder from the one the scope was built with (nullopt where not reported).
        std::optional<std::pair<int64_t, uint32_t>> birth;
    };

    // Throws the refusal for anything but a JSON array of 1 to 32 absolute folder paths.
    MCPInputScope(std::string_view rootsJSON, const std::filesystem::path& privateRoot);

    // The path the child is given: normalised and, when written through a root's alias, moved onto
    // the resolved root. Throws the refusal, or OperationCancelled once stop is requested.
    std::string resolve(std::string_view file, MCPToolOperation operation, std::stop_token stop = {}) const;

    const std::vector<Root>& roots() const { return roots_; }
    const std::string& privateRoot() const { return privateRoot_; }
    const std::filesystem::path& shareDirectory() const { return shareDirectory_; }

    // "/" and the non-empty pieces; nullopt for a relative, too long or "."/".." path or one with
    // a control or format character.
    static std::optional<std::string> normalizedAbsolutePath(std::string_view text);
    // The one list of file kinds an agent may name and be handed (the same for scope and replies).
    static bool isAcceptedFileKind(const std::filesystem::path& file);

private:
    std::string resolveBelowRoots(std::string& p) const;
    std::string resolveInShare(const std::string& p) const;

    std::vector<Root> roots_;
    std::string privateRoot_;
    std::filesystem::path shareDirectory_;
};

// The realpath of a path, or its lexical normal form when it cannot be resolved.
std::string realOrStandardizedPath(const std::string& path);
// A 36-character UUID text of either case.
bool isUUIDText(std::string_view text);

}  // namespace velvane::core
