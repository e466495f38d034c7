#pragma once
// The one file a tool call works on, checked once and then used as checked. The server opens the
// path it resolved (no link in any component, a regular file whose descriptor's real path is the
// path itself), records the file's identity and content digest, and hands both to the tool's
// child; the child opens the path again, refuses anything but that same file with that same
// content, and pins it so that every later read of the path in the child meets that file only.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "VelvaneCore/platform/DocumentFiles.h"

namespace velvane::core {

struct MCPCheckedFile {
    std::string path;
    files::FileIdentity identity;
    std::string sha256;

    // Server side. Throws the scope's refusal for anything that is not exactly the file at `path`.
    static MCPCheckedFile open(const std::string& path);
    // Child side: the path must still name this file with this content; then it is pinned.
    // Throws the scope's refusal otherwise.
    void verifyAndPin() const;
    // True when `path` names the same file now (the server's look after the run).
    bool stillNamesSameFile() const;

    nlohmann::ordered_json toJSON() const;
    // Throws std::invalid_argument for anything but the members toJSON writes.
    static MCPCheckedFile fromJSON(const nlohmann::json& value);
};

}  // namespace velvane::core
