#pragma once
// Binds a worker child to its parent and everything it starts to itself. Once armed, a watcher
// thread waits on standard input (a pipe only the parent writes to): end of file or any byte
// stops every recorded tool, removes the scratch folder and ends the process with status 75.
// Native tools are started through launch(): under a guard when armed, directly otherwise.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>

#include "VelvaneCore/platform/ChildProcess.h"

namespace velvane::core {

class BatchWorkerLifetime {
public:
    static constexpr int exitParentGone = 75;

    // The process-wide instance.
    static BatchWorkerLifetime& shared();
    BatchWorkerLifetime() = default;
    BatchWorkerLifetime(const BatchWorkerLifetime&) = delete;
    BatchWorkerLifetime& operator=(const BatchWorkerLifetime&) = delete;

    // Throws "批次父程序已結束。" unless parentPID > 1 is this process's parent, and
    // "批次工作生命週期重複啟動。" on a second call.
    void arm(int32_t parentPID, const std::filesystem::path& scratch);
    bool armed();
    // The armed scratch folder, else the private scratch folder.
    std::filesystem::path scratchFolder();

    // Starts the process (a guard for it when armed); OperationCancelled once stopping.
    std::shared_ptr<ChildProcess> launch(ProcessDescription description);
    // SIGTERM to a running guard, SIGKILL to a tool started directly.
    void stop(ChildProcess& process);
    // Forgets an ended process and deletes its guard request.
    void release(ChildProcess& process);
    // Stops and waits for every recorded child; later launches are refused.
    void stopAll();

    // A staging file beside the user's documents: while held, a worker that loses its parent
    // removes it before it ends, since nothing else would ever clear it.
    void holdOutput(const std::filesystem::path& path);
    void releaseOutput(const std::filesystem::path& path);
    // Removes every held output; later holds are refused.
    void removeHeldOutputs();

    // Held while something is created in the scratch folder (a write that may make the folder
    // again, a new subfolder): a worker losing its parent removes the folder only when no such
    // write is under way, and ends before another starts. OperationCancelled once stopping.
    std::shared_lock<std::shared_mutex> holdScratch();
    // Waits for the writes under way, removes the folder and keeps every later write waiting.
    void removeScratchForGood(const std::filesystem::path& scratch);

private:
    std::mutex gate_;
    bool armed_ = false;
    bool stopping_ = false;
    std::optional<std::filesystem::path> scratch_;
    std::map<const ChildProcess*, std::shared_ptr<ChildProcess>> children_;
    std::map<const ChildProcess*, std::filesystem::path> guardRequests_;
    std::set<std::filesystem::path> heldOutputs_;
    std::shared_mutex scratchGate_;
};

}  // namespace velvane::core
