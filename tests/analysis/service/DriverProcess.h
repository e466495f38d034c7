#pragma once
// Runs the job driver in a child process with its own data folder and collects its lines.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace velvane::analysistest {

struct DriverRun {
    std::vector<std::string> lines;
    int status = 0;         // exit code, or -signal
    long peakKiB = 0;       // ru_maxrss of the child

    bool has(const std::string& prefix) const {
        for (const auto& line : lines)
            if (line.rfind(prefix, 0) == 0) return true;
        return false;
    }
    std::vector<std::string> starting(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const auto& line : lines)
            if (line.rfind(prefix, 0) == 0) found.push_back(line);
        return found;
    }
};

// onLine returns true to kill the child with SIGKILL at that line.
inline DriverRun runDriver(const std::filesystem::path& dataFolder, std::vector<std::string> arguments,
                           const std::function<bool(const std::string&)>& onLine = {}) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) throw std::runtime_error("pipe");
    arguments.insert(arguments.begin(), ANALYSIS_JOB_DRIVER);
    const std::string dataVariable = "VELVANE_DATA_DIR=" + dataFolder.string();
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipeEnds[1], 1);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        ::putenv(const_cast<char*>(dataVariable.c_str()));
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    DriverRun run;
    FILE* output = ::fdopen(pipeEnds[0], "r");
    char* buffer = nullptr;
    size_t capacity = 0;
    ssize_t length;
    while ((length = ::getline(&buffer, &capacity, output)) > 0) {
        std::string line(buffer, size_t(length));
        if (!line.empty() && line.back() == '\n') line.pop_back();
        run.lines.push_back(line);
        if (onLine && onLine(line)) ::kill(child, SIGKILL);
    }
    std::free(buffer);
    std::fclose(output);
    int status = 0;
    struct rusage usage {};
    ::wait4(child, &status, 0, &usage);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    run.peakKiB = usage.ru_maxrss;
    return run;
}

}  // namespace velvane::analysistest
