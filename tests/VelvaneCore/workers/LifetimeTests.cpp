#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/platform/ChildProcess.h"
#include "VelvaneCore/foundation/BatchWorkerLifetime.h"
#include "WorkerTestSupport.h"

using namespace velvane::core;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class LifetimeTest : public ::testing::Test {
protected:
    testsupport::TemporaryFolder folder;
    fs::path markers = folder / "markers";
    fs::path scratch = folder / "run";
    workertest::ScopedEnvironment markerDir{"WORKERTEST_MARKERS", (folder / "markers").string()};
    workertest::ScopedEnvironment privateScratch{"VELVANE_PRIVATE_SCRATCH", (folder / "run").string()};

    void SetUp() override {
        fs::create_directories(markers);
        fs::create_directories(scratch);
    }
    void TearDown() override { EXPECT_TRUE(workertest::noChildLeft()); }

    // A tool that starts a grandchild in its group and records both.
    json toolStep() const {
        const std::string script = "sleep 300 & echo $! > " + (markers / "grandchild.pid").string() + "; echo $$ > " +
                                   (markers / "tool.pid").string() + "; echo $PPID > " +
                                   (markers / "guard.pid").string() + "; wait";
        return json{{"launch", json::array({"/bin/sh", "-c", script})}};
    }

    int marker(const std::string& name) { return std::stoi(workertest::awaitFile(markers / name)); }

    // Starts the fake worker directly, its standard input a pipe this test holds.
    std::unique_ptr<ChildProcess> startWorker(const json& steps, std::optional<std::string> input = std::nullopt) {
        PrivateFiles::writeNew(workertest::fakeRequest(UUID::random(), steps).dump(), scratch / "request.json");
        ChildProcessOptions options;
        options.arguments = {"internal-copied-page", (scratch / "request.json").string()};
        options.stdinText = input;
        options.newProcessGroup = false;
        return std::make_unique<ChildProcess>(workertest::self(), options);
    }

    void expectToolsGone() {
        for (const char* name : {"tool.pid", "grandchild.pid", "guard.pid"}) {
            const int pid = marker(name);
            for (int i = 0; i < 200 && workertest::alive(pid); ++i) {
                workertest::noChildLeft(0);  // reap what came back to us
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_FALSE(workertest::alive(pid)) << name;
        }
    }
};

}  // namespace

TEST_F(LifetimeTest, ClosingThePipeStopsToolsRemovesTheFolderAndExits75) {
    auto worker = startWorker(json::array({json{{"arm", true}}, toolStep(), json{{"record", "worker.json"}},
                                           json{{"forever", true}}}));
    marker("grandchild.pid");
    workertest::awaitFile(markers / "worker.json");
    const int guard = marker("guard.pid");
    EXPECT_TRUE(fs::exists(scratch / "request.json"));
    worker->closeStandardInput();
    const ChildProcessResult ended = worker->wait(std::chrono::seconds(10));
    EXPECT_TRUE(ended.exited);
    EXPECT_EQ(ended.exitStatus, 75);
    EXPECT_FALSE(workertest::alive(guard));
    expectToolsGone();
    EXPECT_FALSE(fs::exists(scratch));
}

TEST_F(LifetimeTest, OneWrittenByteEndsTheWorkerToo) {
    auto worker = startWorker(json::array({json{{"arm", true}}, toolStep(), json{{"forever", true}}}), "x");
    const ChildProcessResult ended = worker->wait(std::chrono::seconds(10));
    EXPECT_EQ(ended.exitStatus, 75);
    EXPECT_FALSE(fs::exists(scratch));
}

// An export under way beside the document when the parent goes: its staging file goes too.
TEST_F(LifetimeTest, ClosingThePipeRemovesAHalfWrittenOutputBesideTheDocument) {
    const fs::path documents = folder / "documents";
    fs::create_directories(documents);
    auto worker = startWorker(json::array({json{{"arm", true}}, json{{"stage", documents.string()}}, json{{"forever", true}}}));
    workertest::awaitFile(markers / "staged");
    ASSERT_EQ(std::distance(fs::directory_iterator(documents), fs::directory_iterator()), 1);
    worker->closeStandardInput();
    EXPECT_EQ(worker->wait(std::chrono::seconds(10)).exitStatus, 75);
    EXPECT_TRUE(fs::is_empty(documents));
}

TEST_F(LifetimeTest, KillingTheHostOfTheRunnerEndsWorkerToolAndGrandchild) {
    const UUID nonce = UUID::random();
    const json steps = json::array({json{{"arm", true}}, toolStep(), json{{"record", "worker.json"}}, json{{"forever", true}}});
    const json parameters{{"command", "internal-copied-page"}, {"stall", 60}, {"total", 120},
                          {"request", workertest::fakeRequest(nonce, steps)}};
    workertest::ScopedEnvironment data{"VELVANE_DATA_DIR", (folder / "data").string()};
    ChildProcessOptions options;
    options.arguments = {"--host", parameters.dump()};
    options.stdinText = "";
    options.newProcessGroup = false;  // a group kill after its end would hit the worker too
    ChildProcess host(workertest::self(), options);
    const int worker = json::parse(workertest::awaitFile(markers / "worker.json"))["pid"];
    marker("grandchild.pid");
    const fs::path runFolder = fs::weakly_canonical(folder / "data") / "BatchWork" / ("ostrell-batch-" + nonce.uuidString());
    EXPECT_TRUE(fs::exists(runFolder));

    ::kill(host.pid(), SIGKILL);
    host.wait();
    int status = 0;
    ASSERT_EQ(::waitpid(worker, &status, 0), worker);  // the orphaned worker came to this subreaper
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 75);
    expectToolsGone();
    EXPECT_FALSE(fs::exists(runFolder));
}

TEST_F(LifetimeTest, AKilledWorkerTakesItsGuardedToolAlong) {
    auto worker = startWorker(json::array({json{{"arm", true}}, toolStep(), json{{"forever", true}}}));
    const int guard = marker("guard.pid");
    marker("grandchild.pid");
    const double start = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    worker->kill();
    worker->wait();
    int status = 0;
    ASSERT_EQ(::waitpid(guard, &status, 0), guard);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count() - start;
    EXPECT_EQ(WEXITSTATUS(status), 75);
    EXPECT_LT(took, 1.0);  // seen within one 0.1 s step, with room for a loaded machine
    expectToolsGone();
}

TEST_F(LifetimeTest, AKilledWorkerTakesItsIsolatedOCRChildAlong) {
    auto worker = startWorker(json::array({json{{"arm", true}}, json{{"ocr", true}}}));
    const int ocr = marker("ocr-child.pid");
    EXPECT_TRUE(workertest::alive(ocr));
    worker->kill();
    worker->wait();
    for (int i = 0; i < 200 && workertest::alive(ocr); ++i) {
        workertest::noChildLeft(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(workertest::alive(ocr));
}

TEST_F(LifetimeTest, ArmingChecksTheParentAndRefusesASecondArming) {
    BatchWorkerLifetime lifetime;
    EXPECT_EQ(testsupport::thrownMessage([&] { lifetime.arm(1, scratch); }), "批次父程序已結束。");
    EXPECT_EQ(testsupport::thrownMessage([&] { lifetime.arm(::getpid(), scratch); }), "批次父程序已結束。");
    EXPECT_FALSE(lifetime.armed());

    auto worker = startWorker(json::array({json{{"arm", true}}, json{{"arm", true}}}));
    const ChildProcessResult ended = worker->wait(std::chrono::seconds(10));
    EXPECT_EQ(ended.exitStatus, 1);
    EXPECT_EQ(workertest::awaitFile(markers / "worker-error.txt"), "批次工作生命週期重複啟動。");
    worker->closeStandardInput();
}

TEST_F(LifetimeTest, UnarmedLaunchStopAndRelease) {
    BatchWorkerLifetime lifetime;
    EXPECT_EQ(lifetime.scratchFolder(), AppPaths::privateScratch());
    ProcessDescription sleeper{"/bin/sleep", {}};
    sleeper.options.arguments = {"30"};
    auto tool = lifetime.launch(sleeper);
    lifetime.release(*tool);                    // still running: nothing changes
    lifetime.stop(*tool);
    const ChildProcessResult ended = tool->wait(std::chrono::seconds(5));
    EXPECT_EQ(ended.signal, SIGKILL);
    lifetime.release(*tool);
    lifetime.stopAll();
    EXPECT_THROW(lifetime.launch(sleeper), OperationCancelled);
    EXPECT_TRUE(fs::is_empty(scratch));
}
