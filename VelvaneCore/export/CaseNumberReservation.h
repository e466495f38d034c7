#pragma once
// Case numbers reserved for one numbered export: the start fixed from the case's ledger, the
// ledger's entries with the new range appended, and the commit that records them. The ledger
// changes only when the commit runs; the output writer calls it from its before-commit hook,
// just before the numbered copy is moved into place.
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "VelvaneCore/cases/BatesNumbering.h"
#include "VelvaneCore/cases/ProjectBatesLedger.h"

namespace velvane::core {

struct CaseNumberReservation {
    static constexpr const char* clashMessage = "此格式會與案件既有卷證編號重複，請調整前後綴。";

    BatesNumbering numbering;  // start fixed, automaticStart false
    std::vector<ProjectBatesLedger::Entry> entries;  // the ledger's entries and the new one last
    std::function<void()> commit;  // saves the ledger with `entries`

    const ProjectBatesLedger::Entry& issued() const { return entries.back(); }

    // Steps run while the case's numbering lock is held: read the ledger, choose the start,
    // validate against the page count, refuse clashing formats, append the new range.
    static CaseNumberReservation reserve(const BatesNumbering& requested, int64_t pageCount,
                                         const std::string& fingerprint, const ProjectBatesLedger& ledger,
                                         std::stop_token stop);
    // "案件已使用至第 L 號；…" for a start not above the last issued number L.
    static std::string usedUpToMessage(int64_t lastIssued);
};

}  // namespace velvane::core
