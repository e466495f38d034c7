#include "VelvaneCore/agent/MCPCommandProcess.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/LocalStateFiles.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/ChildProcess.h"
#include "VelvaneCore/platform/UUID.h"
#include "VelvaneCore/foundation/NativeProcessGuard.h"

namespace velvane::core {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

nlohmann::ordered_json MCPCommandRequest::toJSON() const {
    nlohmann::ordered_json value;
    value["parentPID"] = parentPID;
    value["arguments"] = arguments;
    if (file) value["file"] = file->toJSON();
    return value;
}

MCPCommandRequest MCPCommandRequest::fromJSON(const nlohmann::json& value) {
    const std::size_t members = value.is_object() && value.contains("file") ? 3 : 2;
    if (!value.is_object() || value.size() != members || !value.contains("parentPID") || !value.contains("arguments"))
        throw std::invalid_argument("request");
    const json& pid = value["parentPID"];
    const json& list = value["arguments"];
    if (!pid.is_number_integer() || !list.is_array()) throw std::invalid_argument("request");
    if (pid.is_number_unsigned() ? pid.get<uint64_t>() > uint64_t(INT32_MAX)
                                 : (pid.get<int64_t>() < INT32_MIN || pid.get<int64_t>() > INT32_MAX))
        throw std::invalid_argument("request");
    MCPCommandRequest request;
    request.parentPID = static_cast<int32_t>(pid.get<int64_t>());
    for (const json& item : list) {
        if (!item.is_string()) throw std::invalid_argument("request");
        request.arguments.push_back(item.get<std::string>());
    }
    if (members == 3) request.file = MCPCheckedFile::fromJSON(value["file"]);
    return request;
}

namespace {

void makeFolder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0) throw std::system_error(errno, std::generic_category(), "mkdir");
}

// Waits for guarded tools of the child, then removes the folder; never fails.
void removeRunFolder(const fs::path& folder) {
    try {
        NativeProcessGuard::awaitGuardedTools(folder);
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    } catch (...) {
        // A guarded tool still runs: the folder stays for the leftover sweep.
    }
}

// Collects the child's output within the limits until it ends; throws what ends the run early.
std::string collect(ChildProcess& child, std::stop_token stop) {
    const Clock::time_point deadline = Clock::now() + MCPCommandProcess::timeLimit;
    std::string reply, diagnostics;
    std::size_t diagnosticsCount = 0;
    auto drain = [&] {
        child.readAvailable(reply, MCPCommandProcess::replyLimit, diagnostics, MCPCommandProcess::diagnosticsLimit);
        if (reply.size() > MCPCommandProcess::replyLimit) throw RedactError(MCPCommandProcess::replyTooLargeMessage);
        diagnosticsCount += diagnostics.size();
        diagnostics.clear();
        if (diagnosticsCount > MCPCommandProcess::diagnosticsLimit)
            throw RedactError(MCPCommandProcess::diagnosticsTooLargeMessage);
    };
    while (child.running()) {
        if (stop.stop_requested()) throw OperationCancelled();
        if (Clock::now() >= deadline) throw RedactError(MCPCommandProcess::timedOutMessage);
        drain();
        std::this_thread::sleep_for(MCPCommandProcess::pollInterval);
    }
    drain();
    ChildProcessResult result = child.wait();
    reply += result.standardOutput;
    diagnosticsCount += result.standardError.size();
    if (reply.size() > MCPCommandProcess::replyLimit) throw RedactError(MCPCommandProcess::replyTooLargeMessage);
    if (diagnosticsCount > MCPCommandProcess::diagnosticsLimit)
        throw RedactError(MCPCommandProcess::diagnosticsTooLargeMessage);
    if (stop.stop_requested()) throw OperationCancelled();
    if (!result.exited || result.exitStatus != 0) throw RedactError(MCPCommandProcess::unfinishedMessage);
    return reply;
}

// Closes the child's input, gives it the grace time to go, then kills it.
void stopChild(ChildProcess& child) {
    child.closeStandardInput();
    const Clock::time_point until = Clock::now() + MCPCommandProcess::grace;
    while (child.running() && Clock::now() < until) std::this_thread::sleep_for(MCPCommandProcess::pollInterval);
    if (child.running()) child.kill();
    child.wait();
}

}  // namespace

fs::path MCPCommandProcess::workFolder() { return AppPaths::dataRoot() / "MCPWork"; }

std::string MCPCommandProcess::run(const fs::path& executable, const std::vector<std::string>& arguments,
                                   std::stop_token stop, const std::optional<MCPCheckedFile>& file) {
    if (stop.stop_requested()) throw OperationCancelled();
    createOwnerOnlyDirectories(workFolder());
    const fs::path folder = workFolder() / UUID::random().uuidString();
    makeFolder(folder);
    const fs::path request = folder / requestFileName;
    std::unique_ptr<ChildProcess> child;
    try {
        MCPCommandRequest content{static_cast<int32_t>(::getpid()), arguments, file};
        PrivateFiles::writeNew(content.toJSON().dump(), request);
        ChildProcessOptions options;
        options.arguments = {command, request.string()};
        child = std::make_unique<ChildProcess>(executable, std::move(options));
    } catch (...) {
        removeRunFolder(folder);
        throw;
    }
    try {
        std::string reply = collect(*child, stop);
        child.reset();
        removeRunFolder(folder);
        return reply;
    } catch (...) {
        stopChild(*child);
        child.reset();
        removeRunFolder(folder);
        throw;
    }
}

}  // namespace velvane::core
