#pragma once
// What an Office review import leaves: the image working PDF of an Office original and the two
// contents it was made from and into.
#include <string>

namespace velvane::core {

struct OfficeReviewImportResult {
    std::string output;             // file URL of the working PDF
    std::string sourceFingerprint;  // SHA-256 of the Office original
    std::string fingerprint;        // SHA-256 of the working PDF
    bool resumed = false;           // an existing working copy was taken up again

    bool operator==(const OfficeReviewImportResult&) const = default;
};

}  // namespace velvane::core
