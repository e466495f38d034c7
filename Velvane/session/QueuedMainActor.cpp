#include "Velvane/session/QueuedMainActor.h"

namespace velvane::app {

void QueuedMainActor::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
    }
    arrived_.notify_all();
}

core::MainActorExecutor::TimerID QueuedMainActor::schedule(std::chrono::nanoseconds delay, Task task) {
    std::lock_guard lock(mutex_);
    TimerID id = nextTimer_++;
    timers_.emplace(std::make_pair(now_ + std::max(delay, std::chrono::nanoseconds(0)), id), std::move(task));
    return id;
}

void QueuedMainActor::cancel(TimerID timer) {
    std::lock_guard lock(mutex_);
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->first.second == timer) {
            timers_.erase(it);
            return;
        }
    }
}

bool QueuedMainActor::runOne() {
    Task task;
    {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return false;
        task = std::move(queue_.front());
        queue_.pop_front();
    }
    task();
    return true;
}

size_t QueuedMainActor::runPending() {
    size_t count = 0;
    while (runOne()) ++count;
    return count;
}

void QueuedMainActor::advance(std::chrono::nanoseconds by) {
    std::chrono::nanoseconds end;
    {
        std::lock_guard lock(mutex_);
        end = now_ + by;
    }
    runPending();
    for (;;) {
        Task task;
        {
            std::lock_guard lock(mutex_);
            if (timers_.empty() || timers_.begin()->first.first > end) {
                now_ = end;
                break;
            }
            auto first = timers_.begin();
            now_ = first->first.first;
            task = std::move(first->second);
            timers_.erase(first);
        }
        task();
        runPending();
    }
    runPending();
}

bool QueuedMainActor::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        runPending();
        if (done()) return true;
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_until(lock, deadline, [this] { return !queue_.empty(); })) return done();
    }
}

std::chrono::nanoseconds QueuedMainActor::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

size_t QueuedMainActor::pendingTimers() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

}  // namespace velvane::app
