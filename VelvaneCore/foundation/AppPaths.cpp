#include "VelvaneCore/foundation/AppPaths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace velvane::core {

namespace fs = std::filesystem;

namespace {

// A variable counts only when it is set and begins with "/"; its value is then used unchanged.
std::optional<fs::path> absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return fs::path(value);
}

fs::path homeFolder() {
    if (auto home = absoluteVariable("HOME")) return *home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return fs::path(found->pw_dir);
    std::fputs("Velvane: no home folder for this user; cannot place the data folder.\n", stderr);
    std::abort();
}

// Best effort: the default scratch folder must exist like the system's temporary folder does.
void ensureOwnerOnlyFolder(const fs::path& folder) {
    std::vector<fs::path> missing;
    for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
        struct stat info{};
        if (::stat(p.c_str(), &info) == 0) break;
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return;
}

}  // namespace

fs::path AppPaths::resolvedDataRoot() {
    fs::path root = dataRoot().lexically_normal();
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(root, error);
    return error ? root : resolved;
}

fs::path AppPaths::dataRoot() {
    if (auto overridden = absoluteVariable("VELVANE_DATA_DIR")) return *overridden;
    if (auto xdg = absoluteVariable("XDG_DATA_HOME")) return *xdg / "Velvane";
    return homeFolder() / ".local" / "share" / "Velvane";
}

fs::path AppPaths::sharedDataRoot() {
    if (auto overridden = absoluteVariable("VELVANE_SHARED_DATA_DIR")) return *overridden;
    return dataRoot();
}

fs::path AppPaths::privateScratch() {
    if (auto overridden = absoluteVariable("VELVANE_PRIVATE_SCRATCH")) return *overridden;
    fs::path folder;
    if (auto runtime = absoluteVariable("XDG_RUNTIME_DIR"))
        folder = *runtime / "Velvane";
    else
        folder = dataRoot() / "PrivateScratch";
    ensureOwnerOnlyFolder(folder);
    return folder;
}

}  // namespace velvane::core
