// Turning one case document into numbered text units.
#include <map>

#include "VelvaneCore/case-search/CaseSearchIndex.h"
#include "VelvaneCore/case-search/TextCoordinateOwnership.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/jobs/DocumentSearch.h"
#include "VelvaneCore/pdf/PDFDocument.h"
#include "VelvaneCore/pdf/PDFPageText.h"
#include "VelvaneCore/pdf/PDFService.h"
#include "VelvaneCore/platform/Unicode.h"
#include "VelvaneCore/text-documents/TextDocument.h"

namespace velvane::core {

namespace {

std::string lowerExtension(const std::filesystem::path& source) {
    std::string extension = source.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

CaseSearchIndex::Extraction textUnits(const CaseSearchIndex& index, const std::filesystem::path& source,
                                      const std::set<int64_t>& removed, const std::optional<DocumentJob>& job,
                                      const std::shared_ptr<DocumentWorkLease>& lease) {
    std::string bytes = PrivateFiles::read(source, CaseSearchIndex::textSourceLimit);
    const std::string fingerprint = sha256Hex(bytes);
    TextExtractionVersion version =
        TextCoordinateOwnership::resolve(source, fingerprint, job, index.root, std::nullopt, lease);
    TextDocument document = job ? TextDocuments::loadMatching(std::move(bytes), *job)
                                : TextDocuments::load(std::move(bytes), lowerExtension(source), version);
    CaseSearchIndex::Extraction extraction{"text", {}, {}};
    for (const DocumentUnit& unit : document.units) {
        if (removed.count(unit.id)) continue;
        std::string location = unit.location;
        if (unit.visibilityHint) location += " · " + *unit.visibilityHint;
        extraction.units.push_back(CaseSearchUnit{unit.id, std::move(location), unit.text, unit.sourceKey});
    }
    return extraction;
}

}  // namespace

bool CaseSearchIndex::isTextExtension(const std::string& lowerExtension) {
    static const std::set<std::string> text = {"txt",  "md",  "csv", "tsv",  "log",  "dat", "json", "xml",
                                               "html", "htm", "yaml", "yml", "docx", "xlsx", "pptx", "odt"};
    return text.count(lowerExtension) > 0;
}

CaseSearchIndex::Extraction CaseSearchIndex::extractUnits(const std::filesystem::path& source,
                                                          const std::set<int64_t>& removed,
                                                          const std::vector<TextRegion>& recognised,
                                                          const std::set<int64_t>& recognisedPages,
                                                          const std::optional<DocumentJob>& job, std::stop_token stop,
                                                          const std::shared_ptr<DocumentWorkLease>& lease) const {
    const std::string extension = lowerExtension(source);
    if (isTextExtension(extension)) return textUnits(*this, source, removed, job, lease);
    const bool image = extension == "jpg" || extension == "jpeg" || extension == "png";
    if (!image && extension != "pdf") throw RedactError(unsupportedMessage);
    std::optional<PDFDocument> pdf;
    if (!image) pdf = PDFService::loadDocument(source);
    const int64_t pageCount = image ? 1 : pdf->pageCount();

    std::map<int64_t, std::vector<const TextRegion*>> byPage;
    for (const TextRegion& region : recognised) byPage[region.page].push_back(&region);

    Extraction extraction{image ? "image" : "pdf", {}, {}};
    for (int64_t page = 0; page < pageCount; ++page) {
        if (removed.count(page)) continue;
        if (stop.stop_requested()) throw OperationCancelled();
        auto regions = byPage.find(page);
        std::string text;
        if (regions != byPage.end()) {
            text = DocumentSearch::joinedText(regions->second);
        } else if (!recognisedPages.count(page) && pdf) {
            std::optional<PDFPageText> layer = DocumentSearch::pageText(*pdf, page);
            if (layer) text = std::move(layer->text);
        }
        if (unicode::trimmed(text).empty()) {
            extraction.missing.push_back(page);
            continue;
        }
        std::string location = image ? "圖片" : "第 " + std::to_string(page + 1) + " 頁";
        extraction.units.push_back(CaseSearchUnit{page, std::move(location), std::move(text), std::nullopt});
    }
    return extraction;
}

}  // namespace velvane::core
