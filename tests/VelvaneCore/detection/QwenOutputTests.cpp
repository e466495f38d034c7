#include <gtest/gtest.h>

#include "VelvaneCore/detection/QwenOutput.h"
#include "VelvaneCore/detection/TextGeometryError.h"
#include "DetectionTestSupport.h"

namespace velvane::core {
namespace {

using Case = QwenValidationError::Case;
using testing::lineRegion;

const std::set<PIIKind> usual = {PIIKind::name, PIIKind::phone, PIIKind::organization, PIIKind::email};

std::vector<TextRegion> sampleLines() {
    return {lineRegion("L1", "姓名：王小明，王小明的電話 0912-345-678"), lineRegion("L2", "0912345678", std::string("電話")),
            lineRegion("L3", "某某科技股份有限公司")};
}

struct Refusal {
    const char* name;
    const char* answer;
    Case expected;
};

class RefusedAnswers : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusedAnswers, NothingIsReturned) {
    try {
        QwenOutput::parse(GetParam().answer, sampleLines(), usual);
        FAIL() << "accepted";
    } catch (const QwenValidationError& error) {
        EXPECT_EQ(error.errorCase(), GetParam().expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedAnswers,
    ::testing::Values(
        Refusal{"explanation", R"(Here you go: {"findings":[]})", Case::invalidJSON},
        Refusal{"trailingText", R"({"findings":[]} done)", Case::invalidJSON},
        Refusal{"fenceOnOneLine", "```{\"findings\":[]}```", Case::invalidJSON},
        Refusal{"fenceNotClosed", "```json\n{\"findings\":[]}", Case::invalidJSON},
        Refusal{"fenceWithTrailingText", "```json\n{\"findings\":[]}\n``` ok", Case::invalidJSON},
        Refusal{"notAnObject", R"([{"lineID":"L1"}])", Case::invalidJSON},
        Refusal{"noFindings", R"({"result":[]})", Case::invalidJSON},
        Refusal{"findingsNotArray", R"({"findings":{}})", Case::invalidJSON},
        Refusal{"repeatedKey", R"({"findings":[],"findings":[{"lineID":"L1","category":"name","text":"王小明"}]})", Case::invalidJSON},
        Refusal{"repeatedFindingKey", R"({"findings":[{"lineID":"L9","lineID":"L1","category":"name","text":"王小明"}]})", Case::invalidJSON},
        Refusal{"missingText", R"({"findings":[{"lineID":"L1","category":"name"}]})", Case::invalidJSON},
        Refusal{"nullText", R"({"findings":[{"lineID":"L1","category":"name","text":null}]})", Case::invalidJSON},
        Refusal{"numericLineID", R"({"findings":[{"lineID":1,"category":"name","text":"王小明"}]})", Case::invalidJSON},
        Refusal{"unknownCategory", R"({"findings":[{"lineID":"L1","category":"person","text":"王小明"}]})", Case::invalidJSON},
        Refusal{"trailingComma", R"({"findings":[],})", Case::invalidJSON},
        Refusal{"comment", "{\"findings\":[] /* none */}", Case::invalidJSON},
        Refusal{"categoryNotSelected", R"({"findings":[{"lineID":"L1","category":"passport","text":"王小明"}]})", Case::unmatchedFinding},
        Refusal{"emptyText", R"({"findings":[{"lineID":"L1","category":"name","text":""}]})", Case::unmatchedFinding},
        Refusal{"unknownLine", R"({"findings":[{"lineID":"L3X","category":"name","text":"王小明"}]})", Case::unmatchedFinding},
        Refusal{"lineIDCase", R"({"findings":[{"lineID":"l1","category":"name","text":"王小明"}]})", Case::unmatchedFinding},
        Refusal{"textNotInLine", R"({"findings":[{"lineID":"L1","category":"phone","text":"0912-345678"}]})", Case::unmatchedFinding},
        Refusal{"textFromOtherLine", R"({"findings":[{"lineID":"L2","category":"name","text":"王小明"}]})", Case::unmatchedFinding},
        Refusal{"implausibleName", R"({"findings":[{"lineID":"L1","category":"name","text":"王小明，王小明的電話"}]})", Case::unmatchedFinding},
        Refusal{"oneBadAmongGood",
                R"({"findings":[{"lineID":"L1","category":"name","text":"王小明"},{"lineID":"L2","category":"name","text":"王大明"}]})",
                Case::unmatchedFinding}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QwenOutput, EmptyFindingsInAnyAcceptedWrapping) {
    for (const char* answer : {"{\"findings\":[]}", "  \n{\"findings\":[]}\n ", "```json\n{\"findings\":[]}\n```",
                               "```\n{\"findings\":[]}\n```", R"({"findings":[],"note":"ignored"})"})
        EXPECT_TRUE(QwenOutput::parse(answer, sampleLines(), usual).empty()) << answer;
}

TEST(QwenOutput, LabelledValueMasksEveryOccurrenceWithoutTheLabel) {
    const auto masks = QwenOutput::parse(
        R"({"findings":[{"lineID":"L1","category":"name","text":"姓名：王小明","confidence":0.9}]})", sampleLines(), usual);
    ASSERT_EQ(masks.size(), 2u);
    for (const auto& mask : masks) {
        EXPECT_EQ(mask.originalText, std::optional<std::string>("王小明"));
        EXPECT_EQ(mask.kind, PIIKind::name);
        EXPECT_EQ(mask.reason, "Qwen：姓名（字元範圍）");
        EXPECT_EQ(mask.page, 3);
    }
    EXPECT_LT(masks[0].bounds.x, masks[1].bounds.x);
}

TEST(QwenOutput, LabelsAndOrganisationsGiveNoMasksWithoutError) {
    const auto lines = sampleLines();
    EXPECT_TRUE(QwenOutput::parse(R"({"findings":[{"lineID":"L1","category":"name","text":"姓名"}]})", lines, usual).empty());
    const auto company = QwenOutput::parse(
        R"({"findings":[{"lineID":"L3","category":"name","text":"某某科技股份有限公司"}]})", lines, usual);
    ASSERT_EQ(company.size(), 1u);
    EXPECT_EQ(company[0].kind, PIIKind::organization);
    EXPECT_TRUE(QwenOutput::parse(R"({"findings":[{"lineID":"L3","category":"name","text":"某某科技股份有限公司"}]})",
                                  lines, {PIIKind::name})
                    .empty());
}

TEST(QwenOutput, WholeLabelledFieldTakesTheLabelKind) {
    const auto lines = sampleLines();
    const auto masks = QwenOutput::parse(R"({"findings":[{"lineID":"L2","category":"email","text":"0912345678"}]})",
                                         lines, usual);
    ASSERT_EQ(masks.size(), 1u);
    EXPECT_EQ(masks[0].kind, PIIKind::phone);
    EXPECT_TRUE(QwenOutput::parse(R"({"findings":[{"lineID":"L2","category":"email","text":"0912345678"}]})", lines,
                                  {PIIKind::email})
                    .empty());
}

TEST(QwenOutput, RepeatedFindingsAreNotMerged) {
    const auto masks = QwenOutput::parse(
        R"({"findings":[{"lineID":"L2","category":"phone","text":"0912345678"},{"lineID":"L2","category":"phone","text":"0912345678"}]})",
        sampleLines(), usual);
    EXPECT_EQ(masks.size(), 2u);
}

TEST(QwenOutput, GeometryErrorsPassThrough) {
    auto lines = sampleLines();
    lines[1].glyphs.pop_back();
    try {
        QwenOutput::parse(R"({"findings":[{"lineID":"L2","category":"phone","text":"0912345678"}]})", lines, usual);
        FAIL();
    } catch (const TextGeometryError& error) {
        EXPECT_EQ(error.errorCase(), TextGeometryError::Case::missingCharacters);
    }
    lines = sampleLines();
    lines[1].bounds = Rect{0.5, 0.5, 0.6, 0.1};
    EXPECT_THROW(QwenOutput::parse(R"({"findings":[{"lineID":"L2","category":"phone","text":"0912345678"}]})", lines, usual),
                 QwenValidationError);
}

}  // namespace
}  // namespace velvane::core
