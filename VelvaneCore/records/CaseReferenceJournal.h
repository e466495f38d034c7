#pragma once
// A case's citations as a journal of edits with a cursor: the references in force are what
// replaying the first `cursor` edits gives; the edits behind it are what redo brings back. The
// revision rises with every stored change so that writers can detect a change made meanwhile.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "VelvaneCore/platform/UUID.h"
#include "VelvaneCore/records/CaseReference.h"

namespace velvane::core {

struct CaseReferenceJournal {
    static constexpr const char* invalidMessage = "案件引用歷程無效，未覆寫紀錄。";
    static constexpr const char* chainMessage = "案件引用歷程前後不符。";
    static constexpr const char* tableVersionMessage = "PDF表格引用需要新版案件引用歷程，未誤讀為頁文字。";
    static constexpr const char* textVersionMessage = "新版文字引用需要相容的案件引用歷程。";
    static constexpr const char* tooManyMessage = "案件引用超過五千筆，請分案整理。";
    static constexpr const char* notInForceMessage = "找不到要移除的引用，請重新讀取。";
    static constexpr int64_t revisionLimit = 2'147'483'646;
    static constexpr size_t editLimit = 10'000;
    static constexpr size_t referenceLimit = 5'000;

    struct Edit {
        std::optional<CaseReference> before;
        std::optional<CaseReference> after;
        bool operator==(const Edit&) const = default;
    };

    int64_t version = 1;
    std::string project;  // lower-case UUID text
    int64_t revision = 0;
    int64_t cursor = 0;
    std::vector<Edit> edits;

    bool operator==(const CaseReferenceJournal&) const = default;

    static CaseReferenceJournal empty(const UUID& project);

    // Replays every edit (the redo tail too) with all checks; the references in force, by id.
    std::vector<CaseReference> validate() const;
    // Drops the redo tail, appends the edit, moves the cursor past it.
    void record(std::optional<CaseReference> before, std::optional<CaseReference> after);
    // 3 for newer text coordinates, else 2 for a table anchor (from 1), else unchanged.
    void raiseVersion(const CaseReference& reference);
    // The save rule: records nothing when the reference equals the one in force.
    void recordSave(const CaseReference& reference);
    // The removal rule: notInForceMessage when the id is not in force.
    void recordRemoval(const std::string& id);

    // Compact, keys sorted.
    std::string encode() const;
    // Throws JSONFieldError for a malformed record (no check of its content).
    static CaseReferenceJournal decode(std::string_view bytes);
};

}  // namespace velvane::core
