#pragma once
// A generated case in a private data folder: a three-page PDF with a text layer, a PNG whose
// text comes from saved recognition, and a plain text file.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "VelvaneCore/case-search/CaseSearchIndex.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/foundation/TextRegion.h"
#include "tests/VelvaneCore/stores/StoreTestSupport.h"
#include "tests/support/RefusalMessage.h"

namespace casesearchtest {

using velvane::testsupport::refusalMessage;
constexpr auto thrownMessage = &refusalMessage;

// One region of recognised text on a page, one glyph box per UTF-16 unit.
velvane::core::TextRegion recognisedRegion(int64_t page, const std::string& text, bool withGlyphs = true);

// Saves a job and finished analysis of every page of an image or PDF with the given regions.
void saveRecognition(const std::filesystem::path& source, const std::string& fingerprint, int64_t pageCount,
                     const std::vector<velvane::core::TextRegion>& regions);

struct CaseFixture {
    storetest::DataFolder data;
    velvane::core::ProjectStore store;
    velvane::core::CaseProject project;
    std::filesystem::path pdf, png, txt;
    std::string pdfFingerprint, pngFingerprint, txtFingerprint;

    CaseFixture();
    velvane::core::CaseSearchIndex index() const { return velvane::core::CaseSearchIndex(data.path()); }
    std::filesystem::path indexFile(const std::string& fingerprint) const;
    const velvane::core::CaseSearchCoverage& coverage(const velvane::core::CaseSearchResult& result,
                                                      const std::string& fingerprint) const;
};

}  // namespace casesearchtest
