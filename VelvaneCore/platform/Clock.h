#pragma once
// Clocks. The continuous clock keeps counting while the machine sleeps (CLOCK_BOOTTIME);
// wall time for records is seconds since 2001-01-01 UTC or ISO 8601 text.
#include <chrono>
#include <string>

namespace velvane::core::clock {

// Seconds on the continuous monotonic clock (CLOCK_BOOTTIME).
double continuousSeconds();
// Seconds since boot (the system's uptime clock, CLOCK_MONOTONIC).
double uptimeSeconds();
// Now as seconds since 2001-01-01 00:00:00 UTC.
double referenceDateNow();
constexpr double referenceDateOffset = 978307200.0;  // 2001-01-01 in Unix seconds
double unixToReference(double unixSeconds);
double referenceToUnix(double referenceSeconds);
// ISO 8601 in UTC, "2026-01-02T03:04:05Z", or with milliseconds "2026-01-02T03:04:05.678Z".
std::string iso8601(double unixSeconds, bool fractionalSeconds = false);
// Parses ISO 8601 with or without fractional seconds, with "Z" or an offset; nullopt-like NaN on failure.
double parseISO8601(const std::string& text);

}  // namespace velvane::core::clock
