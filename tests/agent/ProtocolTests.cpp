// The protocol through a real "VelvaneCLI mcp" process: the exact answer lines, framing, and
// hostile input.
#include <gtest/gtest.h>

#include <signal.h>

#include <random>
#include <thread>

#include "MCPSession.h"

using namespace mcptest;
using json = nlohmann::json;

namespace {

const std::string blockedReply =
    "{\"action\":\"open_gui\",\"message\":\"操作未完成，請在 Ostrell 本機介面檢查；不要讀取原文或私有紀錄。\","
    "\"readable\":false,\"status\":\"blocked\"}\n";
const std::string meta =
    "{\"io.modelcontextprotocol/protocolVersion\":\"2026-07-28\",\"io.modelcontextprotocol/clientCapabilities\":{}}";
const std::string serverMeta =
    "\"_meta\":{\"io.modelcontextprotocol\\/serverInfo\":{\"name\":\"Ostrell\",\"version\":\"0.14.0\"}}";
const std::string instructions =
    "文件只在本機處理。先辨識並由使用者檢查，再取得匿名副本；保留代號原樣。不得讀取原文、私人紀錄或還原結果。工具範圍由使用者啟動設定決定。";

std::string error(const std::string& id, int code, const std::string& message) {
    return "{\"error\":{\"code\":" + std::to_string(code) + ",\"message\":\"" + message + "\"},\"id\":" + id +
           ",\"jsonrpc\":\"2.0\"}";
}

std::string request(const std::string& id, const std::string& method, const std::string& params = "") {
    return "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"method\":\"" + method + "\"" +
           (params.empty() ? "" : ",\"params\":" + params) + "}";
}

std::string withMeta(const std::string& more = "") { return "{\"_meta\":" + meta + more + "}"; }

struct Exchange {
    std::string in;
    std::optional<std::string> out;  // nullopt: no answer
};

}  // namespace

TEST(MCPProtocol, GoldenSession) {
    AgentHome home;
    const std::string initialize =
        request("12", "initialize",
                "{\"protocolVersion\":\"1999-01-01\",\"capabilities\":{},\"clientInfo\":{\"name\":\"t\",\"version\":\"1\"}}");
    const std::vector<Exchange> table = {
        {request("1", "ping"), error("1", -32602, "Missing request metadata or initialization")},
        {request("2", "ping", withMeta()),
         "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{" + serverMeta + ",\"resultType\":\"complete\"}}"},
        {request("3", "ping",
                 "{\"_meta\":{\"io.modelcontextprotocol/protocolVersion\":\"2025-11-25\","
                 "\"io.modelcontextprotocol/clientCapabilities\":{}}}"),
         "{\"error\":{\"code\":-32022,\"data\":{\"requested\":\"2025-11-25\",\"supported\":[\"2026-07-28\","
         "\"2025-11-25\"]},\"message\":\"Unsupported protocol version\"},\"id\":3,\"jsonrpc\":\"2.0\"}"},
        {request("\"d\"", "server/discover", withMeta()),
         "{\"id\":\"d\",\"jsonrpc\":\"2.0\",\"result\":{" + serverMeta +
             ",\"cacheScope\":\"private\",\"capabilities\":{\"tools\":{}},\"instructions\":\"" + instructions +
             "\",\"resultType\":\"complete\",\"supportedVersions\":[\"2026-07-28\",\"2025-11-25\"],\"ttlMs\":0}}"},
        {"", error("null", -32700, "Invalid JSON")},
        {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"", error("null", -32700, "Invalid JSON")},
        {"\"\xff\"", error("null", -32700, "Invalid JSON")},
        {"5", error("null", -32600, "Invalid request")},
        {"{}", error("null", -32600, "Invalid request")},
        {"{\"jsonrpc\":\"1.0\",\"id\":1,\"method\":\"ping\"}", error("null", -32600, "Invalid request")},
        {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":7}", error("null", -32600, "Invalid request")},
        {request("true", "ping", withMeta()), error("null", -32600, "Invalid request ID")},
        {request("1.5", "ping", withMeta()), error("null", -32600, "Invalid request ID")},
        {request("9007199254740992", "ping", withMeta()), error("null", -32600, "Invalid request ID")},
        {request("null", "ping", withMeta()), error("null", -32600, "Invalid request ID")},
        {request("\"" + std::string(257, 'k') + "\"", "ping", withMeta()), error("null", -32600, "Invalid request ID")},
        {request("-7", "ping", withMeta()),
         "{\"id\":-7,\"jsonrpc\":\"2.0\",\"result\":{" + serverMeta + ",\"resultType\":\"complete\"}}"},
        {request("9", "ping", "[]"), error("9", -32602, "Invalid params")},
        {request("10", "resources/list", withMeta()), error("10", -32601, "Method not found")},
        {request("11", "tools/list", withMeta(",\"cursor\":null")), error("11", -32602, "Invalid cursor")},
        {request("13", "ping", "{\"_meta\":{\"io.modelcontextprotocol/protocolVersion\":\"2026-07-28\"}}"),
         error("13", -32602, "Missing request metadata")},
        {request("14", "tools/call", withMeta(",\"name\":\"ostrell_nothing\",\"arguments\":{\"file\":\"/a.pdf\"}")),
         error("14", -32602, "Unknown tool or invalid arguments")},
        {request("15", "tools/call", withMeta(",\"name\":\"ostrell_status\",\"arguments\":{\"file\":5}")),
         error("15", -32602, "Unknown tool or invalid arguments")},
        {"{\"jsonrpc\":\"2.0\",\"method\":\"ping\"}", std::nullopt},
        {initialize,
         "{\"id\":12,\"jsonrpc\":\"2.0\",\"result\":{\"capabilities\":{\"tools\":{}},\"instructions\":\"" + instructions +
             "\",\"protocolVersion\":\"2025-11-25\",\"serverInfo\":{\"name\":\"Ostrell\",\"version\":\"0.14.0\"}}}"},
        {request("16", "ping"), error("16", -32602, "Missing request metadata or initialization")},
        {"{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}", std::nullopt},
        {"{\"jsonrpc\":\"2.0\",\"method\":\"notifications/cancelled\",\"params\":{\"requestId\":99}}", std::nullopt},
        {request("17", "ping"), "{\"id\":17,\"jsonrpc\":\"2.0\",\"result\":{}}"},
        {initialize, error("12", -32602, "Invalid initialization")},
        {request("18", "server/discover"), error("18", -32602, "Missing request metadata or initialization")},
    };
    MCPSession session({"mcp", "--roots-json", rootsJSON({home.root()})});
    for (const Exchange& exchange : table) {
        session.write(exchange.in + "\n");
        if (!exchange.out) continue;
        EXPECT_EQ(session.line(), exchange.out) << exchange.in.substr(0, 200);
    }
    // Legacy tools/list: six tools in catalog order with the fixed schema, no cursor.
    session.write(request("19", "tools/list") + "\n");
    json list = session.answer();
    ASSERT_TRUE(list["result"].is_object());
    EXPECT_FALSE(list["result"].contains("resultType"));
    EXPECT_FALSE(list["result"].contains("nextCursor"));
    std::vector<std::string> names;
    for (const json& tool : list["result"]["tools"]) {
        names.push_back(tool["name"]);
        EXPECT_EQ(tool["inputSchema"]["required"], json::array({"file"}));
        EXPECT_EQ(tool["inputSchema"]["additionalProperties"], false);
        EXPECT_FALSE(tool.contains("outputSchema"));
        EXPECT_FALSE(tool["description"].get<std::string>().empty());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"ostrell_status", "ostrell_recommend", "ostrell_analyze", "ostrell_check",
                                               "ostrell_export", "ostrell_restore"}));
    session.closeInput();
    EXPECT_EQ(session.finish(), 0);
    EXPECT_EQ(session.line(std::chrono::milliseconds(0)), std::nullopt);
    EXPECT_EQ(session.standardError(), "");
}

TEST(MCPProtocol, Framing) {
    AgentHome home;
    const std::string roots = rootsJSON({home.root()});
    {
        MCPSession session({"mcp", "--roots-json", roots});
        std::string ping = request("1", "ping", withMeta(",\"pad\":\"\"")) ;
        std::string exact = ping;
        exact.insert(exact.size() - 3, std::string(65'536 - ping.size(), 'p'));
        ASSERT_EQ(exact.size(), 65'536u);
        // Two messages in one write, the first of exactly the limit.
        session.write(exact + "\n" + request("2", "ping", withMeta()) + "\n");
        EXPECT_EQ(session.answer()["id"], 1);
        EXPECT_EQ(session.answer()["id"], 2);
        std::string over = exact;
        over.insert(over.size() - 3, "p");
        session.write(over + "\n" + request("3", "ping", withMeta()) + "\n");
        EXPECT_EQ(session.finish(), 1);
        EXPECT_EQ(session.line(std::chrono::milliseconds(0)), std::nullopt);
        EXPECT_EQ(session.standardError(), blockedReply);
    }
    {
        MCPSession session({"mcp", "--roots-json", roots});
        session.write(request("1", "ping", withMeta()) + "\n{\"jsonrpc\"");
        EXPECT_EQ(session.answer()["id"], 1);
        session.closeInput();
        EXPECT_EQ(session.finish(), 1);
        EXPECT_EQ(session.standardError(), blockedReply);
    }
    {
        MCPSession session({"mcp", "--roots-json", roots});
        session.write(request("1", "ping", withMeta()) + "\n");
        EXPECT_EQ(session.answer()["id"], 1);
        ::kill(session.pid(), SIGINT);
        EXPECT_EQ(session.finish(), 1);
        EXPECT_EQ(session.standardError(), blockedReply);
    }
    {
        MCPSession session({"mcp", "--roots-json", roots});
        session.closeInput();
        EXPECT_EQ(session.finish(), 0);
        EXPECT_EQ(session.line(std::chrono::milliseconds(0)), std::nullopt);
    }
}

TEST(MCPProtocol, CommandRefusals) {
    AgentHome home;
    const std::string roots = rootsJSON({home.root()});
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"mcp", "--roots-json", roots, "--include-private"},
             {"mcp", "/some/file", "--roots-json", roots},
             {"mcp"},
             {"mcp", "--roots-json", "[]"},
             {"mcp", "--roots-json", rootsJSON({home.root() / "missing"})}}) {
        std::string out, err;
        EXPECT_EQ(home.run(arguments, &out, &err), 1) << arguments.back();
        EXPECT_EQ(out, "");
        EXPECT_EQ(err, blockedReply);
    }
}

// Seeded byte mutations of valid requests, a deep nesting and broken UTF-8: the server answers
// or stays silent, and every line it writes is one valid JSON-RPC message.
TEST(MCPProtocol, HostileInputGetsOnlyValidAnswers) {
    AgentHome home;
    const std::vector<std::string> seeds = {
        request("1", "ping", withMeta()),
        request("\"x\"", "tools/list", withMeta()),
        request("2", "initialize", "{\"protocolVersion\":\"a\",\"capabilities\":{},\"clientInfo\":{\"name\":\"n\",\"version\":\"v\"}}"),
        request("3", "tools/call", withMeta(",\"name\":\"ostrell_status\",\"arguments\":{\"file\":\"" +
                                            (home.outside() / "a.pdf").string() + "\"}")),
        "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/cancelled\",\"params\":{\"requestId\":3}}",
    };
    std::mt19937 random(24);
    std::string input;
    int lines = 0;
    for (int round = 0; round < 400; ++round) {
        std::string text = seeds[random() % seeds.size()];
        int edits = 1 + int(random() % 4);
        for (int e = 0; e < edits && !text.empty(); ++e) {
            size_t at = random() % text.size();
            switch (random() % 4) {
                case 0: text[at] = char(random() % 256); break;
                case 1: text.erase(at, 1 + random() % 8); break;
                case 2: text.insert(at, 1, char(random() % 256)); break;
                default: text.insert(at, text.substr(random() % text.size(), 1 + random() % 16)); break;
            }
        }
        for (char& c : text)
            if (c == '\n') c = ' ';
        input += text + "\n";
        ++lines;
    }
    input += std::string(65'000, '[') + "\n";
    input += "{\"jsonrpc\":\"2.0\",\"id\":\"\xc3\x28\",\"method\":\"ping\"}\n";
    input += request("\"end\"", "ping", withMeta()) + "\n";
    MCPSession session({"mcp", "--roots-json", rootsJSON({home.root()})});
    std::thread writer([&] { session.write(input); });
    bool sawEnd = false;
    while (!sawEnd) {
        std::optional<std::string> text = session.line();
        ASSERT_TRUE(text) << session.standardError();
        json message = json::parse(*text);
        ASSERT_EQ(message["jsonrpc"], "2.0") << *text;
        ASSERT_TRUE(message.contains("id")) << *text;
        ASSERT_NE(message.contains("result"), message.contains("error")) << *text;
        sawEnd = message["id"] == "end";
    }
    writer.join();
    session.closeInput();
    EXPECT_EQ(session.finish(), 0);
    while (auto text = session.line(std::chrono::milliseconds(0))) EXPECT_NO_THROW(json::parse(*text));
}
