#pragma once
// A failed validation of the language model's answer; its message is shown to the user and
// stored as an issue's reason.
#include <cstdint>
#include <exception>
#include <string>

namespace velvane::core {

class QwenValidationError : public std::exception {
public:
    enum class Case : uint8_t { invalidJSON = 0, unmatchedFinding = 1, controlFailed = 2, retryLimit = 3, timeLimit = 4 };
    explicit QwenValidationError(Case c) : case_(c) {}
    Case errorCase() const { return case_; }
    const std::string& description() const;
    const char* what() const noexcept override { return description().c_str(); }
    bool operator==(const QwenValidationError& other) const { return case_ == other.case_; }

private:
    Case case_;
};

}  // namespace velvane::core
