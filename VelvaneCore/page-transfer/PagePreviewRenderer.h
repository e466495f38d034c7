#pragma once
// Page pictures for windows that show one page at a time with its masks: the document is opened
// lazily, each page rasterised once and kept in a cache bounded by decoded bytes (least recently
// used first out). The cache belongs to one document revision; another revision starts afresh.
// One request at a time.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "VelvaneCore/foundation/Mask.h"
#include "VelvaneCore/foundation/PageBitmap.h"
#include "VelvaneCore/pdf/PDFDocument.h"
#include "VelvaneCore/platform/UUID.h"

namespace velvane::core {

class PagePreviewRenderer {
public:
    using Bitmap = std::shared_ptr<const PageBitmap>;
    using Rasterize = std::function<PageBitmap(const PDFPage& page)>;

    struct Result {
        Bitmap original;
        Bitmap displayed;  // the original itself when no masks were given
    };

    static constexpr int64_t defaultCacheLimit = 100663296;  // 96 MiB
    static constexpr double previewResolution = 180;

    // A negative limit counts as 0. Without a rasterize action pages are drawn at 180 dpi.
    explicit PagePreviewRenderer(int64_t cacheLimitBytes = defaultCacheLimit, Rasterize rasterize = {});
    virtual ~PagePreviewRenderer() = default;

    // Throws RedactError "尚未開啟文件。" or "無法讀取此頁。", OperationCancelled, and the errors of
    // opening, drawing and burning the masks.
    virtual Result render(const std::optional<std::filesystem::path>& source, Bitmap image, const UUID& revision,
                  int64_t page, const std::optional<std::vector<Mask>>& masks, std::stop_token stop = {});

    int64_t cacheBytes() const;
    std::vector<int64_t> cachedPages() const;  // least recently used first

private:
    Bitmap original(const std::optional<std::filesystem::path>& source, int64_t page);

    mutable std::mutex mutex_;
    int64_t cacheLimit_;
    Rasterize rasterize_;
    std::optional<UUID> revision_;
    std::optional<PDFDocument> document_;
    std::map<int64_t, Bitmap> cache_;
    std::vector<int64_t> order_;
    int64_t cacheBytes_ = 0;
};

}  // namespace velvane::core
