#include <gtest/gtest.h>

#include "OutputTools.h"
#include "VelvaneCore/output/PDFWorkspaceSelection.h"
#include "VelvaneCore/output/WorkspaceExportStore.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/UUID.h"
#include "tests/support/TestFolder.h"

using namespace velvane::core;
using namespace outputtest;
namespace fs = std::filesystem;

namespace {

const std::string hashA(64, 'a');

WorkspaceExportRecord sample(const fs::path& folder, const std::string& hash, const std::string& createdAt) {
    WorkspaceExportRecord r;
    r.id = UUID::random().lowercaseString();
    r.createdAt = createdAt;
    r.source = "/docs/a.pdf";
    r.sourceHash = hashA;
    r.revision = 3;
    r.proof = "pdf-arrangement-v1:" + hashA;
    r.folder = folder.string();
    WorkspaceExportRecord::Page page;
    page.sourcePage = 0;
    r.outputs.push_back({WorkspaceExportRecord::selectedName, hash, {page}});
    return r;
}

}  // namespace

TEST(WorkspaceExportRecord, ValidationRules) {
    struct Case {
        const char* name;
        std::function<void(WorkspaceExportRecord&)> change;
        bool valid;
    } cases[] = {
        {"sample", [](auto&) {}, true},
        {"upper-case hex", [](auto& r) { r.sourceHash = std::string(64, 'F'); }, true},
        {"blank page", [](auto& r) { r.outputs[0].pages[0].sourcePage = -1; }, true},
        {"pasted page",
         [](auto& r) {
             auto& p = r.outputs[0].pages[0];
             p.sourcePage = -2, p.occurrence = UUID::random().lowercaseString(), p.snapshot = std::string(64, 'b');
         },
         true},
        {"mode", [](auto& r) { r.mode = "reversible"; }, false},
        {"three outputs", [](auto& r) { r.outputs.resize(3, r.outputs[0]); r.outputs[1].name = WorkspaceExportRecord::remainingName; }, false},
        {"two selected", [](auto& r) { r.outputs.push_back(r.outputs[0]); }, false},
        {"no pages", [](auto& r) { r.outputs[0].pages.clear(); }, false},
        {"45 degrees", [](auto& r) { r.outputs[0].pages[0].clockwiseDegrees = 45; }, false},
        {"occurrence on a source page", [](auto& r) { r.outputs[0].pages[0].sourcePage = 3, r.outputs[0].pages[0].occurrence = UUID::random().lowercaseString(); }, false},
        {"snapshot only", [](auto& r) { r.outputs[0].pages[0].sourcePage = -1, r.outputs[0].pages[0].snapshot = hashA; }, false},
        {"page 100000", [](auto& r) { r.outputs[0].pages[0].sourcePage = 100000; }, false},
        {"empty proof", [](auto& r) { r.proof.clear(); }, false},
        {"bad id", [](auto& r) { r.id = "x"; }, false},
        {"other name", [](auto& r) { r.outputs[0].name = "a.pdf"; }, false},
    };
    for (const auto& c : cases) {
        auto r = sample("/out", hashA, "2025-01-31T08:15:30Z");
        c.change(r);
        EXPECT_EQ(errorOf([&] { r.validate(); }), c.valid ? "" : "拆分文件的來源紀錄無效。") << c.name;
        if (c.valid) {
            EXPECT_EQ(WorkspaceExportRecord::fromJSON(r.toJSON()), r) << c.name;
        }
    }
}

TEST(WorkspaceExportStore, SavesOnceAndFindsRecordsByOutputContent) {
    velvane::testsupport::TemporaryFolder data;
    fs::create_directory(data / "out");
    writeBytes(data / "out" / "選取頁面.pdf", "selected pages");
    writeBytes(data / "elsewhere.pdf", "selected pages");
    std::string digest = FileDigest::sha256(data / "elsewhere.pdf");
    WorkspaceExportStore store(data.path());
    EXPECT_TRUE(store.records(data / "elsewhere.pdf").empty());
    EXPECT_TRUE(fs::is_directory(data / "WorkspaceExports"));

    auto older = sample(data / "out", digest, "2025-01-01T00:00:00Z");
    auto newer = sample(data / "out", digest, "2025-02-01T00:00:00Z");
    auto other = sample(data / "out", hashA, "2025-03-01T00:00:00Z");
    for (auto* r : {&older, &newer, &other}) store.save(*r, true);
    writeBytes(data / "WorkspaceExports" / "ignored.JSON", "not json");
    writeBytes(data / "WorkspaceExports" / "ignored", "not json");
    auto found = store.records(data / "elsewhere.pdf");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], newer);
    EXPECT_EQ(found[1], older);

    // Unpublished records count only while their outputs are in place; published ones always.
    newer.published = true;
    store.save(newer, false);
    fs::remove(data / "out" / "選取頁面.pdf");
    found = store.records(data / "elsewhere.pdf");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].published);

    std::string before = readBytes(data / "WorkspaceExports" / (older.id + ".json"));
    auto changed = older;
    changed.revision = 9;
    EXPECT_NE(errorOf([&] { store.save(changed, true); }), "");
    EXPECT_EQ(readBytes(data / "WorkspaceExports" / (older.id + ".json")), before);
    auto invalid = older;
    invalid.mode = "x";
    EXPECT_EQ(errorOf([&] { store.save(invalid, false); }), "拆分文件的來源紀錄無效。");
    store.remove(older);
    EXPECT_FALSE(fs::exists(data / "WorkspaceExports" / (older.id + ".json")));
    EXPECT_NE(errorOf([&] { store.remove(older); }), "");
}

TEST(WorkspaceExportStore, RefusesALinkedFolder) {
    velvane::testsupport::TemporaryFolder data;
    fs::create_directory(data / "real");
    fs::create_directory_symlink(data / "real", data / "WorkspaceExports");
    EXPECT_EQ(errorOf([&] { WorkspaceExportStore(data.path()).folder(); }), "文件來源紀錄不可使用連結。");
}

namespace {

// Pages 0, 1, 2 of the source, a blank page (-1) after page 0 and a pasted page (-2) at the end.
PDFPageArrangement arranged(bool pastedRemoved = false) {
    auto plan = PDFPageArrangement::identity(hashA, 3);
    plan.version = 3;  // the first version with pasted pages
    plan.pages.insert(plan.pages.begin() + 1, PDFPageArrangement::Item{-1, 0, PDFPageArrangement::Blank{595, 842}, std::nullopt});
    CopiedPDFPage copied;
    copied.snapshot = std::string(64, 'c');
    copied.occurrence = UUID::random().lowercaseString();
    copied.removed = pastedRemoved;
    plan.pages.push_back(PDFPageArrangement::Item{-2, 90, std::nullopt, copied});
    return plan;
}

std::vector<int64_t> ids(const std::vector<PDFPageArrangement::Item>& items) {
    std::vector<int64_t> result;
    for (const auto& item : items) result.push_back(item.sourcePage);
    return result;
}

}  // namespace

TEST(PDFWorkspaceSelection, PartitionRules) {
    struct Case {
        const char* name;
        std::vector<int64_t> pick;
        int64_t revision;
        std::set<int64_t> removed;
        bool includeAll, pastedRemoved;
        std::string error;
        std::vector<int64_t> selected, remaining;
    } cases[] = {
        {"arrangement order", {2, -1}, 4, {}, false, false, "", {-1, 2}, {0, 1, -2}},
        {"every item", {0, -1, 1, 2, -2}, 4, {}, false, false, "", {0, -1, 1, 2, -2}, {}},
        {"removed pick left out", {1, 2}, 4, {1}, false, false, "", {2}, {0, -1, -2}},
        {"only removed picks", {1}, 4, {1}, false, false, "選取範圍沒有可匯出的頁面。", {}, {}},
        {"removed pasted page", {-2, 0}, 4, {}, false, true, "", {0}, {-1, 1, 2}},
        {"work form keeps all", {1}, 4, {}, true, true, "", {1}, {0, -1, 2, -2}},
        {"older revision", {0}, 3, {}, false, false, "頁面選取已過期，請重新選取後匯出。", {}, {}},
        {"empty pick", {}, 4, {}, false, false, "選取的頁面與目前文件不符。", {}, {}},
        {"duplicate", {0, 0}, 4, {}, false, false, "選取的頁面與目前文件不符。", {}, {}},
        {"not in the plan", {7}, 4, {}, false, false, "選取的頁面與目前文件不符。", {}, {}},
        {"removed out of range", {0}, 4, {3}, false, false, "選取的頁面與目前文件不符。", {}, {}},
    };
    for (const auto& c : cases) {
        PDFWorkspaceSelection selection{hashA, c.revision, c.pick};
        PDFWorkspaceSelection::Partition partition;
        EXPECT_EQ(errorOf([&] { partition = selection.partition(arranged(c.pastedRemoved), 4, c.removed, c.includeAll); }),
                  c.error)
            << c.name;
        EXPECT_EQ(ids(partition.selected), c.selected) << c.name;
        EXPECT_EQ(ids(partition.remaining), c.remaining) << c.name;
    }
    PDFWorkspaceSelection other{std::string(64, 'b'), 4, {0}};
    EXPECT_EQ(errorOf([&] { other.partition(arranged(), 4, {}); }), "頁面選取已過期，請重新選取後匯出。");
    EXPECT_EQ(PDFWorkspaceSelection::fromJSON(other.toJSON()), other);
}

TEST(PDFWorkspaceExportResult, JSONForm) {
    PDFWorkspaceExportResult result{"/out/拆分", {"/out/拆分/選取頁面.pdf"}, "abc", false, std::nullopt, std::nullopt};
    auto encoded = result.toJSON();
    EXPECT_EQ(encoded.size(), 4u);
    EXPECT_EQ(PDFWorkspaceExportResult::fromJSON(encoded), result);
    result.searchableReports = std::vector<SearchablePDFResult>{{"/out/拆分/選取頁面.pdf", 2, {1}, 0, std::nullopt}};
    result.archives = std::vector<nlohmann::json>{{{"status", "disabled"}}};
    EXPECT_EQ(PDFWorkspaceExportResult::fromJSON(result.toJSON()), result);
    encoded.erase("recordID");
    EXPECT_ANY_THROW(PDFWorkspaceExportResult::fromJSON(encoded));
}
