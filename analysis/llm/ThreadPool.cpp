#include "analysis/llm/ThreadPool.h"

#include <algorithm>
#include <chrono>

#if defined(__x86_64__)
#include <immintrin.h>
#define VELVANE_PAUSE() _mm_pause()
#else
#define VELVANE_PAUSE() std::this_thread::yield()
#endif

namespace velvane::ai::llm {

namespace {

thread_local bool insideTask = false;
// Idle workers spin a little longer than the gaps between the products of one decoded token
// (waking a sleeping thread costs tens of microseconds, more in a virtual machine), then sleep.
constexpr auto spinTime = std::chrono::microseconds(300);
constexpr auto yieldAfter = std::chrono::microseconds(20);
// How long a waiting caller lets items in progress run before it takes them over (or, for work
// that cannot be redone, yields its core to the worker): twice as long as the work took until
// every item was claimed, and at least this long.
constexpr auto minimumPatience = std::chrono::microseconds(50);

// Tasks of a plain job: each index once; the job is complete when every call has returned.
class IndexedWork : public SharedWork {
public:
    IndexedWork(const std::function<void(size_t)>& task, size_t count) : task_(task), count_(count) {}
    bool runNext() override {
        size_t i = next_.fetch_add(1, std::memory_order_relaxed);
        if (i >= count_) return false;
        task_(i);
        done_.fetch_add(1, std::memory_order_release);
        return true;
    }
    bool complete() const override { return done_.load(std::memory_order_acquire) >= count_; }

private:
    const std::function<void(size_t)>& task_;  // the caller's: valid until complete()
    size_t count_;
    std::atomic<size_t> next_{0};
    std::atomic<size_t> done_{0};
};

}  // namespace

ThreadPool::ThreadPool(unsigned threads) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 1; i < threads; ++i) workers_.emplace_back([this] { workerLoop(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        generation_.fetch_add(1);
    }
    wake_.notify_all();
    for (auto& worker : workers_) worker.join();
}

ThreadPool& ThreadPool::shared() {
    static ThreadPool pool;
    return pool;
}

void ThreadPool::workerLoop() {
    uint64_t seen = 0;
    for (;;) {
        auto spinStart = std::chrono::steady_clock::now();
        int spins = 0;
        while (generation_.load(std::memory_order_acquire) == seen) {
            VELVANE_PAUSE();
            if (++spins % 256 != 0) continue;
            const auto idle = std::chrono::steady_clock::now() - spinStart;
            // Past a short pure spin, each round offers the core to other runnable threads (a
            // preempted worker of ours among them) while staying ready for the next job.
            if (idle > yieldAfter) std::this_thread::yield();
            if (idle > spinTime) {
                std::unique_lock lock(mutex_);
                sleeping_.fetch_add(1);
                wake_.wait(lock, [&] { return generation_.load() != seen || stopping_; });
                sleeping_.fetch_sub(1);
                break;
            }
        }
        seen = generation_.load();
        if (stopping_) return;
        // Counted as busy before the work is looked at, so that quiesce() sees every reader.
        busy_.fetch_add(1);
        if (std::shared_ptr<SharedWork> work = current_.load()) {
            insideTask = true;
            while (work->runNext()) {
            }
            insideTask = false;
        }
        busy_.fetch_sub(1);
    }
}

void ThreadPool::run(const std::shared_ptr<SharedWork>& work) {
    if (insideTask || workers_.empty()) {
        while (work->runNext()) {
        }
        return;
    }
    std::lock_guard call(callMutex_);
    current_.store(work);
    // A worker going to sleep counts itself before it checks the generation, and this caller
    // checks the count after it changed the generation: one of the two sees the other.
    generation_.fetch_add(1);
    if (sleeping_.load() > 0) {
        { std::lock_guard lock(mutex_); }
        wake_.notify_all();
    }
    insideTask = true;
    const auto start = std::chrono::steady_clock::now();
    while (work->runNext()) {
    }
    const auto waitStart = std::chrono::steady_clock::now();
    const auto patience = std::max<std::chrono::steady_clock::duration>(minimumPatience, 2 * (waitStart - start));
    for (int spins = 0; !work->complete(); ++spins) {
        if (spins % 64 != 0 || std::chrono::steady_clock::now() - waitStart < patience) {
            VELVANE_PAUSE();
        } else {
            // Items still claimed: a worker may have been preempted. Redo what can be redone,
            // otherwise give the core to it.
            work->help();
            if (!work->complete()) std::this_thread::yield();
        }
    }
    insideTask = false;
    current_.store(nullptr);
}

void ThreadPool::run(size_t count, const std::function<void(size_t)>& task) {
    if (count == 0) return;
    if (insideTask || workers_.empty() || count == 1) {
        for (size_t i = 0; i < count; ++i) task(i);
        return;
    }
    auto work = std::make_shared<IndexedWork>(task, count);
    run(std::shared_ptr<SharedWork>(work));
}

void ThreadPool::quiesce() {
    while (busy_.load() > 0) std::this_thread::yield();
}

void ThreadPool::parallelFor(size_t n, size_t grain, const std::function<void(size_t, size_t)>& body) {
    if (n == 0) return;
    grain = std::max<size_t>(grain, 1);
    size_t chunks = std::min<size_t>((n + grain - 1) / grain, size_t(size()) * 4);
    chunks = std::max<size_t>(chunks, 1);
    size_t step = (n + chunks - 1) / chunks;
    chunks = (n + step - 1) / step;
    run(chunks, [&](size_t c) {
        size_t begin = c * step;
        size_t end = std::min(n, begin + step);
        body(begin, end);
    });
}

}  // namespace velvane::ai::llm
