#include "StoreTestSupport.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace storetest {

namespace fs = std::filesystem;

DataFolder::DataFolder() {
    ::setenv("VELVANE_DATA_DIR", folder_.path().c_str(), 1);
    ::setenv("VELVANE_SHARED_DATA_DIR", folder_.path().c_str(), 1);
}

DataFolder::~DataFolder() {
    ::unsetenv("VELVANE_DATA_DIR");
    ::unsetenv("VELVANE_SHARED_DATA_DIR");
}

std::string fingerprintOf(char digit) { return std::string(64, digit); }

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

}  // namespace storetest

#include "VelvaneCore/platform/FileDigest.h"

namespace storetest {

using namespace velvane::core;

std::string makeDocument(const fs::path& path, const std::string& content) {
    writeFile(path, content);
    return FileDigest::sha256(path);
}

AnalysisCheckpointKey keyFor(const fs::path& source, const std::string& fingerprint, const std::string& configuration) {
    return AnalysisCheckpointKey(source, fingerprint, configuration);
}

DocumentJob jobFor(const AnalysisCheckpointKey& key, int64_t pageCount, std::set<int64_t> analyzed, bool isText) {
    return DocumentJob(key, AppSettings::defaults(), pageCount, std::move(analyzed), isText, "ABCDEF12");
}

Mask maskOn(int64_t page, double x, const std::string& reason, std::optional<std::string> text) {
    Mask mask;
    mask.id = UUID::random();
    mask.page = page;
    mask.bounds = Rect{x, 0.1, 0.1, 0.05};
    mask.kind = PIIKind::name;
    mask.reason = reason;
    mask.enabled = true;
    mask.padding = 1;
    mask.originalText = text;
    return mask;
}

PDFAnalysisProgress finishedProgress(const AnalysisCheckpointKey& key, int64_t pages, int64_t regionsPerPage) {
    PDFAnalysisProgress progress(key, 0);
    for (int64_t page = 0; page < pages; ++page) {
        std::vector<TextRegion> regions;
        for (int64_t r = 0; r < regionsPerPage; ++r) {
            TextRegion region;
            region.id = "p" + std::to_string(page) + "r" + std::to_string(r);
            region.page = page;
            region.text = "第 " + std::to_string(page + 1) + " 頁的文字 王小明 聯絡電話 0912-345-678";
            region.bounds = Rect{0.1, 0.05 + 0.001 * double(r % 500), 0.8, 0.001};
            region.confidence = 0.9f;
            for (int64_t g = 0; g < 8; ++g)
                region.glyphs.push_back(TextGlyph{TextRange{g, 1}, Rect{0.1 + 0.01 * double(g), region.bounds.y, 0.01, 0.001}});
            regions.push_back(std::move(region));
        }
        progress.beginPage(regions, {regions}, {}, std::nullopt, {});
        progress.completeBatch({maskOn(page, 0.2)}, {});
        progress.finishPage();
    }
    return progress;
}

AnalysisIssue issueOn(int64_t page, Rect bounds, std::optional<AnalysisIssue::Kind> kind) {
    AnalysisIssue issue;
    issue.kind = kind;
    issue.id = UUID::random();
    issue.page = page;
    issue.bounds = bounds;
    issue.text = "無法辨識";
    issue.reason = "此區段個資辨識未完成，請對照原頁補框或確認無須遮蔽。";
    return issue;
}

SavedDocumentReview reviewFor(const AnalysisCheckpointKey& key, std::vector<Mask> masks, std::set<int64_t> reviewed) {
    DocumentReview review(masks, {}, true);
    return SavedDocumentReview(key, review, {}, std::move(reviewed), {}, std::nullopt);
}

}  // namespace storetest
