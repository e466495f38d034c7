// The workers test program. Started with an internal command it is the fake worker, with
// "internal-native-guard" a guard, with "--host" a host process running the runner; otherwise
// it runs the tests as a child subreaper, so that orphans of killed parents come back to it.
#include <sys/prctl.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VelvaneCore/foundation/NativeProcessGuard.h"
#include "WorkerTestSupport.h"

int main(int argc, char** argv) {
    velvane::core::NativeProcessGuard::runIfRequested();
    std::vector<std::string> arguments(argv, argv + argc);
    if (argc >= 2 && arguments[1].starts_with("internal-")) return workertest::serveFakeWorker(arguments);
    if (argc >= 2 && arguments[1] == "--host") return workertest::serveHost(arguments);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
