#pragma once
// The visual comparison of two PDF files: every page rendered and signed, pages paired by
// appearance, the other pairs compared pixel by pixel. At most one bitmap (reading pass) or
// one pair (comparing pass) is alive at a time.
#include <filesystem>
#include <functional>
#include <string>

#include "VelvaneCore/comparison/VisualComparison.h"
#include "VelvaneCore/pdf/PDFDocument.h"

namespace velvane::core {

// (message, steps done, total steps)
using VisualComparisonProgress = std::function<void(const std::string&, int64_t, int64_t)>;

struct PDFVisualComparison {
    static VisualComparisonResult compare(const std::filesystem::path& before, const std::filesystem::path& after,
                                          int64_t maxEdge, int64_t threshold,
                                          const VisualComparisonProgress& progress = {},
                                          const ComparisonCheckpoint& checkpoint = {});
    static VisualPairComparison comparePair(const std::filesystem::path& before, const std::filesystem::path& after,
                                            const VisualPairRequest& request,
                                            const ComparisonCheckpoint& checkpoint = {});
    static ComparisonPixels pixels(const PDFPage& page, int64_t maxEdge, const ComparisonCheckpoint& checkpoint = {});
    static void verifySources(const std::filesystem::path& before, const std::filesystem::path& after,
                              const VisualPairRequest& request, const ComparisonCheckpoint& checkpoint = {});
};

}  // namespace velvane::core
