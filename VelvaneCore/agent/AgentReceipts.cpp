#include "VelvaneCore/agent/AgentReceipts.h"

#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/LocalStateFiles.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/FileURL.h"

namespace velvane::core {

namespace fs = std::filesystem;

nlohmann::ordered_json AgentReceipt::toJSON() const {
    nlohmann::ordered_json value;
    value["id"] = id;
    value["hash"] = hash;
    value["fingerprint"] = fingerprint;
    value["signature"] = signature;
    value["source"] = fileurl::encode(source);
    value["output"] = fileurl::encode(output);
    value["restorable"] = restorable;
    return value;
}

std::optional<AgentReceipt> AgentReceipt::fromJSON(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    for (const char* key : {"id", "hash", "fingerprint", "signature", "source", "output"})
        if (!value.contains(key) || !value[key].is_string()) return std::nullopt;
    if (!value.contains("restorable") || !value["restorable"].is_boolean()) return std::nullopt;
    std::optional<fs::path> source = fileurl::decode(value["source"].get<std::string>());
    std::optional<fs::path> output = fileurl::decode(value["output"].get<std::string>());
    if (!source || !output) return std::nullopt;
    return AgentReceipt{value["id"], value["hash"], value["fingerprint"], value["signature"], *source, *output,
                        value["restorable"].get<bool>()};
}

const fs::path& AgentReceipts::shareFolder() {
    static const fs::path folder = AppPaths::resolvedDataRoot() / "AgentShare";
    return folder;
}

void AgentReceipts::write(const AgentReceipt& receipt) {
    LocalStateFiles::write(receipt.toJSON().dump(), receiptsFolder() / (receipt.id + ".json"));
}

std::vector<AgentReceipt> AgentReceipts::load() {
    std::vector<AgentReceipt> receipts;
    std::error_code error;
    fs::directory_iterator entries(receiptsFolder(), error);
    if (error) return receipts;
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        if (error) break;
        try {
            std::string bytes = PrivateFiles::read(entries->path(), receiptLimit);
            if (auto receipt = AgentReceipt::fromJSON(CanonicalJSON::parse(bytes))) receipts.push_back(*receipt);
        } catch (...) {
            // Not a receipt: skipped without a word.
        }
    }
    return receipts;
}

std::optional<AgentReceipt> AgentReceipts::matching(const fs::path& file, const std::string& digest,
                                                    const std::vector<AgentReceipt>& receipts) {
    const fs::path presented = file.lexically_normal();
    for (const AgentReceipt& receipt : receipts)
        if (receipt.output.lexically_normal() == presented && receipt.hash == digest) return receipt;
    return std::nullopt;
}

}  // namespace velvane::core
