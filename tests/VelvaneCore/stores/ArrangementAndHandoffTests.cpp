#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "StoreTestSupport.h"
#include "VelvaneCore/analysis-state/AgentHandoffStatus.h"
#include "VelvaneCore/records/PDFPageArrangement.h"

using namespace velvane::core;
using storetest::fingerprintOf;

namespace {

const char* const formatMessage = "頁面安排格式或來源識別無效。";
const char* const itemMessage =
    "頁面安排需完整保留原頁身分；插入空白頁需有獨立識別與有效尺寸，旋轉只能為90度倍數。";

using Item = PDFPageArrangement::Item;

PDFPageArrangement planOf(int64_t version, int64_t pageCount, std::vector<Item> items) {
    PDFPageArrangement plan(fingerprintOf('a'), pageCount, std::move(items));
    plan.version = version;
    return plan;
}

Item original(int64_t page, int64_t degrees = 0) { return Item{page, degrees, std::nullopt, std::nullopt}; }
Item blank(int64_t id, double width = 612, double height = 792) {
    return Item{id, 0, PDFPageArrangement::Blank{width, height}, std::nullopt};
}
Item pasted(int64_t id, std::string occurrence = "1b4e28ba-2fa1-11d2-883f-0016d3cca427") {
    CopiedPDFPage copied;
    copied.snapshot = fingerprintOf('b');
    copied.occurrence = std::move(occurrence);
    return Item{id, 0, std::nullopt, copied};
}

struct PlanCase {
    const char* name;
    std::function<PDFPageArrangement()> plan;
    const char* message;  // nullptr: valid
};

}  // namespace

TEST(PageArrangement, validationTable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<PlanCase> cases = {
        {"identity of one page", [] { return PDFPageArrangement::identity(fingerprintOf('a'), 1); }, nullptr},
        {"identity of 100000 pages", [] { return PDFPageArrangement::identity(fingerprintOf('a'), 100'000); }, nullptr},
        {"page count 0", [] { return PDFPageArrangement::identity(fingerprintOf('a'), 0); }, formatMessage},
        {"page count 100001", [] { return PDFPageArrangement::identity(fingerprintOf('a'), 100'001); }, formatMessage},
        {"upper-case fingerprint",
         [] { auto p = PDFPageArrangement::identity(std::string(64, 'F'), 2); return p; }, nullptr},
        {"fingerprint with g", [] { auto p = PDFPageArrangement::identity(std::string(63, 'a') + "g", 2); return p; },
         formatMessage},
        {"fewer items than pages", [] { return planOf(1, 5, {original(0), original(1), original(2), original(4)}); },
         formatMessage},
        {"missing page with a blank instead",
         [] { return planOf(2, 5, {original(0), original(1), original(2), original(4), blank(-1)}); },
         "頁面安排需完整保留原頁身分。"},
        {"duplicate page", [] { return planOf(1, 2, {original(0), original(0)}); }, itemMessage},
        {"rotation 360", [] { return planOf(1, 1, {original(0, 360)}); }, itemMessage},
        {"rotation 270", [] { return planOf(1, 1, {original(0, 270)}); }, nullptr},
        {"blank in version 1", [] { return planOf(1, 1, {original(0), blank(-1)}); }, itemMessage},
        {"smallest and largest blank", [] { return planOf(2, 1, {original(0), blank(-1, 36, 14400)}); }, nullptr},
        {"blank too narrow", [] { return planOf(2, 1, {original(0), blank(-1, 35.9, 100)}); }, itemMessage},
        {"blank of NaN height", [&] { return planOf(2, 1, {original(0), blank(-1, 100, nan)}); }, itemMessage},
        {"blank id too low", [] { return planOf(2, 1, {original(0), blank(-1'000'001)}); }, itemMessage},
        {"pasted page in version 2", [] { return planOf(2, 1, {original(0), pasted(-1)}); }, itemMessage},
        {"pasted page in version 3", [] { return planOf(3, 1, {original(0), pasted(-1)}); }, nullptr},
        {"upper-case paste identifier",
         [] { return planOf(3, 1, {original(0), pasted(-1, "1B4E28BA-2FA1-11D2-883F-0016D3CCA427")}); },
         "複製頁面的貼上識別無效。"},
        {"duplicate paste identifiers", [] { return planOf(3, 1, {original(0), pasted(-1), pasted(-2)}); },
         "複製頁面需有獨立的貼上識別。"},
        {"person mapping before version 4",
         [] {
             auto p = planOf(3, 1, {original(0), pasted(-1)});
             p.pages[1].copied->identityDecisions = std::vector<CopiedIdentityDecision>{};
             return p;
         },
         "人物對應需要新版頁面安排格式。"},
        {"outline mapping before version 5",
         [] {
             auto p = planOf(4, 1, {original(0), pasted(-1)});
             p.pages[1].copied->navigation =
                 PageOutlineReference{fingerprintOf('c'), "1b4e28ba-2fa1-11d2-883f-0016d3cca427", 0};
             return p;
         },
         "貼入目錄需要新版頁面安排格式。"},
        {"reviewed pasted page with a pending issue",
         [] {
             auto p = planOf(3, 1, {original(0), pasted(-1)});
             PageTransferSnapshot::Issue issue;
             issue.id = "issue-1";
             issue.bounds = PageTransferBounds{0.1, 0.1, 0.2, 0.2};
             issue.resolution = "pending";
             p.pages[1].copied->issues = {issue};
             p.pages[1].copied->reviewed = true;
             return p;
         },
         "複製頁面的標記或審查狀態無效。"},
        {"outline page out of range",
         [] {
             auto p = planOf(5, 1, {original(0), pasted(-1)});
             p.pages[1].copied->navigation =
                 PageOutlineReference{fingerprintOf('c'), "1b4e28ba-2fa1-11d2-883f-0016d3cca427", 100'000};
             return p;
         },
         "貼入頁的目錄對應無效。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.message)
            EXPECT_REDACT_ERROR(c.plan().validate(), c.message);
        else
            EXPECT_NO_THROW(c.plan().validate());
    }
}

TEST(PageArrangement, jsonLeavesAbsentPartsOut) {
    auto plan = planOf(3, 1, {original(0, 90), pasted(-1), blank(-2)});
    nlohmann::json json = plan.toJSON();
    EXPECT_FALSE(json["pages"][0].contains("blank"));
    EXPECT_FALSE(json["pages"][0].contains("copied"));
    EXPECT_FALSE(json["pages"][1]["copied"].contains("navigation"));
    EXPECT_EQ(PDFPageArrangement::fromJSON(json), plan);
}

TEST(AgentHandoff, statusTable) {
    struct Case {
        AgentHandoffStatus status;
        const char* message;
    };
    auto status = [](int64_t retained, int64_t blank, int64_t analyzed, int64_t reviewed, int64_t issues,
                     int64_t identities) {
        AgentHandoffStatus s;
        s.units = retained;
        s.retainedUnits = retained;
        s.blankUnits = blank;
        s.analyzedUnits = analyzed;
        s.reviewedUnits = reviewed;
        s.pendingIssues = issues;
        s.pendingIdentities = identities;
        return s;
    };
    const char* completion = "請完成所有保留頁面的辨識與人工確認，再交付 AI；可以先另存本機副本。";
    std::vector<Case> cases = {
        {status(0, 0, 0, 0, 3, 2), "沒有保留任何頁面，不能交付 AI。"},
        {status(5, 2, 3, 3, 0, 0), nullptr},
        {status(5, 2, 5, 3, 0, 0), completion},
        {status(5, 0, 5, 5, 4, 2), "還有 2 組人物需要明確指定案件對應，不能交付 AI；可以先另存本機副本。"},
        {status(5, 0, 5, 5, 12, 0), "還有 12 處辨識問題需人工確認，不能交付 AI；可以先另存本機副本。"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.status.isBlocked(), c.message != nullptr);
        if (c.message)
            EXPECT_REDACT_ERROR(c.status.validate(), c.message);
        else
            EXPECT_NO_THROW(c.status.validate());
    }
}
