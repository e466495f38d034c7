// Safetensors headers at their edges: shapes whose byte size must match the offsets exactly.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/fuzz/FuzzTargets.h"

namespace velvane::fuzz {
namespace {

// A file with one tensor "w" of the given header fields and `data` bytes after the header.
std::string file(const std::string& dtype, const std::string& shape, const std::string& offsets, size_t data) {
    const std::string header = "{\"w\":{\"dtype\":\"" + dtype + "\",\"shape\":" + shape + ",\"data_offsets\":" + offsets + "}}";
    std::string bytes(8, '\0');
    uint64_t size = header.size();
    std::memcpy(bytes.data(), &size, 8);
    return bytes + header + std::string(data, '\x01');
}

TEST(SafeTensorsLimits, ShapeMustMatchItsBytesWithoutOverflow) {
    struct Case {
        const char* name;
        std::string bytes;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"exact", file("F32", "[2,3]", "[0,24]", 24), true},
        {"scalar", file("F32", "[]", "[0,4]", 4), true},
        {"empty axis", file("BF16", "[0,4611686018427387904]", "[0,0]", 0), true},
        {"short range", file("F32", "[2,3]", "[0,20]", 24), false},
        {"long range", file("F32", "[2,3]", "[0,28]", 28), false},
        {"negative dimension", file("F32", "[-2,-3]", "[0,24]", 24), false},
        {"wrapping product", file("F32", "[4294967296,4294967296]", "[0,0]", 0), false},
        {"wrapping with the element size", file("F32", "[4611686018427387904]", "[0,0]", 0), false},
        {"largest before wrapping", file("U8", "[4294967296,4294967295]", "[0,8]", 8), false},
        {"offsets past the data", file("U8", "[8]", "[0,8]", 4), false},
        {"reversed offsets", file("U8", "[0]", "[8,0]", 8), false},
    };
    for (const auto& c : cases) EXPECT_EQ(safeTensors(c.bytes).empty(), c.accepted) << c.name;
}

}  // namespace
}  // namespace velvane::fuzz
