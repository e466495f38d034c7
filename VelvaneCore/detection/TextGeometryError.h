#pragma once
// A found text that cannot be placed safely on the character boxes of its region.
#include <exception>
#include <string>

namespace velvane::core {

class TextGeometryError : public std::exception {
public:
    enum class Case { missingCharacters, invalidBounds, overlappingCharacters };
    explicit TextGeometryError(Case c) : case_(c) {}
    Case errorCase() const { return case_; }
    // The user message of the case.
    const std::string& description() const;
    const char* what() const noexcept override { return description().c_str(); }
    bool operator==(const TextGeometryError& other) const { return case_ == other.case_; }

private:
    Case case_;
};

}  // namespace velvane::core
