#pragma once
// Small fixtures of the archive tests: a data folder named by VELVANE_DATA_DIR, one-page PDFs
// written byte by byte, stored copied pages and the records that refer to them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/VelvaneCore/stores/StoreTestSupport.h"
#include "tests/support/TestFolder.h"
#include "VelvaneCore/records/SavedDocumentReview.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/records/DocumentJob.h"
#include "VelvaneCore/records/CopiedPDFPage.h"
#include "VelvaneCore/records/PDFPageArrangement.h"
#include "VelvaneCore/page-transfer/PageTransferStore.h"

namespace archivetest {

using velvane::testsupport::TemporaryFolder;
using velvane::testsupport::thrownMessage;

using storetest::readFile;
using storetest::writeFile;

// A fresh data folder, set as VELVANE_DATA_DIR for the test's lifetime.
class DataFolder : public storetest::DataFolder {
public:
    std::filesystem::path operator/(const std::string& name) const { return path() / name; }
};

// A valid PDF whose bytes depend only on the arguments.
std::string onePagePDF(double width = 612, double height = 792, int rotate = 0, int pages = 1);

// A source document with the given content; answers its fingerprint.
std::string makeSource(const std::filesystem::path& path, const std::string& content);

velvane::core::DocumentJob jobFor(const std::filesystem::path& source, const std::string& fingerprint,
                                  int64_t pageCount, bool isText = false);
velvane::core::SavedDocumentReview reviewFor(const velvane::core::DocumentJob& job);

// A snapshot mark; a name mark with an original text forms a person group.
velvane::core::PageTransferSnapshot::Mask snapshotMask(const std::string& id, const std::string& kind,
                                                       std::optional<std::string> original = std::nullopt,
                                                       std::optional<std::string> entity = std::nullopt);
velvane::core::PageTransferSnapshot snapshotOf(const std::string& pdf,
                                               std::vector<velvane::core::PageTransferSnapshot::Mask> masks,
                                               bool analyzed = true, std::optional<std::string> projectId = std::nullopt);
// The pasted-page record of a stored page with the given paste identifier.
velvane::core::CopiedPDFPage pastedPage(const velvane::core::PageTransferAsset& asset, const std::string& occurrence);
// Stores a one-page PDF with the given marks and answers its asset.
velvane::core::PageTransferAsset storePage(const std::filesystem::path& root,
                                           std::vector<velvane::core::PageTransferSnapshot::Mask> masks = {},
                                           bool analyzed = true, double width = 612);

velvane::core::PDFPageArrangement::Item original(int64_t page, int64_t degrees = 0);
velvane::core::PDFPageArrangement::Item blank(int64_t id, double width = 612, double height = 792);
velvane::core::PDFPageArrangement::Item pasted(int64_t id, velvane::core::CopiedPDFPage page);
// A plan of the given version (5 allows everything).
velvane::core::PDFPageArrangement planOf(const std::string& fingerprint, int64_t pageCount,
                                         std::vector<velvane::core::PDFPageArrangement::Item> items,
                                         int64_t version = 5);

}  // namespace archivetest
