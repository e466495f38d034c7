#pragma once
// One page of an arranged document, named so that it survives pages being moved, inserted or
// removed, and so that a replaced pasted or blank page is noticed.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "VelvaneCore/records/PDFPageArrangement.h"

namespace velvane::core {

struct WorkspacePageTarget {
    static constexpr const char* goneMessage = "來源頁面已不存在，請改用「開啟原工作」查看最新內容。";
    static constexpr const char* replacedMessage = "來源插入頁已替換或變更，無法確認是同一頁；請開啟原工作。";

    std::string fingerprint;
    int64_t sourcePage = 0;  // own pages from 0; inserted pages negative
    int64_t revision = 0;
    std::optional<std::string> occurrence;  // the paste of a pasted page

    bool operator==(const WorkspacePageTarget&) const = default;
    std::string id() const;

    // The page's index in the plan of an arrangement at stateRevision (the caller has validated
    // the arrangement state).
    int64_t locate(const PDFPageArrangement& plan, int64_t stateRevision) const;

    nlohmann::ordered_json toJSON() const;
    static WorkspacePageTarget fromJSON(const nlohmann::json& value);
};

}  // namespace velvane::core
