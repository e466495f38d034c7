#pragma once
// The one error a user reads: its whole content is one complete Traditional Chinese sentence.
#include <stdexcept>
#include <string>

namespace velvane::core {

class RedactError : public std::exception {
public:
    explicit RedactError(std::string message) : message_(std::move(message)) {}
    static RedactError message(std::string text) { return RedactError(std::move(text)); }
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& description() const noexcept { return message_; }
    bool operator==(const RedactError& other) const { return message_ == other.message_; }

private:
    std::string message_;
};

}  // namespace velvane::core
