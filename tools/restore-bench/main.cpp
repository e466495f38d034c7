// restore-bench: what sealing and opening a restore file cost, and how long a candidate search
// takes with 100 and 500 catalogued restore files of 1 MiB each.
//   restore-bench [--folder DIR] [--counts 100,500] [--size-mib 1]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "VelvaneCore/codebook/RecoveryVault.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/recovery/RecoveryCatalog.h"

using namespace velvane::core;
namespace fs = std::filesystem;

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

RecoveryPayload payloadOf(size_t bytes, int index) {
    std::string original(bytes, 'x');
    std::string coded = "〔R" + std::string(8 - std::to_string(index).size(), '0') + std::to_string(index) + "〕";
    return RecoveryPayload("txt", original, coded + "\n", {{coded, "人名" + std::to_string(index)}});
}

}  // namespace

int main(int argc, char** argv) {
    fs::path folder = fs::temp_directory_path() / "restore-bench";
    std::vector<int> counts{100, 500};
    size_t sizeMiB = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i], value = argv[i + 1];
        if (option == "--folder") folder = value;
        if (option == "--size-mib") sizeMiB = std::stoul(value);
        if (option == "--counts") {
            counts.clear();
            for (size_t at = 0; at < value.size();) {
                size_t comma = value.find(',', at);
                counts.push_back(std::stoi(value.substr(at, comma - at)));
                at = comma == std::string::npos ? value.size() : comma + 1;
            }
        }
    }
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string password = "bench password 2026";

    RecoveryPayload payload = payloadOf(sizeMiB << 20, 0);
    auto start = std::chrono::steady_clock::now();
    std::string sealed = RecoveryVault::seal(payload, password);
    double sealSeconds = secondsSince(start);
    start = std::chrono::steady_clock::now();
    RecoveryVault::open(sealed, password);
    double openSeconds = secondsSince(start);
    start = std::chrono::steady_clock::now();
    std::string plain = RecoveryVault::seal(payload, "");
    RecoveryVault::open(plain, "");
    double plainSeconds = secondsSince(start);
    std::printf("seal %zu MiB: %.3f s, open: %.3f s, plain seal+open: %.3f s\n", sizeMiB, sealSeconds, openSeconds,
                plainSeconds);

    for (int count : counts) {
        fs::path data = folder / ("data-" + std::to_string(count));
        RecoveryCatalog catalog(data / "RecoveryIndex");
        for (int i = 0; i < count; ++i) {
            RecoveryPayload each = payloadOf(sizeMiB << 20, i);
            fs::path file = data / "Recovery" / ("f" + std::to_string(i) + ".vvrestore");
            fs::create_directories(file.parent_path());
            PrivateFiles::writeNew(RecoveryVault::seal(each, ""), file);
            catalog.registerFile(file, each, std::nullopt, std::nullopt);
        }
        fs::path document = data / "returned.txt";
        std::string text = payloadOf(1, count / 2).entries[0].token + " 改寫\n";
        PrivateFiles::writeNew(text, document);
        start = std::chrono::steady_clock::now();
        std::vector<RecoveryCandidate> list = catalog.candidates(document);
        double searchSeconds = secondsSince(start);
        std::printf("candidate search, %d catalogued files of %zu MiB: %.3f s (%zu candidates, best %s)\n", count,
                    sizeMiB, searchSeconds, list.size(), list.empty() ? "-" : list.front().summary().c_str());
    }
    fs::remove_all(folder);
    return 0;
}
