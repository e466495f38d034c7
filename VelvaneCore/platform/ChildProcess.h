#pragma once
// Child processes with posix_spawn: pipes, a process group of its own, time limits, kill.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velvane::core {

struct ChildProcessOptions {
    std::vector<std::string> arguments;                  // argv[1...]
    std::map<std::string, std::string> environmentAdd;   // added to (or replacing in) this environment
    std::optional<std::filesystem::path> workingDirectory;
    std::optional<std::filesystem::path> stdoutFile;     // else captured into the result
    std::optional<std::filesystem::path> stderrFile;
    std::optional<std::string> stdinText;                // written then closed; else a pipe kept open
    bool newProcessGroup = true;
    // What kill() sends: a guard gets SIGTERM so that it can take its tool's group down first.
    int stopSignal = SIGKILL;
};

// Everything a start needs, before the start: a launcher may rewrite it (a guarded start runs
// another program that passes the same standard streams on).
struct ProcessDescription {
    std::filesystem::path program;
    ChildProcessOptions options;
};

struct ChildProcessResult {
    bool exited = false;       // normal exit
    int exitStatus = -1;       // when exited
    int signal = 0;            // when killed by a signal
    bool timedOut = false;     // the time limit killed it
    std::string standardOutput;  // when not sent to a file
    std::string standardError;
};

class ChildProcess {
public:
    // Starts the program; throws std::system_error when it cannot be started.
    ChildProcess(const std::filesystem::path& program, ChildProcessOptions options);
    explicit ChildProcess(const ProcessDescription& description)
        : ChildProcess(description.program, description.options) {}
    ~ChildProcess();  // kills the group if still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return pid_; }
    bool running();
    // Closes the write end of the child's standard input (the "parent has gone" signal).
    void closeStandardInput();
    // Sends the stop signal (SIGKILL unless the options say otherwise) to the child's process
    // group, or to the child alone without a group.
    void kill();
    // Reads what the output pipes hold now, without waiting, appending to output and errors;
    // stops reading a pipe once its text has passed its limit.
    void readAvailable(std::string& output, std::size_t outputLimit, std::string& errors, std::size_t errorLimit);
    // Waits for the end while reading the output pipes and feeding stdinText. A time limit kills
    // the group when it passes. When the child ends, whatever it left running in its group is
    // killed too, so nothing holds the pipes and no orphan stays behind. A second call returns
    // the same result.
    ChildProcessResult wait(std::optional<std::chrono::milliseconds> timeLimit = std::nullopt);

    // Runs to the end and returns the result.
    static ChildProcessResult run(const std::filesystem::path& program, ChildProcessOptions options,
                                  std::optional<std::chrono::milliseconds> timeLimit = std::nullopt);

private:
    struct Impl;
    Impl* impl_ = nullptr;
    int pid_ = -1;
};

// A regular file this process may execute (links followed).
bool isExecutableFile(const std::filesystem::path& path);

// The path of the running executable (/proc/self/exe).
std::filesystem::path currentExecutablePath();

}  // namespace velvane::core
