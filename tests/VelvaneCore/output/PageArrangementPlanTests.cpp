#include <gtest/gtest.h>

#include <algorithm>

#include <sys/wait.h>
#include <unistd.h>

#include "../archive/ArchiveFixtures.h"
#include "../pages/PDFFixtures.h"
#include "FakeEngines.h"
#include "OutputTools.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/output/PDFSearchable.h"
#include "VelvaneCore/output/RedactedPDFWriter.h"
#include "VelvaneCore/output/RedactedPageArrangement.h"
#include "VelvaneCore/pdf/PDFService.h"

using namespace velvane::core;
using namespace archivetest;
namespace fs = std::filesystem;

namespace {

const std::string pasteID = "11111111-1111-4111-8111-111111111111";
const std::string removedPasteID = "22222222-2222-4222-8222-222222222222";


// Every path under a folder, relative and sorted.
std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.push_back(fs::relative(entry.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

struct ArrangementPlanTest : ::testing::Test {
    DataFolder data;
    fs::path source = data / "卷宗.pdf";
    std::string fingerprint = makeSource(source, onePagePDF(612, 792, 0, 3));
    PageArrangementStore store{data.path()};
    PageTransferAsset asset = storePage(data.path(), {snapshotMask("M1", "manual")}, true, 500);

    CopiedPDFPage paste(const std::string& occurrence, bool removed = false) {
        CopiedPDFPage page = pastedPage(asset, occurrence);
        page.removed = removed;
        return page;
    }
    // Page 2 first, a pasted page, a removed pasted page, then pages 0 and 1.
    PageArrangementState arrange() {
        return store.save(source,
                          planOf(fingerprint, 3,
                                 {original(2), pasted(-1, paste(pasteID)), pasted(-2, paste(removedPasteID, true)),
                                  original(0), original(1)}),
                          0);
    }
    static std::vector<int64_t> ids(const RedactedPagePlan& plan) {
        std::vector<int64_t> result;
        for (const auto& item : plan.pages()) result.push_back(item.sourcePage);
        return result;
    }
};

TEST_F(ArrangementPlanTest, KeptItemsFollowThePlan) {
    struct Case {
        const char* name;
        bool arranged;
        std::set<int64_t> removed;
        std::optional<std::vector<int64_t>> picked;
        std::vector<int64_t> expected;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"no stored arrangement", false, {1}, std::nullopt, {0, 2}, ""},
        {"removed page past the end", false, {3}, std::nullopt, {}, "移除頁碼無效，或沒有保留任何頁面。"},
        {"negative removed page", false, {-1}, std::nullopt, {}, "移除頁碼無效，或沒有保留任何頁面。"},
        {"every page removed", false, {0, 1, 2}, std::nullopt, {}, "沒有保留任何頁面。"},
        {"arranged with pastes", true, {}, std::nullopt, {2, -1, 0, 1}, ""},
        {"arranged, pastes survive removals", true, {0, 1, 2}, std::nullopt, {-1}, ""},
        {"pick", true, {0}, std::vector<int64_t>{-1, 0, 1}, {-1, 1}, ""},
        {"pick of removed pages only", true, {0}, std::vector<int64_t>{0, -2}, {}, "選取範圍沒有可匯出的頁面。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data / "PageArrangements");
        int64_t revision = c.arranged ? arrange().revision : 0;
        std::optional<PDFWorkspaceSelection> selection;
        if (c.picked) selection = PDFWorkspaceSelection{fingerprint, revision, *c.picked};
        std::string error = thrownMessage([&] {
            auto plan = RedactedPageArrangement::make(fingerprint, 3, c.removed, store, selection);
            EXPECT_EQ(ids(*plan), c.expected);
            EXPECT_EQ(plan->state(), store.load(fingerprint, 3));
        });
        EXPECT_EQ(error, c.error);
    }
}

TEST_F(ArrangementPlanTest, StalePickAndDamagedPasteAreRefused) {
    PageArrangementState state = arrange();
    PDFWorkspaceSelection old{fingerprint, state.revision - 1, {2}};
    EXPECT_REDACT_ERROR(RedactedPageArrangement::make(fingerprint, 3, {}, store, old),
                        "頁面選取已過期，請重新選取後匯出。");
    // The stored page's manifest no longer matches its identifier.
    fs::path manifest = PageTransferStore(data.path()).recordDirectory(asset.hash, "PageTransfers") / "manifest.json";
    std::string bytes = readFile(manifest);
    writeFile(manifest, bytes + " ");
    EXPECT_THROW(RedactedPageArrangement::make(fingerprint, 3, {}, store, std::nullopt), RedactError);
}

TEST_F(ArrangementPlanTest, PastedPageIsDrawnWithItsOwnMasks) {
    arrange();
    RedactedExportRequest request;
    request.source = source;
    request.fingerprint = fingerprint;
    request.pageCount = 3;
    request.removedPages = {0};
    request.arrangement = RedactedPageArrangement::factory(store);
    fs::path output = RedactedPDFWriter::exportRedacted(request);

    PDFDocument document = PDFDocument::open(output);
    ASSERT_EQ(document.pageCount(), 3);  // page 2, the paste, page 1
    EXPECT_NEAR(PDFService::pageSize(*document.page(0)).width, 612, 0.01);
    EXPECT_NEAR(PDFService::pageSize(*document.page(1)).width, 500, 0.01);
    PageBitmap pasted = PDFService::renderPageImage(*document.page(1), 72);
    const Rect mask = asset.snapshot.masks[0].bounds.rect();
    auto pixel = [&](double fx, double fy) {
        return pagetest::pixelAt(pasted, int(fx * pasted.width), int(fy * pasted.height));
    };
    EXPECT_TRUE(pagetest::isDark(pixel(mask.x + mask.width / 2, mask.y + mask.height / 2)));
    EXPECT_FALSE(pagetest::isDark(pixel(0.5, 0.8)));
}

// A second process saves another arrangement while a writer is between its pages: both writers
// refuse before keeping anything.
TEST_F(ArrangementPlanTest, ArrangementSavedByAnotherProcessStopsTheWriters) {
    struct Writer {
        const char* name;
        std::function<void(std::function<void(int64_t, int64_t)>)> run;
    };
    auto redacted = [&](std::function<void(int64_t, int64_t)> progress) {
        RedactedExportRequest request;
        request.source = source;
        request.fingerprint = fingerprint;
        request.pageCount = 3;
        request.arrangement = RedactedPageArrangement::factory(store);
        request.progress = std::move(progress);
        RedactedPDFWriter::exportRedacted(request);
    };
    auto searchable = [&](std::function<void(int64_t, int64_t)> progress) {
        PDFSearchable::Request request;
        request.source = source;
        request.fingerprint = fingerprint;
        request.redacted = true;
        request.layer.ocr = std::make_shared<outputtest::NoText>();
        request.arrangement = RedactedPageArrangement::factory(store);
        request.progress = std::move(progress);
        PDFSearchable::exportSearchable(request);
    };
    for (const Writer& writer : {Writer{"redacted", redacted}, Writer{"searchable", searchable}}) {
        SCOPED_TRACE(writer.name);
        fs::remove_all(data / "PageArrangements");
        PageArrangementState state = arrange();
        std::vector<std::string> before = listing(data.path());
        bool saved = false;
        std::string error = outputtest::errorOf([&] {
            writer.run([&](int64_t done, int64_t) {
                if (done != 1 || saved) return;
                saved = true;
                pid_t child = fork();
                if (child == 0) {
                    try {
                        store.save(source, planOf(fingerprint, 3, {original(0), original(1), original(2)}),
                                   state.revision);
                        _exit(0);
                    } catch (...) {
                        _exit(1);
                    }
                }
                int status = 0;
                waitpid(child, &status, 0);
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            });
        });
        EXPECT_TRUE(saved);
        EXPECT_EQ(error, RedactedPageArrangement::changedMessage);
        EXPECT_EQ(listing(data.path()), before);
    }
}

}  // namespace
