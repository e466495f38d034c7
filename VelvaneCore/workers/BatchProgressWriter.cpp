#include "VelvaneCore/workers/BatchProgressWriter.h"

#include <algorithm>
#include <cmath>

#include "VelvaneCore/foundation/FriendlyProgress.h"
#include "VelvaneCore/foundation/BatchWorkerLifetime.h"
#include "VelvaneCore/foundation/LocalStateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/Clock.h"
#include "VelvaneCore/workers/BatchProcessRecords.h"

namespace velvane::core {

namespace {
std::string counted(const char* prefix, int64_t done, int64_t total) {
    return prefix + std::to_string(done) + "／" + std::to_string(total);
}
double share(int64_t done, int64_t total) {
    return static_cast<double>(done) / static_cast<double>(std::max<int64_t>(total, 1));
}
}  // namespace

BatchProgressWriter::BatchProgressWriter(UUID nonce, std::filesystem::path file, Clock clock)
    : nonce_(nonce), file_(std::move(file)), clock_(clock ? std::move(clock) : Clock(clock::continuousSeconds)) {}

void BatchProgressWriter::report(const std::string& message, double fraction, bool verbatim) {
    std::lock_guard guard(lock_);
    if (failure_) return;
    const double now = clock_();
    // NaN compares false, so it is dropped inside the window and refused outside it.
    if (now - last_ < throttleSeconds && !(fraction >= 1)) return;
    if (!std::isfinite(fraction)) {
        failure_ = std::make_exception_ptr(RedactError("批次進度無效。"));
        return;
    }
    ++sequence_;
    last_ = now;
    try {
        BatchProcessProgress record{nonce_, sequence_, std::max(std::min(fraction, 1.0), 0.0),
                                    prefixCharacters(verbatim ? message : FriendlyProgress::text(message),
                                                     batchTextLimit)};
        const auto hold = BatchWorkerLifetime::shared().holdScratch();
        LocalStateFiles::write(record.toJSON().dump(), file_);
    } catch (...) {
        failure_ = std::current_exception();
    }
}

void BatchProgressWriter::throwIfFailed() {
    std::lock_guard guard(lock_);
    if (failure_) std::rethrow_exception(failure_);
}

void BatchProgressWriter::reportOfficePreparation(int64_t done, int64_t total) {
    report(counted("準備 Office 頁面 ", done, total), 0.15 * share(done, total), true);
}

void BatchProgressWriter::reportAnalysis(const std::string& message, double fraction, bool officePrepared) {
    report(message, officePrepared ? 0.15 + 0.8 * fraction : fraction, false);
}

void BatchProgressWriter::reportExport(int64_t done, int64_t total) {
    report(counted("另存進度 ", done, total), 0.95 + 0.05 * share(done, total), true);
}

int64_t BatchProgressWriter::sequence() {
    std::lock_guard guard(lock_);
    return sequence_;
}

}  // namespace velvane::core
