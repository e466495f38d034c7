#pragma once
// One page of a document turned into what an analysis run needs of it: the recognised regions,
// the masks of the rules and form fields, the groups of text for the language model, the page
// warning and the issues for the reviewer.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "VelvaneCore/records/AnalysisIssue.h"
#include "VelvaneCore/foundation/AppSettings.h"
#include "VelvaneCore/foundation/Mask.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/PageBitmap.h"
#include "VelvaneCore/foundation/PIIKind.h"
#include "VelvaneCore/foundation/ProcessingOptions.h"
#include "VelvaneCore/foundation/TextRegion.h"
#include "VelvaneCore/pdf/PDFDocument.h"

namespace velvane::ai {

struct PageReading {
    std::vector<core::TextRegion> regions;
    std::vector<core::Mask> masks;
    std::vector<std::vector<core::TextRegion>> batches;  // empty in rules mode
    std::optional<std::string> warning;
    std::vector<core::AnalysisIssue> issues;
};

struct PageSource {
    const core::PageBitmap* image = nullptr;      // an image document
    const core::PDFDocument* document = nullptr;  // a PDF
};

struct PageReadingOptions {
    int64_t page = 0;
    bool isFallbackPage = false;
    core::OCRChoice ocr = core::OCRChoice::native;
    core::VisionLanguage visionLanguage = core::VisionLanguage::traditionalChinese;
    bool otherVisionLanguage = false;
    std::set<core::PIIKind> kinds;
    core::AuditMode mode = core::AuditMode::rules;
};

// The run's ONNX engine (made on first use) and a platform engine for one page.
struct PageEngines {
    std::function<std::shared_ptr<core::OCREngine>()> local;
    std::function<std::shared_ptr<core::OCREngine>()> platform;
};

// Resolutions of page rendering.
constexpr double recognitionDPI = 180;
constexpr double textLayerDPI = 72;

PageReading readPage(const PageReadingOptions& options, const PageSource& source, const PageEngines& engines,
                     std::stop_token stop = {});

// The page warning by the fixed rules; textLayerRead: the PDF text layer was read.
std::optional<std::string> pageWarning(const std::vector<core::TextRegion>& regions, bool textLayerRead);
// Parts of each region of at most `length` characters (grapheme clusters), one starting every
// `step` characters, ids "<region id>-<start>". An empty region gives none.
std::vector<core::TextRegion> characterWindows(const std::vector<core::TextRegion>& regions, int64_t length,
                                               int64_t step);
// Parts taken in order into groups of at most `characters` characters and `count` parts.
std::vector<std::vector<core::TextRegion>> packInOrder(const std::vector<core::TextRegion>& parts,
                                                       int64_t characters, size_t count);

// Overlapping windows of 600 characters every 536.
std::vector<core::TextRegion> textWindows(const std::vector<core::TextRegion>& regions);
// Windows grouped in order: at most 12 windows and 1,200 characters a batch.
std::vector<std::vector<core::TextRegion>> modelBatches(const std::vector<core::TextRegion>& windows);

}  // namespace velvane::ai
