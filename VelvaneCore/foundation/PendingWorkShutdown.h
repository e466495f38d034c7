#pragma once
// The registry of unsaved or running work that quitting must bring to a safe state first.
// Confined to the main actor: every call, and every callback it makes, runs there.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "VelvaneCore/foundation/MainActorExecutor.h"
#include "VelvaneCore/platform/UUID.h"

namespace velvane::core {

class PendingWorkShutdown {
public:
    // Stops the work from taking changes that would need saving.
    using Freeze = std::function<void()>;
    // Brings the work to a safe state and calls done exactly once, on the main actor: true when
    // it is stored safely or needs no saving. Throwing, or done(false), counts as failure.
    using PrepareDone = std::function<void(bool)>;
    using Prepare = std::function<void(PrepareDone done)>;
    // Learns whether the application is about to quit (true) or stays open (false).
    using Finish = std::function<void(bool)>;
    using Completion = std::function<void(bool)>;

    static constexpr std::chrono::nanoseconds longestTimeout = std::chrono::seconds(120);

    explicit PendingWorkShutdown(MainActorExecutor& executor);
    ~PendingWorkShutdown();
    PendingWorkShutdown(const PendingWorkShutdown&) = delete;
    PendingWorkShutdown& operator=(const PendingWorkShutdown&) = delete;

    // register(freeze:prepare:finish:); the returned id removes the entry later.
    UUID registerWork(Freeze freeze, Prepare prepare, Finish finish);
    // Removes the entry when present (its finish is not called).
    void unregister(const UUID& id);
    bool hasPendingWork() const;
    // Freezes and prepares every entry; completion receives true only when all prepared, none
    // was added or removed meanwhile, and the time-out (0 < timeout <= 120 s) did not end first.
    // A bad time-out answers false at once; a caller during a running attempt shares its outcome.
    void prepare(std::chrono::nanoseconds timeout, Completion completion);

    int64_t version() const;
    bool preparing() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace velvane::core
