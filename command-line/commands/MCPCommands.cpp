// velvane mcp --roots-json '["/folder"]': the agent server on standard input and output, and
// internal-mcp-agent REQUEST: the child that runs one checked agent command for it.
#include <signal.h>

#include "VelvaneCore/agent/MCPCommandProcess.h"
#include "VelvaneCore/agent/MCPServer.h"
#include "VelvaneCore/agent/MCPStdioReader.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/ChildProcess.h"
#include "VelvaneCore/updates/UpdateTarget.h"
#include "VelvaneCore/foundation/BatchWorkerLifetime.h"
#include "command-line/dispatcher/CommandTable.h"
#include "command-line/dispatcher/Replies.h"

namespace velvane::cli {

using core::RedactError;

namespace {

constexpr const char* unsupportedMessage = "不支援的參數，請執行 velvane help。";
constexpr const char* mcpUsageMessage = "請使用 mcp --roots-json '[\"本機絕對目錄\"]'。";
constexpr const char* invalidRequestMessage = "工具工作要求無效。";
constexpr int64_t requestLimit = 65'536;

bool hasOnly(const CommandInvocation& invocation, const std::string& name) {
    if (!invocation.flags.empty()) return false;
    for (const auto& [option, value] : invocation.options)
        if (option != name) return false;
    return true;
}

void serveMCP(CommandContext& context) {
    const CommandInvocation& invocation = context.invocation;
    if (!hasOnly(invocation, "--roots-json")) throw RedactError(unsupportedMessage);
    if (invocation.file) throw RedactError(mcpUsageMessage);
    std::filesystem::path executable;
    try {
        executable = core::currentExecutablePath();
    } catch (...) {
        throw RedactError(mcpUsageMessage);
    }
    const std::string& roots = requiredOption("--roots-json", invocation.options);
    core::MCPInputScope scope(roots, core::AppPaths::dataRoot());

    // A closed standard output must end the server, not the process.
    ::signal(SIGPIPE, SIG_IGN);
    std::stop_source ending;
    std::stop_callback relay(context.stop, [&ending] { ending.request_stop(); });
    core::MCPServer server(
        std::move(scope), core::UpdateTarget::current,
        [executable](const std::vector<std::string>& arguments, const core::MCPCheckedFile& file,
                     std::stop_token stop) { return core::MCPCommandProcess::run(executable, arguments, stop, file); },
        [&ending](const std::string& bytes) {
            try {
                writeAll(1, bytes);
            } catch (...) {
                ending.request_stop();
                throw;
            }
        });
    core::MCPStdioReader reader(0);
    while (true) {
        std::optional<std::string> message;
        try {
            message = reader.read(ending.get_token());
        } catch (...) {
            server.close();
            throw;
        }
        if (!message) break;
        server.handle(*message);
    }
    server.close();
}

// The request must be exactly what the policy would build for one of the six tools.
core::MCPCommandRequest checkedRequest(const std::filesystem::path& path) {
    std::string bytes = core::PrivateFiles::read(path, requestLimit);
    core::MCPCommandRequest request = core::MCPCommandRequest::fromJSON(core::CanonicalJSON::parse(bytes));
    if (path.filename() != core::MCPCommandProcess::requestFileName || request.arguments.size() < 2)
        throw RedactError(invalidRequestMessage);
    for (core::MCPToolOperation operation : core::MCPToolPolicy::allCases()) {
        if (core::MCPToolPolicy::commandName(operation) != request.arguments[0]) continue;
        std::vector<std::string> expected = core::MCPToolPolicy::arguments(
            core::MCPToolPolicy::toolName(operation), nlohmann::json{{"file", request.arguments[1]}});
        if (expected != request.arguments) throw RedactError(invalidRequestMessage);
        // Only the file the server checked, under the path it checked, and only as it was then.
        if (!request.file || request.file->path != request.arguments[1]) throw RedactError(invalidRequestMessage);
        request.file->verifyAndPin();
        return request;
    }
    throw RedactError(invalidRequestMessage);
}

void serveMCPToolRequest(CommandContext& context) {
    const CommandInvocation& invocation = context.invocation;
    if (!invocation.options.empty() || !invocation.flags.empty()) throw RedactError(unsupportedMessage);
    std::filesystem::path path = requiredFileURL(invocation);
    core::MCPCommandRequest request = checkedRequest(path);
    core::BatchWorkerLifetime& lifetime = core::BatchWorkerLifetime::shared();
    lifetime.arm(request.parentPID, path.parent_path());
    try {
        dispatchCommand(parseInvocation(request.arguments));
    } catch (...) {
        lifetime.stopAll();
        throw;
    }
    lifetime.stopAll();
}

const CommandRegistration mcpRegistration({"mcp"}, serveMCP);
const CommandRegistration toolRequestRegistration({"internal-mcp-agent"}, serveMCPToolRequest);

}  // namespace

}  // namespace velvane::cli
