#pragma once
// Work run off the main actor whose outcome comes back to it. The owner is held weakly: when it
// is gone by then, the outcome is dropped.
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "VelvaneCore/foundation/BackgroundWork.h"
#include "VelvaneCore/foundation/MainActorExecutor.h"

namespace velvane::core {

// The value of work that returns nothing.
struct Unit {};

// The result of work run off the main actor: a value or the error it failed with.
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

// What work that returns R leaves in its outcome (Unit for void).
template <typename Work>
using DetachedValue = std::conditional_t<std::is_void_v<std::invoke_result_t<Work&>>, Unit, std::invoke_result_t<Work&>>;

// Runs `work` on one of `workers`' threads; `done` gets its outcome on the main actor, unless the
// owner is gone by then. `executor` points at the main actor: a plain pointer where its owner
// outlives the work, a shared one that the work keeps alive otherwise.
template <typename Owner, typename Executor, typename Work, typename Done>
void runDetached(BackgroundWork& workers, Executor executor, std::weak_ptr<Owner> owner, Work work, Done done) {
    workers.run([executor, owner = std::move(owner), work = std::move(work), done = std::move(done)]() mutable {
        auto outcome = std::make_shared<DetachedOutcome<DetachedValue<Work>>>();
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
                work();
                outcome->value = Unit{};
            } else {
                outcome->value = work();
            }
        } catch (...) {
            outcome->error = std::current_exception();
        }
        executor->post([owner = std::move(owner), outcome, done = std::move(done)]() mutable {
            if (owner.lock()) done(std::move(*outcome));
        });
    });
}

}  // namespace velvane::core
