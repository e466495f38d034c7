#include <gtest/gtest.h>

#include "VelvaneCore/foundation/ProductSupport.h"

using namespace velvane::core;

namespace {

std::string fragmentOf(const std::string& url) {
    auto hash = url.find('#');
    return hash == std::string::npos ? std::string() : url.substr(hash + 1);
}

TEST(Branding, Texts) {
    EXPECT_EQ(Branding::productName(), "Ostrell");
    EXPECT_EQ(Branding::tagline(), "Ostrell｜離線個資遮蔽軟體");
    EXPECT_EQ(Branding::secondLine(), "文件留在本機，可隨時另存與繼續補遮");
    auto icon = Branding::icon();
    ASSERT_TRUE(icon);
    EXPECT_TRUE(icon->starts_with("\x89PNG"));
}

TEST(ProductSupport, KnownMessagesPassOthersBecomeUnclassified) {
    EXPECT_EQ(ProductSupport::publicErrorMessage(std::nullopt), "");
    EXPECT_EQ(ProductSupport::publicErrorMessage(std::string()), "");
    EXPECT_EQ(ProductSupport::publicErrorMessage(std::string("更新通道無效。")), "更新通道無效。");
    EXPECT_EQ(ProductSupport::publicErrorMessage(std::string("王")), ProductSupport::unclassifiedErrorMessage());
    EXPECT_FALSE(ProductSupport::knownSupportErrors().empty());
}

TEST(ProductSupport, NoticesComeFromTheBundle) {
    std::string notices = ProductSupport::noticesText();
    EXPECT_NE(notices.find("qpdf"), std::string::npos);
    EXPECT_EQ(notices.find("無法讀取第三方授權資訊"), std::string::npos);
}

TEST(ProductSupport, ReportAddressCarriesSortedPairsInTheFragment) {
    std::string url = ProductSupport::reportURL("1.0 beta", "Linux\nx86_64", "中階", "a+b&c=d", std::string("王小明"));
    EXPECT_TRUE(url.starts_with(ProductSupport::website() + "/support#"));
    EXPECT_EQ(url.find('?'), std::string::npos);
    std::string fragment = fragmentOf(url);
    EXPECT_TRUE(fragment.starts_with("details=a%2Bb%26c%3Dd&error="));
    EXPECT_EQ(fragment.find('+'), std::string::npos);
    EXPECT_NE(fragment.find("&plan=%E4%B8%AD%E9%9A%8E&summary=Ostrell%20"), std::string::npos);
    EXPECT_NE(fragment.find("&system=Linux%20x86_64&version=1.0%20beta"), std::string::npos);
    EXPECT_EQ(fragment.find("%E7%8E%8B"), std::string::npos);  // the unknown message itself is never sent
}

TEST(ProductSupport, ReportCutsLongTexts) {
    std::string version(130, 'v');
    std::string details(2500, 'd');
    std::string fragment = fragmentOf(ProductSupport::reportURL(version, "s", "p\r", details, std::nullopt));
    EXPECT_NE(fragment.find("version=" + std::string(120, 'v')), std::string::npos);
    EXPECT_EQ(fragment.find(std::string(121, 'v')), std::string::npos);
    EXPECT_NE(fragment.find("details=" + std::string(2000, 'd') + "&"), std::string::npos);
    EXPECT_NE(fragment.find("plan=p%20&"), std::string::npos);
    EXPECT_EQ(fragment.find("summary"), std::string::npos);
    EXPECT_EQ(fragment.find("error"), std::string::npos);
    EXPECT_EQ(fragmentOf(ProductSupport::reportURL("v", "s", "p", "d", std::string())).find("error"),
              std::string::npos);
}

TEST(ProductSupport, CharactersAreGraphemeClusters) {
    std::string flags;
    for (int i = 0; i < 121; ++i) flags += "\xF0\x9F\x87\xB9\xF0\x9F\x87\xBC";  // a two-scalar flag
    std::string fragment = fragmentOf(ProductSupport::reportURL(flags, "s", "p", "d", std::nullopt));
    std::string one = "%F0%9F%87%B9%F0%9F%87%BC";
    size_t count = 0;
    for (size_t at = fragment.find(one); at != std::string::npos; at = fragment.find(one, at + 1)) ++count;
    EXPECT_EQ(count, 120u);
}

}  // namespace
