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
// Idle workers spin only briefly before they sleep: on a busy machine a sleeping worker leaves its
// core to whoever was preempted, while spinning ones would keep every core looking busy.
constexpr auto spinTime = std::chrono::microseconds(30);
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

void ThreadPool::drain(Job& job) {
    insideTask = true;
    for (;;) {
        size_t i = job.next.fetch_add(1, std::memory_order_relaxed);
        if (i >= job.count) break;
        (*job.task)(i);
        job.done.fetch_add(1, std::memory_order_release);
    }
    insideTask = false;
}

void ThreadPool::workerLoop() {
    uint64_t seen = 0;
    for (;;) {
        auto spinStart = std::chrono::steady_clock::now();
        int spins = 0;
        while (generation_.load(std::memory_order_acquire) == seen) {
            VELVANE_PAUSE();
            if (++spins % 256 == 0 && std::chrono::steady_clock::now() - spinStart > spinTime) {
                std::unique_lock lock(mutex_);
                sleeping_.fetch_add(1);
                wake_.wait(lock, [&] { return generation_.load() != seen; });
                sleeping_.fetch_sub(1);
                break;
            }
        }
        seen = generation_.load(std::memory_order_acquire);
        if (stopping_) return;
        // A job stays alive while active_ > 0; the caller clears job_ before it waits for that.
        active_.fetch_add(1, std::memory_order_seq_cst);
        if (Job* job = job_.load(std::memory_order_seq_cst)) drain(*job);
        active_.fetch_sub(1, std::memory_order_release);
    }
}

void ThreadPool::run(size_t count, const std::function<void(size_t)>& task) {
    if (count == 0) return;
    if (insideTask || workers_.empty() || count == 1) {
        for (size_t i = 0; i < count; ++i) task(i);
        return;
    }
    std::lock_guard call(callMutex_);
    Job job{&task, count};
    job_.store(&job, std::memory_order_seq_cst);
    {
        std::lock_guard lock(mutex_);
        generation_.fetch_add(1, std::memory_order_release);
    }
    if (sleeping_.load() > 0) wake_.notify_all();
    drain(job);
    // A preempted worker may still hold a task: after a short spin, yield the core to it.
    for (int spins = 0; job.done.load(std::memory_order_acquire) < count; ++spins) {
        if (spins < 2000) VELVANE_PAUSE();
        else std::this_thread::yield();
    }
    // Workers that woke late must leave the job before it goes out of scope.
    job_.store(nullptr, std::memory_order_seq_cst);
    while (active_.load(std::memory_order_seq_cst) > 0) VELVANE_PAUSE();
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
