#include "VelvaneCore/platform/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "VelvaneCore/platform/SafeFiles.h"

extern char** environ;

namespace velvane::core {

namespace {

using files::FileDescriptor;
using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

struct Pipe {
    FileDescriptor read;
    FileDescriptor write;
};

Pipe makePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) fail(errno, "pipe");
    return Pipe{FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

void setNonBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) fail(errno, "fcntl");
}

FileDescriptor openOutputFile(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) fail(errno, "open " + path.string());
    return FileDescriptor(fd);
}

std::vector<std::string> childEnvironment(const std::map<std::string, std::string>& additions) {
    std::vector<std::string> entries;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        std::string key(entry.substr(0, entry.find('=')));
        if (!additions.count(key)) entries.emplace_back(entry);
    }
    for (const auto& [key, value] : additions) entries.push_back(key + "=" + value);
    return entries;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

int openPidFD(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// Writes to a pipe whose reader may have gone without letting SIGPIPE end this process.
ssize_t writeWithoutSigpipe(int fd, const char* data, size_t size) {
    sigset_t pipeSet, previous;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &previous);
    ssize_t n = ::write(fd, data, size);
    int error = errno;
    if (n < 0 && error == EPIPE && !sigismember(&previous, SIGPIPE)) {
        timespec zero{};
        ::sigtimedwait(&pipeSet, nullptr, &zero);  // consume the pending signal
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return n;
}

class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

}  // namespace

struct ChildProcess::Impl {
    bool group = true;
    int stopSignal = SIGKILL;
    FileDescriptor stdinWrite;
    FileDescriptor stdoutRead;
    FileDescriptor stderrRead;
    FileDescriptor pidfd;
    std::string pendingInput;
    size_t inputWritten = 0;
    bool reaped = false;
    bool timedOut = false;
    std::optional<ChildProcessResult> result;
    std::string standardOutput;
    std::string standardError;

    // Reads what the pipe holds now; closes it at end of file.
    void drain(FileDescriptor& fd, std::string& into) { drainUpTo(fd, into, std::string::npos - 1); }

    // Like drain, but stops once the text has passed limit.
    void drainUpTo(FileDescriptor& fd, std::string& into, std::size_t limit) {
        char buffer[8192];
        while (fd.valid() && into.size() <= limit) {
            ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
            if (n > 0) {
                into.append(buffer, static_cast<size_t>(n));
            } else if (n == 0) {
                fd.reset();
            } else if (errno == EINTR) {
                continue;
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return;
            } else {
                fd.reset();
            }
        }
    }

    void feedInput() {
        while (stdinWrite.valid() && inputWritten < pendingInput.size()) {
            ssize_t n = writeWithoutSigpipe(stdinWrite.get(), pendingInput.data() + inputWritten,
                                            pendingInput.size() - inputWritten);
            if (n > 0) {
                inputWritten += static_cast<size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return;
            } else {
                break;  // the child stopped reading
            }
        }
        stdinWrite.reset();
        pendingInput.clear();
    }
    bool inputPending() const { return stdinWrite.valid() && inputWritten < pendingInput.size(); }
};

ChildProcess::ChildProcess(const std::filesystem::path& program, ChildProcessOptions options) {
    auto impl = std::make_unique<Impl>();
    impl->group = options.newProcessGroup;
    impl->stopSignal = options.stopSignal;

    Pipe input = makePipe();
    Pipe output;
    Pipe errors;
    FileDescriptor stdoutTarget;
    FileDescriptor stderrTarget;
    if (options.stdoutFile) {
        stdoutTarget = openOutputFile(*options.stdoutFile);
    } else {
        output = makePipe();
    }
    const bool sharedFile = options.stdoutFile && options.stderrFile && *options.stdoutFile == *options.stderrFile;
    if (options.stderrFile && !sharedFile) {
        stderrTarget = openOutputFile(*options.stderrFile);
    } else if (!options.stderrFile) {
        errors = makePipe();
    }
    const int childOut = options.stdoutFile ? stdoutTarget.get() : output.write.get();
    const int childErr = sharedFile ? stdoutTarget.get() : options.stderrFile ? stderrTarget.get() : errors.write.get();

    // The parent's ends only: each pipe end is its own open file description.
    for (const FileDescriptor* fd : {&output.read, &errors.read})
        if (fd->valid()) setNonBlocking(fd->get());
    if (options.stdinText) setNonBlocking(input.write.get());

    SpawnSetup setup;
    posix_spawn_file_actions_adddup2(&setup.actions, input.read.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, childOut, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, childErr, STDERR_FILENO);
    if (options.workingDirectory)
        posix_spawn_file_actions_addchdir_np(&setup.actions, options.workingDirectory->c_str());

    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.newProcessGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&setup.attributes, 0);
    }
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);  // no inherited SIG_IGN (SIGPIPE above all)
    posix_spawnattr_setflags(&setup.attributes, flags);

    std::vector<std::string> argumentStrings{program.string()};
    argumentStrings.insert(argumentStrings.end(), options.arguments.begin(), options.arguments.end());
    std::vector<std::string> environmentStrings = childEnvironment(options.environmentAdd);
    std::vector<char*> argv = pointers(argumentStrings);
    std::vector<char*> envp = pointers(environmentStrings);

    pid_t pid = -1;
    const bool searchPath = program.string().find('/') == std::string::npos;
    int error = searchPath
                    ? ::posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data())
                    : ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
    if (error != 0) fail(error, "start " + program.string());
    pid_ = pid;

    impl->stdinWrite = std::move(input.write);
    impl->stdoutRead = std::move(output.read);
    impl->stderrRead = std::move(errors.read);
    impl->pidfd = FileDescriptor(openPidFD(pid));
    if (options.stdinText) {
        impl->pendingInput = std::move(*options.stdinText);
        impl->feedInput();
    }
    impl_ = impl.release();
}

ChildProcess::~ChildProcess() {
    if (!impl_) return;
    if (!impl_->reaped) {
        kill();
        int status;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    delete impl_;
}

bool ChildProcess::running() {
    if (impl_->reaped) return false;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    return info.si_pid == 0;
}

void ChildProcess::closeStandardInput() {
    impl_->stdinWrite.reset();
    impl_->pendingInput.clear();
}

void ChildProcess::kill() {
    if (impl_->reaped) return;
    // While the child is unreaped its pid cannot be reused, so the group id is still ours.
    if (impl_->group) {
        ::kill(-pid_, impl_->stopSignal);
    } else {
        ::kill(pid_, impl_->stopSignal);
    }
}

void ChildProcess::readAvailable(std::string& output, std::size_t outputLimit, std::string& errors,
                                 std::size_t errorLimit) {
    impl_->drainUpTo(impl_->stdoutRead, output, outputLimit);
    impl_->drainUpTo(impl_->stderrRead, errors, errorLimit);
}

ChildProcessResult ChildProcess::wait(std::optional<std::chrono::milliseconds> timeLimit) {
    if (impl_->result) return *impl_->result;
    Impl& s = *impl_;
    const std::optional<Clock::time_point> deadline =
        timeLimit ? std::optional(Clock::now() + *timeLimit) : std::nullopt;
    bool exited = false;
    std::optional<Clock::time_point> exitedAt;

    while (true) {
        if (!exited) {
            siginfo_t info{};
            int rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
            if ((rc == 0 && info.si_pid == pid_) || (rc != 0 && errno == ECHILD)) {
                exited = true;
                exitedAt = Clock::now();
                // The parent owns the group: what the child left running ends with it, and the
                // pipes those leftovers hold close.
                if (s.group) ::kill(-pid_, SIGKILL);
                s.stdinWrite.reset();
            }
        }
        if (exited && !s.stdoutRead.valid() && !s.stderrRead.valid()) break;

        int timeout = -1;
        if (!exited) {
            if (deadline) {
                auto remaining = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
                if (remaining <= 0 && !s.timedOut) {
                    s.timedOut = true;
                    kill();
                    remaining = 0;
                }
                if (!s.timedOut) timeout = static_cast<int>(std::min<long long>(remaining, 1 << 30));
            }
            if (!s.pidfd.valid() || s.timedOut) timeout = timeout < 0 ? 10 : std::min(timeout, 10);
        } else {
            // Without a group of its own, a grandchild may hold the pipes: read for a moment only.
            auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *exitedAt).count();
            if (waited >= 2000) break;
            timeout = static_cast<int>(2000 - waited);
        }

        pollfd fds[4];
        nfds_t count = 0;
        auto add = [&](const FileDescriptor& fd, short events) -> int {
            if (!fd.valid()) return -1;
            fds[count] = pollfd{fd.get(), events, 0};
            return static_cast<int>(count++);
        };
        const int outIndex = add(s.stdoutRead, POLLIN);
        const int errIndex = add(s.stderrRead, POLLIN);
        const int inIndex = s.inputPending() ? add(s.stdinWrite, POLLOUT) : -1;
        const int pidIndex = exited ? -1 : add(s.pidfd, POLLIN);
        (void)pidIndex;
        int ready = ::poll(fds, count, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            fail(errno, "poll");
        }
        if (outIndex >= 0 && fds[outIndex].revents) s.drain(s.stdoutRead, s.standardOutput);
        if (errIndex >= 0 && fds[errIndex].revents) s.drain(s.stderrRead, s.standardError);
        if (inIndex >= 0 && fds[inIndex].revents) s.feedInput();
    }

    s.stdinWrite.reset();
    s.stdoutRead.reset();
    s.stderrRead.reset();
    ChildProcessResult result;
    int status = 0;
    pid_t rc;
    do {
        rc = ::waitpid(pid_, &status, 0);
    } while (rc < 0 && errno == EINTR);
    s.reaped = true;
    s.pidfd.reset();
    if (rc == pid_) {
        if (WIFEXITED(status)) {
            result.exited = true;
            result.exitStatus = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result.signal = WTERMSIG(status);
        }
    }
    result.timedOut = s.timedOut;
    result.standardOutput = std::move(s.standardOutput);
    result.standardError = std::move(s.standardError);
    s.result = result;
    return result;
}

ChildProcessResult ChildProcess::run(const std::filesystem::path& program, ChildProcessOptions options,
                                     std::optional<std::chrono::milliseconds> timeLimit) {
    ChildProcess child(program, std::move(options));
    return child.wait(timeLimit);
}

bool isExecutableFile(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::filesystem::path currentExecutablePath() { return std::filesystem::read_symlink("/proc/self/exe"); }

}  // namespace velvane::core
