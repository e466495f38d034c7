#pragma once
// One real "VelvaneCLI mcp" process with its own data, scratch and XDG folders, fed line by line.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/TestFolder.h"

namespace mcptest {

// The folders of one test: data (optionally reached through a link), the allowed root, outside.
class AgentHome {
public:
    AgentHome();
    ~AgentHome();
    const std::filesystem::path& path() const { return folder_.path(); }
    const std::filesystem::path& data() const { return data_; }  // as the tools are told
    std::filesystem::path realData() const { return path() / "real" / "data"; }
    std::filesystem::path root() const { return path() / "allowed"; }
    std::filesystem::path outside() const { return path() / "outside"; }
    // Runs VelvaneCLI to its end; returns exit status, standard output in out.
    int run(const std::vector<std::string>& arguments, std::string* out = nullptr, std::string* err = nullptr) const;

private:
    velvane::testsupport::TemporaryFolder folder_;
    std::filesystem::path data_;
};

class MCPSession {
public:
    MCPSession(const std::vector<std::string>& arguments);
    ~MCPSession();
    int pid() const { return pid_; }
    void write(const std::string& bytes);
    void send(const nlohmann::json& message) { write(message.dump() + "\n"); }
    // The next line of standard output; nullopt at end of output or after the wait.
    std::optional<std::string> line(std::chrono::milliseconds wait = std::chrono::seconds(60));
    nlohmann::json answer(std::chrono::milliseconds wait = std::chrono::seconds(60));
    void closeInput();
    // Closes this end of the server's standard output (the agent went away).
    void closeOutput();
    // Waits for the end: exit status (or -signal); the rest of stdout stays readable via line().
    int finish();
    std::string standardError();

private:
    void fill(std::chrono::milliseconds wait);
    int pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string pending_, errors_;
    bool outEnded_ = false;
    bool errEnded_ = false;
    std::optional<int> status_;
};

// The metadata of a current-revision request.
nlohmann::json currentMeta();
nlohmann::json toolCall(int id, const std::string& tool, const std::string& file, bool current = true);
std::string rootsJSON(const std::vector<std::filesystem::path>& roots);

}  // namespace mcptest
