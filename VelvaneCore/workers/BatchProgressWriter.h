#pragma once
// The one writer of a worker child's progress.json: numbered, throttled, bounded records, each
// replaced atomically. A failure is recorded, never thrown where it happens: the child fails at
// its next throwIfFailed(), so no result follows lost progress. Safe to share between threads.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "VelvaneCore/platform/UUID.h"

namespace velvane::core {

class BatchProgressWriter {
public:
    static constexpr double throttleSeconds = 0.15;
    using Clock = std::function<double()>;  // monotonic seconds

    // Writes nothing yet. The clock defaults to the continuous monotonic clock.
    BatchProgressWriter(UUID nonce, std::filesystem::path file, Clock clock = {});

    void report(const std::string& message, double fraction, bool verbatim = false);
    void throwIfFailed();

    // "準備 Office 頁面 done／total" at 0.15 × done ÷ max(total, 1).
    void reportOfficePreparation(int64_t done, int64_t total);
    // The analysis line reworded, at 0.15 + 0.8 × fraction after an Office preparation.
    void reportAnalysis(const std::string& message, double fraction, bool officePrepared);
    // "另存進度 done／total" at 0.95 + 0.05 × done ÷ max(total, 1).
    void reportExport(int64_t done, int64_t total);

    int64_t sequence();
    const std::filesystem::path& file() const { return file_; }

private:
    std::mutex lock_;
    UUID nonce_;
    std::filesystem::path file_;
    Clock clock_;
    int64_t sequence_ = 0;
    double last_ = 0;
    std::exception_ptr failure_;
};

}  // namespace velvane::core
