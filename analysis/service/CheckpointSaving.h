#pragma once
// When a run's progress record reaches the disk. The record is written whole, so writing it
// after every step costs the square of the page count; instead a step that changed it writes
// only when the last write is about a second old, and never so often that writing takes more
// than a twentieth of the run. flush() writes whatever changed since: at the end, at a cancel
// or failure, and before anything may claim a page as done.
#include <chrono>
#include <functional>

namespace velvane::ai {

class CheckpointSaving {
public:
    using Clock = std::function<double()>;  // seconds, monotonic

    // write: puts the current record (and what follows from it) on disk; may throw, and a
    // failed write stays pending.
    explicit CheckpointSaving(std::function<void()> write, Clock clock = steadySeconds, double interval = 1.0,
                              double share = 0.05);

    // A step changed the record: write now when due.
    void changed();
    // Write now when anything changed since the last write.
    void flush();
    // Write now.
    void write();

    bool pending() const { return pending_; }
    int writes() const { return writes_; }
    double secondsWriting() const { return secondsWriting_; }

    static double steadySeconds();

private:

    std::function<void()> write_;
    Clock clock_;
    double interval_;
    double share_;
    double nextDue_;
    bool pending_ = false;
    int writes_ = 0;
    double secondsWriting_ = 0;
};

}  // namespace velvane::ai
