// The life of one VelvaneCLI process after the native-process guard: parse the arguments, take
// the shared install lease (not for "update"), run the command, and turn its outcome into the
// exit status and, on failure, the one error reply on standard error.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <stop_token>
#include <thread>

#include "VelvaneCore/updates/InstallLease.h"
#include "command-line/dispatcher/CommandTable.h"
#include "command-line/dispatcher/Replies.h"

namespace velvane::cli {

namespace {

std::atomic<int> interruptWriteEnd{-1};

extern "C" void onInterrupt(int) {
    int fd = interruptWriteEnd.load();
    if (fd >= 0) {
        char byte = 1;
        [[maybe_unused]] ssize_t ignored = ::write(fd, &byte, 1);
    }
}

// While it lives, SIGINT requests a stop of the command instead of ending the process. The
// handler only writes to a pipe; a watcher thread turns that into the stop request.
class InterruptWatch {
public:
    explicit InterruptWatch(std::stop_source source) : source_(std::move(source)) {
        if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
        interruptWriteEnd = pipe_[1];
        struct sigaction action {};
        action.sa_handler = onInterrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        installed_ = ::sigaction(SIGINT, &action, &previous_) == 0;
        watcher_ = std::jthread([this](std::stop_token done) { watch(done); });
    }
    ~InterruptWatch() {
        if (installed_) ::sigaction(SIGINT, &previous_, nullptr);
        watcher_.request_stop();
        if (watcher_.joinable()) watcher_.join();
        interruptWriteEnd = -1;
        if (pipe_[0] >= 0) ::close(pipe_[0]);
        if (pipe_[1] >= 0) ::close(pipe_[1]);
    }
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

private:
    void watch(std::stop_token done) {
        while (!done.stop_requested()) {
            pollfd entry{pipe_[0], POLLIN, 0};
            if (::poll(&entry, 1, 50) > 0 && (entry.revents & POLLIN)) {
                char buffer[16];
                while (::read(pipe_[0], buffer, sizeof buffer) > 0) {
                }
                source_.request_stop();
            }
        }
    }

    std::stop_source source_;
    int pipe_[2] = {-1, -1};
    struct sigaction previous_ {};
    bool installed_ = false;
    std::jthread watcher_;
};

}  // namespace

int runVelvaneCLI(const std::vector<std::string>& arguments) {
    try {
        CommandInvocation invocation = parseInvocation(arguments);
        std::optional<core::InstallLease> lease;
        if (invocation.command != "update") lease.emplace(false, core::installsafety::runtimeFolder());
        if (isInterruptible(invocation.command)) {
            std::stop_source source;
            InterruptWatch watch(source);
            dispatchCommand(invocation, source.get_token());
        } else {
            dispatchCommand(invocation);
        }
        if (lease) lease->close();
        return 0;
    } catch (...) {
        writeErrorReply(arguments, std::current_exception());
        return 1;
    }
}

}  // namespace velvane::cli
