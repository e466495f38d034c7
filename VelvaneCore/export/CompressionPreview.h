#pragma once
// The size preview of a compressed copy, checked like an export: the source, the stored review,
// the case's persons and the page arrangement are read before and checked again after a few
// sample pages are encoded, so its proof never names a state that has already changed.
#include <cstdint>

#include "VelvaneCore/records/SavedDocumentReview.h"
#include "VelvaneCore/records/DocumentJob.h"
#include "VelvaneCore/output/PDFCompression.h"

namespace velvane::core {

struct CompressionPreview {
    // page: 1-based output page to show. Throws RedactError, ReviewConflict or the errors of the
    // stores it reads; writes nothing.
    static PDFCompression::Preview preview(const PDFCompression& compression, const DocumentJob& job,
                                           const SavedDocumentReview& saved, int64_t page,
                                           std::stop_token stop = {});
};

}  // namespace velvane::core
