#pragma once
// A snapshot of the machine and what it can run. The rules work on member-wise reports; the
// measurement of this machine sits behind one replaceable probe.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VelvaneCore/foundation/ModelTier.h"

namespace velvane::core {

// What the processor offers the CPU runtime of the language model.
struct CPUFacts {
    std::string architecture;  // "x86_64", "arm64" or the machine name the kernel reports
    std::string model;         // the processor's model name, may be empty
    bool avx2 = false;
    bool fma = false;
    bool operator==(const CPUFacts&) const = default;
};

struct EnvironmentReport {
    uint64_t memory = 0;        // physical memory in bytes
    bool hasMetal = false;      // a GPU device the model runtime can use; none on this platform
    bool appleSilicon = false;  // stored name kept: the program runs on an arm64 processor
    bool supportedOS = false;   // the operating system is one the program supports
    ModelTier tier = ModelTier::compact;  // the largest tier for this memory
    CPUFacts cpu;

    EnvironmentReport() = default;
    EnvironmentReport(uint64_t memory, bool hasMetal, bool appleSilicon, bool supportedOS, CPUFacts cpu = {});

    // Measures this machine through the current probe; nothing is cached.
    static EnvironmentReport current();
    // Replaces the machine probe (tests, diagnostics); an empty function restores the real one.
    using Probe = std::function<EnvironmentReport()>;
    static void setProbe(Probe probe);
    // The real measurement of this machine.
    static EnvironmentReport measure();

    // An arm64 processor, or an x86-64 processor with AVX2 and FMA.
    bool processorSupported() const;
    bool isSupported() const;
    std::vector<ModelTier> supportedTiers() const;
    static const std::string& requirementsText();

    // Every measured fact and the rules' answers, for diagnostics and the command line.
    nlohmann::json toJSON() const;

    bool operator==(const EnvironmentReport&) const = default;
};

}  // namespace velvane::core
