#include "VelvaneCore/foundation/EnvironmentReport.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace velvane::core {

namespace {

std::mutex probeMutex;
EnvironmentReport::Probe& probeSlot() {
    static EnvironmentReport::Probe probe;
    return probe;
}

std::string firstLine(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// MemTotal leaves out what the kernel reserves, so an 8 GiB machine would look smaller than
// it is; the online memory blocks add up to the installed memory where the kernel lists them.
uint64_t memoryFromBlocks() {
    namespace fs = std::filesystem;
    const fs::path root = "/sys/devices/system/memory";
    std::error_code ec;
    std::string sizeText = firstLine(root / "block_size_bytes");
    if (sizeText.empty()) return 0;
    uint64_t blockSize = 0;
    try {
        blockSize = std::stoull(sizeText, nullptr, 16);
    } catch (...) {
        return 0;
    }
    uint64_t total = 0;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.rfind("memory", 0) != 0 || name.size() == 6) continue;
        if (!std::all_of(name.begin() + 6, name.end(), ::isdigit)) continue;
        std::string online = firstLine(it->path() / "online");
        if (online.empty() || online == "1") total += blockSize;
    }
    return total;
}

uint64_t memoryFromSystem() {
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return uint64_t(pages) * uint64_t(pageSize);
}

std::string trimmedValue(const std::string& line) {
    auto colon = line.find(':');
    if (colon == std::string::npos) return {};
    std::string value = line.substr(colon + 1);
    auto first = value.find_first_not_of(" \t");
    auto last = value.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
}

CPUFacts measureCPU() {
    CPUFacts facts;
#if defined(__x86_64__)
    facts.architecture = "x86_64";
    __builtin_cpu_init();
    facts.avx2 = __builtin_cpu_supports("avx2");
    facts.fma = __builtin_cpu_supports("fma");
#elif defined(__aarch64__)
    facts.architecture = "arm64";
#else
    facts.architecture = "other";
#endif
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        auto key = line.substr(0, line.find(':'));
        key.erase(key.find_last_not_of(" \t") + 1);
        if (facts.model.empty() && (key == "model name" || key == "Model" || key == "Hardware"))
            facts.model = trimmedValue(line);
    }
    return facts;
}

}  // namespace

EnvironmentReport::EnvironmentReport(uint64_t memory, bool hasMetal, bool appleSilicon, bool supportedOS,
                                     CPUFacts cpu)
    : memory(memory),
      hasMetal(hasMetal),
      appleSilicon(appleSilicon),
      supportedOS(supportedOS),
      tier(modeltier::forMemory(memory)),
      cpu(std::move(cpu)) {}

EnvironmentReport EnvironmentReport::measure() {
    uint64_t memory = std::max(memoryFromBlocks(), memoryFromSystem());
    CPUFacts cpu = measureCPU();
    bool arm64 = cpu.architecture == "arm64";
    // No GPU device is used here: the models run on the CPU. Every Linux the program builds on
    // is a supported system.
    return EnvironmentReport(memory, false, arm64, true, std::move(cpu));
}

EnvironmentReport EnvironmentReport::current() {
    Probe probe;
    {
        std::lock_guard lock(probeMutex);
        probe = probeSlot();
    }
    return probe ? probe() : measure();
}

void EnvironmentReport::setProbe(Probe probe) {
    std::lock_guard lock(probeMutex);
    probeSlot() = std::move(probe);
}

bool EnvironmentReport::processorSupported() const {
    return appleSilicon || (cpu.architecture == "x86_64" && cpu.avx2 && cpu.fma);
}

bool EnvironmentReport::isSupported() const {
    return processorSupported() && supportedOS && memory >= 8 * modeltier::gibibyte;
}

std::vector<ModelTier> EnvironmentReport::supportedTiers() const {
    std::vector<ModelTier> tiers;
    if (!isSupported()) return tiers;
    for (ModelTier t : modeltier::allCases)
        if (int(t) <= int(tier)) tiers.push_back(t);
    return tiers;
}

const std::string& EnvironmentReport::requirementsText() {
    static const std::string text =
        "最低規格：x86-64 處理器（支援 AVX2 與 FMA）或 arm64 處理器、8 GB 記憶體，並預留至少 5 GB 磁碟空間。建議 16 GB 以上。";
    return text;
}

nlohmann::json EnvironmentReport::toJSON() const {
    nlohmann::json tiers = nlohmann::json::array();
    for (ModelTier t : supportedTiers()) tiers.push_back(modeltier::rawValue(t));
    return nlohmann::json{
        {"memory", memory},
        {"hasMetal", hasMetal},
        {"appleSilicon", appleSilicon},
        {"supportedOS", supportedOS},
        {"tier", modeltier::rawValue(tier)},
        {"architecture", cpu.architecture},
        {"cpuModel", cpu.model},
        {"avx2", cpu.avx2},
        {"fma", cpu.fma},
        {"supported", isSupported()},
        {"supportedTiers", tiers},
    };
}

}  // namespace velvane::core
