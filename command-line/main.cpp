#include <string>
#include <vector>

#include "command-line/dispatcher/CommandTable.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return velvane::cli::runVelvaneCLI(arguments);
}
