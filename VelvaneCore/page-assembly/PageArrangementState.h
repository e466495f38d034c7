#pragma once
// The stored page arrangement of one document: its plan, a revision counter and the undo and
// redo history of page edits. Every page list of the history belongs to the current plan's
// version, fingerprint and page count.
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "VelvaneCore/records/PDFPageArrangement.h"

namespace velvane::core {

struct PageArrangementState {
    static constexpr int64_t maximumRevision = 2'147'483'647;
    static constexpr size_t maximumEdits = 200;
    static constexpr size_t maximumHistoryItems = 200'000;

    struct Edit {
        std::vector<PDFPageArrangement::Item> before;
        std::vector<PDFPageArrangement::Item> after;
        bool operator==(const Edit&) const = default;
    };

    int64_t version = 1;
    int64_t revision = 0;
    PDFPageArrangement plan;
    std::vector<Edit> undo;  // oldest first
    std::vector<Edit> redo;  // oldest first

    PageArrangementState() = default;
    // Version 1, revision 0, empty history; not validated.
    explicit PageArrangementState(PDFPageArrangement plan);

    bool operator==(const PageArrangementState&) const = default;

    // The plan, the history limits and both chains back to the current pages. Throws RedactError.
    void validate() const;
    // The state with the plan recorded as an edit (unchanged when it changes nothing).
    PageArrangementState replacing(const PDFPageArrangement& plan) const;
    // One undo (redo false) or redo step; unchanged when there is nothing to step.
    PageArrangementState stepping(bool redo) const;

    nlohmann::json toJSON() const;
    static PageArrangementState fromJSON(const nlohmann::json& value);  // throws JSONFieldError
};

}  // namespace velvane::core
