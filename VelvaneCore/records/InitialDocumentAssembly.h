#pragma once
// Where each page of an assembled document came from; written once when the document is
// committed and checked against the new document before it is trusted.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VelvaneCore/platform/UUID.h"

namespace velvane::core {

struct AssemblyPageOrigin {
    std::string fingerprint;  // source document, lower-case SHA-256 hex
    int64_t page = 0;         // source page in 0...99999, -1 for a blank page
    std::string ns;           // the source job's pseudonym namespace, UUID text ("namespace")
    bool blank = false;

    bool operator==(const AssemblyPageOrigin&) const = default;
    nlohmann::json toJSON() const;
    static AssemblyPageOrigin fromJSON(const nlohmann::json& value);  // throws JSONFieldError
};

struct InitialDocumentAssembly {
    UUID id;
    std::vector<AssemblyPageOrigin> pages;

    bool operator==(const InitialDocumentAssembly&) const = default;
    // Throws RedactError "新工作的來源頁紀錄無效。" when the record does not fit the document.
    void validate(const std::string& fingerprint, int64_t pageCount) const;
    nlohmann::json toJSON() const;
    static InitialDocumentAssembly fromJSON(const nlohmann::json& value);  // throws JSONFieldError
};

}  // namespace velvane::core
