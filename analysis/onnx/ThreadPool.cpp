#include "analysis/onnx/ThreadPool.h"

#include <algorithm>

namespace velvane::ai::onnx {

namespace {
thread_local bool tlsInsideWorker = false;
thread_local ThreadPool* tlsRedirect = nullptr;
}

int hardwareThreads() {
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : int(n);
}

bool ThreadPool::insideWorker() { return tlsInsideWorker; }

ThreadPool::Redirect::Redirect(ThreadPool& pool) : previous_(tlsRedirect) { tlsRedirect = &pool; }

ThreadPool::Redirect::~Redirect() { tlsRedirect = previous_; }

ThreadPool::ThreadPool(int threads) : threadCount_(std::max(1, threads)) {
    for (int i = 1; i < threadCount_; ++i) workers_.emplace_back([this] { workerLoop(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
}

void ThreadPool::runChunks() {
    for (;;) {
        size_t index = nextChunk_.fetch_add(1, std::memory_order_relaxed);
        size_t begin = index * chunk_;
        if (begin >= count_) return;
        size_t end = std::min(count_, begin + chunk_);
        try {
            (*body_)(begin, end);
        } catch (...) {
            std::lock_guard lock(errorMutex_);
            if (!error_) error_ = std::current_exception();
        }
    }
}

void ThreadPool::workerLoop() {
    tlsInsideWorker = true;
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) return;
            seen = generation_;
        }
        runChunks();
        {
            std::lock_guard lock(mutex_);
            if (--activeWorkers_ == 0) done_.notify_all();
        }
    }
}

void ThreadPool::parallelFor(size_t count, size_t minChunk, const std::function<void(size_t, size_t)>& body) {
    if (count == 0) return;
    if (tlsRedirect && tlsRedirect != this && !tlsInsideWorker) {
        tlsRedirect->parallelFor(count, minChunk, body);
        return;
    }
    minChunk = std::max<size_t>(1, minChunk);
    if (workers_.empty() || tlsInsideWorker || count <= minChunk) {
        body(0, count);
        return;
    }
    std::lock_guard submit(submitMutex_);
    size_t pieces = std::min<size_t>(count / minChunk, size_t(threadCount_) * 4);
    pieces = std::max<size_t>(pieces, 1);
    {
        std::lock_guard lock(mutex_);
        body_ = &body;
        count_ = count;
        chunk_ = (count + pieces - 1) / pieces;
        nextChunk_.store(0);
        error_ = nullptr;
        // Every worker checks in for every job, so none can run late into the next one.
        activeWorkers_ = int(workers_.size());
        ++generation_;
    }
    wake_.notify_all();
    // The caller works too, marked as a worker so nested calls stay inline.
    bool wasInside = tlsInsideWorker;
    tlsInsideWorker = true;
    runChunks();
    tlsInsideWorker = wasInside;
    {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return activeWorkers_ == 0; });
        body_ = nullptr;
    }
    if (error_) std::rethrow_exception(error_);
}

}  // namespace velvane::ai::onnx
