#pragma once
// Runs one agent command as a child of this very executable ("internal-mcp-agent" and a private
// request file in MCPWork/<UUID>/), holding it to a time limit and to size limits on its output,
// and always stopping it and removing its folder before returning.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VelvaneCore/agent/MCPCheckedFile.h"

namespace velvane::core {

struct MCPCommandRequest {
    int32_t parentPID = 0;
    std::vector<std::string> arguments;
    // The file the server checked; the child works on that file or not at all.
    std::optional<MCPCheckedFile> file;
    nlohmann::ordered_json toJSON() const;
    // Throws std::invalid_argument for anything but {"parentPID": int32, "arguments": [text...]}
    // with, optionally, the checked "file".
    static MCPCommandRequest fromJSON(const nlohmann::json& value);
};

struct MCPCommandProcess {
    static constexpr const char* command = "internal-mcp-agent";
    static constexpr const char* requestFileName = "request.json";
    static constexpr std::size_t replyLimit = 1'048'576;
    static constexpr std::size_t diagnosticsLimit = 65'536;
    static constexpr std::chrono::seconds timeLimit{21'600};
    static constexpr std::chrono::milliseconds pollInterval{20};
    static constexpr std::chrono::seconds grace{10};

    static constexpr const char* replyTooLargeMessage = "工具回應過大。";
    static constexpr const char* diagnosticsTooLargeMessage = "工具診斷過大。";
    static constexpr const char* timedOutMessage = "工具工作超時。";
    static constexpr const char* unfinishedMessage = "本機文件工作未完成。";

    // The child's standard output. Throws RedactError with the messages above, the platform's
    // errors of folder creation, writing and launch, or OperationCancelled.
    static std::string run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                           std::stop_token stop = {}, const std::optional<MCPCheckedFile>& file = std::nullopt);

    // The shared work folder of all runs in the data folder.
    static std::filesystem::path workFolder();
};

}  // namespace velvane::core
