#include "analysis/service/PageReadAhead.h"

#include <algorithm>

#include "VelvaneCore/foundation/RedactError.h"

namespace velvane::ai {

PageReadAhead::PageReadAhead(int workers, const std::string& documentBytes, int64_t first, int64_t end,
                             Reader reader, std::stop_token stop, WorkerSetup setup)
    : reader_(std::move(reader)), setup_(std::move(setup)), end_(end), window_(2 * size_t(std::max(workers, 1))), nextToRead_(first),
      nextToTake_(first) {
    forward_.emplace(stop, std::function<void()>([this] { stopReading(); }));
    for (int i = 0; i < std::max(workers, 1); ++i)
        workers_.emplace_back([this, &documentBytes] { work(documentBytes); });
}

PageReadAhead::~PageReadAhead() {
    forward_.reset();
    stopReading();
    workers_.clear();  // joins
}

void PageReadAhead::stopReading() {
    // Under the lock, so that no waiter can miss it between its test and its wait.
    std::lock_guard lock(mutex_);
    stopping_.request_stop();
    changed_.notify_all();
}

bool PageReadAhead::mayStart() const {
    return nextToRead_ < end_ && nextToRead_ < nextToTake_ + int64_t(window_);
}

void PageReadAhead::work(const std::string& documentBytes) {
    std::optional<core::PDFDocument> document;
    std::shared_ptr<void> held;
    std::exception_ptr openError;
    try {
        if (setup_) held = setup_();
        document = core::PDFDocument::openData(documentBytes);
    } catch (...) {
        openError = std::current_exception();
    }
    const std::stop_token stop = stopping_.get_token();
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stop.stop_requested() || mayStart(); });
        if (stop.stop_requested()) return;
        const int64_t page = nextToRead_++;
        ++reading_;
        lock.unlock();
        Outcome outcome;
        try {
            if (openError) std::rethrow_exception(openError);
            outcome.reading = reader_(page, PageSource{nullptr, &*document}, stop);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        lock.lock();
        --reading_;
        done_[page] = std::move(outcome);
        changed_.notify_all();
    }
}

PageReading PageReadAhead::take(int64_t page) {
    if (page >= end_) throw core::RedactError("無法讀取頁面。");
    std::unique_lock lock(mutex_);
    done_.erase(done_.begin(), done_.lower_bound(page));
    if (page >= nextToRead_) nextToRead_ = page;  // nothing between is wanted any more
    nextToTake_ = page;
    changed_.notify_all();
    changed_.wait(lock, [&] { return done_.count(page) > 0 || stopping_.stop_requested(); });
    auto found = done_.find(page);
    if (found == done_.end()) throw core::OperationCancelled();
    Outcome outcome = std::move(found->second);
    done_.erase(found);
    nextToTake_ = page + 1;
    changed_.notify_all();
    lock.unlock();
    if (outcome.error) std::rethrow_exception(outcome.error);
    return std::move(*outcome.reading);
}

}  // namespace velvane::ai
