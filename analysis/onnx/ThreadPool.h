#pragma once
// A fork-join pool for the kernels: parallelFor splits a range over the workers and the
// calling thread. A call made from inside a worker runs inline, so whole-model runs can be
// spread over the pool (one per worker) while their kernels stay single-threaded.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velvane::ai::onnx {

class ThreadPool {
public:
    explicit ThreadPool(int threads);  // total threads including the caller; at least 1
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int threadCount() const { return threadCount_; }
    // Calls body(begin, end) on disjoint chunks covering [0, count); chunks are at least
    // minChunk long. Returns when all are done; the first exception is rethrown.
    void parallelFor(size_t count, size_t minChunk, const std::function<void(size_t, size_t)>& body);
    // True on a worker thread of any pool (kernels then run inline).
    static bool insideWorker();

    // While it lives, kernels started on this thread run on the given pool instead of the one
    // they were started on: pages read side by side each bring threads of their own rather
    // than queueing for the one pool of a shared model.
    class Redirect {
    public:
        explicit Redirect(ThreadPool& pool);
        ~Redirect();
        Redirect(const Redirect&) = delete;
        Redirect& operator=(const Redirect&) = delete;

    private:
        ThreadPool* previous_;
    };

private:
    void workerLoop();
    void runChunks();

    int threadCount_;
    std::vector<std::thread> workers_;
    std::mutex submitMutex_;  // one job at a time
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    bool stopping_ = false;
    uint64_t generation_ = 0;
    // The current job.
    const std::function<void(size_t, size_t)>* body_ = nullptr;
    size_t count_ = 0;
    size_t chunk_ = 1;
    std::atomic<size_t> nextChunk_{0};
    int activeWorkers_ = 0;
    std::exception_ptr error_;
    std::mutex errorMutex_;
};

// Suggested worker count of a pool: the processors the machine reports, at least 1.
int hardwareThreads();

}  // namespace velvane::ai::onnx
