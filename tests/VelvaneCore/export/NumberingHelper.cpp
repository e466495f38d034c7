// Runs numbered "exports" of one case against a ledger folder, the way an export would: the body
// stages its output, commits the ledger from the hook, then moves the output into place.
//   export_numbering_helper <ledger folder> <output folder> <runs> <seed> [kill-before-commit|kill-after-commit]
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

#include "VelvaneCore/export/DocumentExporter.h"
#include "tests/VelvaneCore/export/NumberingRun.h"

int main(int argc, char** argv) {
    if (argc < 5) return 2;
    using namespace velvane::core;
    const std::filesystem::path ledgerFolder = argv[1];
    const std::filesystem::path outputs = argv[2];
    const int runs = std::atoi(argv[3]);
    std::mt19937 random(static_cast<unsigned>(std::atoi(argv[4])));
    const std::string crash = argc > 5 ? argv[5] : "";
    try {
        for (int run = 0; run < runs; ++run) {
            const int64_t pages = std::uniform_int_distribution<int64_t>(1, 5)(random);
            numberingtest::numberedExport(ledgerFolder, outputs, pages, "p" + std::to_string(::getpid()), [&](int stage) {
                if ((stage == 0 && crash == "kill-before-commit") || (stage == 1 && crash == "kill-after-commit"))
                    ::kill(::getpid(), SIGKILL);
            });
        }
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    return 0;
}
