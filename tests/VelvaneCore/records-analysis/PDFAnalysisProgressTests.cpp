#include <functional>

#include <gtest/gtest.h>

#include "../records/TestFolder.h"
#include "Fixtures.h"
#include "VelvaneCore/records/PDFAnalysisProgress.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core {
namespace {

using nlohmann::json;
using testing::issue;
using testing::mask;
using testing::pdfKey;
using testing::region;
using testing::thrownMessage;

const std::string pageText = "分析進度與頁碼不符。";
const std::string batchText = "分析進度與區段不符。";
const std::string openText = "這一頁還有未完成的分析區段。";
const std::string unavailableText = "缺少 OCR 的頁面紀錄不符。";
const std::string retryText = "重試文字結果的頁碼或位置不符。";

using Progress = PDFAnalysisProgress;

Progress fresh(int64_t firstPage = 0) { return Progress(pdfKey(), firstPage); }

// Page nextPage begun with `groups` groups, `done` of them completed (one mask each).
Progress pending(int groups, int done, std::optional<std::string> warning = std::nullopt) {
    Progress p = fresh();
    std::vector<std::vector<TextRegion>> batches(groups, std::vector<TextRegion>{region(0)});
    p.beginPage({region(0)}, batches, {}, warning, {});
    for (int i = 0; i < done; ++i) p.completeBatch({mask(0)}, {});
    return p;
}

// Pages 0..count-1 finished, each with one region.
Progress finished(int count) {
    Progress p = fresh();
    for (int page = 0; page < count; ++page) {
        p.beginPage({region(page)}, {}, {}, std::nullopt, {});
        p.finishPage();
    }
    return p;
}

struct Row {
    const char* name;
    std::function<Progress()> start;
    std::function<void(Progress&)> operation;
    std::string error;                              // "" when the operation succeeds
    std::function<void(const Progress&)> check;     // after success
};

TEST(PDFAnalysisProgress, Operations) {
    const Row rows[] = {
        {"begin while a page is pending", [] { return pending(1, 0); },
         [](Progress& p) { p.beginPage({}, {}, {}, std::nullopt, {issue(0)}); }, pageText, nullptr},
        {"begin with a region of the next page", [] { return fresh(); },
         [](Progress& p) { p.beginPage({region(0), region(1)}, {}, {}, std::nullopt, {issue(0)}); }, pageText, nullptr},
        {"begin with an issue of another page", [] { return fresh(2); },
         [](Progress& p) { p.beginPage({}, {}, {}, std::nullopt, {issue(1)}); }, pageText, nullptr},
        {"begin without groups, then finish", [] { return fresh(); },
         [](Progress& p) {
             p.beginPage({region(0)}, {}, {mask(0)}, std::nullopt, {issue(0)});
             p.finishPage();
         },
         "",
         [](const Progress& p) {
             EXPECT_EQ(p.nextPage(), 1);
             EXPECT_EQ(p.regions().size(), 1u);
             EXPECT_EQ(p.masks().size(), 1u);
             EXPECT_EQ(p.issues().size(), 1u);
             EXPECT_FALSE(p.pending());
         }},
        {"complete after the last group", [] { return pending(2, 2); },
         [](Progress& p) { p.completeBatch({}, {}); }, batchText, nullptr},
        {"complete without a pending page", [] { return fresh(); },
         [](Progress& p) { p.completeBatch({}, {}); }, batchText, nullptr},
        {"complete with a mask of another page", [] { return pending(2, 0); },
         [](Progress& p) { p.completeBatch({mask(0), mask(1)}, {}); }, batchText, nullptr},
        {"complete with an issue of another page", [] { return pending(2, 0); },
         [](Progress& p) { p.completeBatch({}, {issue(5)}); }, batchText, nullptr},
        {"complete one group", [] { return pending(2, 0); },
         [](Progress& p) { p.completeBatch({mask(0)}, {issue(0)}); }, "",
         [](const Progress& p) {
             EXPECT_EQ(p.pending()->nextBatch, 1);
             EXPECT_EQ(p.pending()->masks.size(), 1u);
             EXPECT_EQ(p.issues().size(), 1u);
         }},
        {"finish with a group open", [] { return pending(2, 1); }, [](Progress& p) { p.finishPage(); }, openText,
         nullptr},
        {"finish without a pending page", [] { return fresh(); }, [](Progress& p) { p.finishPage(); }, openText,
         nullptr},
        {"finish moves the warning", [] { return pending(1, 1, "注意"); }, [](Progress& p) { p.finishPage(); }, "",
         [](const Progress& p) {
             EXPECT_EQ(p.warnings(), (std::map<int64_t, std::string>{{0, "注意"}}));
             EXPECT_EQ(p.masks().size(), 1u);
         }},
        {"fall back, then begin the page again", [] { return pending(3, 2); },
         [](Progress& p) {
             p.fallBackCurrentPage();
             EXPECT_TRUE(p.currentPageIsFallback());
             p.beginPage({region(0)}, {}, {mask(0)}, std::nullopt, {});
         },
         "",
         [](const Progress& p) {
             ASSERT_TRUE(p.pending());
             EXPECT_EQ(p.pending()->masks.size(), 3u);
             EXPECT_EQ(p.pending()->nextBatch, 0);
             EXPECT_TRUE(p.currentPageIsFallback());
             EXPECT_FALSE(p.toJSON().contains("carriedMasks"));
             Progress done = p;
             done.finishPage();
             EXPECT_FALSE(done.currentPageIsFallback());
             EXPECT_EQ(*done.fallbackPages(), (std::set<int64_t>{0}));
         }},
        {"fall back without a pending page", [] { return fresh(); }, [](Progress& p) { p.fallBackCurrentPage(); }, "",
         [](const Progress& p) { EXPECT_EQ(p.toJSON()["carriedMasks"], json::array()); }},
        {"fail the third of five groups", [] { return pending(5, 2); },
         [](Progress& p) { p.failCurrentPage("讀取失敗"); }, "",
         [](const Progress& p) {
             EXPECT_EQ(p.nextPage(), 1);
             EXPECT_EQ(p.masks().size(), 2u);
             ASSERT_EQ(p.issues().size(), 1u);
             const AnalysisIssue& i = p.issues()[0];
             EXPECT_EQ(i.kind, AnalysisIssue::Kind::processingFailure);
             EXPECT_EQ(i.bounds, (Rect{0, 0, 1, 1}));
             EXPECT_EQ(i.text, "此頁未完成自動檢查");
             EXPECT_EQ(i.reason, "讀取失敗");
             EXPECT_EQ(i.page, 0);
         }},
        {"fail twice on an equal issue", [] {
             Progress p = pending(1, 0);
             AnalysisIssue same = issue(0, "讀取失敗");
             same.text = "此頁未完成自動檢查";
             same.resolution = AnalysisIssue::Resolution::noRedaction;
             p.mergeIssues({same});
             return p;
         },
         [](Progress& p) { p.failCurrentPage("讀取失敗"); }, "",
         [](const Progress& p) { EXPECT_EQ(p.issues().size(), 1u); }},
        {"fail without a pending page", [] {
             Progress p = pending(1, 1);
             p.fallBackCurrentPage();
             return p;
         },
         [](Progress& p) { p.failCurrentPage("無法讀取"); }, "",
         [](const Progress& p) {
             EXPECT_EQ(p.nextPage(), 1);
             EXPECT_TRUE(p.regions().empty());
             EXPECT_EQ(p.masks().size(), 1u);  // the carried one
             EXPECT_EQ(p.warnings().at(0), "無法讀取");
             EXPECT_FALSE(p.toJSON().contains("carriedMasks"));
         }},
        {"merge equal issues", [] { return fresh(); },
         [](Progress& p) {
             AnalysisIssue a = issue(0);
             AnalysisIssue b = a;
             b.id = UUID::random();
             b.kind = AnalysisIssue::Kind::pageSuggestion;
             b.resolution = AnalysisIssue::Resolution::reanalyzed;
             AnalysisIssue c = issue(0, "另一個原因");
             p.mergeIssues({a, b, c});
         },
         "", [](const Progress& p) { EXPECT_EQ(p.issues().size(), 2u); }},
        {"mark a page that has regions", [] { return finished(2); },
         [](Progress& p) { p.markRegionsUnavailable(1); }, unavailableText, nullptr},
        {"mark the next page", [] { return fresh(); }, [](Progress& p) { p.markRegionsUnavailable(0); },
         unavailableText, nullptr},
        {"mark a finished page without regions", [] {
             Progress p = fresh();
             p.beginPage({}, {}, {}, std::nullopt, {});
             p.finishPage();
             return p;
         },
         [](Progress& p) {
             EXPECT_TRUE(p.regionsAvailable(0));
             p.markRegionsUnavailable(0);
         },
         "", [](const Progress& p) { EXPECT_FALSE(p.regionsAvailable(0)); }},
        {"retry a page before the first", [] { return finished(2); },
         [](Progress& p) { p.applyRetry(-1, {}, std::nullopt); }, retryText, nullptr},
        {"retry the next page", [] { return finished(2); }, [](Progress& p) { p.applyRetry(2, {}, std::nullopt); },
         retryText, nullptr},
        {"retry with a region of zero width", [] { return finished(2); },
         [](Progress& p) { p.applyRetry(1, {region(1, {0.1, 0.1, 0, 0.1})}, std::nullopt); }, retryText, nullptr},
        {"retry with a region past the right edge", [] { return finished(2); },
         [](Progress& p) { p.applyRetry(1, {region(1, {0.9, 0.1, 0.2, 0.1})}, std::nullopt); }, retryText, nullptr},
        {"retry with a region of another page", [] { return finished(2); },
         [](Progress& p) { p.applyRetry(1, {region(0)}, std::nullopt); }, retryText, nullptr},
        {"retry an unrecognised page", [] { return Progress::allPagesUnrecognized(pdfKey(), 3); },
         [](Progress& p) {
             p.applyRetry(2, {region(2)}, "warn");
             p.applyRetry(0, {region(0)}, std::nullopt);
         },
         "",
         [](const Progress& p) {
             ASSERT_EQ(p.regions().size(), 2u);
             EXPECT_EQ(p.regions()[0].page, 2);
             EXPECT_EQ(p.regions()[1].page, 0);
             EXPECT_EQ(*p.unavailableRegionPages(), (std::set<int64_t>{1}));
             EXPECT_EQ(p.warnings(), (std::map<int64_t, std::string>{{2, "warn"}}));
             EXPECT_TRUE(p.regionsAvailable(2));
             EXPECT_FALSE(p.regionsAvailable(1));
         }},
        {"retry with no regions and no warning", [] {
             Progress p = pending(1, 1, "舊警告");
             p.finishPage();
             p.beginPage({region(1)}, {}, {}, std::nullopt, {});
             p.finishPage();
             return p;
         },
         [](Progress& p) { p.applyRetry(0, {}, std::nullopt); }, "",
         [](const Progress& p) {
             ASSERT_EQ(p.regions().size(), 1u);
             EXPECT_EQ(p.regions()[0].page, 1);
             EXPECT_TRUE(p.warnings().empty());
         }},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Progress progress = row.start();
        const Progress before = progress;
        std::string message = thrownMessage([&] { row.operation(progress); });
        EXPECT_EQ(message, row.error);
        if (!row.error.empty()) {
            EXPECT_EQ(progress, before);
            EXPECT_EQ(progress.toJSON(), before.toJSON());
        } else if (row.check) {
            row.check(progress);
        }
    }
}

TEST(PDFAnalysisProgress, AllPagesUnrecognized) {
    Progress p = Progress::allPagesUnrecognized(pdfKey(), 3);
    EXPECT_EQ(p.firstPage(), 0);
    EXPECT_EQ(p.nextPage(), 3);
    EXPECT_EQ(*p.unavailableRegionPages(), (std::set<int64_t>{0, 1, 2}));
    for (int64_t page = -1; page <= 3; ++page) EXPECT_FALSE(p.regionsAvailable(page)) << page;
    Progress none = Progress::allPagesUnrecognized(pdfKey(), 0);
    EXPECT_EQ(none.toJSON()["unavailableRegionPages"], json::array());
}

TEST(PDFAnalysisProgress, NewRecordJSON) {
    json encoded = fresh(3).toJSON();
    EXPECT_EQ(encoded["nextPage"], 3);
    EXPECT_EQ(encoded["firstPage"], 3);
    EXPECT_EQ(encoded["issues"], json::array());
    EXPECT_EQ(encoded["regions"], json::array());
    EXPECT_EQ(encoded["masks"], json::array());
    EXPECT_EQ(encoded["warnings"], json::object());
    for (const char* key : {"pending", "fallbackPages", "unavailableRegionPages", "carriedMasks"})
        EXPECT_FALSE(encoded.contains(key)) << key;
}

TEST(PDFAnalysisProgress, JSONRoundTripAndRequiredMembers) {
    Progress p = pending(5, 2, "注意");
    p.fallBackCurrentPage();
    p.beginPage({region(0)}, {{region(0)}, {region(0)}, {region(0)}, {region(0)}, {region(0)}}, {}, std::nullopt,
                {issue(0)});
    p.completeBatch({mask(0)}, {});
    p.completeBatch({}, {});
    json encoded = p.toJSON();
    Progress decoded = Progress::fromJSON(encoded);
    EXPECT_EQ(decoded, p);
    EXPECT_EQ(decoded.pending()->nextBatch, 2);
    EXPECT_EQ(decoded.pending()->batches.size(), 5u);
    EXPECT_FALSE(encoded["pending"].contains("warning"));

    for (const char* key : {"key", "nextPage", "firstPage", "issues", "regions", "masks", "warnings"}) {
        json broken = encoded;
        broken.erase(key);
        EXPECT_THROW(Progress::fromJSON(broken), JSONFieldError) << key;
        broken[key] = nullptr;
        EXPECT_THROW(Progress::fromJSON(broken), JSONFieldError) << key;
    }
    for (const char* key : {"regions", "batches", "masks", "nextBatch"}) {
        json broken = encoded;
        broken["pending"].erase(key);
        EXPECT_THROW(Progress::fromJSON(broken), JSONFieldError) << key;
    }
    json badWarning = encoded;
    badWarning["warnings"]["first"] = "x";
    EXPECT_THROW(Progress::fromJSON(badWarning), JSONFieldError);

    json extra = encoded;
    extra["newerMember"] = 1;
    extra["fallbackPages"] = nullptr;
    Progress lenient = Progress::fromJSON(extra);
    EXPECT_FALSE(lenient.fallbackPages());
}

TEST(PDFAnalysisProgress, CanonicalTextIsThatOfTheWholeRecord) {
    // Every member present: a fallback with carried masks, a retried unavailable page, a
    // warning, and a page in progress.
    Progress full = Progress::allPagesUnrecognized(pdfKey(), 2);
    full.applyRetry(1, {region(1)}, "重試／警告");
    Progress carrying = finished(2);
    carrying.beginPage({region(2)}, {{region(2)}}, {mask(2)}, "注意", {issue(2)});
    carrying.fallBackCurrentPage();
    Progress working = pending(3, 1, "頁面警告");
    for (const Progress& p : {fresh(4), full, carrying, working, finished(3)})
        EXPECT_EQ(p.canonicalJSON(), CanonicalJSON::write(p.toJSON()));
}

TEST(PDFAnalysisProgress, PageSetsCollapseDuplicates) {
    json encoded = fresh().toJSON();
    encoded["nextPage"] = 3;
    encoded["unavailableRegionPages"] = json::parse("[2,0,1]");
    Progress a = Progress::fromJSON(encoded);
    encoded["unavailableRegionPages"] = json::parse("[0,1,2,2]");
    Progress b = Progress::fromJSON(encoded);
    EXPECT_EQ(a, b);
    encoded["warnings"] = json{{"2", "第三頁"}};
    EXPECT_EQ(Progress::fromJSON(encoded).warnings().at(2), "第三頁");
}

}  // namespace
}  // namespace velvane::core
