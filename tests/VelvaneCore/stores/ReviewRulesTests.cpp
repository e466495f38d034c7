// The pure rules around a saved review: the export gate and page record check, the
// outstanding-work test, the page failure policy, bulk issue redaction and the review audit.
#include <gtest/gtest.h>

#include <functional>

#include "StoreTestSupport.h"
#include "VelvaneCore/analysis-state/AnalysisReviewGate.h"
#include "VelvaneCore/analysis-state/BulkIssueRedaction.h"
#include "VelvaneCore/records/ReviewAudit.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/platform/JSONFields.h"

using namespace velvane::core;
using namespace storetest;

namespace {

using Pages = std::set<int64_t>;
const char* const incomplete = "請完成整份文件的分析，並確認所有保留頁面，再匯出。";

AnalysisIssue pendingOn(int64_t page, std::optional<AnalysisIssue::Kind> kind = AnalysisIssue::Kind::processingFailure) {
    return issueOn(page, Rect{0.1, 0.1, 0.2, 0.1}, kind);
}

std::vector<AnalysisIssue> pendingIssues(int count, int64_t page) {
    std::vector<AnalysisIssue> list;
    for (int i = 0; i < count; ++i) list.push_back(pendingOn(page));
    return list;
}

PDFPageArrangement arrangementOf(int64_t version, int64_t pageCount, std::vector<PDFPageArrangement::Item> items) {
    PDFPageArrangement plan(fingerprintOf('a'), pageCount, std::move(items));
    plan.version = version;
    return plan;
}

PDFPageArrangement::Item pastedItem(int64_t id, bool removed) {
    CopiedPDFPage copied;
    copied.snapshot = fingerprintOf('b');
    copied.occurrence = "1b4e28ba-2fa1-11d2-883f-0016d3cca42" + std::to_string(-id);
    copied.removed = removed;
    return {id, 0, std::nullopt, copied};
}

}  // namespace

TEST(ReviewGate, exportGateTable) {
    struct Case {
        const char* name;
        std::vector<AnalysisIssue> issues;
        Pages analyzed, reviewed;
        int64_t pageCount;
        Pages removed;
        const char* message;
    };
    AnalysisIssue settled = pendingOn(0);
    settled.resolution = AnalysisIssue::Resolution::noRedaction;
    std::vector<Case> cases = {
        {"complete", {settled}, {0, 1, 2}, {0, 1, 2}, 3, {}, nullptr},
        {"no pages", {}, {}, {}, 0, {}, "文件沒有頁面。"},
        {"page 1 unanalysed", {}, {0, 2}, {0, 1, 2}, 3, {}, incomplete},
        {"analysed page beyond the end", {}, {0, 1, 2, 3}, {0, 1, 2}, 3, {}, incomplete},
        {"every page removed", {}, {0, 1, 2}, {}, 3, {0, 1, 2}, "移除頁碼無效，或沒有保留任何頁面。"},
        {"issue outside", {pendingOn(5)}, {0}, {0}, 1, {}, "移除頁碼無效，或沒有保留任何頁面。"},
        {"pending before completeness", pendingIssues(12, 1), {0}, {}, 3, {}, "還有 12 處辨識問題需人工確認，尚不能匯出。"},
        {"pending on a removed page", {pendingOn(1)}, {0, 1}, {0}, 2, {1}, nullptr},
        {"pending page suggestion", {pendingOn(0, AnalysisIssue::Kind::pageSuggestion)}, {0}, {0}, 1, {},
         "還有 1 處辨識問題需人工確認，尚不能匯出。"},
        {"kept page unconfirmed", {}, {0, 1}, {0}, 2, {}, incomplete},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.message)
            EXPECT_REDACT_ERROR(AnalysisReviewGate::checkExportable(c.issues, c.analyzed, c.reviewed, c.pageCount, c.removed),
                                c.message);
        else
            EXPECT_NO_THROW(AnalysisReviewGate::checkExportable(c.issues, c.analyzed, c.reviewed, c.pageCount, c.removed));
    }
}

TEST(ReviewGate, pageRecordTable) {
    struct Case {
        const char* name;
        Pages analyzed, removed;
        int64_t pageCount;
        std::optional<PDFPageArrangement> arrangement;
        const char* message;
    };
    using Item = PDFPageArrangement::Item;
    std::vector<Case> cases = {
        {"empty record", {}, {}, 3, std::nullopt, nullptr},
        {"analysed page beyond the end", {0, 1, 2, 3}, {}, 3, std::nullopt, "處理紀錄的頁碼無效。"},
        {"everything removed", {}, {0, 1, 2}, 3, std::nullopt, "沒有保留任何頁面。"},
        {"arrangement of another page count", {}, {}, 2, PDFPageArrangement::identity(fingerprintOf('a'), 3),
         "頁面安排與原頁數不符。"},
        {"only removed pages in the arrangement", {}, {0}, 1, arrangementOf(3, 1, {Item{0, 0, {}, {}}, pastedItem(-1, true)}),
         "沒有保留任何頁面。"},
        {"a kept pasted page", {}, {0}, 1,
         arrangementOf(3, 1, {Item{0, 0, {}, {}}, pastedItem(-1, true), pastedItem(-2, false)}), nullptr},
        {"a blank page", {}, {0}, 1,
         arrangementOf(2, 1, {Item{0, 0, {}, {}}, Item{-1, 0, PDFPageArrangement::Blank{612, 792}, {}}}), nullptr},
        {"an invalid arrangement", {}, {}, 1, arrangementOf(1, 1, {Item{0, 45, {}, {}}}),
         "頁面安排需完整保留原頁身分；插入空白頁需有獨立識別與有效尺寸，旋轉只能為90度倍數。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto check = [&] { AnalysisReviewGate::validatePageRecord({}, c.analyzed, {}, c.pageCount, c.removed, c.arrangement); };
        if (c.message)
            EXPECT_REDACT_ERROR(check(), c.message);
        else
            EXPECT_NO_THROW(check());
    }
}

TEST(ReviewGate, outstandingWork) {
    AnalysisCheckpointKey key = keyFor("/data/a.pdf", fingerprintOf('a'));
    DocumentJob job = jobFor(key, 3, {0, 1, 2});
    SavedDocumentReview review = reviewFor(key, {});
    EXPECT_FALSE(AnalysisReviewGate::hasOutstandingWork(job, review));

    SavedDocumentReview otherConfiguration = reviewFor(keyFor("/data/a.pdf", fingerprintOf('a'), "other"), {});
    EXPECT_TRUE(AnalysisReviewGate::hasOutstandingWork(job, otherConfiguration));

    review.issues = {pendingOn(1, AnalysisIssue::Kind::pageSuggestion)};
    EXPECT_FALSE(AnalysisReviewGate::hasOutstandingWork(job, review));
    review.issues = {pendingOn(1, std::nullopt)};
    EXPECT_TRUE(AnalysisReviewGate::hasOutstandingWork(job, review));
    review.removedPages = {1};
    EXPECT_FALSE(AnalysisReviewGate::hasOutstandingWork(job, review));
    job.analyzedPages = {0, 1};
    EXPECT_TRUE(AnalysisReviewGate::hasOutstandingWork(job, review));
}

TEST(PageFailure, onlyOrdinaryFailuresAreTolerated) {
    auto rethrows = [](auto error, std::stop_token stop = {}) {
        try {
            PageFailurePolicy::rethrowIfFatal(std::make_exception_ptr(error), stop);
            return false;
        } catch (...) {
            return true;
        }
    };
    EXPECT_FALSE(rethrows(RedactError("無法辨識此頁。")));
    EXPECT_TRUE(rethrows(RedactError("遮蔽影像記憶體不足。")));
    EXPECT_TRUE(rethrows(OperationCancelled()));
    EXPECT_TRUE(rethrows(std::system_error(std::make_error_code(std::errc::io_error))));
    EXPECT_TRUE(rethrows(JSONFieldError("bad")));
    std::stop_source cancelled;
    cancelled.request_stop();
    try {
        PageFailurePolicy::rethrowIfFatal(std::make_exception_ptr(RedactError("無法辨識此頁。")), cancelled.get_token());
        ADD_FAILURE();
    } catch (const OperationCancelled&) {
    }
}

TEST(BulkRedaction, masksEveryPendingAreaOnKeptPages) {
    DocumentReview review({}, {}, true);
    Mask plainBox = maskOn(0, 0.0, "框", std::nullopt);
    plainBox.kind.reset();
    plainBox.bounds = Rect{0.0, 0.0, 0.5, 0.5};
    Mask withReplacement = plainBox;
    withReplacement.id = UUID::random();
    withReplacement.page = 1;
    withReplacement.replacement = "王○明";
    Mask disabled = plainBox;
    disabled.id = UUID::random();
    disabled.page = 2;
    disabled.enabled = false;
    review.masks = {plainBox, withReplacement, disabled};  // as stored, decisions already applied

    AnalysisIssue inside = issueOn(0, Rect{0.1, 0.1, 0.1, 0.1});
    AnalysisIssue sameBounds = issueOn(0, Rect{0.0, 0.0, 0.5, 0.5}, std::nullopt);
    AnalysisIssue underReplacement = issueOn(1, Rect{0.1, 0.1, 0.1, 0.1});
    AnalysisIssue underDisabled = issueOn(2, Rect{0.1, 0.1, 0.1, 0.1});
    AnalysisIssue wholePage = issueOn(3, Rect{0, 0, 1, 1}, AnalysisIssue::Kind::pageSuggestion);
    AnalysisIssue onRemoved = issueOn(4, Rect{0.1, 0.1, 0.1, 0.1});
    AnalysisIssue settled = issueOn(5, Rect{0.1, 0.1, 0.1, 0.1});
    settled.resolution = AnalysisIssue::Resolution::noRedaction;
    AnalysisIssue secondOnPage3 = issueOn(3, Rect{0.2, 0.2, 0.1, 0.1});
    std::vector<AnalysisIssue> issues = {inside, sameBounds, underReplacement, underDisabled, wholePage,
                                         onRemoved, settled, secondOnPage3};

    size_t masksBefore = review.masks.size();
    auto pages = BulkIssueRedaction::apply(review, issues, {4});
    EXPECT_EQ(pages, (std::set<int64_t>{0, 1, 2, 3}));
    // New boxes: under the replacement box, under the disabled box and the whole page 3; the
    // second issue on page 3 lies inside the new whole-page box.
    ASSERT_EQ(review.masks.size(), masksBefore + 3);
    for (size_t i = masksBefore; i < review.masks.size(); ++i) {
        const Mask& box = review.masks[i];
        EXPECT_EQ(box.reason, "使用者選擇待確認範圍整區遮蔽");
        EXPECT_FALSE(box.kind);
        EXPECT_FALSE(box.replacement);
        EXPECT_EQ(box.padding, 5);
        EXPECT_TRUE(box.enabled);
    }
    for (size_t i : {0, 1, 2, 3, 4, 7}) EXPECT_EQ(issues[i].resolution, AnalysisIssue::Resolution::regionRedacted) << i;
    EXPECT_EQ(issues[5].resolution, AnalysisIssue::Resolution::pending);
    EXPECT_EQ(issues[6].resolution, AnalysisIssue::Resolution::noRedaction);

    std::vector<AnalysisIssue> none;
    EXPECT_TRUE(BulkIssueRedaction::apply(review, none, {}).empty());
}

TEST(ReviewAudits, listChangesAgainstTheEarlierReviewAndLabelDecisions) {
    AnalysisCheckpointKey key = keyFor("/data/a.pdf", fingerprintOf('a'));
    Mask name = maskOn(0, 0.1);
    Mask organisation = maskOn(0, 0.5, "機構", std::string("臺北地方法院"));
    organisation.kind = PIIKind::organization;
    SavedDocumentReview before = reviewFor(key, {name, organisation});
    before.review.allowedOrganizations = {"臺北地方法院"};

    ReviewAudit first(nullptr, before);
    EXPECT_EQ(first.changedMasks.size(), 2u);
    EXPECT_TRUE(first.removedMaskIDs.empty());
    EXPECT_EQ((*first.decisions)[organisation.id.uuidString()], "公開機構保留名單");
    EXPECT_EQ((*first.decisions)[name.id.uuidString()], "待人工核對");

    SavedDocumentReview after = before;
    after.review.masks[0].enabled = false;
    after.review.masks.erase(after.review.masks.begin() + 1);
    after.review.explicitDecisions[after.review.masks[0].id] = false;
    after.reviewed = {2, 0};
    ReviewAudit change(&before, after);
    ASSERT_EQ(change.changedMasks.size(), 1u);
    EXPECT_EQ(change.removedMaskIDs.size(), 1u);
    EXPECT_EQ(change.reviewedPages, (std::vector<int64_t>{0, 2}));
    EXPECT_EQ((*change.decisions)[after.review.masks[0].id.uuidString()], "已手動指定保留");

    ReviewAudit same(&before, before);
    EXPECT_TRUE(same.changedMasks.empty());
    EXPECT_EQ(same.allowedOrganizations, std::vector<std::string>{"臺北地方法院"});

    nlohmann::json stored = change.toJSON();
    stored.erase("decisions");
    ReviewAudit read = ReviewAudit::fromJSON(stored);
    EXPECT_FALSE(read.decisions);
    EXPECT_EQ(read.changedMasks, change.changedMasks);
}
