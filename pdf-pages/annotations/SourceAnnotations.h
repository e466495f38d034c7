#pragma once
// The annotations a document already carries: keyed inventory ("page:position"), edits and
// removals of them, and the proof that condenses all annotations into one SHA-256 digest.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace velvane::pdfpages {

struct SourceAnnotationEntry {
    int page = 0;
    int index = 0;
    QPDFObjectHandle annotation;  // as stored in /Annots
    std::string key;
};

// Every dictionary of every page's /Annots, in page and array order. Throws "Invalid annotation
// list" or "Invalid annotation inventory".
std::vector<SourceAnnotationEntry> sourceAnnotationInventory(std::vector<QPDFPageObjectHelper> pages);

struct SourceEditCounts {
    uint32_t changed = 0;
    uint32_t removed = 0;  // popups removed with their parents included
};

// Validates every edit against the document, then applies them in memory; a refused edit throws
// std::runtime_error and leaves the document as it was.
SourceEditCounts applySourceAnnotationEdits(QPDF& pdf, const nlohmann::json& edits);

// 64 lower-case hex digits; independent of object numbers, key order and stream compression.
std::string sourceAnnotationProof(QPDF& pdf);
// The canonical text behind the proof.
std::string sourceAnnotationCanonicalText(QPDF& pdf);

}  // namespace velvane::pdfpages
