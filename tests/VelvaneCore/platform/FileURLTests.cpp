#include "VelvaneCore/platform/FileURL.h"

#include <gtest/gtest.h>

namespace fu = velvane::core::fileurl;

namespace {

TEST(FileURL, EncodesAndRoundTrips) {
    struct Case {
        std::string path;
        bool directory;
        std::string url;
    };
    const std::vector<Case> cases = {
        {"/tmp/a b.pdf", false, "file:///tmp/a%20b.pdf"},
        {"/\xE6\x96\x87\xE4\xBB\xB6/\xE6\xAA\x94\xE6\xA1\x88.pdf", false,
         "file:///%E6%96%87%E4%BB%B6/%E6%AA%94%E6%A1%88.pdf"},
        {"/a%b/100%.pdf", false, "file:///a%25b/100%25.pdf"},
        {"/Users/x/My Docs", true, "file:///Users/x/My%20Docs/"},
        {"/Users/x/folder/", true, "file:///Users/x/folder/"},
        {"/keep-._~/A9", false, "file:///keep-._~/A9"},
        {"/q?#&+=:@;,!'()[]", false, "file:///q%3F%23%26%2B%3D%3A%40%3B%2C%21%27%28%29%5B%5D"},
        {"/", true, "file:///"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fu::encode(c.path, c.directory), c.url) << c.path;
        auto decoded = fu::decode(c.url);
        ASSERT_TRUE(decoded) << c.url;
        std::string expected = c.path;
        if (expected.size() > 1 && expected.back() == '/') expected.pop_back();
        EXPECT_EQ(decoded->string(), expected) << c.url;
    }
}

TEST(FileURL, DecodeAcceptsLowerCaseEscapesAndRawCharacters) {
    EXPECT_EQ(fu::decode("file:///a%2fb%e6%96%87"), std::filesystem::path("/a/b\xE6\x96\x87"));
    EXPECT_EQ(fu::decode("file:///a b(1).pdf"), std::filesystem::path("/a b(1).pdf"));
}

TEST(FileURL, DecodeRefusesWhatIsNoAbsoluteFileURL) {
    for (const char* bad : {"", "file://", "file:/tmp/a", "http:///tmp/a", "FILE:///tmp", "file://host/tmp/a",
                            "file://relative/a", "file:///a%2", "file:///a%", "file:///a%zz", "file:///a%00b",
                            "file:///a?b", "file:///a#b", "file:///a\nb", "/tmp/a"}) {
        EXPECT_FALSE(fu::decode(bad)) << bad;
    }
}

TEST(FileURL, EncodeRefusesRelativePaths) {
    EXPECT_THROW(fu::encode("relative/a.pdf"), std::invalid_argument);
    EXPECT_THROW(fu::encode(""), std::invalid_argument);
}

}  // namespace
