#pragma once
// Whether a document may be handed to an AI agent: every kept page recognised and confirmed, no
// pending issue and every detected person assigned to a case person.
#include <cstdint>
#include <set>
#include <string>

namespace velvane::core {

struct AgentHandoffStatus {
    int64_t units = 0;
    int64_t retainedUnits = 0;
    int64_t reviewedUnits = 0;
    int64_t blankUnits = 0;
    int64_t analyzedUnits = 0;
    int64_t pendingIssues = 0;
    int64_t pendingIdentities = 0;
    int64_t candidateCount = 0;
    int64_t copiedUnits = 0;
    int64_t retainedCopiedUnits = 0;
    int64_t reviewedCopiedUnits = 0;
    int64_t pendingCopiedIssues = 0;
    int64_t pendingCopiedIdentities = 0;
    std::set<int64_t> retainedOriginalPages;
    std::set<std::string> copiedTokens;

    bool operator==(const AgentHandoffStatus&) const = default;

    // True exactly when validate() would throw.
    bool isBlocked() const;
    // Throws RedactError with the first reason hand-off is refused; each says a local copy may
    // still be saved.
    void validate() const;
};

}  // namespace velvane::core
