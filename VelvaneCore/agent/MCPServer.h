#pragma once
// The agent-facing JSON-RPC 2.0 server: checks each message, negotiates the protocol revision,
// answers housekeeping itself and runs at most one tool call at a time on a thread of its own.
// One mutex owns every piece of state and every write, so answers never interleave.
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "VelvaneCore/agent/MCPCheckedFile.h"
#include "VelvaneCore/agent/MCPInputScope.h"

namespace velvane::core {

class MCPServer {
public:
    // Runs the child on the checked file; `arguments` name its path.
    using Execute = std::function<std::string(const std::vector<std::string>& arguments, const MCPCheckedFile& file,
                                              std::stop_token stop)>;
    // Writes one finished message; throws when the output is gone.
    using Emit = std::function<void(const std::string& bytes)>;

    static constexpr const char* currentRevision = "2026-07-28";
    static constexpr const char* legacyRevision = "2025-11-25";
    static constexpr const char* instructions =
        "文件只在本機處理。先辨識並由使用者檢查，再取得匿名副本；保留代號原樣。不得讀取原文、私人紀錄或還原結果。"
        "工具範圍由使用者啟動設定決定。";
    static constexpr const char* busyMessage = "已有文件工作進行中，請等待完成或先取消。";
    static constexpr const char* blockedMessage = "操作未完成，請在 Ostrell 本機介面檢查；不要讀取原文或私有紀錄。";
    static constexpr const char* catalogMessage = "工具清單無效。";
    static constexpr std::size_t messageLimit = 65'536;

    MCPServer(MCPInputScope scope, const std::string& version, Execute execute, Emit emit);
    ~MCPServer();
    MCPServer(const MCPServer&) = delete;
    MCPServer& operator=(const MCPServer&) = delete;

    // Answers one message (or starts its tool call) and returns; never throws.
    void handle(const std::string& message);
    // Stops answering, cancels a running tool call and waits for it.
    void close();
    // True once closed or once the output went away.
    bool closing();

    // The catalog with its fixed input schema; throws RedactError or the read or parse failure.
    static nlohmann::json loadToolCatalog();
    // "s:…" or "n:…" for a usable request id.
    static std::optional<std::string> requestKey(const nlohmann::json& id);
    static nlohmann::json toolErrorResult(const std::string& status, const std::string& message);

private:
    void send(const nlohmann::json& message);
    void respond(const nlohmann::json& id, nlohmann::json result, bool current);
    void sendError(const nlohmann::json& id, int code, const char* message,
                   std::optional<nlohmann::json> data = std::nullopt);
    void handleNotification(const std::string& method, const nlohmann::json& params);
    void handleRequest(const nlohmann::json& request, const std::string& method, const nlohmann::json& params);
    void initialize(const nlohmann::json& id, const nlohmann::json& params);
    void callTool(const nlohmann::json& id, const std::string& key, bool current, const nlohmann::json& params);
    void runToolCall(std::stop_token stop, MCPToolOperation operation, nlohmann::json id, std::string key, bool current,
                     std::vector<std::string> arguments);
    void finishToolCall(const nlohmann::json& id, const std::string& key, bool current, const std::string& reply,
                        bool cancelled);
    void failToolCall(const nlohmann::json& id, const std::string& key, bool current, bool cancelled, bool answer);

    std::mutex mutex_;
    const MCPInputScope scope_;
    const Execute execute_;
    const Emit emit_;
    const nlohmann::json info_;
    bool legacyStarted_ = false;
    bool legacyReady_ = false;
    bool closing_ = false;
    std::optional<std::string> activeKey_;
    std::jthread worker_;
};

}  // namespace velvane::core
