#pragma once
// A private temporary data folder per test, and small builders shared by the store tests.
#include <filesystem>
#include <string>

#include "VelvaneCore/foundation/RedactError.h"

namespace storetest {

class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Points VELVANE_DATA_DIR (and the shared folder) at a fresh folder for the test's lifetime.
class DataFolder {
public:
    DataFolder();
    ~DataFolder();
    const std::filesystem::path& path() const { return folder_.path(); }

private:
    TemporaryFolder folder_;
};

std::string fingerprintOf(char digit);  // 64 copies of a hexadecimal digit
void writeFile(const std::filesystem::path& path, const std::string& bytes);
std::string readFile(const std::filesystem::path& path);

}  // namespace storetest

// Runs a statement and checks the RedactError sentence it throws.
#define EXPECT_REDACT_ERROR(statement, sentence)                                 \
    do {                                                                         \
        try {                                                                    \
            statement;                                                           \
            ADD_FAILURE() << "no error, expected " << (sentence);               \
        } catch (const velvane::core::RedactError& error) {                      \
            EXPECT_EQ(std::string(error.what()), std::string(sentence));         \
        }                                                                        \
    } while (0)
