#include <string>
#include <vector>

#include "VelvaneCore/foundation/NativeProcessGuard.h"
#include "command-line/dispatcher/CommandTable.h"

int main(int argc, char** argv) {
    velvane::core::NativeProcessGuard::runIfRequested();
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return velvane::cli::runVelvaneCLI(arguments);
}
