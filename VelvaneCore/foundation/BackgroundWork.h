#pragma once
// Worker threads for heavy steps off the main actor: each step gets a thread of its own that
// holds this object, so the steps outlive the owner that started them; waitIdle lets a test or
// the process end see them finished.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace velvane::core {

class BackgroundWork : public std::enable_shared_from_this<BackgroundWork> {
public:
    static std::shared_ptr<BackgroundWork> make() { return std::shared_ptr<BackgroundWork>(new BackgroundWork()); }
    // Runs the step on a new thread; an exception that escapes it is dropped.
    void run(std::function<void()> step);
    void waitIdle();
    size_t running() const;

private:
    BackgroundWork() = default;
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    size_t running_ = 0;
};

}  // namespace velvane::core
