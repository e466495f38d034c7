#include "analysis/service/CheckpointSaving.h"

#include <algorithm>

namespace velvane::ai {

double CheckpointSaving::steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

CheckpointSaving::CheckpointSaving(std::function<void()> write, Clock clock, double interval, double share)
    : write_(std::move(write)), clock_(std::move(clock)), interval_(interval), share_(share) {
    // The first step of a run waits like any other: the run has just saved its job record.
    nextDue_ = clock_() + interval_;
}

void CheckpointSaving::changed() {
    pending_ = true;
    if (clock_() >= nextDue_) write();
}

void CheckpointSaving::flush() {
    if (pending_) write();
}

void CheckpointSaving::write() {
    const double start = clock_();
    write_();
    const double end = clock_();
    pending_ = false;
    ++writes_;
    secondsWriting_ += end - start;
    // A record that has grown slow to write is written less often.
    nextDue_ = end + std::max(interval_, (end - start) / share_);
}

}  // namespace velvane::ai
