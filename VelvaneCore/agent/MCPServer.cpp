#include "VelvaneCore/agent/MCPServer.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include "VelvaneCore/foundation/BundleResources.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

namespace {

constexpr double largestSafeInteger = 9007199254740991.0;
constexpr std::size_t keyLimit = 256;
constexpr std::streamsize catalogLimit = 1'048'576;

json supportedRevisions() { return json::array({MCPServer::currentRevision, MCPServer::legacyRevision}); }
json capabilities() { return {{"tools", json::object()}}; }

json inputSchema() {
    return {{"type", "object"},
            {"properties",
             {{"file", {{"type", "string"}, {"description", "允許範圍內的本機絕對路徑；不讀取文件內容來取得路徑。"}}}}},
            {"required", json::array({"file"})},
            {"additionalProperties", false}};
}

}  // namespace

MCPServer::MCPServer(MCPInputScope scope, const std::string& version, Execute execute, Emit emit)
    : scope_(std::move(scope)),
      execute_(std::move(execute)),
      emit_(std::move(emit)),
      info_({{"name", "Ostrell"}, {"version", version}}) {}

MCPServer::~MCPServer() { close(); }

std::optional<std::string> MCPServer::requestKey(const json& id) {
    if (id.is_string()) {
        const std::string& text = id.get_ref<const std::string&>();
        if (text.size() <= keyLimit) return "s:" + text;
        return std::nullopt;
    }
    if (id.is_number_integer()) {
        if (id.is_number_unsigned()) {
            uint64_t value = id.get<uint64_t>();
            if (value > uint64_t(largestSafeInteger)) return std::nullopt;
            return "n:" + std::to_string(value);
        }
        int64_t value = id.get<int64_t>();
        if (value > int64_t(largestSafeInteger) || value < -int64_t(largestSafeInteger)) return std::nullopt;
        return "n:" + std::to_string(value);
    }
    if (id.is_number_float()) {
        double value = id.get<double>();
        if (!std::isfinite(value) || std::trunc(value) != value || std::fabs(value) > largestSafeInteger)
            return std::nullopt;
        return "n:" + std::to_string(static_cast<int64_t>(value));
    }
    return std::nullopt;
}

json MCPServer::toolErrorResult(const std::string& status, const std::string& message) {
    json inner = {{"status", status}, {"readable", false}, {"action", "open_gui"}, {"message", message}};
    return {{"structuredContent", inner},
            {"content", json::array({{{"type", "text"}, {"text", CanonicalJSON::write(inner)}}})},
            {"isError", true}};
}

json MCPServer::loadToolCatalog() {
    std::ifstream stream(BundleResources::path("mcp-tools", "json"), std::ios::binary);
    if (!stream) throw RedactError(catalogMessage);
    std::string text(static_cast<std::size_t>(catalogLimit) + 1, '\0');
    stream.read(text.data(), catalogLimit + 1);
    text.resize(static_cast<std::size_t>(stream.gcount()));
    if (text.size() > static_cast<std::size_t>(catalogLimit)) throw RedactError(catalogMessage);
    json catalog = CanonicalJSON::parse(text);
    if (!catalog.is_array()) throw RedactError(catalogMessage);
    for (json& tool : catalog) {
        if (!tool.is_object()) throw RedactError(catalogMessage);
        tool["inputSchema"] = inputSchema();
    }
    return catalog;
}

bool MCPServer::closing() {
    std::lock_guard lock(mutex_);
    return closing_;
}

void MCPServer::close() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        if (activeKey_) worker_.request_stop();
    }
    if (worker_.joinable()) worker_.join();
    std::lock_guard lock(mutex_);
    activeKey_.reset();
}

// Called with the mutex held. A vanished output closes the server and stops a running call.
void MCPServer::send(const json& message) {
    if (closing_) return;
    std::string bytes;
    try {
        bytes = CanonicalJSON::write(message) + "\n";
    } catch (...) {
        return;
    }
    try {
        emit_(bytes);
    } catch (...) {
        closing_ = true;
        if (activeKey_) worker_.request_stop();
    }
}

void MCPServer::respond(const json& id, json result, bool current) {
    if (current) {
        result["resultType"] = "complete";
        result["_meta"] = {{"io.modelcontextprotocol/serverInfo", info_}};
    }
    send({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

void MCPServer::sendError(const json& id, int code, const char* message, std::optional<json> data) {
    json error = {{"code", code}, {"message", message}};
    if (data) error["data"] = std::move(*data);
    send({{"jsonrpc", "2.0"}, {"id", id}, {"error", std::move(error)}});
}

void MCPServer::handle(const std::string& message) {
    std::lock_guard lock(mutex_);
    if (closing_) return;
    if (message.size() > messageLimit) return sendError(nullptr, -32600, "Request too large");
    json parsed;
    try {
        if (!unicode::isValidUTF8(message)) throw std::invalid_argument("utf-8");
        parsed = CanonicalJSON::parse(message);
    } catch (...) {
        return sendError(nullptr, -32700, "Invalid JSON");
    }
    if (!parsed.is_object() || parsed.empty() || !parsed.contains("jsonrpc") || parsed["jsonrpc"] != "2.0" ||
        !parsed.contains("method") || !parsed["method"].is_string())
        return sendError(nullptr, -32600, "Invalid request");
    const std::string method = parsed["method"].get<std::string>();
    const json params = parsed.contains("params") && parsed["params"].is_object() ? parsed["params"] : json::object();
    if (!parsed.contains("id")) return handleNotification(method, params);
    handleRequest(parsed, method, params);
}

void MCPServer::handleNotification(const std::string& method, const json& params) {
    if (method == "notifications/initialized") {
        if (legacyStarted_) legacyReady_ = true;
    } else if (method == "notifications/cancelled") {
        if (!params.contains("requestId")) return;
        std::optional<std::string> key = requestKey(params["requestId"]);
        if (key && activeKey_ && *activeKey_ == *key) worker_.request_stop();
    }
}

void MCPServer::handleRequest(const json& request, const std::string& method, const json& params) {
    const json& id = request["id"];
    std::optional<std::string> key = requestKey(id);
    if (!key) return sendError(nullptr, -32600, "Invalid request ID");
    if (request.contains("params") && !request["params"].is_object()) return sendError(id, -32602, "Invalid params");
    if (method == "initialize") return initialize(id, params);

    bool current = false;
    const char* versionKey = "io.modelcontextprotocol/protocolVersion";
    if (params.contains("_meta") && params["_meta"].is_object() && params["_meta"].contains(versionKey)) {
        const json& meta = params["_meta"];
        const char* capabilitiesKey = "io.modelcontextprotocol/clientCapabilities";
        if (!meta[versionKey].is_string() || !meta.contains(capabilitiesKey) || !meta[capabilitiesKey].is_object())
            return sendError(id, -32602, "Missing request metadata");
        if (meta[versionKey] != currentRevision)
            return sendError(id, -32022, "Unsupported protocol version",
                             json{{"supported", supportedRevisions()}, {"requested", meta[versionKey]}});
        current = true;
    } else if (!legacyReady_ || method == "server/discover") {
        return sendError(id, -32602, "Missing request metadata or initialization");
    }

    if (method == "server/discover") {
        respond(id,
                {{"supportedVersions", supportedRevisions()},
                 {"capabilities", capabilities()},
                 {"instructions", instructions},
                 {"ttlMs", 0},
                 {"cacheScope", "private"}},
                current);
    } else if (method == "ping") {
        respond(id, json::object(), current);
    } else if (method == "tools/list") {
        if (params.contains("cursor")) return sendError(id, -32602, "Invalid cursor");
        json catalog;
        try {
            catalog = loadToolCatalog();
        } catch (...) {
            return sendError(id, -32603, "Tool catalog unavailable");
        }
        json result = {{"tools", std::move(catalog)}};
        if (current) {
            result["ttlMs"] = 0;
            result["cacheScope"] = "private";
        }
        respond(id, std::move(result), current);
    } else if (method == "tools/call") {
        callTool(id, *key, current, params);
    } else {
        sendError(id, -32601, "Method not found");
    }
}

void MCPServer::initialize(const json& id, const json& params) {
    auto isString = [&](const json& object, const char* name) { return object.contains(name) && object[name].is_string(); };
    bool accepted = !legacyStarted_ && !activeKey_ && !params.empty() && isString(params, "protocolVersion") &&
                    params.contains("capabilities") && params["capabilities"].is_object() &&
                    params.contains("clientInfo") && params["clientInfo"].is_object() &&
                    isString(params["clientInfo"], "name") && isString(params["clientInfo"], "version");
    if (!accepted) return sendError(id, -32602, "Invalid initialization");
    legacyStarted_ = true;
    respond(id,
            {{"protocolVersion", legacyRevision},
             {"serverInfo", info_},
             {"capabilities", capabilities()},
             {"instructions", instructions}},
            false);
}

void MCPServer::callTool(const json& id, const std::string& key, bool current, const json& params) {
    std::optional<MCPToolOperation> operation;
    std::vector<std::string> arguments;
    if (params.contains("name") && params["name"].is_string() && params.contains("arguments") &&
        params["arguments"].is_object()) {
        const std::string name = params["name"].get<std::string>();
        operation = MCPToolPolicy::operation(name);
        try {
            if (operation) arguments = MCPToolPolicy::arguments(name, params["arguments"]);
        } catch (const RedactError&) {
            operation.reset();
        }
    }
    if (!operation) return sendError(id, -32602, "Unknown tool or invalid arguments");
    if (activeKey_) return respond(id, toolErrorResult("busy", busyMessage), current);
    // The previous call has cleared its record and holds no lock any more: joining is immediate.
    if (worker_.joinable()) worker_.join();
    activeKey_ = key;
    worker_ = std::jthread([this, operation = *operation, id, key, current, arguments](std::stop_token stop) {
        runToolCall(stop, operation, id, key, current, arguments);
    });
}

void MCPServer::runToolCall(std::stop_token stop, MCPToolOperation operation, json id, std::string key, bool current,
                            std::vector<std::string> arguments) {
    try {
        arguments[1] = scope_.resolve(arguments[1], operation, stop);
        // Opened once; the child must find this same file under the path or refuse.
        const MCPCheckedFile checked = MCPCheckedFile::open(arguments[1]);
        scope_.resolve(arguments[1], operation, stop);
        if (stop.stop_requested()) throw OperationCancelled();
        std::string reply = execute_(arguments, checked, stop);
        if (stop.stop_requested()) throw OperationCancelled();
        scope_.resolve(arguments[1], operation, stop);
        if (!checked.stillNamesSameFile()) throw RedactError(MCPInputScope::refusalMessage);
        std::string sanitized = MCPToolPolicy::sanitizedResult(reply, operation, scope_.shareDirectory(), stop);
        if (stop.stop_requested()) throw OperationCancelled();
        finishToolCall(id, key, current, sanitized, stop.stop_requested());
    } catch (const OperationCancelled&) {
        failToolCall(id, key, current, true, false);
    } catch (...) {
        failToolCall(id, key, current, stop.stop_requested(), true);
    }
}

void MCPServer::finishToolCall(const json& id, const std::string& key, bool current, const std::string& reply,
                               bool cancelled) {
    std::lock_guard lock(mutex_);
    if (!activeKey_ || *activeKey_ != key) return;
    activeKey_.reset();
    if (closing_ || cancelled) return;
    json parsed;
    try {
        parsed = CanonicalJSON::parse(reply);
    } catch (...) {
    }
    if (!parsed.is_object()) return respond(id, toolErrorResult("blocked", blockedMessage), current);
    json text = reply;  // the sanitised reply is valid UTF-8 by construction
    respond(id,
            {{"content", json::array({{{"type", "text"}, {"text", text}}})},
             {"structuredContent", parsed},
             {"isError", false}},
            current);
}

void MCPServer::failToolCall(const json& id, const std::string& key, bool current, bool cancelled, bool answer) {
    std::lock_guard lock(mutex_);
    if (!activeKey_ || *activeKey_ != key) return;
    activeKey_.reset();
    if (answer && !closing_ && !cancelled) respond(id, toolErrorResult("blocked", blockedMessage), current);
}

}  // namespace velvane::core
