#pragma once
// How long the machine worked on a document, worded for the user. Review time is never counted.
#include <optional>
#include <string>

namespace velvane::core {

struct ProcessingTiming {
    std::optional<double> analysisSeconds;  // last analysis in this session
    std::optional<double> exportSeconds;    // last save of the document

    // Start mark: the system's uptime in seconds.
    static double now();
    // Uptime now minus the mark, never negative.
    static double elapsed(double since);
    // "不到 1 秒", "5 秒", "2 分 5 秒", "1 小時 2 分 5 秒".
    static std::string format(double seconds);
    // The summary line, or none when nothing was measured.
    std::optional<std::string> summary() const;

    bool operator==(const ProcessingTiming&) const = default;
};

}  // namespace velvane::core
