// The official TypeScript SDK client, installed offline by scripts/install-deps.sh, against the
// real server: it negotiates the legacy revision, lists the tools and calls one in and out of scope.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "MCPSession.h"

using namespace mcptest;
namespace fs = std::filesystem;

TEST(MCPClient, OfficialSDKListsAndCallsTools) {
    const fs::path sdk = fs::path(VELVANE_SOURCE_DIR) / "third_party/npm/mcp-client/node_modules/@modelcontextprotocol/sdk";
    ASSERT_EQ(std::system("node --version > /dev/null 2>&1"), 0) << "Node.js is missing: run scripts/install-deps.sh";
    ASSERT_TRUE(fs::exists(sdk / "package.json")) << "the MCP SDK is missing: run scripts/install-deps.sh";
    AgentHome home;
    const fs::path file = home.root() / "doc.pdf";
    ASSERT_EQ(std::system(("'" MAKE_SAMPLE_PROGRAM "' '" + file.string() + "' > /dev/null").c_str()), 0);
    std::ofstream(home.outside() / "doc.pdf") << "%PDF-1.4";
    ASSERT_EQ(home.run({"settings", "--mode", "rules"}), 0);
    ASSERT_EQ(home.run({"analyze", file.string()}), 0);
    const std::string command = "node '" VELVANE_SOURCE_DIR "/tests/agent/mcp-client.mjs' '" + sdk.string() + "' '" +
                                VELVANE_CLI_PROGRAM + "' '" + rootsJSON({home.root()}) + "' '" + file.string() + "' '" +
                                (home.outside() / "doc.pdf").string() + "' 2>&1";
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    int status = pclose(pipe);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("client ok"), std::string::npos) << out;
}
