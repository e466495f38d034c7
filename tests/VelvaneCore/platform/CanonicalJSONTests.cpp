#include "VelvaneCore/platform/CanonicalJSON.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using velvane::core::CanonicalJSON;
using velvane::core::json;

namespace {

struct GoldenCase {
    const char* name;
    json value;
    std::string expected;
};

TEST(CanonicalJSON, WritesGoldenCompactText) {
    const std::vector<GoldenCase> cases = {
        {"sorted compact", json::parse(R"({"b":[1,2],"a":1})"), R"({"a":1,"b":[1,2]})"},
        // U+1F600 is D83D DE00 in UTF-16 and sorts before U+FF5E, though its UTF-8 bytes sort after.
        {"astral before U+FF5E", json{{"\xEF\xBD\x9E", 2}, {"\xF0\x9F\x98\x80", 1}},
         "{\"\xF0\x9F\x98\x80\":1,\"\xEF\xBD\x9E\":2}"},
        {"ascii, latin, han", json{{"\xE4\xB8\xAD", 3}, {"\xC3\xA9", 2}, {"z", 1}},
         "{\"z\":1,\"\xC3\xA9\":2,\"\xE4\xB8\xAD\":3}"},
        {"slash escaped", json{{"path", "/a/b"}}, R"({"path":"\/a\/b"})"},
        {"non-ascii as is", json("\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80"), "\"\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80\""},
        {"control characters", json(std::string("q\"b\\n\nt\tr\r\x01\x1f\x7f")),
         "\"q\\\"b\\\\n\\nt\\tr\\r\\u0001\\u001f\x7f\""},
        {"nested empties", json::parse(R"({"o":{},"a":[],"n":null,"t":true,"f":false})"),
         R"({"a":[],"f":false,"n":null,"o":{},"t":true})"},
        {"integers", json::array({0, -5, std::numeric_limits<int64_t>::min(), std::numeric_limits<uint64_t>::max()}),
         "[0,-5,-9223372036854775808,18446744073709551615]"},
        {"doubles", json::array({0.1, 1e-7, 1.0, 12345678.9, -2.5, 0.1 + 0.2, 1e20, 100.0}),
         "[0.1,1e-07,1,12345678.9,-2.5,0.30000000000000004,1e+20,100]"},
        {"negative zero", json(-0.0), "-0"},
    };
    for (const auto& c : cases) EXPECT_EQ(CanonicalJSON::write(c.value), c.expected) << c.name;
}

TEST(CanonicalJSON, ParsedFloatsWriteTheSameAsIntegers) {
    EXPECT_EQ(CanonicalJSON::write(CanonicalJSON::parse(R"({"x":1.0,"y":1,"z":1.50})")), R"({"x":1,"y":1,"z":1.5})");
}

TEST(CanonicalJSON, WritesPrettyFormOfStoredRecords) {
    json value = json::parse(R"({"b":[1,{"c":[],"d":"x/y"}],"a":{}})");
    EXPECT_EQ(CanonicalJSON::writePretty(value),
              "{\n"
              "  \"a\" : {},\n"
              "  \"b\" : [\n"
              "    1,\n"
              "    {\n"
              "      \"c\" : [],\n"
              "      \"d\" : \"x\\/y\"\n"
              "    }\n"
              "  ]\n"
              "}");
    EXPECT_EQ(CanonicalJSON::writePretty(json{{"a", 1}}), "{\n  \"a\" : 1\n}");
}

TEST(CanonicalJSON, RefusesWhatJSONCannotHold) {
    EXPECT_THROW(CanonicalJSON::write(json(std::numeric_limits<double>::quiet_NaN())), std::invalid_argument);
    EXPECT_THROW(CanonicalJSON::write(json::array({1, std::numeric_limits<double>::infinity()})), std::invalid_argument);
    EXPECT_THROW(CanonicalJSON::write(json("bad \xC3")), std::invalid_argument);
    EXPECT_THROW(CanonicalJSON::write(json{{"\xFF", 1}}), std::invalid_argument);
}

TEST(CanonicalJSON, ParseIsStrict) {
    for (const char* text : {"{\"a\":1,}", "[1,2,]", "{\"a\":1} // c", "/* c */ {}", "{a:1}", "", "{\"a\":1} x",
                             "\"\xC3\""}) {
        EXPECT_THROW(CanonicalJSON::parse(text), std::invalid_argument) << text;
    }
    EXPECT_EQ(CanonicalJSON::parse(R"({"a":"\/x\u4e2d"})")["a"], "/x\xE4\xB8\xAD");
}

TEST(CanonicalJSON, RoundTripIsStable) {
    const std::string text = R"({"a":[0.1,1e-07,{"k":"v\/w"}],"b":-3,"c":"\n"})";
    EXPECT_EQ(CanonicalJSON::write(CanonicalJSON::parse(text)), text);
}

TEST(CanonicalJSON, UTF16LessOrdersByCodeUnits) {
    struct Case {
        std::string a, b;
        bool less;
    };
    const std::vector<Case> cases = {
        {"", "a", true},
        {"a", "", false},
        {"a", "a", false},
        {"a", "ab", true},
        {"ab", "b", true},
        {"Z", "a", true},
        {"\xF0\x9F\x98\x80", "\xEF\xBD\x9E", true},   // U+1F600 < U+FF5E
        {"\xEF\xBD\x9E", "\xF0\x9F\x98\x80", false},
        {"\xED\x9F\xBF", "\xF0\x9F\x98\x80", true},   // U+D7FF < U+1F600
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x81", true},
        {"x\xF0\x9F\x98\x80", "x\xEE\x80\x80", true},  // U+1F600 < U+E000 after a common prefix
    };
    for (const auto& c : cases) EXPECT_EQ(CanonicalJSON::utf16Less(c.a, c.b), c.less) << c.a << " < " << c.b;
}

}  // namespace
