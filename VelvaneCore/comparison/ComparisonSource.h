#pragma once
// One compared document prepared as a PDF, with the fingerprints of the chosen file and of the
// PDF read. Every guarded operation checks both files before and after the engine reads them.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "VelvaneCore/comparison/ComparisonGeometry.h"
#include "VelvaneCore/comparison/PDFVisualComparison.h"
#include "VelvaneCore/foundation/PageBitmap.h"
#include "VelvaneCore/records/TextExtractionVersion.h"

namespace velvane::core {

// The preview engine for Office and OpenDocument files.
class OfficeRenderer {
public:
    virtual ~OfficeRenderer() = default;
    // Renders the bytes (a document with the given lower-case extension) to a preview PDF and
    // returns where it lies; throws RedactError.
    virtual std::filesystem::path render(const std::string& data, const std::string& fileExtension, bool visual,
                                         bool rebuild) = 0;
};

// Stands in until a preview engine is installed.
class UnavailableOfficeRenderer : public OfficeRenderer {
public:
    static constexpr const char* message = "本機 Office 預覽引擎尚未就緒，請完成引擎安裝後再開啟文件。";
    std::filesystem::path render(const std::string&, const std::string&, bool, bool) override;
};

struct ComparisonSource {
    std::filesystem::path original;
    std::string originalFingerprint;
    std::string format;
    std::filesystem::path pdf;
    std::string pdfFingerprint;
    int64_t pages = 0;
    std::optional<TextExtractionVersion> extractionVersion;
    bool operator==(const ComparisonSource&) const = default;

    static const std::vector<std::string>& supportedExtensions();
    bool isOffice() const { return format != "pdf"; }

    // `dataRoot` is the folder whose work lease guards the document while its text version is
    // resolved.
    static ComparisonSource prepare(const std::filesystem::path& file, OfficeRenderer& renderer,
                                    const std::filesystem::path& dataRoot, const ComparisonCheckpoint& checkpoint = {});
    void verify(const ComparisonCheckpoint& checkpoint = {}) const;

    static DocumentComparisonResult compareText(const ComparisonSource& before, const ComparisonSource& after,
                                                const ComparisonCheckpoint& checkpoint = {});
    static VisualComparisonResult compareVisual(const ComparisonSource& before, const ComparisonSource& after,
                                                int64_t maxEdge, int64_t threshold,
                                                const VisualComparisonProgress& progress = {},
                                                const ComparisonCheckpoint& checkpoint = {});
    static VisualPairComparison comparePair(const ComparisonSource& before, const ComparisonSource& after,
                                            const VisualPairRequest& request,
                                            const ComparisonCheckpoint& checkpoint = {});
    ComparisonPageGeometry pageGeometry(int64_t page, const ComparisonCheckpoint& checkpoint = {}) const;
    PageBitmap pagePreview(int64_t page, int64_t maxEdge, const ComparisonCheckpoint& checkpoint = {}) const;
};

namespace comparisonmessages {
inline constexpr const char* sourceChanged = "原始文件或比較預覽已變更，請重新比較。";
inline constexpr const char* protectedOrLong = "請先解除 PDF 保護；一次最多比較5000頁。";
}  // namespace comparisonmessages

}  // namespace velvane::core
