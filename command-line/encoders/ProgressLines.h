#pragma once
// Progress reports as lines on standard error, each written with one call.
#include <cstdint>
#include <string>

namespace velvane::cli {

// Writes the text and a line feed to descriptor 2; never fails.
void progressLine(const std::string& text);
// label "：" done "/" total, only for step 1, every multiple of 10 and the last step.
void throttledStepProgress(const std::string& label, int64_t done, int64_t total);
// The fraction (0…1) as a whole percent truncated toward zero, "% ", then the message.
void percentProgress(const std::string& message, double fraction);
// As percentProgress, the message first rewritten for people.
void friendlyPercentProgress(const std::string& message, double fraction);

}  // namespace velvane::cli
