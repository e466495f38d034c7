#include "VelvaneCore/foundation/BatchWorkerLifetime.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/foundation/NativeProcessGuard.h"

namespace velvane::core {

namespace fs = std::filesystem;

namespace {
void removeQuietly(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

[[noreturn]] void watchParent(BatchWorkerLifetime* lifetime, fs::path scratch) {
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) < 0 && errno == EINTR) {
    }
    lifetime->stopAll();
    lifetime->removeHeldOutputs();
    lifetime->removeScratchForGood(scratch);
    ::_exit(BatchWorkerLifetime::exitParentGone);
}
}  // namespace

BatchWorkerLifetime& BatchWorkerLifetime::shared() {
    static BatchWorkerLifetime* instance = new BatchWorkerLifetime();  // never destroyed: the watcher may outlive main
    return *instance;
}

void BatchWorkerLifetime::arm(int32_t parentPID, const fs::path& scratch) {
    if (parentPID < 2 || parentPID != ::getppid()) throw RedactError("批次父程序已結束。");
    std::lock_guard guard(gate_);
    if (armed_) throw RedactError("批次工作生命週期重複啟動。");
    armed_ = true;
    scratch_ = scratch;
    std::thread(watchParent, this, scratch).detach();
}

bool BatchWorkerLifetime::armed() {
    std::lock_guard guard(gate_);
    return armed_;
}

fs::path BatchWorkerLifetime::scratchFolder() {
    std::lock_guard guard(gate_);
    return scratch_ ? *scratch_ : AppPaths::privateScratch();
}

std::shared_ptr<ChildProcess> BatchWorkerLifetime::launch(ProcessDescription description) {
    std::lock_guard guard(gate_);
    if (stopping_) throw OperationCancelled();
    std::optional<fs::path> request;
    if (armed_) request = NativeProcessGuard::wrap(description, scratch_ ? *scratch_ : AppPaths::privateScratch());
    std::shared_ptr<ChildProcess> process;
    try {
        process = std::make_shared<ChildProcess>(description);
    } catch (...) {
        if (request) {
            std::error_code ec;
            fs::remove(*request, ec);
        }
        throw;
    }
    if (armed_) {
        children_[process.get()] = process;
        guardRequests_[process.get()] = *request;
    }
    return process;
}

void BatchWorkerLifetime::stop(ChildProcess& process) {
    std::lock_guard guard(gate_);
    // A guard was described with SIGTERM as its stop signal, a direct tool with SIGKILL.
    if (process.running()) process.kill();
}

void BatchWorkerLifetime::release(ChildProcess& process) {
    std::lock_guard guard(gate_);
    if (process.running()) return;
    children_.erase(&process);
    auto it = guardRequests_.find(&process);
    if (it == guardRequests_.end()) return;
    std::error_code ec;
    fs::remove(it->second, ec);
    guardRequests_.erase(it);
}

void BatchWorkerLifetime::stopAll() {
    std::lock_guard guard(gate_);
    stopping_ = true;
    for (auto& [key, child] : children_)
        if (child->running() && child->pid() > 1) ::kill(child->pid(), SIGTERM);
    for (auto& [key, child] : children_)
        while (child->running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    children_.clear();
    for (auto& [key, request] : guardRequests_) {
        std::error_code ec;
        fs::remove(request, ec);
    }
    guardRequests_.clear();
}

void BatchWorkerLifetime::holdOutput(const fs::path& path) {
    std::lock_guard guard(gate_);
    if (stopping_) throw OperationCancelled();
    heldOutputs_.insert(path);
}

void BatchWorkerLifetime::releaseOutput(const fs::path& path) {
    std::lock_guard guard(gate_);
    heldOutputs_.erase(path);
}

void BatchWorkerLifetime::removeHeldOutputs() {
    std::lock_guard guard(gate_);
    stopping_ = true;
    for (const auto& path : heldOutputs_) {
        std::error_code ec;
        fs::remove(path, ec);
    }
    heldOutputs_.clear();
}

std::shared_lock<std::shared_mutex> BatchWorkerLifetime::holdScratch() {
    std::shared_lock hold(scratchGate_);
    std::lock_guard guard(gate_);
    if (stopping_) throw OperationCancelled();
    return hold;
}

void BatchWorkerLifetime::removeScratchForGood(const fs::path& scratch) {
    scratchGate_.lock();  // never unlocked: the process ends with it held
    removeQuietly(scratch);
}

}  // namespace velvane::core
