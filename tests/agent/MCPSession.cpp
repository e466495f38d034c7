#include "MCPSession.h"

#include "tests/support/PipedProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include <gtest/gtest.h>

namespace mcptest {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

AgentHome::AgentHome() {
    fs::create_directories(realData());
    fs::create_directories(root());
    fs::create_directories(outside());
    data_ = realData();
    ::setenv("VELVANE_DATA_DIR", data_.c_str(), 1);
    ::setenv("VELVANE_SHARED_DATA_DIR", data_.c_str(), 1);
    ::setenv("VELVANE_PRIVATE_SCRATCH", (path() / "scratch").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (path() / "xdg").c_str(), 1);
    ::setenv("OMP_THREAD_LIMIT", "1", 1);
}

AgentHome::~AgentHome() {
    for (const char* name : {"VELVANE_DATA_DIR", "VELVANE_SHARED_DATA_DIR", "VELVANE_PRIVATE_SCRATCH", "XDG_DATA_HOME"})
        ::unsetenv(name);
}

int AgentHome::run(const std::vector<std::string>& arguments, std::string* out, std::string* err) const {
    MCPSession process(arguments);
    process.closeInput();
    int status = process.finish();
    std::string text;
    while (auto l = process.line(std::chrono::milliseconds(0))) text += *l + "\n";
    if (out) *out = text;
    if (err) *err = process.standardError();
    return status;
}

MCPSession::MCPSession(const std::vector<std::string>& arguments) {
    velvane::testsupport::PipedProcess process =
        velvane::testsupport::PipedProcess::start(VELVANE_CLI_PROGRAM, arguments);
    pid_ = process.pid;
    in_ = process.input;
    out_ = process.output;
    err_ = process.errors;
    ::fcntl(out_, F_SETFL, O_NONBLOCK);
    ::fcntl(err_, F_SETFL, O_NONBLOCK);
}

MCPSession::~MCPSession() {
    if (!status_) {
        ::kill(pid_, SIGKILL);
        finish();
    }
    for (int fd : {in_, out_, err_})
        if (fd >= 0) ::close(fd);
}

void MCPSession::write(const std::string& bytes) {
    signal(SIGPIPE, SIG_IGN);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return;
        done += size_t(n);
    }
}

void MCPSession::fill(std::chrono::milliseconds wait) {
    pollfd fds[2];
    nfds_t count = 0;
    if (!outEnded_) fds[count++] = {out_, POLLIN, 0};
    if (!errEnded_) fds[count++] = {err_, POLLIN, 0};
    if (count == 0) return;
    ::poll(fds, count, int(wait.count()));
    char buffer[65536];
    ssize_t n = -1;
    while (!outEnded_ && (n = ::read(out_, buffer, sizeof buffer)) != 0) {
        if (n < 0) break;
        pending_.append(buffer, size_t(n));
    }
    if (!outEnded_ && n == 0) outEnded_ = true;
    while (!errEnded_ && (n = ::read(err_, buffer, sizeof buffer)) != 0) {
        if (n < 0) break;
        errors_.append(buffer, size_t(n));
    }
    if (!errEnded_ && n == 0) errEnded_ = true;
}

std::optional<std::string> MCPSession::line(std::chrono::milliseconds wait) {
    const Clock::time_point until = Clock::now() + wait;
    while (true) {
        size_t lineFeed = pending_.find('\n');
        if (lineFeed != std::string::npos) {
            std::string text = pending_.substr(0, lineFeed);
            pending_.erase(0, lineFeed + 1);
            return text;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (outEnded_ || left.count() < 0) return std::nullopt;
        fill(std::min(left, std::chrono::milliseconds(200)));
    }
}

nlohmann::json MCPSession::answer(std::chrono::milliseconds wait) {
    std::optional<std::string> text = line(wait);
    if (!text) {
        ADD_FAILURE() << "no answer; stderr: " << standardError();
        return nullptr;
    }
    return nlohmann::json::parse(*text);
}

void MCPSession::closeInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}

void MCPSession::closeOutput() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
    outEnded_ = true;
}

int MCPSession::finish() {
    if (status_) return *status_;
    int status = 0;
    while (true) {
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) break;
        fill(std::chrono::milliseconds(20));
    }
    // Whatever is still in the pipes after the end.
    for (int i = 0; i < 3; ++i) fill(std::chrono::milliseconds(0));
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return *status_;
}

std::string MCPSession::standardError() {
    fill(std::chrono::milliseconds(0));
    return errors_;
}

nlohmann::json currentMeta() {
    return {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
            {"io.modelcontextprotocol/clientCapabilities", nlohmann::json::object()}};
}

nlohmann::json toolCall(int id, const std::string& tool, const std::string& file, bool current) {
    nlohmann::json params = {{"name", tool}, {"arguments", {{"file", file}}}};
    if (current) params["_meta"] = currentMeta();
    return {{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", params}};
}

std::string rootsJSON(const std::vector<fs::path>& roots) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& r : roots) list.push_back(r.string());
    return list.dump();
}

}  // namespace mcptest
