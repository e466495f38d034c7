#pragma once
// The per-case record of every range of case numbers issued: BatesNumbers/<case id>/numbers.json.
// Entries are only appended, strictly ascending and never overlapping, so the last entry holds
// the highest number ever issued in the case.
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "VelvaneCore/platform/UUID.h"

namespace velvane::core {

struct ProjectBatesLedger {
    static constexpr int64_t fileLimit = 33'554'432;  // 32 MiB, reading and writing
    static constexpr const char* fileName = "numbers.json";
    static constexpr const char* lockName = ".lock";
    static constexpr const char* statusMessage = "無法讀取案件卷證編號紀錄。";
    static constexpr const char* notLocalMessage = "案件卷證紀錄必須是本機檔案。";
    static constexpr const char* damagedMessage = "卷證編號紀錄異常，請檢查案件。";
    static constexpr const char* tooLargeMessage = "案件卷證紀錄超過容量。";

    struct Entry {
        std::string fingerprint;
        int64_t first = 0;
        int64_t last = 0;
        int64_t digits = 4;
        std::string prefix;
        std::string suffix;

        bool operator==(const Entry&) const = default;
        // Whether the label is one that this entry issued (compared in NFC, padded to its width).
        bool matches(const std::string& label) const;
    };

    struct State {
        int64_t version = 1;
        std::vector<Entry> entries;
        bool operator==(const State&) const = default;
    };

    struct Proposal {
        int64_t start = 1;
        std::string prefix = "證-";
        std::string suffix;
        int64_t digits = 4;
        bool operator==(const Proposal&) const = default;
    };

    std::filesystem::path directory;

    // The ledger folder of a case: <data folder>/BatesNumbers/<case id in lower case>.
    static ProjectBatesLedger forCase(const UUID& caseID, const std::filesystem::path& dataRoot);

    // Missing file: version 1 without entries. Refuses links, damaged or out-of-order entries.
    State load() const;
    // Replaces the file in one rename; writes nothing when stop is requested.
    void save(const State& state, std::stop_token stop = {}) const;
    // Where the next range starts and in which format (read without the lock: advisory only).
    Proposal nextNumbering() const;
    static Proposal nextNumbering(const UUID& projectID, const std::filesystem::path& dataRoot);

    static std::string encode(const State& state);
};

}  // namespace velvane::core
