#include "CommandLineProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include <gtest/gtest.h>

#include "tests/support/PipedProcess.h"

namespace clitest {

namespace fs = std::filesystem;

CommandLineHome::CommandLineHome() {
    fs::create_directories(data());
    fs::create_directories(xdg());
    ::setenv("VELVANE_DATA_DIR", data().c_str(), 1);
    ::setenv("VELVANE_SHARED_DATA_DIR", data().c_str(), 1);
    ::setenv("VELVANE_PRIVATE_SCRATCH", (path() / "scratch").c_str(), 1);
    ::setenv("XDG_DATA_HOME", xdg().c_str(), 1);
}

CommandLineHome::~CommandLineHome() {
    for (const char* name : {"VELVANE_DATA_DIR", "VELVANE_SHARED_DATA_DIR", "VELVANE_PRIVATE_SCRATCH", "XDG_DATA_HOME"})
        ::unsetenv(name);
}

ProcessOutcome CommandLineHome::run(const std::vector<std::string>& arguments) const {
    return runWhile(arguments, [](int) {});
}

nlohmann::json CommandLineHome::reply(const std::vector<std::string>& arguments) const {
    ProcessOutcome outcome = run(arguments);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    return outcome.out.empty() ? nlohmann::json() : nlohmann::json::parse(outcome.out);
}

std::string CommandLineHome::refusal(const std::vector<std::string>& arguments) const {
    ProcessOutcome outcome = run(arguments);
    EXPECT_EQ(outcome.status, 1);
    return outcome.err.empty() ? "" : nlohmann::json::parse(outcome.err).value("error", "");
}

ProcessOutcome CommandLineHome::runWithInput(const std::vector<std::string>& arguments,
                                             const std::string& input) const {
    return runWhile(arguments, [](int) {}, input);
}

ProcessOutcome CommandLineHome::runWhile(const std::vector<std::string>& arguments,
                                         const std::function<void(int pid)>& during, const std::string& input) const {
    velvane::testsupport::PipedProcess process =
        velvane::testsupport::PipedProcess::start(VELVANE_CLI_PROGRAM, arguments);
    // Small inputs only: the pipe must take them before the tool reads.
    for (size_t written = 0; written < input.size();) {
        ssize_t count = ::write(process.input, input.data() + written, input.size() - written);
        if (count <= 0) break;
        written += size_t(count);
    }
    ::close(process.input);
    const pid_t pid = process.pid;
    during(pid);
    ProcessOutcome outcome;
    // Both pipes are drained together so that neither can fill up and stall the tool.
    pollfd entries[2] = {{process.output, POLLIN, 0}, {process.errors, POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        if (::poll(entries, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (entries[i].fd < 0 || !(entries[i].revents & (POLLIN | POLLHUP))) continue;
            char buffer[4096];
            ssize_t count = ::read(entries[i].fd, buffer, sizeof buffer);
            if (count > 0) {
                (i == 0 ? outcome.out : outcome.err).append(buffer, static_cast<size_t>(count));
            } else {
                ::close(entries[i].fd);
                entries[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
    return outcome;
}

}  // namespace clitest
