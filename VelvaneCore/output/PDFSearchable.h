#pragma once
// The searchable export: pictures of the finished pages with an invisible text layer, in the
// original form or the redacted one (masks burnt in, removed pages left out, no text near a
// mask). Written to a hidden staging file, read back and compared page by page, the source and
// its arrangement checked again, then moved to a name that nothing holds.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VelvaneCore/foundation/Mask.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/output/RedactedPagePlan.h"

namespace velvane::core {

struct SearchablePDFResult {
    std::filesystem::path output;
    int64_t pageCount = 0;
    std::vector<int64_t> pagesWithoutText;  // 1-based source pages; pasted pages by their negative id
    int64_t omittedRegions = 0;
    std::optional<nlohmann::json> archive;  // the export-archive completion, filled in by callers

    bool operator==(const SearchablePDFResult&) const = default;
    nlohmann::json toJSON() const;
    static SearchablePDFResult fromJSON(const nlohmann::json& value);  // throws JSONFieldError
};

struct PDFSearchable {
    // Where the text layer comes from: an OCR engine on the finished picture, or (no engine)
    // the source page's own text laid out in lines.
    struct Layer {
        std::shared_ptr<OCREngine> ocr;
        static Layer officeLayout() { return {}; }
    };

    struct Request {
        std::filesystem::path source;
        std::string fingerprint;
        Layer layer;
        std::vector<Mask> masks;  // empty for the original form
        std::set<int64_t> removedPages;
        bool redacted = false;
        std::optional<std::filesystem::path> output;
        std::function<void(int64_t done, int64_t total)> progress;
        std::optional<int64_t> progressOffset;
        std::optional<int64_t> progressTotal;
        std::function<void()> beforeCommit;
        // The page plan of the redacted form (stored arrangement, selection); without one the
        // document's pages in order, minus the removed ones.
        RedactedPagePlan::Factory arrangement;
        std::stop_token stop;
    };

    static constexpr const char* stagingPrefix = ".searchable-";
    static constexpr int64_t documentTextLimit = 67108864;  // UTF-8 bytes of all regions
    static constexpr int64_t regionTextLimit = 100000;      // UTF-16 code units of one region

    static SearchablePDFResult exportSearchable(const Request& request);

    // Scalar → count over the NFC text, white space and line breaks left out.
    static std::map<uint32_t, int64_t> textSignature(const std::string& text);
    // The mask's bounds grown by its effective padding + 2 pixels of a picture of the given size,
    // clipped to the page.
    static Rect protectedArea(const Mask& mask, int pictureWidth, int pictureHeight);
};

}  // namespace velvane::core
