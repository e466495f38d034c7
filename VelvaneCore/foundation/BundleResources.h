#pragma once
// Where the bundle's resources live: Resources/ beside the bin folder of the running program,
// else the build tree's bundle.
#include <filesystem>
#include <string_view>

namespace velvane::core {

struct BundleResources {
    static std::filesystem::path directory();
    // The resource file name.extension.
    static std::filesystem::path path(std::string_view name, std::string_view extension);
};

}  // namespace velvane::core
