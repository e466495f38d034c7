#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "VelvaneCore/foundation/PendingWorkShutdown.h"

using namespace velvane::core;
using namespace std::chrono_literals;

namespace {

// A main actor run by hand: posted tasks wait in a queue, timers fire when the fake clock passes them.
class FakeMainActor : public MainActorExecutor {
public:
    void post(Task task) override { queue_.push_back(std::move(task)); }
    TimerID schedule(std::chrono::nanoseconds delay, Task task) override {
        TimerID id = ++nextTimer_;
        timers_[id] = {now_ + delay, std::move(task)};
        return id;
    }
    void cancel(TimerID timer) override { timers_.erase(timer); }

    void runUntilIdle() {
        while (!queue_.empty()) {
            Task task = std::move(queue_.front());
            queue_.pop_front();
            task();
        }
    }
    void advance(std::chrono::nanoseconds by) {
        now_ += by;
        runUntilIdle();
        for (;;) {
            auto due = timers_.end();
            for (auto it = timers_.begin(); it != timers_.end(); ++it)
                if (it->second.first <= now_ && (due == timers_.end() || it->second.first < due->second.first)) due = it;
            if (due == timers_.end()) break;
            Task task = std::move(due->second.second);
            timers_.erase(due);
            task();
            runUntilIdle();
        }
    }
    size_t pendingTimers() const { return timers_.size(); }

private:
    std::deque<Task> queue_;
    std::map<TimerID, std::pair<std::chrono::nanoseconds, Task>> timers_;
    std::chrono::nanoseconds now_{0};
    TimerID nextTimer_ = 0;
};

// One piece of pending work that records what the registry asked of it.
struct Work {
    enum class Answer { yes, no, raise, later };
    Work(std::string name, std::vector<std::string>* log, Answer answer = Answer::yes)
        : name(std::move(name)), log(log), answer(answer) {}

    std::string name;
    std::vector<std::string>* log;
    Answer answer;
    int freezes = 0, prepares = 0;
    std::vector<bool> finishes;
    PendingWorkShutdown::PrepareDone held;

    UUID registerWith(PendingWorkShutdown& registry) {
        return registry.registerWork(
            [this] {
                ++freezes;
                log->push_back("freeze " + name);
            },
            [this](PendingWorkShutdown::PrepareDone done) {
                ++prepares;
                log->push_back("prepare " + name);
                switch (answer) {
                    case Answer::yes: done(true); break;
                    case Answer::no: done(false); break;
                    case Answer::raise: throw std::runtime_error("cannot save");
                    case Answer::later: held = std::move(done); break;
                }
            },
            [this](bool outcome) { finishes.push_back(outcome); });
    }
};

class PendingWork : public ::testing::Test {
protected:
    FakeMainActor actor;
    PendingWorkShutdown registry{actor};
    std::vector<std::string> log;

    std::optional<bool> prepare(std::chrono::nanoseconds timeout) {
        auto answer = std::make_shared<std::optional<bool>>();
        registry.prepare(timeout, [answer](bool ok) { *answer = ok; });
        actor.runUntilIdle();
        return *answer;
    }
};

TEST_F(PendingWork, BadTimeoutsAnswerFalseAtOnce) {
    Work a{"a", &log};
    a.registerWith(registry);
    for (auto timeout : {0ns, -1ns, std::chrono::nanoseconds(120s) + 1ns}) {
        bool answered = false, result = true;
        registry.prepare(timeout, [&](bool ok) {
            answered = true;
            result = ok;
        });
        EXPECT_TRUE(answered);
        EXPECT_FALSE(result);
    }
    EXPECT_EQ(a.freezes, 0);
    EXPECT_FALSE(registry.preparing());
    EXPECT_EQ(prepare(120s), true);
}

TEST_F(PendingWork, EmptyRegistryAnswersTrue) {
    EXPECT_FALSE(registry.hasPendingWork());
    EXPECT_EQ(prepare(30s), true);
    EXPECT_EQ(actor.pendingTimers(), 0u);
}

TEST_F(PendingWork, RegistrationBeforeTheRunStartsMakesItFalse) {
    std::optional<bool> answer;
    registry.prepare(30s, [&](bool ok) { answer = ok; });
    Work late{"late", &log};
    late.registerWith(registry);
    EXPECT_EQ(late.freezes, 1);
    actor.runUntilIdle();
    EXPECT_EQ(answer, false);
    EXPECT_EQ(late.prepares, 0);
    EXPECT_EQ(late.finishes, std::vector<bool>{false});
}

TEST_F(PendingWork, AllPreparedAnswersTrueAndFinishesEveryone) {
    Work a{"a", &log}, b{"b", &log};
    a.registerWith(registry);
    b.registerWith(registry);
    EXPECT_EQ(prepare(30s), true);
    EXPECT_EQ(a.finishes, std::vector<bool>{true});
    EXPECT_EQ(b.finishes, std::vector<bool>{true});
    // Every freeze comes before the first prepare.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].substr(0, 6), "freeze");
    EXPECT_EQ(log[1].substr(0, 6), "freeze");
    EXPECT_TRUE(registry.hasPendingWork());
}

TEST_F(PendingWork, AThrowingEntryFailsButOthersStillPrepare) {
    Work a{"a", &log, Work::Answer::raise}, b{"b", &log};
    a.registerWith(registry);
    b.registerWith(registry);
    EXPECT_EQ(prepare(30s), false);
    EXPECT_EQ(a.prepares, 1);
    EXPECT_EQ(b.prepares, 1);
    EXPECT_EQ(a.finishes, std::vector<bool>{false});
    EXPECT_EQ(b.finishes, std::vector<bool>{false});
}

TEST_F(PendingWork, FalseAnswerFails) {
    Work a{"a", &log, Work::Answer::no};
    a.registerWith(registry);
    EXPECT_EQ(prepare(30s), false);
}

TEST_F(PendingWork, TimeoutSettlesAndStopsTheRun) {
    Work a{"a", &log, Work::Answer::later}, b{"b", &log, Work::Answer::later};
    a.registerWith(registry);
    b.registerWith(registry);
    std::optional<bool> answer;
    registry.prepare(10s, [&](bool ok) { answer = ok; });
    actor.runUntilIdle();
    EXPECT_FALSE(answer);
    Work& slow = a.prepares ? a : b;
    Work& next = a.prepares ? b : a;
    actor.advance(9s);
    EXPECT_FALSE(answer);
    actor.advance(1s);
    EXPECT_EQ(answer, false);
    EXPECT_EQ(a.finishes, std::vector<bool>{false});
    EXPECT_EQ(b.finishes, std::vector<bool>{false});
    // The slow answer arrives late and changes nothing; the next entry is never prepared.
    slow.held(true);
    actor.runUntilIdle();
    EXPECT_EQ(next.prepares, 0);
    EXPECT_EQ(slow.finishes.size(), 1u);
}

TEST_F(PendingWork, RegistrationDuringTheAttemptIsFrozenNotPreparedAndFails) {
    Work a{"a", &log, Work::Answer::later};
    a.registerWith(registry);
    std::optional<bool> answer;
    registry.prepare(30s, [&](bool ok) { answer = ok; });
    actor.runUntilIdle();
    Work late{"late", &log};
    late.registerWith(registry);
    EXPECT_EQ(late.freezes, 1);
    a.held(true);
    actor.runUntilIdle();
    EXPECT_EQ(answer, false);
    EXPECT_EQ(late.prepares, 0);
    EXPECT_EQ(late.finishes, std::vector<bool>{false});
    EXPECT_EQ(a.finishes, std::vector<bool>{false});
    EXPECT_EQ(actor.pendingTimers(), 0u);
}

TEST_F(PendingWork, RemovalDuringTheAttemptFailsButStillFinishesTheRemovedEntry) {
    Work a{"a", &log, Work::Answer::later}, b{"b", &log};
    a.registerWith(registry);
    UUID idB = b.registerWith(registry);
    std::optional<bool> answer;
    registry.prepare(30s, [&](bool ok) { answer = ok; });
    actor.runUntilIdle();
    ASSERT_TRUE(a.held);  // whichever came first, the run now waits on a
    registry.unregister(idB);
    a.held(true);
    actor.runUntilIdle();
    EXPECT_EQ(answer, false);
    EXPECT_EQ(a.finishes, std::vector<bool>{false});
    EXPECT_EQ(b.finishes, std::vector<bool>{false});
}

TEST_F(PendingWork, RemovingAnUnknownIDChangesNothing) {
    Work a{"a", &log, Work::Answer::later};
    a.registerWith(registry);
    int64_t version = registry.version();
    std::optional<bool> answer;
    registry.prepare(30s, [&](bool ok) { answer = ok; });
    actor.runUntilIdle();
    registry.unregister(UUID::random());
    EXPECT_EQ(registry.version(), version);
    a.held(true);
    actor.runUntilIdle();
    EXPECT_EQ(answer, true);
}

TEST_F(PendingWork, SecondCallerSharesTheAttemptAndItsTimeout) {
    Work a{"a", &log, Work::Answer::later};
    a.registerWith(registry);
    std::vector<std::string> order;
    registry.prepare(10s, [&](bool ok) { order.push_back(std::string("first ") + (ok ? "yes" : "no")); });
    registry.prepare(100s, [&](bool ok) { order.push_back(std::string("second ") + (ok ? "yes" : "no")); });
    actor.runUntilIdle();
    EXPECT_EQ(a.freezes, 1);
    actor.advance(10s);
    EXPECT_EQ(order, (std::vector<std::string>{"first no", "second no"}));
}

TEST_F(PendingWork, ANewAttemptFreezesAndPreparesAgain) {
    Work a{"a", &log, Work::Answer::no};
    a.registerWith(registry);
    EXPECT_EQ(prepare(30s), false);
    a.answer = Work::Answer::yes;
    EXPECT_EQ(prepare(30s), true);
    EXPECT_EQ(a.freezes, 2);
    EXPECT_EQ(a.prepares, 2);
    EXPECT_EQ(a.finishes, (std::vector<bool>{false, true}));
}

}  // namespace
