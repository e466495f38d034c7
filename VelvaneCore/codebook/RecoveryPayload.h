#pragma once
// The content of a restore file: the original document, the fingerprints of the original and of
// the de-identified output, and the code table. Stored as compact JSON with the original in
// Base64; the reader enforces the invariants below and refuses anything else.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "VelvaneCore/records/RecoveryEntry.h"

namespace velvane::core {

struct RecoveryPayload {
    static constexpr int64_t originalLimit = 33'554'432;
    int64_t version = 1;
    std::string fileExtension;  // lower case, no dot
    std::string original;       // bytes
    std::string originalHash;
    std::string redactedHash;
    std::vector<RecoveryEntry> entries;

    RecoveryPayload() = default;
    // version 1, both hashes computed from the bytes given.
    RecoveryPayload(std::string fileExtension, std::string original, std::string_view redacted,
                    std::vector<RecoveryEntry> entries);
    bool operator==(const RecoveryPayload&) const = default;

    // Compact JSON, keys in field order.
    std::string encoded() const;
    // Strict reading: every key present with its type, the original in strict Base64. Throws
    // std::invalid_argument; the invariants are checked by checkInvariants.
    static RecoveryPayload decode(std::string_view json);
    // Version, size of the original, extension, originalHash, unique and non-empty entries.
    // Throws std::invalid_argument naming the first rule broken.
    void checkInvariants() const;
};

namespace base64 {
std::string encode(std::string_view bytes);
// Standard alphabet with "=" padding, no line breaks; anything else throws std::invalid_argument.
std::string decode(std::string_view text);
}  // namespace base64

}  // namespace velvane::core
