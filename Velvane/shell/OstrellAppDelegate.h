#pragma once
// Answers the request to quit: when work is registered as pending, quitting waits until it has
// been frozen and prepared (at most 30 s); if that fails, the application stays open.
#include <chrono>
#include <functional>

#include "VelvaneCore/foundation/PendingWorkShutdown.h"

namespace velvane::desktop {

class OstrellAppDelegate {
public:
    enum class TerminateReply { cancel = 0, now = 1, later = 2 };
    static constexpr std::chrono::seconds prepareTimeout{30};

    // reply receives the later answer: true lets the application quit, false keeps it open.
    OstrellAppDelegate(core::PendingWorkShutdown& registry, std::function<void(bool)> reply)
        : registry_(registry), reply_(std::move(reply)) {}

    TerminateReply applicationShouldTerminate();
    bool waiting() const { return waiting_; }

private:
    core::PendingWorkShutdown& registry_;
    std::function<void(bool)> reply_;
    bool waiting_ = false;
};

}  // namespace velvane::desktop
