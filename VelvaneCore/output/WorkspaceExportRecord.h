#pragma once
// The record of one workspace export (the selected pages, and perhaps the remaining ones, saved
// as new files): which source and arrangement revision the outputs came from and what every
// output page carries. Kept as one JSON file per export in the data folder.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VelvaneCore/records/PDFPageArrangement.h"

namespace velvane::core {

struct WorkspaceExportRecord {
    static constexpr const char* selectedName = "選取頁面.pdf";
    static constexpr const char* remainingName = "其餘頁面.pdf";

    struct Page {
        int64_t sourcePage = 0;
        int64_t clockwiseDegrees = 0;
        std::optional<std::string> occurrence;
        std::optional<std::string> snapshot;

        Page() = default;
        explicit Page(const PDFPageArrangement::Item& item);
        bool operator==(const Page&) const = default;
    };
    struct Output {
        std::string name;
        std::string hash;
        std::vector<Page> pages;
        bool operator==(const Output&) const = default;
    };

    int64_t version = 1;
    std::string id;
    std::string createdAt;  // ISO 8601 UTC to the second, "Z"
    std::string source;
    std::string sourceHash;
    int64_t revision = 0;
    std::string proof;
    std::string mode = "permanent";
    std::string folder;
    bool published = false;
    std::vector<Output> outputs;

    bool operator==(const WorkspaceExportRecord&) const = default;
    // Throws RedactError("拆分文件的來源紀錄無效。") at the first rule the record breaks.
    void validate() const;
    nlohmann::json toJSON() const;
    // Every key required but a page's two optional ones; throws JSONFieldError. Not validated.
    static WorkspaceExportRecord fromJSON(const nlohmann::json& value);
};

}  // namespace velvane::core
