#include "VelvaneCore/foundation/NativeProcessGuard.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/Clock.h"
#include "VelvaneCore/platform/JSONFields.h"
#include "VelvaneCore/platform/SafeFiles.h"
#include "VelvaneCore/platform/UUID.h"

extern char** environ;

namespace velvane::core {

namespace fs = std::filesystem;
namespace jf = jsonfields;

nlohmann::ordered_json NativeGuardRequest::toJSON() const {
    nlohmann::ordered_json j;
    j["parent"] = parent;
    j["executable"] = executable;
    j["arguments"] = arguments;
    return j;
}

NativeGuardRequest NativeGuardRequest::fromJSON(const nlohmann::json& value) {
    if (!value.is_object()) throw JSONFieldError("the guard request is not an object");
    NativeGuardRequest r;
    const int64_t parent = jf::requireInt(value, "parent");
    if (parent < INT32_MIN || parent > INT32_MAX) throw JSONFieldError("parent out of range");
    r.parent = static_cast<int32_t>(parent);
    r.executable = jf::requireString(value, "executable");
    const nlohmann::json& arguments = jf::require(value, "arguments");
    if (!arguments.is_array()) throw JSONFieldError("arguments is not an array");
    for (const auto& a : arguments) {
        if (!a.is_string()) throw JSONFieldError("an argument is not a string");
        r.arguments.push_back(a.get<std::string>());
    }
    return r;
}

namespace {

fs::path resolvedOrStandardised(const fs::path& path) {
    std::error_code ec;
    fs::path real = fs::canonical(path, ec);
    return ec ? fs::absolute(path).lexically_normal() : real;
}

int openPidFD(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

std::atomic<bool> terminationRequested{false};

void requestTermination(int) { terminationRequested.store(true); }

int toolStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return NativeProcessGuard::exitWait;
}

// Kills the tool's group and reaps the tool; the guard then exits with `status`, or the
// tool's own status when asked for it.
[[noreturn]] void finish(pid_t tool, int status, bool passToolStatus) {
    ::kill(-tool, SIGKILL);
    int raw = 0;
    pid_t rc;
    do {
        rc = ::waitpid(tool, &raw, 0);
    } while (rc < 0 && errno == EINTR);
    if (passToolStatus) status = rc == tool ? toolStatus(raw) : NativeProcessGuard::exitWait;
    ::_exit(status);
}

[[noreturn]] void supervise(pid_t parent, const std::string& executable, const std::vector<std::string>& arguments) {
    // Process-exit descriptors stand in for a kernel event queue; both are close-on-exec.
    files::FileDescriptor parentFD(openPidFD(parent));
    if (!parentFD.valid()) ::_exit(errno == ESRCH ? NativeProcessGuard::exitGone : NativeProcessGuard::exitSetup);
    if (::getppid() != parent) ::_exit(NativeProcessGuard::exitGone);

    struct sigaction action {};
    action.sa_handler = requestTermination;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGTERM, &action, nullptr) != 0 || ::sigaction(SIGINT, &action, nullptr) != 0)
        ::_exit(NativeProcessGuard::exitSetup);

    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) ::_exit(NativeProcessGuard::exitSetup);
    sigset_t none;
    sigemptyset(&none);
    if (posix_spawnattr_setpgroup(&attributes, 0) != 0 || posix_spawnattr_setsigmask(&attributes, &none) != 0 ||
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK) != 0)
        ::_exit(NativeProcessGuard::exitSetup);

    std::vector<std::string> argumentStrings{executable};
    argumentStrings.insert(argumentStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : argumentStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t tool = -1;
    const int spawnError = ::posix_spawn(&tool, executable.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (spawnError != 0 || tool < 2) ::_exit(NativeProcessGuard::exitStart);

    files::FileDescriptor toolFD(openPidFD(tool));
    if (!toolFD.valid()) finish(tool, NativeProcessGuard::exitWait, errno == ESRCH);

    while (!terminationRequested.load() && ::getppid() == parent) {
        pollfd fds[2] = {{parentFD.get(), POLLIN, 0}, {toolFD.get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, 100);
        if (ready < 0) {
            if (errno == EINTR) continue;
            finish(tool, NativeProcessGuard::exitWait, false);
        }
        if (ready == 0) continue;
        if (fds[0].revents) finish(tool, NativeProcessGuard::exitGone, false);
        if (fds[1].revents) finish(tool, 0, true);
    }
    finish(tool, NativeProcessGuard::exitGone, false);
}

std::vector<std::string> ownArguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        arguments.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

// The guard starts its tool by path alone: a bare name is looked up in PATH here, as a direct
// start would have done.
fs::path absoluteProgram(const fs::path& program) {
    if (program.string().find('/') != std::string::npos) return fs::absolute(program).lexically_normal();
    const char* search = std::getenv("PATH");
    std::string_view entries = search ? search : "/usr/bin:/bin";
    while (!entries.empty()) {
        const size_t colon = entries.find(':');
        const fs::path candidate = fs::path(std::string(entries.substr(0, colon))) / program;
        if (candidate.is_absolute() && isExecutableFile(candidate)) return candidate;
        entries = colon == std::string_view::npos ? std::string_view() : entries.substr(colon + 1);
    }
    throw RedactError("無法建立本機工具守護程序。");
}

bool containsNUL(const std::string& text) { return text.find('\0') != std::string::npos; }

}  // namespace

fs::path NativeProcessGuard::wrap(ProcessDescription& description, const fs::path& scratch) {
    const fs::path folder = resolvedOrStandardised(scratch);
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (description.program.empty() || ec || self.empty()) throw RedactError("無法建立本機工具守護程序。");
    const fs::path tool = absoluteProgram(description.program);

    NativeGuardRequest request{static_cast<int32_t>(::getpid()), tool.string(), description.options.arguments};
    const std::string encoded = request.toJSON().dump();
    if (static_cast<int64_t>(encoded.size()) > requestLimit) throw RedactError("本機工具參數過長。");
    const fs::path requestFile = folder / ("native-guard-" + UUID::random().uuidString() + ".json");
    PrivateFiles::writeNew(encoded, requestFile);

    description.options.environmentAdd["VELVANE_PRIVATE_SCRATCH"] = folder.string();
    description.program = self;
    description.options.arguments = {command, requestFile.string()};
    // The guard stays in the worker's group; its tool gets a group of its own. A stop is
    // SIGTERM, so the guard takes the tool's group down before it goes.
    description.options.newProcessGroup = false;
    description.options.stopSignal = SIGTERM;
    return requestFile;
}

void NativeProcessGuard::runIfRequested() { runIfRequested(ownArguments()); }

void NativeProcessGuard::runIfRequested(const std::vector<std::string>& arguments) {
    if (arguments.size() < 2 || arguments[1] != command) return;
    if (arguments.size() != 3) ::_exit(exitUsage);
    const std::string& requestPath = arguments[2];

    // Kept open (and locked) until the guard ends; close-on-exec, so the tool cannot keep it.
    const int fd = ::open(requestPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_SH | LOCK_NB) != 0) ::_exit(exitGone);

    NativeGuardRequest request;
    try {
        request = NativeGuardRequest::fromJSON(nlohmann::json::parse(PrivateFiles::read(requestPath, requestLimit)));
    } catch (...) {
        ::_exit(exitUnreadable);
    }
    const fs::path path(requestPath);
    const char* scratch = std::getenv("VELVANE_PRIVATE_SCRATCH");
    bool valid = request.parent > 1 && request.parent == ::getppid();
    valid = valid && request.executable.starts_with("/") && !containsNUL(request.executable);
    for (const auto& a : request.arguments) valid = valid && !containsNUL(a);
    valid = valid && scratch && std::string(scratch) == path.parent_path().string();
    valid = valid && path.filename().string().starts_with("native-guard-") &&
            resolvedOrStandardised(path).string() == requestPath;
    if (!valid) ::_exit(exitUsage);
    supervise(request.parent, request.executable, request.arguments);
}

void NativeProcessGuard::awaitGuardedTools(const fs::path& scratch) {
    std::vector<fs::path> requests;
    for (const auto& entry : fs::directory_iterator(scratch)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("native-guard-") && entry.path().extension() == ".json") requests.push_back(entry.path());
    }
    const double start = clock::continuousSeconds();
    for (const fs::path& file : requests) {
        files::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid()) {
            if (errno == ENOENT) continue;
            throw RedactError("無法確認本機工具已停止；已保留工作暫存。");
        }
        while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if ((errno == EWOULDBLOCK || errno == EINTR) && clock::continuousSeconds() - start < awaitBudgetSeconds) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            throw RedactError("本機工具尚未退出；已保留工作暫存，請稍後再鎖定保管庫。");
        }
        if (::unlink(file.c_str()) != 0 && errno != ENOENT)
            throw std::system_error(errno, std::generic_category(), "unlink " + file.string());
    }
}

}  // namespace velvane::core
