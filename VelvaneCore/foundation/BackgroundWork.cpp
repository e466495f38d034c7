#include "VelvaneCore/foundation/BackgroundWork.h"

#include <thread>

namespace velvane::core {

void BackgroundWork::run(std::function<void()> step) {
    {
        std::lock_guard lock(mutex_);
        ++running_;
    }
    std::thread([self = shared_from_this(), step = std::move(step)]() mutable {
        try {
            step();
        } catch (...) {
        }
        step = nullptr;  // release what the step captured before reporting idle
        std::lock_guard lock(self->mutex_);
        if (--self->running_ == 0) self->idle_.notify_all();
    }).detach();
}

void BackgroundWork::waitIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return running_ == 0; });
}

size_t BackgroundWork::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

}  // namespace velvane::core
