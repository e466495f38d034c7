#pragma once
// A private temporary data folder per test, and small builders shared by the store tests.
#include "tests/support/TestFolder.h"
#include <filesystem>
#include <string>

#include "VelvaneCore/foundation/RedactError.h"

namespace storetest {

using TemporaryFolder = velvane::testsupport::TemporaryFolder;

// Points VELVANE_DATA_DIR (and the shared folder) at a fresh folder for the test's lifetime.
class DataFolder {
public:
    DataFolder();
    ~DataFolder();
    const std::filesystem::path& path() const { return folder_.path(); }

private:
    TemporaryFolder folder_;
};

std::string fingerprintOf(char digit);  // 64 copies of a hexadecimal digit
void writeFile(const std::filesystem::path& path, const std::string& bytes);
std::string readFile(const std::filesystem::path& path);

}  // namespace storetest

// Runs a statement and checks the RedactError sentence it throws.
#define EXPECT_REDACT_ERROR(statement, sentence)                                 \
    do {                                                                         \
        try {                                                                    \
            statement;                                                           \
            ADD_FAILURE() << "no error, expected " << (sentence);               \
        } catch (const velvane::core::RedactError& error) {                      \
            EXPECT_EQ(std::string(error.what()), std::string(sentence));         \
        }                                                                        \
    } while (0)

#include <set>
#include <vector>

#include "VelvaneCore/records/AnalysisCheckpointKey.h"
#include "VelvaneCore/records/PDFAnalysisProgress.h"
#include "VelvaneCore/records/SavedDocumentReview.h"
#include "VelvaneCore/records/DocumentJob.h"

namespace storetest {

// Writes a small document and returns its fingerprint.
std::string makeDocument(const std::filesystem::path& path, const std::string& content);
velvane::core::AnalysisCheckpointKey keyFor(const std::filesystem::path& source, const std::string& fingerprint,
                                            const std::string& configuration = "standard-v1");
velvane::core::DocumentJob jobFor(const velvane::core::AnalysisCheckpointKey& key, int64_t pageCount,
                                  std::set<int64_t> analyzed, bool isText = false);
// Progress with `pages` finished pages, each with one region and one mask.
velvane::core::PDFAnalysisProgress finishedProgress(const velvane::core::AnalysisCheckpointKey& key, int64_t pages,
                                                    int64_t regionsPerPage = 1);
velvane::core::Mask maskOn(int64_t page, double x, const std::string& reason = "姓名",
                           std::optional<std::string> text = std::string("王小明"));
velvane::core::AnalysisIssue issueOn(int64_t page, velvane::core::Rect bounds,
                                     std::optional<velvane::core::AnalysisIssue::Kind> kind =
                                         velvane::core::AnalysisIssue::Kind::processingFailure);
velvane::core::SavedDocumentReview reviewFor(const velvane::core::AnalysisCheckpointKey& key,
                                             std::vector<velvane::core::Mask> masks, std::set<int64_t> reviewed = {});

}  // namespace storetest
