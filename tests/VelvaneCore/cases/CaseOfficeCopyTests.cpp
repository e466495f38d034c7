#include <gtest/gtest.h>

#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/platform/FileURL.h"
#include "tests/VelvaneCore/stores/StoreTestSupport.h"

using namespace velvane::core;
using namespace storetest;
using velvane::testsupport::thrownMessage;
namespace fs = std::filesystem;

namespace {

const std::string changedMessage = "Office 原件或工作副本已變更，未連結案件。";
const std::string otherCaseMessage = "Office 工作副本已屬於其他案件，未接續或改配；請從正確案件開啟。";

struct OfficeCase {
    DataFolder data;
    ProjectStore store{data.path() / "Projects"};
    CaseProject a, b;
    fs::path original, working;
    OfficeReviewImportResult result;

    OfficeCase(const std::string& originalName = "brief.docx", const std::string& workingName = "brief.pdf") {
        a = store.create("甲案", false, true);
        b = store.create("乙案", false, true);
        original = data.path() / "in" / originalName;
        working = data.path() / "work" / workingName;
        result.sourceFingerprint = makeDocument(original, "office bytes");
        result.fingerprint = makeDocument(working, "working pdf bytes");
        result.output = fileurl::encode(working);
    }
    std::string originalURL() const { return fileurl::encode(original); }
    std::string catalogBytes() const { return readFile(data.path() / "Projects" / "projects.json"); }
};

}  // namespace

TEST(OfficeWorkingCopies, LinksThePairToTheOwnerOfTheOriginal) {
    OfficeCase fixture("BRIEF.DOCX", "BRIEF.PDF");
    // No owner and no preferred case: nothing changes.
    const std::string untouched = fixture.catalogBytes();
    EXPECT_EQ(fixture.store.linkOfficeWorkingCopy(fixture.originalURL(), fixture.result, std::nullopt), std::nullopt);
    EXPECT_EQ(fixture.catalogBytes(), untouched);

    const std::string scopeBefore = fixture.store.project(fixture.a.id).scopeSignature();
    EXPECT_EQ(fixture.store.linkOfficeWorkingCopy(fixture.originalURL(), fixture.result, fixture.a.id), fixture.a.id);
    CaseProject linked = fixture.store.project(fixture.a.id);
    ASSERT_EQ(linked.documents.size(), 2u);
    EXPECT_EQ(linked.documents[0].fingerprint, fixture.result.sourceFingerprint);
    EXPECT_EQ(linked.documents[1].source, fixture.result.output);
    EXPECT_EQ(linked.officeWorkingCopies,
              (std::map<std::string, std::string>{{fixture.result.sourceFingerprint, fixture.result.fingerprint}}));
    EXPECT_NE(linked.scopeSignature(), scopeBefore);
    EXPECT_EQ(thrownMessage([&] { fixture.store.setWorkingSelection(fixture.a.id, {}, scopeBefore); }),
              ProjectStore::scopeChangedMessage);

    // Linked while the user works in case B: the original's case wins.
    EXPECT_EQ(fixture.store.linkOfficeWorkingCopy(fixture.originalURL(), fixture.result, fixture.b.id), fixture.a.id);

    // The same pair from moved files: both sources move, one map entry.
    const fs::path movedOriginal = fixture.data.path() / "moved" / "brief.docx";
    const fs::path movedWorking = fixture.data.path() / "moved" / "brief.pdf";
    writeFile(movedOriginal, "office bytes");
    writeFile(movedWorking, "working pdf bytes");
    OfficeReviewImportResult moved = fixture.result;
    moved.output = fileurl::encode(movedWorking);
    fixture.store.linkOfficeWorkingCopy(fileurl::encode(movedOriginal), moved, std::nullopt);
    linked = fixture.store.project(fixture.a.id);
    ASSERT_EQ(linked.documents.size(), 2u);
    EXPECT_EQ(linked.documents[0].source, fileurl::encode(movedOriginal));
    EXPECT_EQ(linked.documents[1].source, moved.output);
    EXPECT_EQ(linked.officeWorkingCopies->size(), 1u);
}

TEST(OfficeWorkingCopies, RefusalsWriteNothing) {
    struct Row {
        std::string name;
        std::string originalName, workingName;
        std::function<void(OfficeCase&)> prepare;
        bool preferA;
        std::string expected;
    };
    const Row rows[] = {
        {"odt original", "brief.odt", "brief.pdf", nullptr, true, changedMessage},
        {"working copy not a pdf", "brief.docx", "brief.png", nullptr, true, changedMessage},
        {"original edited since the import", "brief.docx", "brief.pdf",
         [](OfficeCase& f) { writeFile(f.original, "edited"); }, true, changedMessage},
        {"working copy edited", "brief.xlsx", "brief.pdf", [](OfficeCase& f) { writeFile(f.working, "edited"); }, true,
         changedMessage},
        {"working copy in case B, original in A", "brief.pptx", "brief.pdf",
         [](OfficeCase& f) {
             f.store.addDocuments({f.originalURL()}, f.a.id);
             f.store.addDocuments({f.result.output}, f.b.id);
         },
         false, otherCaseMessage},
        {"working copy in a case, no target", "brief.docx", "brief.pdf",
         [](OfficeCase& f) { f.store.addDocuments({f.result.output}, f.b.id); }, false, otherCaseMessage},
        {"preferred case gone", "brief.docx", "brief.pdf",
         [](OfficeCase& f) {
             f.store.update([&](ProjectStore::Catalog& c) { std::erase_if(c.projects, [&](auto& p) { return p.id == f.a.id; }); });
         },
         true, "案件已變更，未連結工作副本。"},
        {"working copy is a saved output", "brief.docx", "brief.pdf",
         [](OfficeCase& f) {
             const std::string other = makeDocument(f.data.path() / "in" / "other.pdf", "other");
             f.store.addDocuments({fileurl::encode(f.data.path() / "in" / "other.pdf")}, f.b.id);
             f.store.update([&](ProjectStore::Catalog& c) {
                 for (auto& p : c.projects)
                     for (auto& d : p.documents)
                         if (d.fingerprint == other) d.outputHash = f.result.fingerprint;
             });
         },
         true, "這是已匯出的副本，不能登記為待遮蔽原件。"},
    };
    for (const Row& row : rows) {
        OfficeCase fixture(row.originalName, row.workingName);
        if (row.prepare) row.prepare(fixture);
        const std::string before = fixture.catalogBytes();
        const std::optional<UUID> preferred = row.preferA ? std::optional<UUID>(fixture.a.id) : std::nullopt;
        EXPECT_EQ(thrownMessage([&] { fixture.store.linkOfficeWorkingCopy(fixture.originalURL(), fixture.result, preferred); }),
                  row.expected)
            << row.name;
        EXPECT_EQ(fixture.catalogBytes(), before) << row.name;
    }
}
