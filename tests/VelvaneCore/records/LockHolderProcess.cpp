#include "LockHolderProcess.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "VelvaneCore/records/AnalysisCheckpointKey.h"
#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/jobs/DocumentInitialization.h"
#include "VelvaneCore/jobs/DocumentWorkLease.h"
#include "VelvaneCore/platform/UUID.h"

namespace velvane::core::testing {

namespace fs = std::filesystem;

namespace {

constexpr const char* holderFlag = "--lock-holder";

void writeText(const fs::path& path, const std::string& text) {
    fs::path staging = path;
    staging += ".tmp";
    std::ofstream(staging) << text;
    fs::rename(staging, path);
}

// Blocks until the parent closes our standard input.
void waitForParent() {
    char buffer[64];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
}

}  // namespace

LockHolderProcess::LockHolderProcess(const std::string& mode, const std::vector<std::string>& arguments,
                                     const fs::path& scratch) {
    fs::path ready = scratch / ("holder-" + UUID::random().uuidString() + ".ready");
    ChildProcessOptions options;
    options.arguments = {holderFlag, mode, ready.string()};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    child_ = std::make_unique<ChildProcess>(currentExecutablePath(), options);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(ready)) {
        if (std::chrono::steady_clock::now() > deadline || !child_->running())
            throw std::runtime_error("the lock holder did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::ifstream in(ready);
    std::string status((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (status != "held") throw std::runtime_error("the lock holder failed: " + status);
}

LockHolderProcess::~LockHolderProcess() {
    if (child_ && child_->running()) child_->kill();
}

void LockHolderProcess::finish() {
    child_->closeStandardInput();
    ChildProcessResult result = child_->wait(std::chrono::milliseconds(20000));
    EXPECT_TRUE(result.exited) << result.standardError;
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
}

void LockHolderProcess::killHard() {
    child_->kill();
    ChildProcessResult result = child_->wait(std::chrono::milliseconds(20000));
    EXPECT_FALSE(result.exited);
}

// Modes, each followed by the ready file:
//   work-lease <data folder> <fingerprint>
//   gate <root> shared|exclusive
//   review-lock <progress folder> <fingerprint> <configuration>
int runLockHolder(int argc, char** argv) {
    if (argc < 4 || std::string(argv[1]) != holderFlag) return -1;
    std::string mode = argv[2];
    fs::path ready = argv[3];
    try {
        if (mode == "work-lease" && argc == 6) {
            auto lease = DocumentWorkLease::open(argv[5], argv[4]);
            writeText(ready, "held");
            waitForParent();
            lease->close();
        } else if (mode == "gate" && argc == 6) {
            bool exclusive = std::string(argv[5]) == "exclusive";
            InitializationAccess access =
                DocumentInitialization::openGateFile(fs::path(argv[4]) / DocumentInitialization::gateFileName, exclusive);
            writeText(ready, "held");
            waitForParent();
            access.close();
        } else if (mode == "review-lock" && argc == 7) {
            AnalysisProgressStore store{fs::path(argv[4])};
            AnalysisCheckpointKey key(fs::path("/tmp/document.pdf"), argv[5], argv[6]);
            store.lockReview(key, [&] {
                writeText(ready, "held");
                waitForParent();
            });
        } else {
            writeText(ready, "unknown mode");
            return 2;
        }
    } catch (const std::exception& error) {
        writeText(ready, error.what());
        return 1;
    }
    return 0;
}

}  // namespace velvane::core::testing
