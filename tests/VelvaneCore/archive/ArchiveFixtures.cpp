#include "ArchiveFixtures.h"

#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "VelvaneCore/platform/FileDigest.h"

namespace archivetest {

namespace fs = std::filesystem;
using namespace velvane::core;

DataFolder::DataFolder() {
    ::setenv("VELVANE_DATA_DIR", folder_.path().c_str(), 1);
    ::setenv("VELVANE_SHARED_DATA_DIR", folder_.path().c_str(), 1);
}

DataFolder::~DataFolder() {
    ::unsetenv("VELVANE_DATA_DIR");
    ::unsetenv("VELVANE_SHARED_DATA_DIR");
}

namespace {
std::string number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}
}  // namespace

std::string onePagePDF(double width, double height, int rotate, int pages) {
    std::vector<std::string> objects;
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(3 + i) + " 0 R ";
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    for (int i = 0; i < pages; ++i)
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + number(width) + " " + number(height) +
                          "] /Rotate " + std::to_string(rotate) + " /Resources << >> >>");
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

std::string makeSource(const fs::path& path, const std::string& content) {
    writeFile(path, content);
    return FileDigest::sha256(path);
}

DocumentJob jobFor(const fs::path& source, const std::string& fingerprint, int64_t pageCount, bool isText) {
    std::set<int64_t> analyzed;
    for (int64_t page = 0; page < pageCount; ++page) analyzed.insert(page);
    return DocumentJob(AnalysisCheckpointKey(source, fingerprint, "standard-v1"), AppSettings::defaults(), pageCount,
                       analyzed, isText, "NS000001");
}

SavedDocumentReview reviewFor(const DocumentJob& job) {
    return SavedDocumentReview(job.key, DocumentReview(), {}, {}, {}, std::nullopt);
}

PageTransferSnapshot::Mask snapshotMask(const std::string& id, const std::string& kind,
                                        std::optional<std::string> original, std::optional<std::string> entity) {
    PageTransferSnapshot::Mask mask;
    mask.id = id;
    mask.bounds = PageTransferBounds{0.125, 0.25, 0.375, 0.0625};
    mask.kind = kind;
    mask.reason = kind == "manual" ? "手動" : "姓名";
    mask.padding = 2;
    if (original) mask.replacement = "〔甲〕";
    mask.originalText = std::move(original);
    mask.entityId = std::move(entity);
    return mask;
}

PageTransferSnapshot snapshotOf(const std::string& pdf, std::vector<PageTransferSnapshot::Mask> masks, bool analyzed,
                                std::optional<std::string> projectId) {
    return PageTransferSnapshot::make(std::string(64, '1'), 3, 1, "來源.pdf", std::move(projectId),
                                      FileDigest::sha256Hex(pdf), analyzed, false, false, std::move(masks), {},
                                      std::nullopt, std::nullopt);
}

CopiedPDFPage pastedPage(const PageTransferAsset& asset, const std::string& occurrence) {
    CopiedPDFPage page;
    page.snapshot = asset.hash;
    page.occurrence = occurrence;
    page.masks = asset.snapshot.masks;
    page.issues = asset.snapshot.issues;
    page.identityDecisions = asset.snapshot.identityDecisions;
    return page;
}

PageTransferAsset storePage(const fs::path& root, std::vector<PageTransferSnapshot::Mask> masks, bool analyzed,
                            double width) {
    std::string pdf = onePagePDF(width);
    return PageTransferStore(root).saveAsset(snapshotOf(pdf, std::move(masks), analyzed), pdf);
}

PDFPageArrangement::Item original(int64_t page, int64_t degrees) {
    return PDFPageArrangement::Item{page, degrees, std::nullopt, std::nullopt};
}

PDFPageArrangement::Item blank(int64_t id, double width, double height) {
    return PDFPageArrangement::Item{id, 0, PDFPageArrangement::Blank{width, height}, std::nullopt};
}

PDFPageArrangement::Item pasted(int64_t id, CopiedPDFPage page) {
    return PDFPageArrangement::Item{id, 0, std::nullopt, std::move(page)};
}

PDFPageArrangement planOf(const std::string& fingerprint, int64_t pageCount,
                          std::vector<PDFPageArrangement::Item> items, int64_t version) {
    PDFPageArrangement plan(fingerprint, pageCount, std::move(items));
    plan.version = version;
    return plan;
}

}  // namespace archivetest
