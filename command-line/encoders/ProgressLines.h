#pragma once
// Progress reports as lines on standard error, each written with one call.
#include <string>

namespace velvane::cli {

// Writes the text and a line feed to descriptor 2; never fails.
void progressLine(const std::string& text);
// The fraction (0…1) as a whole percent truncated toward zero, "% ", then the message.
void percentProgress(const std::string& message, double fraction);
// As percentProgress, the message first rewritten for people.
void friendlyPercentProgress(const std::string& message, double fraction);

}  // namespace velvane::cli
