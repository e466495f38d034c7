#include "VelvaneCore/foundation/StoreRootCheck.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <array>
#include <string>
#include <utility>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core::storeroot {

namespace fs = std::filesystem;

namespace {

// Debian's own compatibility links under /var; a data folder below them is still trusted.
constexpr std::array<std::pair<const char*, const char*>, 2> allowedAliases{{
    {"/var/run", "/run"},
    {"/var/lock", "/run/lock"},
}};

bool isAllowedAlias(const fs::path& component) {
    std::error_code ec;
    fs::path target = fs::read_symlink(component, ec);
    if (ec) return false;
    if (target.is_relative()) target = (component.parent_path() / target).lexically_normal();
    for (const auto& [path, aliasTarget] : allowedAliases) {
        if (component == fs::path(path) && target == fs::path(aliasTarget)) return true;
    }
    return false;
}

bool isLink(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

fs::path standardized(const fs::path& path) {
    fs::path p = fs::absolute(path).lexically_normal();
    std::string text = p.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return fs::path(text);
}

fs::path resolvedLinks(const fs::path& path) {
    std::error_code ec;
    fs::path result = fs::weakly_canonical(path, ec);
    return ec ? path : result;
}

void validate(const fs::path& requested, const fs::path& resolved) {
    (void)resolved;  // the walk over the requested path finds every link the resolution removed
    fs::path current = standardized(requested);
    while (true) {
        if (isLink(current) && !isAllowedAlias(current))
            throw RedactError("複製頁面資料根目錄不可使用連結。");
        if (current == current.root_path() || !current.has_parent_path()) break;
        fs::path parent = current.parent_path();
        if (parent == current) break;
        current = parent;
    }
}

void makePrivateFolders(const fs::path& folder) {
    fs::path target = standardized(folder);
    fs::path prefix;
    for (const fs::path& part : target) {
        prefix /= part;
        if (prefix == prefix.root_path()) continue;
        if (::mkdir(prefix.c_str(), 0700) == 0) continue;
        int error = errno;
        struct stat st {};
        if (error == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        throw std::system_error(error == EEXIST ? ENOTDIR : error, std::generic_category(),
                                "mkdir " + prefix.string());
    }
}

std::string lastComponentLowercased(const fs::path& folder) {
    std::string text = folder.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return unicode::lowercased(fs::path(text).filename().string());
}

fs::path parentWhenNamed(const fs::path& folder, std::initializer_list<const char*> names) {
    std::string last = lastComponentLowercased(folder);
    for (const char* name : names) {
        if (last == name) {
            std::string text = folder.string();
            while (text.size() > 1 && text.back() == '/') text.pop_back();
            return fs::path(text).parent_path();
        }
    }
    return folder;
}

void validate(const fs::path& folder) {
    fs::path requested = standardized(folder);
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(requested, ec);
    validate(requested, ec ? requested : resolved);
}

}  // namespace velvane::core::storeroot
