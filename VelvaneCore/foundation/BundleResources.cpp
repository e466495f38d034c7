#include "VelvaneCore/foundation/BundleResources.h"

#include <string>
#include <system_error>

namespace velvane::core {

namespace fs = std::filesystem;

fs::path BundleResources::directory() {
    std::error_code ec;
    fs::path executable = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        fs::path beside = executable.parent_path().parent_path() / "Resources";
        if (executable.parent_path().filename() == "bin" && fs::is_directory(beside, ec)) return beside;
    }
    return fs::path(VELVANE_BUNDLE_DIR) / "Resources";
}

fs::path BundleResources::path(std::string_view name, std::string_view extension) {
    std::string file(name);
    if (!extension.empty()) file += "." + std::string(extension);
    return directory() / file;
}

}  // namespace velvane::core
