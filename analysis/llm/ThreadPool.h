#pragma once
// A persistent pool of worker threads for the model kernels. Workers spin briefly between jobs
// (decoding issues a few hundred small jobs per token) and then sleep.
//
// A job is shared work: the pool and each worker hold it by shared pointer. Plain jobs (run)
// finish when every task has returned. Jobs whose items can be redone (SharedWork with help)
// finish when every item is published, so a worker that the system preempts in the middle of
// an item cannot hold up the caller: the caller redoes that item and moves on, and the late
// worker later finds its item taken and drops its result.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velvane::ai::llm {

class SharedWork {
public:
    virtual ~SharedWork() = default;
    // Claims and runs one item; false when every item has been claimed.
    virtual bool runNext() = 0;
    // Every item is done.
    virtual bool complete() const = 0;
    // Called by the waiting caller when items stay claimed for long: redo them if possible.
    virtual void help() {}
};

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

    // Runs shared work to completion on the workers and the calling thread.
    void run(const std::shared_ptr<SharedWork>& work);

    // Waits until no worker is inside an item of any job (a late worker of shared work included).
    void quiesce();

    // The process-wide pool of the runtime.
    static ThreadPool& shared();

private:
    void workerLoop();

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::mutex callMutex_;
    std::condition_variable wake_;
    std::atomic<uint64_t> generation_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<int> sleeping_{0};
    std::atomic<int> busy_{0};  // workers inside a job
    std::atomic<std::shared_ptr<SharedWork>> current_;
};

}  // namespace velvane::ai::llm
