#include "CommandLineProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include <gtest/gtest.h>

extern char** environ;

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

ProcessOutcome CommandLineHome::runWhile(const std::vector<std::string>& arguments,
                                         const std::function<void(int pid)>& during) const {
    int out[2], err[2], in[2];
    if (::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC) || ::pipe2(in, O_CLOEXEC)) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> argv = {VELVANE_CLI_PROGRAM};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (auto& argument : argv) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    pid_t pid = 0;
    int spawned = ::posix_spawn(&pid, VELVANE_CLI_PROGRAM, &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    ::close(in[1]);
    if (spawned != 0) throw std::runtime_error("spawn");
    during(pid);
    ProcessOutcome outcome;
    // Both pipes are drained together so that neither can fill up and stall the tool.
    pollfd entries[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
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
