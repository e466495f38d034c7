#pragma once
// File URLs in keys and journals: "file://" + percent-encoded absolute path; one encoder for all.
// Unreserved characters and "/" stay; every other byte of the UTF-8 path is %XX (upper-case hex).
// A folder's URL ends with "/".
#include <filesystem>
#include <optional>
#include <string>

namespace velvane::core::fileurl {

// Throws std::invalid_argument for a relative path.
std::string encode(const std::filesystem::path& absolutePath, bool isDirectory = false);
// nullopt for text that is not a file URL or does not decode to an absolute path. A folder's
// trailing "/" is dropped from the decoded path.
std::optional<std::filesystem::path> decode(const std::string& url);
std::string percentEncodePath(const std::string& path);

}  // namespace velvane::core::fileurl
