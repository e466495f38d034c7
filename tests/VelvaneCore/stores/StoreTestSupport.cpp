#include "StoreTestSupport.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace storetest {

namespace fs = std::filesystem;

TemporaryFolder::TemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "velvane-stores-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = fs::canonical(pattern);
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code error;
    fs::remove_all(path_, error);
}

DataFolder::DataFolder() {
    ::setenv("VELVANE_DATA_DIR", folder_.path().c_str(), 1);
    ::setenv("VELVANE_SHARED_DATA_DIR", folder_.path().c_str(), 1);
}

DataFolder::~DataFolder() {
    ::unsetenv("VELVANE_DATA_DIR");
    ::unsetenv("VELVANE_SHARED_DATA_DIR");
}

std::string fingerprintOf(char digit) { return std::string(64, digit); }

void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

}  // namespace storetest
