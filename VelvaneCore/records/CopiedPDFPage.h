#pragma once
// The record of a page pasted from another document into a page arrangement: which stored page
// it shows and its own review state (masks, issues, review and removal marks, outline mapping
// and person decisions).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VelvaneCore/foundation/Mask.h"
#include "VelvaneCore/records/CopiedIdentityDecision.h"
#include "VelvaneCore/records/PageTransferSnapshot.h"

namespace velvane::core {

// Where a pasted page lands in a copied outline.
struct PageOutlineReference {
    std::string hash;
    std::string group;
    int64_t page = 0;

    bool operator==(const PageOutlineReference&) const = default;
    nlohmann::json toJSON() const;
    static PageOutlineReference fromJSON(const nlohmann::json& value);  // throws JSONFieldError
};

struct CopiedPDFPage {
    std::string snapshot;    // lower-case SHA-256 of the stored page's manifest
    std::string occurrence;  // paste identifier, a lower-case UUID
    bool reviewed = false;
    bool removed = false;
    std::vector<PageTransferSnapshot::Mask> masks;
    std::vector<PageTransferSnapshot::Issue> issues;
    std::optional<PageOutlineReference> navigation;
    std::optional<std::vector<CopiedIdentityDecision>> identityDecisions;

    // The record's own checks: identifiers, marks and review state, person decisions, outline
    // mapping. Throws RedactError.
    void validate() const;
    // The carried masks keep the person information of the stored page; added masks are plain
    // manual masks. Throws RedactError.
    void validateMasks(const PageTransferSnapshot& stored) const;
    // The masks to burn into the rendered page: page 0, fresh identifiers on every call.
    std::vector<Mask> rasterMasks() const;

    bool operator==(const CopiedPDFPage&) const = default;
    nlohmann::json toJSON() const;
    static CopiedPDFPage fromJSON(const nlohmann::json& value);  // throws JSONFieldError
};

namespace copiedpage {
// A text that parses as a UUID and equals its canonical lower-case form.
bool isLowercaseUUID(const std::string& text);
}

}  // namespace velvane::core
