#include "command-line/encoders/ProgressLines.h"

#include <unistd.h>

#include <cmath>

#include "VelvaneCore/foundation/FriendlyProgress.h"

namespace velvane::cli {

void progressLine(const std::string& text) {
    std::string line = text + "\n";
    [[maybe_unused]] ssize_t ignored = ::write(2, line.data(), line.size());
}

void throttledStepProgress(const std::string& label, int64_t done, int64_t total) {
    if (done == 1 || done % 10 == 0 || done == total)
        progressLine(label + "：" + std::to_string(done) + "/" + std::to_string(total));
}

void percentProgress(const std::string& message, double fraction) {
    long percent = std::isfinite(fraction) ? static_cast<long>(std::trunc(fraction * 100)) : 0;
    progressLine(std::to_string(percent) + "% " + message);
}

void friendlyPercentProgress(const std::string& message, double fraction) {
    percentProgress(core::FriendlyProgress::text(message), fraction);
}

}  // namespace velvane::cli
