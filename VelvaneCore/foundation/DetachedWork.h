#pragma once
// Work run off the main actor whose outcome comes back to it. The owner is held weakly: when it
// is gone by then, the outcome is dropped.
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "VelvaneCore/foundation/MainActorExecutor.h"

namespace velvane::core {

template <typename R>
struct DetachedOutcome {
    std::optional<R> value;
    std::exception_ptr error;
    // The error's user-facing text (what() of the thrown exception).
    std::string message() const {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const std::exception& e) {
            return e.what();
        } catch (...) {
        }
        return {};
    }
};

template <typename R, typename Owner>
void runDetached(MainActorExecutor& executor, std::weak_ptr<Owner> owner, std::function<R()> work,
                 std::function<void(DetachedOutcome<R>)> done) {
    std::thread([&executor, owner = std::move(owner), work = std::move(work), done = std::move(done)]() mutable {
        DetachedOutcome<R> outcome;
        try {
            outcome.value.emplace(work());
        } catch (...) {
            outcome.error = std::current_exception();
        }
        executor.post([owner = std::move(owner), done = std::move(done), outcome = std::move(outcome)]() mutable {
            if (owner.lock()) done(std::move(outcome));
        });
    }).detach();
}

}  // namespace velvane::core
