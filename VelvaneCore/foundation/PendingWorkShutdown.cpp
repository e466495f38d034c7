#include "VelvaneCore/foundation/PendingWorkShutdown.h"

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace velvane::core {

namespace {
struct Entry {
    PendingWorkShutdown::Freeze freeze;
    PendingWorkShutdown::Prepare prepare;
    PendingWorkShutdown::Finish finish;
};

struct Attempt {
    int64_t version = 0;
    std::map<UUID, Entry> entries;  // the snapshot taken when the attempt began
    std::vector<std::pair<UUID, Entry>> order;
    std::vector<PendingWorkShutdown::Completion> waiters;
    std::optional<MainActorExecutor::TimerID> timer;
    bool result = true;
};
}  // namespace

// Callbacks hold the state weakly, so a late answer after the registry is gone does nothing.
struct PendingWorkShutdown::State : std::enable_shared_from_this<State> {
    MainActorExecutor& executor;
    std::map<UUID, Entry> entries;
    int64_t version = 0;
    std::shared_ptr<Attempt> active;

    explicit State(MainActorExecutor& executor) : executor(executor) {}

    void begin(std::chrono::nanoseconds timeout, Completion completion) {
        auto attempt = std::make_shared<Attempt>();
        attempt->version = version;
        attempt->entries = entries;
        attempt->order.assign(entries.begin(), entries.end());
        attempt->waiters.push_back(std::move(completion));
        active = attempt;
        for (auto& [id, entry] : attempt->order)
            if (entry.freeze) entry.freeze();
        std::weak_ptr<State> weak = weak_from_this();
        executor.post([weak, attempt] {
            if (auto self = weak.lock()) self->step(attempt, 0);
        });
        attempt->timer = executor.schedule(timeout, [weak, attempt] {
            if (auto self = weak.lock()) self->settle(attempt, false);
        });
    }

    // Prepares one entry at a time; each answer resumes the run as a new main-actor task.
    void step(const std::shared_ptr<Attempt>& attempt, size_t index) {
        if (active != attempt) return;
        if (index == attempt->order.size()) {
            settle(attempt, attempt->result);
            return;
        }
        std::weak_ptr<State> weak = weak_from_this();
        auto answered = std::make_shared<bool>(false);
        PrepareDone done = [weak, attempt, index, answered](bool ok) {
            if (*answered) return;
            *answered = true;
            auto self = weak.lock();
            if (!self) return;
            self->executor.post([weak, attempt, index, ok] {
                auto state = weak.lock();
                if (!state) return;
                if (!ok) attempt->result = false;
                state->step(attempt, index + 1);
            });
        };
        const Entry& entry = attempt->order[index].second;
        try {
            if (entry.prepare)
                entry.prepare(done);
            else
                done(true);
        } catch (...) {
            done(false);
        }
    }

    void settle(const std::shared_ptr<Attempt>& attempt, bool success) {
        if (active != attempt) return;
        bool outcome = success && version == attempt->version;
        active.reset();
        if (attempt->timer) executor.cancel(*attempt->timer);
        std::map<UUID, Entry> everyone = attempt->entries;
        for (const auto& [id, entry] : entries) everyone[id] = entry;
        for (auto& [id, entry] : everyone)
            if (entry.finish) entry.finish(outcome);
        auto waiters = std::move(attempt->waiters);
        attempt->waiters.clear();
        for (auto& waiter : waiters)
            if (waiter) waiter(outcome);
    }
};

PendingWorkShutdown::PendingWorkShutdown(MainActorExecutor& executor)
    : state_(std::make_shared<State>(executor)) {}

PendingWorkShutdown::~PendingWorkShutdown() = default;

UUID PendingWorkShutdown::registerWork(Freeze freeze, Prepare prepare, Finish finish) {
    UUID id = UUID::random();
    Entry entry{std::move(freeze), std::move(prepare), std::move(finish)};
    state_->entries[id] = entry;
    state_->version += 1;
    if (state_->active && entry.freeze) entry.freeze();
    return id;
}

void PendingWorkShutdown::unregister(const UUID& id) {
    if (state_->entries.erase(id) > 0) state_->version += 1;
}

bool PendingWorkShutdown::hasPendingWork() const { return !state_->entries.empty(); }

void PendingWorkShutdown::prepare(std::chrono::nanoseconds timeout, Completion completion) {
    if (timeout <= std::chrono::nanoseconds::zero() || timeout > longestTimeout) {
        if (completion) completion(false);
        return;
    }
    if (state_->active) {
        state_->active->waiters.push_back(std::move(completion));
        return;
    }
    state_->begin(timeout, std::move(completion));
}

int64_t PendingWorkShutdown::version() const { return state_->version; }

bool PendingWorkShutdown::preparing() const { return state_->active != nullptr; }

}  // namespace velvane::core
