#include "VelvaneCore/platform/ChildProcess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>

#include "VelvaneCore/platform/SafeFiles.h"
#include "tests/VelvaneCore/platform/TemporaryFolder.h"

using velvane::core::ChildProcess;
using velvane::core::ChildProcessOptions;
using velvane::core::testing::TemporaryFolder;
using namespace std::chrono_literals;

namespace {

ChildProcessOptions shell(const std::string& script) {
    ChildProcessOptions options;
    options.arguments = {"-c", script};
    return options;
}

ChildProcessOptions withArguments(std::vector<std::string> arguments) {
    ChildProcessOptions options;
    options.arguments = std::move(arguments);
    return options;
}

// A process is gone once it no longer exists or is only a zombie that init will reap.
bool processGone(pid_t pid) {
    for (int i = 0; i < 200; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(ChildProcess, CapturesOutputAndStatus) {
    auto result = ChildProcess::run("/bin/sh", shell("printf out; printf err >&2; exit 3"));
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.standardOutput, "out");
    EXPECT_EQ(result.standardError, "err");
}

TEST(ChildProcess, LargeOutputOnBothPipesDoesNotDeadlock) {
    const int size = 4'000'000;
    auto result = ChildProcess::run(
        "/bin/sh",
        shell("head -c " + std::to_string(size) + " /dev/zero | tr '\\0' e >&2; head -c " + std::to_string(size) +
              " /dev/zero | tr '\\0' o"),
        20s);
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput, std::string(size, 'o'));
    EXPECT_EQ(result.standardError, std::string(size, 'e'));
}

TEST(ChildProcess, FeedsLargeStandardInputWhileReading) {
    std::string input(3'000'000, 'x');
    for (size_t i = 0; i < input.size(); i += 1000) input[i] = '\n';
    ChildProcessOptions options;
    options.stdinText = input;
    auto result = ChildProcess::run("cat", options, 20s);
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.standardOutput, input);
}

TEST(ChildProcess, ChildThatStopsReadingInputDoesNotKillParent) {
    ChildProcessOptions options = shell("exit 0");
    options.stdinText = std::string(2'000'000, 'x');  // more than a pipe holds
    auto result = ChildProcess::run("/bin/sh", options, 20s);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitStatus, 0);
}

TEST(ChildProcess, TimeLimitKillsTheWholeGroup) {
    const auto started = std::chrono::steady_clock::now();
    auto result = ChildProcess::run("/bin/sh", shell("sleep 30 & echo $!; wait"), 300ms);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(result.timedOut);
    EXPECT_FALSE(result.exited);
    EXPECT_EQ(result.signal, SIGKILL);
    EXPECT_LT(elapsed, 10s);
    const pid_t grandchild = std::stoi(result.standardOutput);
    EXPECT_TRUE(processGone(grandchild)) << grandchild;
}

TEST(ChildProcess, LeftoversOfAFinishedChildEnd) {
    // The background sleep holds the output pipe; waiting must not last its 30 seconds.
    const auto started = std::chrono::steady_clock::now();
    auto result = ChildProcess::run("/bin/sh", shell("sleep 30 & echo $!"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_TRUE(result.exited);
    EXPECT_TRUE(processGone(std::stoi(result.standardOutput)));
}

TEST(ChildProcess, OutputToFilesEnvironmentAndFolder) {
    TemporaryFolder folder;
    ChildProcessOptions options = shell("printf '%s|' \"$VELVANE_PROBE\"; pwd; echo warn >&2");
    options.environmentAdd = {{"VELVANE_PROBE", "\xE4\xB8\xAD value"}};
    options.workingDirectory = folder.path();
    options.stdoutFile = folder / "out.txt";
    options.stderrFile = folder / "err.txt";
    auto result = ChildProcess::run("/bin/sh", options);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(velvane::core::files::readFile(folder / "out.txt"),
              "\xE4\xB8\xAD value|" + std::filesystem::canonical(folder.path()).string() + "\n");
    EXPECT_EQ(velvane::core::files::readFile(folder / "err.txt"), "warn\n");
}

TEST(ChildProcess, KeptInputPipeSignalsParentEnd) {
    ChildProcess child("/bin/sh", shell("cat >/dev/null; echo parent-gone"));
    EXPECT_TRUE(child.running());
    child.closeStandardInput();
    auto result = child.wait(10s);
    EXPECT_FALSE(child.running());
    EXPECT_EQ(result.standardOutput, "parent-gone\n");
    EXPECT_EQ(child.wait().standardOutput, "parent-gone\n");  // the same result again
}

TEST(ChildProcess, KillAndDestructorLeaveNoZombie) {
    pid_t pid;
    {
        ChildProcess child("sleep", withArguments({"30"}));
        pid = child.pid();
        EXPECT_TRUE(child.running());
    }
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);  // already reaped
    EXPECT_EQ(errno, ECHILD);

    ChildProcess child("sleep", withArguments({"30"}));
    child.kill();
    auto result = child.wait();
    EXPECT_EQ(result.signal, SIGKILL);
    EXPECT_FALSE(result.timedOut);
}

TEST(ChildProcess, MissingProgramThrows) {
    EXPECT_THROW(ChildProcess::run("/nonexistent/program", {}), std::system_error);
    EXPECT_THROW(ChildProcess::run("velvane-no-such-program", {}), std::system_error);
}

TEST(ChildProcess, CurrentExecutableExists) {
    EXPECT_TRUE(std::filesystem::exists(velvane::core::currentExecutablePath()));
}

}  // namespace
