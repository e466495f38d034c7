#include <string>
#include <vector>

#include "Velvane/shell/ProgramEntry.h"
#include "Velvane/shell/VelvaneApp.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    return velvane::desktop::programEntry(arguments, [&] { return velvane::desktop::startApplication(argc, argv); });
}
