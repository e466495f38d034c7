#include <gtest/gtest.h>

#include "VelvaneCore/detection/DetectionPrompt.h"
#include "DetectionTestSupport.h"

namespace velvane::core {
namespace {

using testing::lineRegion;

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (true) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return lines;
        start = end + 1;
    }
}

const std::set<PIIKind> allKinds(piikind::allCases.begin(), piikind::allCases.end());

TEST(DetectionPrompt, FixedPiecesKeepTheirExactSize) {
    EXPECT_EQ(detectionPromptHead().size(), 151u);
    EXPECT_EQ(detectionPromptBody().size(), 1300u);
    EXPECT_EQ(detectionPromptTail().size(), 148u);
}

TEST(DetectionPrompt, CategoryListIsSortedWhateverTheSetOrder) {
    const auto lines = splitLines(detectionPrompt({}, allKinds));
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[1],
              "Selected categories (use these exact English keys): account, address, birthDate, businessID, email, "
              "licensePlate, location, name, nationalID, organization, passport, phone.");
    EXPECT_EQ(lines[9], "[]");
    EXPECT_EQ(lines[11], "/no_think");
    EXPECT_EQ(detectionCategoryKeys({PIIKind::phone, PIIKind::name}), (std::vector<std::string>{"name", "phone"}));
}

TEST(DetectionPrompt, NoCategoryLeavesTheFixedTextAndFullStop) {
    const auto lines = splitLines(detectionPrompt({}, {}));
    EXPECT_EQ(lines[1], "Selected categories (use these exact English keys): .");
}

TEST(DetectionPrompt, LinesAreCompactJSONWithFieldFirst) {
    auto first = lineRegion("L1", "電話 0912/345\"678\n下一行", std::string("電話"));
    auto second = lineRegion("L2", "王小明");
    auto third = lineRegion("L3", "王小明");
    const std::string prompt = detectionPrompt({first, second, third}, {PIIKind::name});
    const auto lines = splitLines(prompt);
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[9],
              R"([{"field":"電話","id":"L1","text":"電話 0912\/345\"678\n下一行"},{"id":"L2","text":"王小明"},{"id":"L3","text":"王小明"}])");
    EXPECT_EQ(prompt.size(), 151 + std::string("name").size() + 1300 + lines[9].size() + 148);
    EXPECT_EQ(prompt.rfind(detectionPromptHead(), 0), 0u);
}

}  // namespace
}  // namespace velvane::core
