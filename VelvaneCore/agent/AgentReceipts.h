#pragma once
// The agent share folder and the receipt of each hand-off: which bytes were shared, from which
// source content and from which human decisions. Receipts are written once and never changed.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velvane::core {

struct AgentReceipt {
    std::string id;           // upper-case UUID: the export folder, the receipt file, the artifactId
    std::string hash;         // SHA-256 of the shared copy, lower-case hex
    std::string fingerprint;  // the source job's fingerprint at export time
    std::string signature;    // the export proof of review and arrangement at export time
    std::filesystem::path source;
    std::filesystem::path output;
    bool restorable = false;

    // Keys in table order, unsorted; source and output as file URLs.
    nlohmann::ordered_json toJSON() const;
    // nullopt for anything that is not exactly a receipt.
    static std::optional<AgentReceipt> fromJSON(const nlohmann::json& value);
};

struct AgentReceipts {
    static constexpr int64_t receiptLimit = 65'536;

    // "AgentShare" in the data folder with its links resolved, so that the receipts, the input
    // scope and the reply check name a copy by the same path. Computed once per process.
    static const std::filesystem::path& shareFolder();
    static std::filesystem::path receiptsFolder() { return shareFolder() / "receipts"; }

    // Throws the local-state writer's error.
    static void write(const AgentReceipt& receipt);
    // Every readable receipt, in listing order; never fails.
    static std::vector<AgentReceipt> load();
    // The first receipt whose output equals the file (both standardised, links kept) and whose
    // hash equals the digest.
    static std::optional<AgentReceipt> matching(const std::filesystem::path& file, const std::string& digest,
                                                const std::vector<AgentReceipt>& receipts);
};

}  // namespace velvane::core
