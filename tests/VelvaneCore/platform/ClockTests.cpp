#include "VelvaneCore/platform/Clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

namespace clk = velvane::core::clock;

namespace {

TEST(Clock, WritesISO8601InUTC) {
    struct Case {
        double unixSeconds;
        bool fractional;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {0, false, "1970-01-01T00:00:00Z"},
        {clk::referenceDateOffset, false, "2001-01-01T00:00:00Z"},
        {clk::referenceDateOffset + 0.5, true, "2001-01-01T00:00:00.500Z"},
        {1709208000.9999, false, "2024-02-29T12:00:00Z"},  // whole seconds are cut, not rounded up
        {1709208000.9996, true, "2024-02-29T12:00:01.000Z"},
        {-0.001, true, "1969-12-31T23:59:59.999Z"},
        {-1, false, "1969-12-31T23:59:59Z"},
        {4102444799.0, false, "2099-12-31T23:59:59Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(clk::iso8601(c.unixSeconds, c.fractional), c.expected) << c.unixSeconds;
    EXPECT_THROW(clk::iso8601(NAN), std::invalid_argument);
}

TEST(Clock, ParsesISO8601) {
    struct Case {
        std::string text;
        double expected;  // NaN: refused
    };
    const std::vector<Case> cases = {
        {"1970-01-01T00:00:00Z", 0},
        {"2001-01-01T00:00:00.250Z", clk::referenceDateOffset + 0.25},
        {"2024-02-29T20:00:00+08:00", 1709208000},
        {"2024-02-29T07:30:00-0430", 1709208000},
        {"2024-02-29T12:00:00.123456Z", 1709208000.123456},
        {"2023-02-29T12:00:00Z", NAN},
        {"2024-13-01T00:00:00Z", NAN},
        {"2024-01-01T24:00:00Z", NAN},
        {"2024-01-01 12:00:00Z", NAN},
        {"2024-01-01T12:00:00", NAN},
        {"2024-01-01T12:00:00.Z", NAN},
        {"2024-01-01T12:00:00Zjunk", NAN},
        {"", NAN},
    };
    for (const auto& c : cases) {
        double parsed = clk::parseISO8601(c.text);
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(parsed)) << c.text;
        } else {
            EXPECT_NEAR(parsed, c.expected, 1e-6) << c.text;
        }
    }
}

TEST(Clock, RoundTripsThroughText) {
    for (double t : {0.0, 978307200.125, 1767225600.5, 1234567890.987}) {
        EXPECT_NEAR(clk::parseISO8601(clk::iso8601(t, true)), t, 0.0005);
        EXPECT_EQ(clk::parseISO8601(clk::iso8601(t)), std::floor(t));
    }
}

TEST(Clock, ReferenceDateAndContinuousClock) {
    EXPECT_EQ(clk::unixToReference(clk::referenceToUnix(12.5)), 12.5);
    EXPECT_NEAR(clk::referenceDateNow(), static_cast<double>(std::time(nullptr)) - clk::referenceDateOffset, 2.0);
    double a = clk::continuousSeconds();
    double b = clk::continuousSeconds();
    EXPECT_GT(a, 0);
    EXPECT_GE(b, a);
    EXPECT_GE(clk::continuousSeconds(), clk::uptimeSeconds());  // boot time includes sleep
}

}  // namespace
