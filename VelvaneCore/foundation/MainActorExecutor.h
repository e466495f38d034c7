#pragma once
// The one thread that owns "main actor" state. The application drives it from its GUI event loop;
// tests drive it with a fake clock. Every task runs on that thread, one at a time.
#include <chrono>
#include <cstdint>
#include <functional>

namespace velvane::core {

class MainActorExecutor {
public:
    using Task = std::function<void()>;
    using TimerID = uint64_t;

    virtual ~MainActorExecutor() = default;
    // Runs the task later on the main actor, after the task now running has returned.
    virtual void post(Task task) = 0;
    // Runs the task on the main actor once delay has passed on the continuous monotonic clock
    // (which keeps counting while the machine sleeps).
    virtual TimerID schedule(std::chrono::nanoseconds delay, Task task) = 0;
    // Drops a scheduled task that has not run yet; unknown or finished timers are ignored.
    virtual void cancel(TimerID timer) = 0;
};

}  // namespace velvane::core
