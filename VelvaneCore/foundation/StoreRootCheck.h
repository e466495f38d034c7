#pragma once
// The store-root link check: no folder from a store root up to "/" may be a symbolic link,
// except the few system aliases that the operating system itself sets up.
#include <filesystem>
#include <initializer_list>
#include <string>

namespace velvane::core::storeroot {

// `requested` is the folder as asked for (standardised), `resolved` the same with links resolved.
// Throws RedactError "複製頁面資料根目錄不可使用連結。" when a component is a link that is not an
// allowed alias.
void validate(const std::filesystem::path& requested, const std::filesystem::path& resolved);

// Convenience: standardises the folder, resolves it and runs the check.
void validate(const std::filesystem::path& folder);

// Lexically normal absolute form without a trailing separator.
std::filesystem::path standardized(const std::filesystem::path& path);
// The path with the links of its existing part resolved; the path itself when that fails.
std::filesystem::path resolvedLinks(const std::filesystem::path& path);

// Creates the folder and every missing parent with permissions 0700; existing folders (also
// when reached through a link) are accepted as they are. Failures throw std::system_error.
void makePrivateFolders(const std::filesystem::path& folder);

// The folder's last path component, lower-cased (a trailing separator is ignored).
std::string lastComponentLowercased(const std::filesystem::path& folder);
// The folder's parent when its lower-cased last component is one of the names, else the folder.
std::filesystem::path parentWhenNamed(const std::filesystem::path& folder,
                                      std::initializer_list<const char*> names);

}  // namespace velvane::core::storeroot
