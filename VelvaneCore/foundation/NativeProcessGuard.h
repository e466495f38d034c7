#pragma once
// The native-process guard: a worker starts each native tool through a small guard process
// (its own executable, run as "internal-native-guard <request>"), which starts the tool as the
// leader of a new process group, watches the worker and the tool, and kills the tool's whole
// group when the worker goes, a stop is asked for or the tool ends. While it lives the guard
// holds a shared lock on its request file, so a clean-up can tell whether it still runs.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VelvaneCore/platform/ChildProcess.h"

namespace velvane::core {

struct NativeGuardRequest {
    int32_t parent = 0;
    std::string executable;
    std::vector<std::string> arguments;

    nlohmann::ordered_json toJSON() const;
    static NativeGuardRequest fromJSON(const nlohmann::json& value);  // throws JSONFieldError
};

struct NativeProcessGuard {
    static constexpr const char* command = "internal-native-guard";
    static constexpr int64_t requestLimit = 1048576;
    static constexpr double awaitBudgetSeconds = 5.0;

    // Exit statuses of a guard besides its tool's own.
    static constexpr int exitUsage = 64, exitUnreadable = 70, exitSetup = 71, exitStart = 72, exitWait = 74,
                         exitGone = 75;

    // Rewrites the description so that it starts a guard for the tool; returns the request file
    // written create-only into scratch (links resolved).
    static std::filesystem::path wrap(ProcessDescription& description, const std::filesystem::path& scratch);

    // Returns when this process is not a guard (its first argument is not "internal-native-guard");
    // otherwise supervises the tool and ends the process. Call it first in main, before any thread.
    static void runIfRequested();
    static void runIfRequested(const std::vector<std::string>& arguments);  // argv[0] included

    // Deletes the request files of guards that have ended; fails when one still runs after 5 s
    // (the scratch folder must then be kept).
    static void awaitGuardedTools(const std::filesystem::path& scratch);
};

}  // namespace velvane::core
