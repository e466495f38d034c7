#include "VelvaneCore/agent/MCPInputScope.h"

#include <limits.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <memory>

#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/jobs/DocumentFormats.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/UUID.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void refuse() { throw RedactError(MCPInputScope::refusalMessage); }

std::optional<struct stat> itemStatus(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}

// Device, inode and birth time of a folder, read without following a final link.
std::optional<MCPInputScope::Root> folderIdentity(const std::string& path) {
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME, &st) != 0 ||
        !S_ISDIR(st.stx_mode))
        return std::nullopt;
    MCPInputScope::Root identity;
    identity.device = makedev(st.stx_dev_major, st.stx_dev_minor);
    identity.inode = st.stx_ino;
    if (st.stx_mask & STATX_BTIME) identity.birth = std::pair(int64_t(st.stx_btime.tv_sec), st.stx_btime.tv_nsec);
    return identity;
}

bool isDirectory(const std::string& path) {
    auto st = itemStatus(path);
    return st && S_ISDIR(st->st_mode);
}

// p lies strictly below folder, compared byte for byte.
bool liesBelow(const std::string& p, const std::string& folder) {
    if (folder == "/") return p.size() > 1 && p.front() == '/';
    return p.size() > folder.size() + 1 && p.compare(0, folder.size(), folder) == 0 && p[folder.size()] == '/';
}

std::vector<std::string> components(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) pieces.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// Every component below base a directory, the last a regular file; no links anywhere.
void walk(const std::string& base, const std::string& p) {
    std::vector<std::string> pieces = components(std::string_view(p).substr(base == "/" ? 1 : base.size() + 1));
    if (pieces.empty()) refuse();
    std::string current = base == "/" ? "" : base;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        current += "/" + pieces[i];
        auto st = itemStatus(current);
        if (!st) refuse();
        bool last = i + 1 == pieces.size();
        if (last ? !S_ISREG(st->st_mode) : !S_ISDIR(st->st_mode)) refuse();
    }
}

}  // namespace

std::string realOrStandardizedPath(const std::string& path) {
    std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
    if (resolved) return resolved.get();
    std::string normal = fs::path(path).lexically_normal().string();
    if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

bool isUUIDText(std::string_view text) { return text.size() == 36 && UUID::parse(text).has_value(); }

std::optional<std::string> MCPInputScope::normalizedAbsolutePath(std::string_view text) {
    if (text.empty() || text.front() != '/' || text.size() > pathLimit) return std::nullopt;
    if (unicode::containsControlOrFormat(text)) return std::nullopt;
    std::string result;
    for (const std::string& piece : components(text)) {
        if (piece == "." || piece == "..") return std::nullopt;
        result += "/" + piece;
    }
    return result.empty() ? "/" : result;
}

bool MCPInputScope::isAcceptedFileKind(const fs::path& file) { return documentformats::isAccepted(file); }

MCPInputScope::MCPInputScope(std::string_view rootsJSON, const fs::path& privateRoot) {
    try {
        if (rootsJSON.size() > rootsTextLimit) refuse();
        json list = CanonicalJSON::parse(rootsJSON);
        if (!list.is_array() || list.empty() || list.size() > rootLimit) refuse();
        for (const json& entry : list) {
            if (!entry.is_string()) refuse();
            std::optional<std::string> alias = normalizedAbsolutePath(entry.get<std::string>());
            if (!alias) refuse();
            const std::string path = realOrStandardizedPath(*alias);
            std::optional<Root> root = folderIdentity(path);
            if (!root) refuse();
            root->path = path;
            root->alias = *alias;
            roots_.push_back(std::move(*root));
        }
        privateRoot_ = realOrStandardizedPath(privateRoot.string());
        shareDirectory_ = fs::path(privateRoot_) / "AgentShare";
    } catch (const RedactError&) {
        throw;
    } catch (...) {
        refuse();
    }
}

std::string MCPInputScope::resolve(std::string_view file, MCPToolOperation operation, std::stop_token stop) const {
    if (stop.stop_requested()) throw OperationCancelled();
    try {
        std::optional<std::string> normal = normalizedAbsolutePath(file);
        if (!normal || !isAcceptedFileKind(*normal)) refuse();
        std::string p = *normal;
        std::string base = operation == MCPToolOperation::check ? resolveInShare(p) : resolveBelowRoots(p);
        walk(base, p);
        if (realOrStandardizedPath(p) != p) refuse();
        return p;
    } catch (const RedactError&) {
        throw;
    } catch (...) {
        refuse();
    }
}

std::string MCPInputScope::resolveBelowRoots(std::string& p) const {
    const Root* match = nullptr;
    for (const Root& root : roots_) {
        if (liesBelow(p, root.path)) {
            match = &root;
            break;
        }
        if (liesBelow(p, root.alias)) {
            match = &root;
            p = root.path + p.substr(root.alias == "/" ? 0 : root.alias.size());
            break;
        }
    }
    if (!match) refuse();
    if (p == privateRoot_ || liesBelow(p, privateRoot_)) refuse();
    std::optional<Root> now = folderIdentity(match->path);
    if (!now || now->device != match->device || now->inode != match->inode || now->birth != match->birth) refuse();
    return match->path;
}

std::string MCPInputScope::resolveInShare(const std::string& p) const {
    const std::string s = shareDirectory_.string();
    if (!liesBelow(p, s)) refuse();
    std::vector<std::string> pieces = components(std::string_view(p).substr(s.size() + 1));
    if (pieces.size() != 2 || !isUUIDText(pieces[0]) || fs::path(pieces[1]).stem() != "document") refuse();
    if (!isDirectory(s)) refuse();
    return s;
}

}  // namespace velvane::core
