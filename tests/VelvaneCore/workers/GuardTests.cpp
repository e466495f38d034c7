#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/platform/ChildProcess.h"
#include "VelvaneCore/platform/Clock.h"
#include "VelvaneCore/foundation/NativeProcessGuard.h"
#include "WorkerTestSupport.h"

using namespace velvane::core;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class GuardTest : public ::testing::Test {
protected:
    testsupport::TemporaryFolder folder;
    fs::path scratch = folder.path();
    void TearDown() override { EXPECT_TRUE(workertest::noChildLeft()); }

    fs::path request(const json& content, const std::string& name = "") {
        const fs::path file = scratch / (name.empty() ? "native-guard-" + UUID::random().uuidString() + ".json" : name);
        PrivateFiles::writeNew(content.dump(), file);
        return file;
    }
    json tool(const std::string& executable, std::vector<std::string> arguments) {
        return json{{"parent", ::getpid()}, {"executable", executable}, {"arguments", arguments}};
    }

    // Runs the guard with the given arguments and scratch setting; its exit status.
    int guardStatus(std::vector<std::string> arguments, std::optional<std::string> scratchSetting = std::nullopt) {
        ChildProcessOptions options;
        options.arguments = std::move(arguments);
        options.environmentAdd["VELVANE_PRIVATE_SCRATCH"] = scratchSetting.value_or(scratch.string());
        options.stdinText = "";
        const ChildProcessResult result = ChildProcess::run(workertest::self(), options, std::chrono::seconds(20));
        return result.exited ? result.exitStatus : 128 + result.signal;
    }
};

}  // namespace

TEST_F(GuardTest, ExitStatuses) {
    const std::string guard = NativeProcessGuard::command;
    const fs::path sleeper = request(tool("/bin/sleep", {"0"}));
    EXPECT_EQ(guardStatus({guard, sleeper.string(), "extra"}), 64);
    EXPECT_EQ(guardStatus({guard}), 64);
    EXPECT_EQ(guardStatus({guard, request(tool("bin/sleep", {"0"})).string()}), 64);
    EXPECT_EQ(guardStatus({guard, request(tool("/bin/echo", {std::string("a\0b", 3)})).string()}), 64);
    EXPECT_EQ(guardStatus({guard, sleeper.string()}, (folder / "elsewhere").string()), 64);
    fs::create_directories(scratch / "sub");
    EXPECT_EQ(guardStatus({guard, (scratch / "sub" / ".." / sleeper.filename()).string()},
                          (scratch / "sub" / "..").string()),
              64);
    EXPECT_EQ(guardStatus({guard, request(tool("/bin/sleep", {"0"}), "other-name.json").string()}), 64);
    EXPECT_EQ(guardStatus({guard, request(json{{"parent", ::getpid()}}).string()}), 70);
    EXPECT_EQ(guardStatus({guard, request(json("not an object")).string()}), 70);
    fs::create_symlink(sleeper, scratch / "native-guard-link.json");
    EXPECT_EQ(guardStatus({guard, (scratch / "native-guard-link.json").string()}), 75);
    EXPECT_EQ(guardStatus({guard, (scratch / "native-guard-missing.json").string()}), 75);
    EXPECT_EQ(guardStatus({guard, request(tool("/nonexistent/tool", {})).string()}), 72);
    EXPECT_EQ(guardStatus({guard, request(tool("/bin/sh", {"-c", "exit 3"})).string()}), 3);
    EXPECT_EQ(guardStatus({guard, request(tool("/bin/sh", {"-c", "kill -9 $$"})).string()}), 137);
    EXPECT_EQ(guardStatus({guard, sleeper.string()}), 0);
}

TEST_F(GuardTest, WrapRewritesTheStartAndPassesTheStreams) {
    ProcessDescription description{"/bin/sh", {}};
    description.options.arguments = {"-c", "printf \"$VELVANE_PRIVATE_SCRATCH\"; exit 4"};
    const fs::path file = NativeProcessGuard::wrap(description, scratch / "." );
    EXPECT_EQ(file.parent_path(), fs::canonical(scratch));
    EXPECT_TRUE(file.filename().string().starts_with("native-guard-"));
    EXPECT_EQ(description.program, workertest::self());
    EXPECT_EQ(description.options.arguments, (std::vector<std::string>{"internal-native-guard", file.string()}));
    const json stored = json::parse(PrivateFiles::read(file, 1 << 20));
    EXPECT_EQ(stored, (json{{"parent", ::getpid()}, {"executable", "/bin/sh"},
                            {"arguments", {"-c", "printf \"$VELVANE_PRIVATE_SCRATCH\"; exit 4"}}}));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    const ChildProcessResult result = ChildProcess::run(description.program, description.options, std::chrono::seconds(20));
    EXPECT_EQ(result.exitStatus, 4);
    EXPECT_EQ(result.standardOutput, fs::canonical(scratch).string());

    ProcessDescription bare{"sh", {}};
    NativeProcessGuard::wrap(bare, scratch);
    EXPECT_EQ(json::parse(PrivateFiles::read(fs::path(bare.options.arguments[1]), 1 << 20))["executable"].get<std::string>().front(), '/');
    ProcessDescription unknown{"velvane-no-such-tool", {}};
    EXPECT_EQ(testsupport::thrownMessage([&] { NativeProcessGuard::wrap(unknown, scratch); }), "無法建立本機工具守護程序。");

    ProcessDescription huge{"/bin/echo", {}};
    huge.options.arguments = {std::string(1048576, 'x')};
    EXPECT_EQ(testsupport::thrownMessage([&] { NativeProcessGuard::wrap(huge, scratch); }), "本機工具參數過長。");
}

TEST_F(GuardTest, AwaitWaitsForLiveGuardsOnly) {
    const double start = clock::continuousSeconds();
    NativeProcessGuard::awaitGuardedTools(scratch);
    EXPECT_LT(clock::continuousSeconds() - start, 0.5);

    ProcessDescription description{"/bin/sh", {}};
    // The tool starts only once its guard holds the lock on the request.
    const fs::path started = folder / "tool-started";
    description.options.arguments = {"-c", "sleep 300 & echo $!; touch " + started.string() + "; wait"};
    const fs::path file = NativeProcessGuard::wrap(description, scratch);
    ChildProcess guard(description);
    for (int i = 0; i < 2000 && !fs::exists(started); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));

    const double before = clock::continuousSeconds();
    EXPECT_EQ(testsupport::thrownMessage([&] { NativeProcessGuard::awaitGuardedTools(scratch); }),
              "本機工具尚未退出；已保留工作暫存，請稍後再鎖定保管庫。");
    const double waited = clock::continuousSeconds() - before;
    EXPECT_GE(waited, 5);
    EXPECT_LT(waited, 6.5);
    EXPECT_TRUE(fs::exists(file));

    guard.kill();  // SIGTERM: the guard kills the tool's group and exits 75
    const ChildProcessResult ended = guard.wait(std::chrono::seconds(5));
    EXPECT_EQ(ended.exitStatus, 75);
    const int grandchild = std::stoi(ended.standardOutput);
    EXPECT_FALSE(workertest::alive(grandchild));
    NativeProcessGuard::awaitGuardedTools(scratch);
    EXPECT_FALSE(fs::exists(file));
}
