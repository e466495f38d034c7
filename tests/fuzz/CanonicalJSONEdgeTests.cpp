// Canonical JSON at its limits: nesting just below and above the bound, negative zero, NUL bytes.
#include <gtest/gtest.h>

#include <cmath>

#include "VelvaneCore/platform/CanonicalJSON.h"

namespace velvane::core {
namespace {

std::string nested(int depth, char open, char close, const std::string& inner) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open == '{' ? std::string("{\"k\":") : std::string(1, open);
    text += inner;
    return text + std::string(size_t(depth), close);
}

TEST(CanonicalJSONLimits, NestingUpToTheLimitReadsAndWritesBack) {
    const int limit = CanonicalJSON::maximumDepth;
    struct Case {
        std::string text;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {nested(limit, '[', ']', "1"), true},
        {nested(limit + 1, '[', ']', "1"), false},
        {nested(limit, '{', '}', "1"), true},
        {nested(limit + 1, '{', '}', "1"), false},
        {nested(limit, '[', ']', "\"[[[[\""), true},  // brackets inside strings do not count
        {nested(limit - 1, '[', ']', "{}"), true},
        {nested(limit, '[', ']', "{}"), false},
    };
    for (const auto& c : cases) {
        if (c.accepted) {
            EXPECT_EQ(CanonicalJSON::write(CanonicalJSON::parse(c.text)), c.text);
        } else {
            EXPECT_THROW(CanonicalJSON::parse(c.text), std::invalid_argument) << c.text.size();
        }
    }
}

TEST(CanonicalJSONLimits, WriterRefusesValuesDeeperThanTheReaderTakes) {
    json value = 1;
    for (int i = 0; i < CanonicalJSON::maximumDepth; ++i) value = json::array({value});
    const std::string text = CanonicalJSON::write(value);
    EXPECT_EQ(CanonicalJSON::parse(text), value);
    EXPECT_NO_THROW(CanonicalJSON::writePretty(value));
    value = json{{"k", value}};
    EXPECT_THROW(CanonicalJSON::write(value), std::invalid_argument);
    EXPECT_THROW(CanonicalJSON::writePretty(value), std::invalid_argument);
}

TEST(CanonicalJSONLimits, NegativeZeroKeepsItsBytesOnARoundTrip) {
    struct Case {
        std::string text, canonical;
    };
    const std::vector<Case> cases = {
        {"-0.0", "-0"},
        {"-0", "-0"},  // what the writer stored for -0.0 reads back as the same double
        {"[-0,0,-0.5,-0e3,-0E+1,0.0]", "[-0,0,-0.5,-0,-0,0]"},
        {"{\"a\":-0,\"b\":\"-0\"}", "{\"a\":-0,\"b\":\"-0\"}"},
        {"{\"a\" : [ -0 ] }", "{\"a\":[-0]}"},
    };
    for (const auto& c : cases) {
        const std::string once = CanonicalJSON::write(CanonicalJSON::parse(c.text));
        EXPECT_EQ(once, c.canonical) << c.text;
        EXPECT_EQ(CanonicalJSON::write(CanonicalJSON::parse(once)), once) << c.text;
    }
    const json zero = CanonicalJSON::parse("-0");
    ASSERT_TRUE(zero.is_number_float());
    EXPECT_TRUE(std::signbit(zero.get<double>()));
    EXPECT_EQ(CanonicalJSON::parse("0"), json(0));  // plain zero stays an integer
    for (const char* bad : {"-01", "-", "--0", "-0.", "[-0,]"})
        EXPECT_THROW(CanonicalJSON::parse(bad), std::invalid_argument) << bad;
}

TEST(CanonicalJSONLimits, ANulByteIsRefusedWhereverItStands) {
    const std::vector<std::string> refused = {
        std::string("{\"a\":1}\0", 8),
        std::string("{\"a\":1}\0garbage", 15),
        std::string("\"a\0b\"", 5),
        std::string("[1,\0 2]", 7),
        std::string("\0", 1),
    };
    for (const auto& text : refused) EXPECT_THROW(CanonicalJSON::parse(text), std::invalid_argument) << text.size();
    // The escaped form is a valid string holding a NUL.
    EXPECT_EQ(CanonicalJSON::parse("\"a\\u0000b\"").get<std::string>(), std::string("a\0b", 3));
    EXPECT_EQ(CanonicalJSON::write(json(std::string("a\0b", 3))), "\"a\\u0000b\"");
}

}  // namespace
}  // namespace velvane::core
