#pragma once
// A three-page text PDF in a fresh data folder with its job record written, for the tests that
// export a reviewed document; the review is saved by each test as it needs.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "StoreTestSupport.h"
#include "VelvaneCore/records/SavedDocumentReview.h"
#include "VelvaneCore/records/DocumentJob.h"

namespace exporttest {

class ReviewedDocument {
public:
    ReviewedDocument();

    // Builds on the stored review (or a new one with a mask on page 1), as a window would.
    velvane::core::SavedDocumentReview saveReview(std::set<int64_t> reviewed, std::set<int64_t> removed = {},
                                                  std::vector<velvane::core::AnalysisIssue> issues = {},
                                                  std::optional<velvane::core::UUID> project = std::nullopt);

    storetest::DataFolder data;
    std::filesystem::path docs;
    std::filesystem::path file;
    std::string fingerprint;
    velvane::core::DocumentJob job;
};

}  // namespace exporttest
