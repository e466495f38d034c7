#pragma once
// PDFs with a real text layer for the analysis tests.

#include <filesystem>

#include "StubRecognizer.h"
#include "tests/support/TextLayerPDF.h"

namespace velvane::analysistest {

namespace fs = std::filesystem;

// A PDF with a text layer that holds the stub recogniser's lines where it reports them.
inline void writeTextPDF(const fs::path& path, int pages) {
    testsupport::TextLayerLayout where;
    where.font = "Noto Sans CJK TC 12";
    where.left = where.width * 0.1 + 2;
    where.top = where.height * 0.1;
    where.lineStep = where.height * 0.05;
    std::vector<std::vector<std::string>> lines;
    for (int page = 0; page < pages; ++page) lines.push_back(analysistest::stubLines(page));
    testsupport::writeTextLayerPDF(path, lines, where);
}

}  // namespace velvane::analysistest
