#include "tests/VelvaneCore/case-search/CaseSearchFixture.h"

#include <gtest/gtest.h>

#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/analysis-state/DocumentJobStore.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/FileURL.h"
#include "VelvaneCore/platform/Unicode.h"
#include "VelvaneCore/records/PDFAnalysisProgress.h"
#include "tests/support/TextLayerPDF.h"

namespace casesearchtest {

using namespace velvane::core;
namespace fs = std::filesystem;

TextRegion recognisedRegion(int64_t page, const std::string& text, bool withGlyphs) {
    TextRegion region;
    region.id = "r" + std::to_string(page) + "-" + std::to_string(text.size());
    region.page = page;
    region.text = text;
    region.bounds = Rect{0.1, 0.2, 0.6, 0.05};
    region.confidence = 0.9f;
    const int64_t length = unicode::utf16Length(text);
    if (withGlyphs)
        for (int64_t g = 0; g < length; ++g)
            region.glyphs.push_back(TextGlyph{TextRange{g, 1}, Rect{0.1 + 0.01 * double(g), 0.2, 0.01, 0.05}});
    return region;
}

void saveRecognition(const fs::path& source, const std::string& fingerprint, int64_t pageCount,
                     const std::vector<TextRegion>& regions) {
    AnalysisCheckpointKey key = storetest::keyFor(source, fingerprint);
    std::set<int64_t> pages;
    for (int64_t page = 0; page < pageCount; ++page) pages.insert(page);
    DocumentJobStore().save(storetest::jobFor(key, pageCount, pages));
    PDFAnalysisProgress progress(key, 0);
    for (int64_t page = 0; page < pageCount; ++page) {
        std::vector<TextRegion> onPage;
        for (const TextRegion& region : regions)
            if (region.page == page) onPage.push_back(region);
        progress.beginPage(onPage, {onPage}, {}, std::nullopt, {});
        progress.completeBatch({}, {});
        progress.finishPage();
    }
    AnalysisProgressStore().saveAnalysisProgress(progress);
}

CaseFixture::CaseFixture() : store(data.path() / "Projects") {
    fs::create_directories(data.path() / "in");
    pdf = data.path() / "in" / "a.pdf";
    png = data.path() / "in" / "b.png";
    txt = data.path() / "in" / "c.txt";
    velvane::testsupport::writeTextLayerPDF(pdf, {{"ABAB ab"}, {"nothing here"}, {"third abab"}});
    storetest::writeFile(png, std::string("\x89PNG\r\n\x1a\n", 8) + "picture bytes");
    storetest::writeFile(txt, "ABAB ab\nsecond line\n");
    pdfFingerprint = FileDigest::sha256(pdf);
    pngFingerprint = FileDigest::sha256(png);
    txtFingerprint = FileDigest::sha256(txt);
    saveRecognition(png, pngFingerprint, 1, {recognisedRegion(0, "ABAB ab")});
    project = store.create("搜尋案", false, true);
    store.addDocuments({fileurl::encode(pdf), fileurl::encode(png), fileurl::encode(txt)}, project.id);
}

fs::path CaseFixture::indexFile(const std::string& fingerprint) const {
    return data.path() / "CaseIndex" / project.id.uuidString() / (fingerprint + ".json");
}

const CaseSearchCoverage& CaseFixture::coverage(const CaseSearchResult& result, const std::string& fingerprint) const {
    for (const CaseSearchCoverage& entry : result.documents)
        if (entry.fingerprint == fingerprint) return entry;
    throw std::runtime_error("no coverage for " + fingerprint);
}

}  // namespace casesearchtest
