// Tool calls through a real "VelvaneCLI mcp" process: the scope against hostile paths, the whole
// agent road on a document with planted personal data, busy and cancelled calls, and the child
// runner's own checks.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "MCPSession.h"
#include "VelvaneCore/agent/MCPCheckedFile.h"
#include "VelvaneCore/export/RecoveryExporter.h"
#include "VelvaneCore/platform/FileDigest.h"

using namespace mcptest;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> canaries = {"A123456789", "0912-345-678", "xiaoming.wang@example.com", "QX7Z9canary"};

void makeSample(const fs::path& file) {
    ASSERT_EQ(std::system(("'" MAKE_SAMPLE_PROGRAM "' '" + file.string() + "' > /dev/null").c_str()), 0);
}

std::string commandOutput(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

bool isBlocked(const json& answer) {
    return answer["result"]["isError"] == true && answer["result"]["structuredContent"]["status"] == "blocked";
}

// Runner processes of this test's data folder still alive.
int runningAgentChildren(const fs::path& data) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "cmdline");
        std::string cmdline((std::istreambuf_iterator<char>(in)), {});
        if (cmdline.find("internal-mcp-agent") != std::string::npos && cmdline.find(data.string()) != std::string::npos)
            ++count;
    }
    return count;
}

size_t runFolders(const fs::path& data) {
    std::error_code ignored;
    size_t n = 0;
    for (auto it = fs::directory_iterator(data / "MCPWork", ignored); it != fs::directory_iterator(); ++it) ++n;
    return n;
}

// Waits until a tool run has made its folder (its child is then starting or running).
bool awaitRunFolder(const fs::path& data) {
    for (int i = 0; i < 2000 && runFolders(data) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return runFolders(data) == 1;
}

// Every line a session wrote, for the canary check.
struct Transcript {
    MCPSession& session;
    std::string all;
    json call(const json& request) {
        session.send(request);
        std::optional<std::string> text = session.line(std::chrono::seconds(120));
        if (!text) {
            ADD_FAILURE() << "no answer: " << session.standardError();
            return nullptr;
        }
        all += *text + "\n";
        return json::parse(*text);
    }
};

}  // namespace

TEST(MCPToolCalls, ScopeRefusesAndNeverTouchesOutsideFiles) {
    AgentHome home;
    const fs::path root = home.root(), outside = home.outside();
    const fs::path composed = home.path() / "caf\xc3\xa9", decomposed = home.path() / "cafe\xcc\x81";
    const fs::path share = home.realData() / "AgentShare";
    const std::string id = "4F0C2EEB-255F-4FD1-A077-95D07B22A446";
    for (const fs::path& f : {composed, decomposed, share / id / "deeper", share / "no-uuid"}) fs::create_directories(f);
    for (const fs::path& f : {root / "a.pdf", outside / "secret.pdf", decomposed / "a.pdf", share / id / "other.pdf",
                              share / id / "deeper" / "document.pdf", share / "no-uuid" / "document.pdf",
                              home.realData() / "private.pdf"})
        std::ofstream(f) << "%PDF-1.4 private";
    fs::create_symlink(outside / "secret.pdf", root / "link.pdf");
    fs::create_directory_symlink(outside, root / "linked");

    int watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watcher, 0);
    for (const fs::path& f : {outside / "secret.pdf", decomposed / "a.pdf", home.realData() / "private.pdf",
                              share / id / "other.pdf", share / id / "deeper" / "document.pdf"})
        ASSERT_GE(inotify_add_watch(watcher, f.c_str(), IN_OPEN | IN_ACCESS), 0) << f;

    MCPSession session({"mcp", "--roots-json", rootsJSON({root, composed, home.realData()})});
    Transcript t{session, {}};
    int id_ = 1;
    const std::vector<std::pair<std::string, std::string>> blocked = {
        {"ostrell_status", (outside / "secret.pdf").string()},
        {"ostrell_status", root.string() + "/../outside/secret.pdf"},
        {"ostrell_status", root.string() + "/./a.pdf"},
        {"ostrell_status", (root / "link.pdf").string()},
        {"ostrell_status", (root / "linked" / "secret.pdf").string()},
        {"ostrell_status", (decomposed / "a.pdf").string()},
        {"ostrell_analyze", (home.realData() / "private.pdf").string()},
        {"ostrell_check", (share / id / "other.pdf").string()},
        {"ostrell_check", (share / id / "deeper" / "document.pdf").string()},
        {"ostrell_check", (share / "no-uuid" / "document.pdf").string()},
        {"ostrell_check", (root / "a.pdf").string()},
    };
    for (const auto& [tool, file] : blocked) EXPECT_TRUE(isBlocked(t.call(toolCall(id_++, tool, file)))) << file;
    for (const std::string& file : {std::string("a.pdf"), root.string() + "/a\t.pdf",
                                    root.string() + "/" + std::string(16'385 - root.string().size() - 5, 'a') + ".pdf"})
        EXPECT_EQ(t.call(toolCall(id_++, "ostrell_status", file))["error"]["code"], -32602);

    // A root deleted and re-created after the start is no longer the allowed folder.
    fs::remove(root / "a.pdf");
    fs::remove(root / "link.pdf");
    fs::remove(root / "linked");
    fs::remove(root);
    fs::create_directories(root);
    std::ofstream(root / "a.pdf") << "%PDF-1.4";
    EXPECT_TRUE(isBlocked(t.call(toolCall(id_++, "ostrell_status", (root / "a.pdf").string()))));

    char events[4096];
    EXPECT_LE(read(watcher, events, sizeof events), 0) << "an outside file was opened";
    close(watcher);
    session.closeInput();
    EXPECT_EQ(session.finish(), 0);
}

TEST(MCPToolCalls, AgentRoadFromAnalysisToCheckedCopy) {
    AgentHome home;
    const fs::path file = home.root() / "王小明_QX7Z9canary.pdf";
    makeSample(file);
    ASSERT_EQ(home.run({"settings", "--mode", "rules"}), 0);
    MCPSession session({"mcp", "--roots-json", rootsJSON({home.root()})});
    Transcript t{session, {}};

    json analyzed = t.call(toolCall(1, "ostrell_analyze", file.string()));
    EXPECT_EQ(analyzed["result"]["structuredContent"]["status"], "awaiting_review");
    EXPECT_TRUE(isBlocked(t.call(toolCall(2, "ostrell_export", file.string()))));
    ASSERT_EQ(home.run({"confirm", file.string(), "--all"}), 0);
    json status = t.call(toolCall(3, "ostrell_status", file.string(), false));  // no handshake: refused
    EXPECT_EQ(status["error"]["message"], "Missing request metadata or initialization");
    status = t.call(toolCall(4, "ostrell_status", file.string()));
    EXPECT_EQ(status["result"]["structuredContent"]["status"], "ready");
    EXPECT_EQ(status["result"]["resultType"], "complete");

    json exported = t.call(toolCall(5, "ostrell_export", file.string()))["result"]["structuredContent"];
    ASSERT_EQ(exported["status"], "exported") << exported.dump();
    const fs::path copy = exported["path"].get<std::string>();
    const fs::path realShare = home.realData() / "AgentShare";
    EXPECT_EQ(copy, realShare / exported["artifactId"].get<std::string>() / "document.pdf");
    EXPECT_EQ(exported["sha256"], velvane::core::FileDigest::sha256(copy));
    std::string text = commandOutput("pdftotext '" + copy.string() + "' - 2>/dev/null");
    EXPECT_FALSE(text.empty());
    for (const std::string& canary : canaries) EXPECT_EQ(text.find(canary), std::string::npos) << canary;

    EXPECT_EQ(t.call(toolCall(6, "ostrell_check", copy.string()))["result"]["structuredContent"]["status"], "verified");
    // One byte changed, then a new review: both blocked.
    std::string bytes;
    {
        std::ifstream in(copy, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    fs::permissions(copy, fs::perms::owner_write, fs::perm_options::add);
    {
        std::string changed = bytes;
        changed[changed.size() / 2] ^= 1;
        std::ofstream(copy, std::ios::binary | std::ios::trunc) << changed;
    }
    EXPECT_TRUE(isBlocked(t.call(toolCall(7, "ostrell_check", copy.string()))));
    std::ofstream(copy, std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_EQ(t.call(toolCall(8, "ostrell_check", copy.string()))["result"]["structuredContent"]["status"], "verified");
    ASSERT_EQ(home.run({"mask", file.string(), "--page", "1", "--rect", "0.05,0.05,0.05,0.02"}), 0);
    ASSERT_EQ(home.run({"confirm", file.string(), "--all"}), 0);
    EXPECT_TRUE(isBlocked(t.call(toolCall(9, "ostrell_check", copy.string()))));
    // Only ostrell_check reaches into the share folder; a restore source is sought below the roots.
    EXPECT_TRUE(isBlocked(t.call(toolCall(10, "ostrell_recommend", copy.string()))));

    session.closeInput();
    EXPECT_EQ(session.finish(), 0);
    for (const std::string& canary : canaries) EXPECT_EQ(t.all.find(canary), std::string::npos) << canary;
    EXPECT_EQ(t.all.find("王小明"), std::string::npos);
    EXPECT_EQ(runFolders(home.data()), 0u);
}

// A text document reaches "ready"; a reversible copy leaves with a private restore file and the
// AI-edited copy comes back restored, then a permanent copy is handed over and checked.
TEST(MCPToolCalls, TextDocumentRoad) {
    AgentHome home;
    const fs::path file = home.root() / "QX7Z9canary.txt";
    std::ofstream(file) << "王小明 身分證字號 A123456789，電話 0912-345-678，信箱 xiaoming.wang@example.com。\n";
    ASSERT_EQ(home.run({"settings", "--mode", "rules"}), 0);
    MCPSession session({"mcp", "--roots-json", rootsJSON({home.root()})});
    Transcript t{session, {}};
    EXPECT_EQ(t.call(toolCall(1, "ostrell_analyze", file.string()))["result"]["structuredContent"]["status"],
              "awaiting_review");
    ASSERT_EQ(home.run({"confirm", file.string(), "--all"}), 0);
    EXPECT_EQ(t.call(toolCall(2, "ostrell_status", file.string()))["result"]["structuredContent"]["status"], "ready");
    json coded = t.call(toolCall(3, "ostrell_export", file.string()))["result"]["structuredContent"];
    ASSERT_EQ(coded["status"], "exported") << coded.dump();
    EXPECT_EQ(coded["restorable"], true);
    std::string codedText;
    {
        std::ifstream in(coded["path"].get<std::string>(), std::ios::binary);
        codedText.assign(std::istreambuf_iterator<char>(in), {});
    }
    for (const char* secret : {"A123456789", "0912-345-678", "xiaoming.wang@example.com"})
        EXPECT_EQ(codedText.find(secret), std::string::npos) << codedText;
    const fs::path restoreFile = home.realData() / "Recovery" / (coded["artifactId"].get<std::string>() + ".vvrestore");
    ASSERT_TRUE(fs::exists(restoreFile));
    // The original holds no codes: nothing to restore.
    EXPECT_TRUE(isBlocked(t.call(toolCall(4, "ostrell_restore", file.string()))));

    // The agent edits its copy and asks for the originals back; the result stays private.
    const fs::path edited = home.root() / "edited.txt";
    std::ofstream(edited, std::ios::binary) << "AI 摘要：請盡快聯絡。\n" << codedText;
    // Its readable codes may recur in other documents: the agent waits for the user's approval.
    json recommended = t.call(toolCall(40, "ostrell_recommend", edited.string()))["result"]["structuredContent"];
    ASSERT_EQ(recommended["candidates"].size(), 1u) << recommended.dump();
    EXPECT_EQ(recommended["candidates"][0]["complete"], true);
    EXPECT_TRUE(recommended["recommendedId"].is_null());
    EXPECT_TRUE(isBlocked(t.call(toolCall(41, "ostrell_restore", edited.string()))));
    EXPECT_FALSE(fs::exists(home.realData() / "RestoredDocuments" / "edited_已還原含個資.txt"));
    // The user confirms the source for this document in the restore sheet.
    const std::string source = recommended["candidates"][0]["id"];
    velvane::core::RecoveryCatalog catalog = velvane::core::RecoveryExporter::catalog(home.realData());
    catalog.confirmApproval(catalog.makeApproval(edited, source), edited);
    recommended = t.call(toolCall(42, "ostrell_recommend", edited.string()))["result"]["structuredContent"];
    EXPECT_EQ(recommended["recommendedId"], source);
    json restored = t.call(toolCall(43, "ostrell_restore", edited.string()))["result"]["structuredContent"];
    EXPECT_EQ(restored["status"], "restored") << restored.dump();
    EXPECT_EQ(restored["readable"], false);
    std::vector<fs::path> outputs;
    for (const auto& entry : fs::directory_iterator(home.realData() / "RestoredDocuments")) outputs.push_back(entry.path());
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].filename().string(), "edited_已還原含個資.txt");
    std::string back;
    {
        std::ifstream in(outputs[0], std::ios::binary);
        back.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_NE(back.find("A123456789"), std::string::npos) << back;
    EXPECT_NE(back.find("AI 摘要"), std::string::npos) << back;

    ASSERT_EQ(home.run({"output-mode", file.string(), "--mode", "irreversible"}), 0);
    ASSERT_EQ(home.run({"confirm", file.string(), "--all"}), 0);
    json exported = t.call(toolCall(5, "ostrell_export", file.string()))["result"]["structuredContent"];
    ASSERT_EQ(exported["status"], "exported") << exported.dump();
    const fs::path copy = exported["path"].get<std::string>();
    EXPECT_EQ(copy.filename(), "document.txt");
    std::ifstream in(copy, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("身分證字號"), std::string::npos) << text;
    for (const char* secret : {"A123456789", "0912-345-678", "xiaoming.wang@example.com"})
        EXPECT_EQ(text.find(secret), std::string::npos) << text;
    EXPECT_EQ(t.call(toolCall(6, "ostrell_check", copy.string()))["result"]["structuredContent"]["status"], "verified");
    session.closeInput();
    EXPECT_EQ(session.finish(), 0);
    for (const std::string& canary : canaries) EXPECT_EQ(t.all.find(canary), std::string::npos) << canary;
}

TEST(MCPToolCalls, BusyAndCancelled) {
    AgentHome home;
    const fs::path first = home.root() / "first.pdf", second = home.root() / "second.pdf";
    makeSample(first);
    makeSample(second);
    std::ofstream(second, std::ios::app) << "%another document\n";
    ASSERT_EQ(home.run({"settings", "--mode", "rules"}), 0);
    MCPSession session({"mcp", "--roots-json", rootsJSON({home.root()})});

    session.write(toolCall(1, "ostrell_analyze", first.string()).dump() + "\n" +
                  toolCall(2, "ostrell_status", first.string()).dump() + "\n");
    json busy = session.answer();
    EXPECT_EQ(busy["id"], 2);
    EXPECT_EQ(busy["result"]["structuredContent"],
              (json{{"action", "open_gui"}, {"message", "已有文件工作進行中，請等待完成或先取消。"}, {"readable", false},
                    {"status", "busy"}}));
    EXPECT_EQ(session.answer()["id"], 1);

    session.send(toolCall(3, "ostrell_analyze", second.string()));
    ASSERT_TRUE(awaitRunFolder(home.data()));
    session.send({{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", 99}}}});
    session.send({{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", 3}}}});
    for (int i = 0; i < 1500 && (runFolders(home.data()) > 0 || runningAgentChildren(home.data()) > 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(runFolders(home.data()), 0u);
    EXPECT_EQ(runningAgentChildren(home.data()), 0);
    // Nothing is written for the cancelled call; once its record is cleared a call is accepted.
    json accepted;
    for (int id = 4; id < 200; ++id) {
        session.send(toolCall(id, "ostrell_status", first.string()));
        accepted = session.answer();
        ASSERT_EQ(accepted["id"], id);
        if (accepted["result"]["structuredContent"]["status"] != "busy") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(accepted["result"]["isError"], false);
    EXPECT_EQ(accepted["result"]["structuredContent"]["status"], "awaiting_review");
    session.closeInput();
    EXPECT_EQ(session.finish(), 0);
}

// The child runner accepts only the exact command line the policy builds, from its real parent.
TEST(MCPToolCalls, RunnerChecksItsRequest) {
    AgentHome home;
    const fs::path file = home.root() / "doc.pdf";
    makeSample(file);
    ASSERT_EQ(home.run({"settings", "--mode", "rules"}), 0);
    ASSERT_EQ(home.run({"analyze", file.string()}), 0);
    int folders = 0;
    auto request = [&](const json& content, const std::string& name = "request.json") {
        fs::path folder = home.data() / "MCPWork" / ("RUN-" + std::to_string(folders++));
        fs::create_directories(folder);
        std::ofstream(folder / name) << content.dump();
        return folder / name;
    };
    auto runner = [&](const fs::path& path, bool closeInput, std::string* out = nullptr) {
        MCPSession child({"internal-mcp-agent", path.string()});
        if (closeInput) child.closeInput();
        int status = child.finish();
        std::string text;
        while (auto l = child.line(std::chrono::milliseconds(0))) text += *l;
        if (out) *out = text;
        return status;
    };
    const int self = int(::getpid());
    const json checked = velvane::core::MCPCheckedFile::open(file.string()).toJSON();
    json otherContent = checked;
    otherContent["sha256"] = std::string(64, '0');
    std::string out;
    EXPECT_EQ(runner(request({{"parentPID", self}, {"arguments", {"agent-status", file.string()}}, {"file", checked}}),
                     false, &out),
              0);
    EXPECT_EQ(json::parse(out)["status"], "awaiting_review");
    const std::vector<std::pair<json, std::string>> refused = {
        {{{"parentPID", self}, {"arguments", {"agent-status", file.string()}}}, "request.json"},
        {{{"parentPID", self}, {"arguments", {"agent-status", file.string()}}, {"file", otherContent}}, "request.json"},
        {{{"parentPID", self}, {"arguments", {"agent-status", file.string(), "--force"}}, {"file", checked}}, "request.json"},
        {{{"parentPID", self}, {"arguments", {"agent-status", file.string()}}, {"file", checked}}, "other.json"},
        {{{"parentPID", 1}, {"arguments", {"agent-status", file.string()}}, {"file", checked}}, "request.json"},
        {{{"parentPID", self}, {"arguments", {"agent-restore", file.string()}}, {"file", checked}}, "request.json"},
        {{{"parentPID", self}, {"arguments", {"agent-summary", file.string()}}, {"file", checked}}, "request.json"},
        {{{"parentPID", self}, {"arguments", {"agent-status", "relative.pdf"}}, {"file", checked}}, "request.json"},
        {{{"parentPID", self}, {"arguments", {"agent-status"}}, {"file", checked}}, "request.json"},
        {{{"parentPID", "1"}, {"arguments", {"agent-status", file.string()}}, {"file", checked}}, "request.json"},
    };
    for (const auto& [content, name] : refused) {
        EXPECT_EQ(runner(request(content, name), false, &out), 1) << content.dump();
        EXPECT_EQ(out, "");
    }
    // Its input closing is the order to stop: status 75, request folder gone.
    fs::path closing = request({{"parentPID", self}, {"arguments", {"agent-analyze", file.string()}}, {"file", checked}});
    EXPECT_EQ(runner(closing, true), 75);
    EXPECT_FALSE(fs::exists(closing.parent_path()));
}

// Input ending, or the output going away, while a tool runs: the server stops the child and
// removes its run folder before the command ends, and answers nothing more.
TEST(MCPToolCalls, SessionEndsOnlyAfterItsChildStopped) {
    AgentHome home;
    ASSERT_EQ(home.run({"settings", "--mode", "rules"}), 0);
    for (bool closeOutput : {false, true}) {
        const fs::path file = home.root() / (closeOutput ? "b.pdf" : "a.pdf");
        makeSample(file);
        std::ofstream(file, std::ios::app) << "%" << file.filename().string() << "\n";
        MCPSession session({"mcp", "--roots-json", rootsJSON({home.root()})});
        session.send(toolCall(1, "ostrell_analyze", file.string()));
        ASSERT_TRUE(awaitRunFolder(home.data()));
        if (closeOutput) {
            session.closeOutput();
            session.send({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "ping"}, {"params", {{"_meta", currentMeta()}}}});
            EXPECT_EQ(session.finish(), 1);
            EXPECT_NE(session.standardError().find("\"blocked\""), std::string::npos);
        } else {
            session.closeInput();
            EXPECT_EQ(session.finish(), 0);
            EXPECT_EQ(session.line(std::chrono::milliseconds(0)), std::nullopt);
        }
        EXPECT_EQ(runFolders(home.data()), 0u) << closeOutput;
        EXPECT_EQ(runningAgentChildren(home.data()), 0) << closeOutput;
    }
}
