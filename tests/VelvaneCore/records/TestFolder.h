#pragma once
// A fresh folder per test, removed afterwards.
#include <filesystem>
#include <string>

#include "VelvaneCore/platform/UUID.h"

namespace velvane::core::testing {

class TestFolder {
public:
    TestFolder() {
        path_ = std::filesystem::temp_directory_path() / ("velvane-records-" + UUID::random().uuidString());
        std::filesystem::create_directories(path_);
        path_ = std::filesystem::canonical(path_);
    }
    ~TestFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// The message of the RedactError (or subclass) the call throws; "" when it throws nothing.
template <typename F>
std::string thrownMessage(F&& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

}  // namespace velvane::core::testing
