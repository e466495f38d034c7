#pragma once
// A citation of a table, or one cell of it, in a saved PDF table session.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace velvane::core {

struct PDFTableReference {
    static constexpr const char* identityMessage = "PDF表格引用識別無效，未推測來源。";

    int64_t version = 1;
    std::string session;              // 64 lower-case hex
    std::string snapshotFingerprint;  // 64 lower-case hex
    std::string fingerprint;          // the source PDF's fingerprint
    int64_t table = 0;                // 0 ... 999
    std::optional<int64_t> cell;      // 0 ... 99,999; absent for the whole table

    bool operator==(const PDFTableReference&) const = default;

    // Throws RedactError(identityMessage); looks nothing up.
    void validateIdentity() const;

    nlohmann::ordered_json toJSON() const;
    static PDFTableReference fromJSON(const nlohmann::json& value);  // throws JSONFieldError
};

}  // namespace velvane::core
