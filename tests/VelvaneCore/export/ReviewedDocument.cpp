#include "ReviewedDocument.h"

#include "../pages/PDFFixtures.h"
#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/analysis-state/DocumentJobStore.h"
#include "VelvaneCore/platform/FileDigest.h"

namespace exporttest {

using namespace velvane::core;

ReviewedDocument::ReviewedDocument() : docs(data.path() / "docs"), file(docs / "卷宗.pdf") {
    std::filesystem::create_directories(docs);
    std::vector<std::vector<pagetest::TextLine>> pages;
    for (const char* text : {"姓名 王小明", "電話 0912-345-678", "地址 台北市"}) pages.push_back({{72, 100, text}});
    storetest::writeFile(file, pagetest::cairoTextPDF(pages));
    fingerprint = FileDigest::sha256(file);
    job = storetest::jobFor(storetest::keyFor(file, fingerprint), 3, {0, 1, 2});
    DocumentJobStore().save(job);
}

SavedDocumentReview ReviewedDocument::saveReview(std::set<int64_t> reviewed, std::set<int64_t> removed,
                                                 std::vector<AnalysisIssue> issues, std::optional<UUID> project) {
    std::optional<SavedDocumentReview> stored = AnalysisProgressStore().loadReview(job);
    SavedDocumentReview review = stored ? *stored : storetest::reviewFor(job.key, {storetest::maskOn(0, 0.1)});
    review.reviewed = std::move(reviewed);
    review.removedPages = std::move(removed);
    review.issues = std::move(issues);
    review.review.projectID = project;
    if (!project) review.review.projectBindings.reset();
    return AnalysisProgressStore().saveReview(review);
}

}  // namespace exporttest
