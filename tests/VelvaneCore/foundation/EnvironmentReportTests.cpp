#include <gtest/gtest.h>

#include "VelvaneCore/foundation/EnvironmentReport.h"
#include "VelvaneCore/foundation/ModelTier.h"

using namespace velvane::core;

namespace {

constexpr uint64_t GiB = 1073741824ULL;
const CPUFacts x86WithAVX2{"x86_64", "Test CPU", true, true};
const CPUFacts x86WithoutAVX2{"x86_64", "Old CPU", false, true};
const CPUFacts x86WithoutFMA{"x86_64", "Odd CPU", true, false};

struct ReportCase {
    const char* label;
    uint64_t memory;
    bool arm64;
    CPUFacts cpu;
    bool supportedOS;
    bool supported;
    ModelTier tier;
    std::vector<ModelTier> tiers;
};

class ReportRules : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ReportRules, SupportTierAndChoices) {
    const ReportCase& c = GetParam();
    EnvironmentReport report(c.memory, false, c.arm64, c.supportedOS, c.cpu);
    EXPECT_EQ(report.isSupported(), c.supported) << c.label;
    EXPECT_EQ(report.tier, c.tier) << c.label;
    EXPECT_EQ(report.supportedTiers(), c.tiers) << c.label;
}

using T = ModelTier;
INSTANTIATE_TEST_SUITE_P(
    Machines, ReportRules,
    ::testing::Values(
        ReportCase{"8 GiB exactly", 8 * GiB, false, x86WithAVX2, true, true, T::compact, {T::compact}},
        ReportCase{"8 GiB minus one byte", 8 * GiB - 1, false, x86WithAVX2, true, false, T::compact, {}},
        ReportCase{"16 GiB", 16 * GiB, false, x86WithAVX2, true, true, T::balanced, {T::compact, T::balanced}},
        ReportCase{"16 GiB minus one byte", 16 * GiB - 1, false, x86WithAVX2, true, true, T::compact, {T::compact}},
        ReportCase{"24 GiB", 24 * GiB, false, x86WithAVX2, true, true, T::quality,
                   {T::compact, T::balanced, T::quality}},
        ReportCase{"64 GiB", 64 * GiB, false, x86WithAVX2, true, true, T::quality,
                   {T::compact, T::balanced, T::quality}},
        ReportCase{"arm64 without AVX2 facts", 16 * GiB, true, CPUFacts{"arm64", "", false, false}, true, true,
                   T::balanced, {T::compact, T::balanced}},
        ReportCase{"x86-64 without AVX2", 64 * GiB, false, x86WithoutAVX2, true, false, T::quality, {}},
        ReportCase{"x86-64 without FMA", 24 * GiB, false, x86WithoutFMA, true, false, T::quality, {}},
        ReportCase{"unknown processor", 24 * GiB, false, CPUFacts{"riscv64", "", true, true}, true, false,
                   T::quality, {}},
        ReportCase{"unsupported system", 24 * GiB, false, x86WithAVX2, false, false, T::quality, {}}));

TEST(ModelTiers, ForMemoryThresholdsAreInclusive) {
    EXPECT_EQ(modeltier::forMemory(0), ModelTier::compact);
    EXPECT_EQ(modeltier::forMemory(16 * GiB - 1), ModelTier::compact);
    EXPECT_EQ(modeltier::forMemory(16 * GiB), ModelTier::balanced);
    EXPECT_EQ(modeltier::forMemory(24 * GiB - 1), ModelTier::balanced);
    EXPECT_EQ(modeltier::forMemory(24 * GiB), ModelTier::quality);
}

TEST(ModelTiers, TextsAndRawValues) {
    EXPECT_EQ(modeltier::title(ModelTier::compact), "精簡方案 · 較省記憶體");
    EXPECT_EQ(modeltier::title(ModelTier::quality), "較大方案 · 較高記憶體需求");
    EXPECT_EQ(modeltier::modelLabel(ModelTier::balanced), "均衡：Qwen 4B + OCR Small");
    EXPECT_EQ(modeltier::modelIdentifier(ModelTier::quality), "qwen-8B");
    EXPECT_EQ(modeltier::recognizerSize(ModelTier::quality), "medium");
    EXPECT_EQ(modeltier::shortName(ModelTier::balanced), "中階");
    EXPECT_EQ(modeltier::memoryNeededGB(ModelTier::quality), 24);
    for (ModelTier tier : modeltier::allCases) EXPECT_EQ(modeltier::fromRawValue(modeltier::rawValue(tier)), tier);
    EXPECT_FALSE(modeltier::fromRawValue("Compact"));
    EXPECT_FALSE(modeltier::fromRawValue(" compact"));
}

TEST(EnvironmentReport, RequirementsTextNamesThisPlatform) {
    const std::string& text = EnvironmentReport::requirementsText();
    EXPECT_EQ(text,
              "最低規格：x86-64 處理器（支援 AVX2 與 FMA）或 arm64 處理器、8 GB 記憶體，並預留至少 5 GB 磁碟空間。"
              "建議 16 GB 以上。");
    EXPECT_EQ(text.find("Mac"), std::string::npos);
    EXPECT_EQ(text.find("Metal"), std::string::npos);
}

TEST(EnvironmentReport, CurrentUsesTheReplaceableProbe) {
    EnvironmentReport fake(16 * GiB, false, false, true, x86WithAVX2);
    EnvironmentReport::setProbe([&] { return fake; });
    EXPECT_EQ(EnvironmentReport::current(), fake);
    EnvironmentReport::setProbe(nullptr);
    EXPECT_EQ(EnvironmentReport::current().cpu.architecture, EnvironmentReport::measure().cpu.architecture);
}

TEST(EnvironmentReport, MeasuresThisMachine) {
    EnvironmentReport report = EnvironmentReport::measure();
    EXPECT_GT(report.memory, 0u);
    EXPECT_FALSE(report.hasMetal);
    EXPECT_TRUE(report.supportedOS);
    EXPECT_EQ(report.tier, modeltier::forMemory(report.memory));
#if defined(__x86_64__)
    EXPECT_EQ(report.cpu.architecture, "x86_64");
    EXPECT_FALSE(report.appleSilicon);
#elif defined(__aarch64__)
    EXPECT_TRUE(report.appleSilicon);
#endif
    auto json = report.toJSON();
    EXPECT_EQ(json["memory"].get<uint64_t>(), report.memory);
    EXPECT_EQ(json["supported"].get<bool>(), report.isSupported());
    EXPECT_TRUE(json.contains("avx2"));
    EXPECT_TRUE(json.contains("cpuModel"));
}

}  // namespace
