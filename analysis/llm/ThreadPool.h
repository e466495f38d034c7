#pragma once
// A persistent pool of worker threads for the model kernels. Workers spin briefly between jobs
// (decoding issues a few hundred small jobs per token) and then sleep.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velvane::ai::llm {

class ThreadPool {
public:
    explicit ThreadPool(unsigned threads = 0);  // 0: one per online processor
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    unsigned size() const { return static_cast<unsigned>(workers_.size()) + 1; }

    // Calls task(i) for every i in [0, count), spread over the workers and the calling thread;
    // returns when all are done. A call from inside a task runs serially.
    void run(size_t count, const std::function<void(size_t)>& task);

    // Splits [0, n) into contiguous ranges of at least `grain` items, one call of body(begin, end) each.
    void parallelFor(size_t n, size_t grain, const std::function<void(size_t, size_t)>& body);

    // The process-wide pool of the runtime.
    static ThreadPool& shared();

private:
    struct Job {
        const std::function<void(size_t)>* task;
        size_t count;
        std::atomic<size_t> next{0};
        std::atomic<size_t> done{0};
    };
    void workerLoop();
    static void drain(Job& job);

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::mutex callMutex_;
    std::condition_variable wake_;
    std::atomic<uint64_t> generation_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<int> sleeping_{0};

    std::atomic<Job*> job_{nullptr};
    std::atomic<int> active_{0};
};

}  // namespace velvane::ai::llm
