#pragma once
// Token-level mutation of PDFs in QDF form and of JSON requests, for running damaged input
// through every command.
#include <cstdint>
#include <random>
#include <string>

namespace velvane::testsupport {

class TokenMutator {
public:
    explicit TokenMutator(uint64_t seed) : random_(seed) {}
    // Changes numbers, swaps names, drops or repeats object references.
    std::string mutatePDF(const std::string& qdf, int edits);
    // Changes numbers, strings, literals and brackets of JSON text.
    std::string mutateJSON(const std::string& json, int edits);

private:
    size_t pick(size_t count) { return std::uniform_int_distribution<size_t>(0, count - 1)(random_); }
    std::mt19937_64 random_;
};

// True when the text is one JSON value (what a command may print).
bool isOneJSONValue(const std::string& text);

}  // namespace velvane::testsupport
