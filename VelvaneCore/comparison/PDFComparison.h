#pragma once
// A PDF on disk as the text comparison reads it: one unit per non-blank line of every page,
// the character boxes of one page, a preview of one page and the end-to-end comparison. Every
// operation is bound to the file's fingerprint and refuses a file that changed meanwhile.
#include <filesystem>
#include <string>

#include "VelvaneCore/comparison/ComparisonGeometry.h"
#include "VelvaneCore/comparison/ComparisonRecords.h"
#include "VelvaneCore/foundation/PageBitmap.h"
#include "VelvaneCore/pdf/PDFDocument.h"

namespace velvane::core {

struct PDFComparison {
    static constexpr int64_t maximumPageText = 500000;

    static ComparisonDocument document(const std::filesystem::path& pdf, const ComparisonCheckpoint& checkpoint = {});
    static DocumentComparisonResult compare(const std::filesystem::path& before, const std::filesystem::path& after,
                                            const ComparisonCheckpoint& checkpoint = {});
    static ComparisonPageGeometry pageGeometry(const std::filesystem::path& pdf, const std::string& fingerprint,
                                               int64_t page, const ComparisonCheckpoint& checkpoint = {});
    static PageBitmap pagePreview(const std::filesystem::path& pdf, const std::string& fingerprint, int64_t page,
                                  int64_t maxEdge, const ComparisonCheckpoint& checkpoint = {});

    // SHA-256 of the file in 1 MiB reads, the checkpoint before each read.
    static std::string fingerprint(const std::filesystem::path& file, const ComparisonCheckpoint& checkpoint = {});
    // Encrypted, even when it opened without a password.
    static bool isEncrypted(const PDFDocument& document);
    static bool hasPDFExtension(const std::filesystem::path& file);
};

}  // namespace velvane::core
