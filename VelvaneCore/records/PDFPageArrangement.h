#pragma once
// The page plan of one PDF document: the pages of an arranged output in order, each original
// page exactly once, with inserted blank pages and pages pasted from other documents.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VelvaneCore/records/CopiedPDFPage.h"

namespace velvane::core {

struct PDFPageArrangement {
    struct Blank {
        double width = 0;
        double height = 0;
        // Finite and within 36...14400 points on both sides.
        bool valid() const;
        bool operator==(const Blank&) const = default;
    };

    struct Item {
        int64_t sourcePage = 0;  // >= 0: an original page; negative: an inserted page
        int64_t clockwiseDegrees = 0;
        std::optional<Blank> blank;
        std::optional<CopiedPDFPage> copied;

        bool operator==(const Item&) const = default;
        nlohmann::json toJSON() const;
        static Item fromJSON(const nlohmann::json& value);  // throws JSONFieldError
    };

    int64_t version = 1;
    std::string fingerprint;
    int64_t pageCount = 0;
    std::vector<Item> pages;

    PDFPageArrangement() = default;
    // A version-1 plan of the three values; not validated.
    PDFPageArrangement(std::string fingerprint, int64_t pageCount, std::vector<Item> pages);
    // The plan of a document that has none stored: its pages in order, unrotated.
    static PDFPageArrangement identity(const std::string& fingerprint, int64_t pageCount);

    bool operator==(const PDFPageArrangement&) const = default;

    // Throws RedactError with the first rule the plan breaks; never changes it.
    void validate() const;

    nlohmann::json toJSON() const;
    // Checks JSON types only; readers call validate() afterwards.
    static PDFPageArrangement fromJSON(const nlohmann::json& value);
};

}  // namespace velvane::core
