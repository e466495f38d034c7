#pragma once
// Small fixtures shared by the foundation tests: a private temporary folder and scoped
// environment variables.
#include "tests/support/TestFolder.h"
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

namespace velvane::testing {

using TemporaryFolder = velvane::testsupport::TemporaryFolder;

class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = getenv(name)) previous_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnvironment() {
        if (previous_)
            setenv(name_.c_str(), previous_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace velvane::testing
