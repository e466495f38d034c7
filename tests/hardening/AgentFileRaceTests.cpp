// An agent that can write in its allowed folder swaps the named file for a link to a reviewed
// document outside the folder, again and again, while the server runs its tool calls. The server
// checks the file once and the child works on that file only: no answer ever exports, names or
// analyses the outside document.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "MCPSession.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace mcptest;

void makeSample(const fs::path& file) {
    ASSERT_EQ(std::system(("'" MAKE_SAMPLE_PROGRAM "' '" + file.string() + "' > /dev/null").c_str()), 0);
}

// Puts a hard link to `regular` or a symbolic link to `outside` at `target` in one rename.
void put(const fs::path& target, const fs::path& regular, const fs::path& outside, bool link) {
    const fs::path staging = target.parent_path() / ".swap";
    ::unlink(staging.c_str());
    if (link ? ::symlink(outside.c_str(), staging.c_str()) : ::link(regular.c_str(), staging.c_str())) return;
    ::rename(staging.c_str(), target.c_str());
}

TEST(AgentFileRace, SwappedLinkNeverReachesTheOutsideDocument) {
    AgentHome home;
    ASSERT_EQ(home.run({"settings", "--mode", "rules"}), 0);
    const fs::path secret = home.outside() / "secret.pdf";
    makeSample(secret);
    ASSERT_EQ(home.run({"analyze", secret.string()}), 0);
    ASSERT_EQ(home.run({"confirm", secret.string(), "--all"}), 0);
    // Inside: a different, analysed but unreviewed document; alone it can never be exported.
    const fs::path unreviewed = home.root() / ".unreviewed.pdf";
    fs::copy_file(secret, unreviewed);
    std::ofstream(unreviewed, std::ios::app) << "\n% other\n";
    ASSERT_EQ(home.run({"analyze", unreviewed.string()}), 0);
    const fs::path race = home.root() / "race.pdf";
    put(race, unreviewed, secret, false);

    std::atomic<bool> done{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
        for (bool link = true; !done; link = !link) {
            put(race, unreviewed, secret, link);
            ++swaps;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        put(race, unreviewed, secret, false);
    });

    MCPSession session({"mcp", "--roots-json", rootsJSON({home.root()})});
    const char* tools[] = {"ostrell_export", "ostrell_status", "ostrell_analyze"};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(25);
    int calls = 0;
    std::vector<json> answers;
    while (std::chrono::steady_clock::now() < until && (calls < 60 || swaps < 300)) {
        session.send(toolCall(calls, tools[calls % 3], race.string()));
        answers.push_back(session.answer());
        ++calls;
    }
    done = true;
    swapper.join();
    session.closeInput();
    EXPECT_EQ(session.finish(), 0);
    EXPECT_GE(swaps, 300);

    for (const json& answer : answers) {
        const json& content = answer["result"]["structuredContent"];
        // The outside document is reviewed: "exported" or "ready" could only be its answer.
        EXPECT_NE(content.value("status", ""), "exported") << answer.dump();
        EXPECT_NE(content.value("status", ""), "ready") << answer.dump();
        EXPECT_EQ(answer.dump().find(secret.string()), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(home.data() / "AgentShare" / "receipts"));
    for (const auto& entry : fs::directory_iterator(home.root()))
        EXPECT_EQ(entry.path().filename().string().find("去識別化"), std::string::npos) << entry.path();
}

}  // namespace
