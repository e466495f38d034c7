#pragma once
// A separate process of this test executable that takes one of the document locks and holds it
// until told to finish or until it is killed, so tests can see how another program is refused.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "VelvaneCore/platform/ChildProcess.h"

namespace velvane::core::testing {

class LockHolderProcess {
public:
    // Arguments after the mode: see runLockHolder. Waits until the child holds its lock.
    LockHolderProcess(const std::string& mode, const std::vector<std::string>& arguments,
                      const std::filesystem::path& scratch);
    ~LockHolderProcess();

    // Closes the child's standard input; it releases the lock and exits normally.
    void finish();
    // SIGKILL: the operating system alone releases the lock.
    void killHard();

private:
    std::unique_ptr<ChildProcess> child_;
};

// When argv names a holder mode, runs it and returns the exit status; otherwise -1.
int runLockHolder(int argc, char** argv);

}  // namespace velvane::core::testing
