#pragma once
// Runs the real VelvaneCLI with its data, shared, scratch and XDG folders inside one temporary
// folder, and collects both output streams and how it ended.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/TestFolder.h"

namespace clitest {

struct ProcessOutcome {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or -1 when ended by a signal
    int signal = 0;
};

class CommandLineHome {
public:
    CommandLineHome();
    ~CommandLineHome();
    const std::filesystem::path& path() const { return folder_.path(); }
    std::filesystem::path data() const { return folder_.path() / "data"; }
    std::filesystem::path xdg() const { return folder_.path() / "xdg"; }

    ProcessOutcome run(const std::vector<std::string>& arguments) const;
    // The same with `input` written to the tool's standard input, which is then closed.
    ProcessOutcome runWithInput(const std::vector<std::string>& arguments, const std::string& input) const;
    // A run expected to succeed: its reply (null when it printed none).
    nlohmann::json reply(const std::vector<std::string>& arguments) const;
    // A run expected to fail with exit 1: the "error" of its error object.
    std::string refusal(const std::vector<std::string>& arguments) const;
    // Starts the tool, calls during() while it runs with its process id, then waits.
    ProcessOutcome runWhile(const std::vector<std::string>& arguments, const std::function<void(int pid)>& during,
                            const std::string& input = "") const;

private:
    velvane::testsupport::TemporaryFolder folder_;
};

}  // namespace clitest
