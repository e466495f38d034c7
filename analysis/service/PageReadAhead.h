#pragma once
// Pages of a PDF read on worker threads ahead of the run, handed back strictly in page order:
// the run commits each page (progress, checkpoint, reports) exactly as it would after reading
// it itself. Each worker reads from its own opened copy of the document, since an opened PDF
// serves one thread at a time. At most one page per worker is being read (and rendered) at
// once, and the workers run at most two pages per worker ahead of the run.
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "VelvaneCore/pdf/PDFDocument.h"
#include "analysis/service/PageReading.h"

namespace velvane::ai {

class PageReadAhead {
public:
    // Reads one page from the worker's own document.
    using Reader = std::function<PageReading(int64_t page, const PageSource& source, std::stop_token stop)>;
    // Made on each worker thread before its first page and kept until it ends.
    using WorkerSetup = std::function<std::shared_ptr<void>()>;

    // Pages first ..< end of the document with these bytes; stop ends the workers' reading.
    PageReadAhead(int workers, const std::string& documentBytes, int64_t first, int64_t end, Reader reader,
                  std::stop_token stop, WorkerSetup setup = {});
    // Stops the reading still under way and waits for the workers.
    ~PageReadAhead();
    PageReadAhead(const PageReadAhead&) = delete;
    PageReadAhead& operator=(const PageReadAhead&) = delete;

    // The reading of the page, waiting for it; its failure is thrown here. Pages are taken in
    // increasing order; the readings of pages passed over are dropped.
    PageReading take(int64_t page);

private:
    struct Outcome {
        std::optional<PageReading> reading;
        std::exception_ptr error;
    };

    void work(const std::string& documentBytes);
    void stopReading();
    bool mayStart() const;  // under mutex_

    Reader reader_;
    WorkerSetup setup_;
    int64_t end_;
    size_t window_;
    std::stop_source stopping_;
    std::optional<std::stop_callback<std::function<void()>>> forward_;

    std::mutex mutex_;
    std::condition_variable changed_;
    int64_t nextToRead_;
    int64_t nextToTake_;
    size_t reading_ = 0;
    std::map<int64_t, Outcome> done_;
    std::vector<std::jthread> workers_;
};

}  // namespace velvane::ai
