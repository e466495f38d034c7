#pragma once
// A main actor driven by its owner: posted tasks wait in a queue until `runPending` or one of the
// waits runs them on the calling thread, and timers follow a clock that only `advance` moves.
// The headless session (tests, tools) runs on it; posting is safe from any thread.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "VelvaneCore/foundation/MainActorExecutor.h"

namespace velvane::app {

class QueuedMainActor : public core::MainActorExecutor {
public:
    void post(Task task) override;
    TimerID schedule(std::chrono::nanoseconds delay, Task task) override;
    void cancel(TimerID timer) override;

    // Runs queued tasks (and those they post) until the queue is empty; returns how many ran.
    size_t runPending();
    // Moves the clock, running the timers that fall due in order, with the queue after each.
    void advance(std::chrono::nanoseconds by);
    // Runs tasks as they arrive until done() holds or the real time limit passes.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::milliseconds(60000));
    std::chrono::nanoseconds now() const;
    size_t pendingTimers() const;

private:
    bool runOne();
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Task> queue_;
    std::map<std::pair<std::chrono::nanoseconds, TimerID>, Task> timers_;
    std::chrono::nanoseconds now_{0};
    TimerID nextTimer_ = 1;
};

}  // namespace velvane::app
