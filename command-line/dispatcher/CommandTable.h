#pragma once
// The command table of VelvaneCLI: each command takes its arguments and returns the one JSON
// object that goes to standard output; a thrown RedactError becomes the error object on
// standard error with exit status 1.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velvane::cli {

using CommandHandler = std::function<nlohmann::json(const std::vector<std::string>& arguments)>;

struct CommandEntry {
    std::string name;
    CommandHandler handler;
    bool internal = false;  // worker-side commands, not listed in the usage text
};

// Every command, registered by the files of commands/.
std::vector<CommandEntry>& commandTable();

struct CommandRegistration {
    CommandRegistration(std::string name, CommandHandler handler, bool internal = false);
};

// Runs one command line; returns the process exit status. Output goes to the given streams.
int runCommandLine(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace velvane::cli
