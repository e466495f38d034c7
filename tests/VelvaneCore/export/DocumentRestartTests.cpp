#include <gtest/gtest.h>

#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/analysis-state/DocumentHistoryStore.h"
#include "VelvaneCore/analysis-state/DocumentJobStore.h"
#include "VelvaneCore/jobs/DocumentWorkLease.h"
#include "VelvaneCore/restart/DocumentRestart.h"
#include "VelvaneCore/tables/PDFTableStateStore.h"
#include "tests/VelvaneCore/stores/StoreTestSupport.h"

using namespace velvane::core;
using namespace storetest;
using velvane::testsupport::thrownMessage;
namespace fs = std::filesystem;

namespace {

const std::string linkMessage = "複製頁面資料根目錄不可使用連結。";

// A data folder holding saved work of every kind for one document, and an exported copy.
struct SeededDocument {
    DataFolder data;
    fs::path documents;
    fs::path source;
    fs::path exported;
    std::string fingerprint;

    SeededDocument() {
        documents = data.path() / "documents";
        source = documents / "contract.pdf";
        fingerprint = makeDocument(source, "%PDF-1.4 pretend content");
        exported = documents / "contract_去識別化.pdf";
        writeFile(exported, "redacted copy");
        AnalysisCheckpointKey key = keyFor(source, fingerprint);
        DocumentJobStore(root() / "Jobs").save(jobFor(key, 2, {0, 1}));
        AnalysisProgressStore(root() / "Progress").saveAnalysisProgress(finishedProgress(key, 2));
        writeFile(DocumentHistoryStore(root() / "History").folder(fingerprint) / "events.json", "[]");
        writeFile(draft(), "{}");
        writeFile(searches() / "page-1.json", "{}");
        writeFile(searches() / "nested" / "page-2.json", "{}");
    }
    const fs::path& root() const { return data.path(); }
    fs::path draft() const { return root() / "PDFTableDrafts" / (fingerprint + ".json"); }
    fs::path searches() const { return root() / "PDFTableSearches" / fingerprint; }
    bool hasJob() const { return DocumentJobStore(root() / "Jobs").job(fingerprint).has_value(); }
    size_t progressFiles() const {
        size_t count = 0;
        if (fs::exists(root() / "Progress"))
            for (const auto& entry : fs::directory_iterator(root() / "Progress"))
                count += entry.path().extension() == ".json" || entry.path().extension() == ".analysis";
        return count;
    }
    std::optional<std::string> generation() const { return PDFTableStateStore(root()).currentGeneration(fingerprint); }
    // Nothing of the document's saved work was touched.
    void expectUntouched(size_t progressBefore) const {
        EXPECT_TRUE(hasJob());
        EXPECT_EQ(progressFiles(), progressBefore);
        EXPECT_TRUE(fs::exists(DocumentHistoryStore(root() / "History").folder(fingerprint)));
        EXPECT_TRUE(fs::exists(draft()));
        EXPECT_TRUE(fs::exists(searches() / "nested" / "page-2.json"));
    }
};

}  // namespace

TEST(DocumentRestartRun, AnotherCopyOfTheContentWipesEverythingButTheFiles) {
    SeededDocument doc;
    ASSERT_TRUE(doc.hasJob());
    ASSERT_GT(doc.progressFiles(), 0u);
    const fs::path copy = doc.data.path() / "elsewhere" / "RENAMED.PDF";
    writeFile(copy, readFile(doc.source));

    DocumentRestart::restart(copy, doc.root());

    EXPECT_FALSE(doc.hasJob());
    EXPECT_EQ(doc.progressFiles(), 0u);
    EXPECT_FALSE(fs::exists(DocumentHistoryStore(doc.root() / "History").folder(doc.fingerprint)));
    EXPECT_FALSE(fs::exists(doc.draft()));
    EXPECT_FALSE(fs::exists(doc.searches()));
    EXPECT_TRUE(fs::exists(doc.root() / "PDFTableSearches"));
    EXPECT_TRUE(fs::exists(doc.source));
    EXPECT_EQ(readFile(doc.exported), "redacted copy");
    ASSERT_TRUE(doc.generation().has_value());
    EXPECT_TRUE(PDFTableStateStore::isValidGeneration(doc.generation()));
    // The work leases were released.
    EXPECT_NO_THROW(DocumentWorkLease::open(doc.fingerprint, doc.root())->close());
}

TEST(DocumentRestartRun, TwoRestartsWriteTwoGenerations) {
    SeededDocument doc;
    DocumentRestart::restart(doc.source, doc.root());
    std::optional<std::string> first = doc.generation();
    DocumentRestart::restart(doc.source, doc.root());  // nothing left to remove: still a new record
    std::optional<std::string> second = doc.generation();
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(thrownMessage([&] { PDFTableStateStore(doc.root()).requireCurrent(doc.fingerprint, first); }),
              PDFTableStateStore::staleMessage);
}

TEST(DocumentRestartRun, RefusalsChangeNothing) {
    SeededDocument doc;
    const size_t progress = doc.progressFiles();
    for (const char* name : {"photo.heic", "letter.doc", "README"}) {
        const fs::path other = doc.documents / name;
        writeFile(other, "x");
        EXPECT_EQ(thrownMessage([&] { DocumentRestart::restart(other, doc.root()); }),
                  DocumentRestart::unsupportedMessage)
            << name;
    }
    {
        std::shared_ptr<DocumentWorkLease> held = DocumentWorkLease::open(doc.fingerprint, doc.root());
        EXPECT_THROW(DocumentRestart::restart(doc.source, doc.root()), DocumentWorkBusy);
        held->close();
    }
    // An invalid reset record stops the restart before anything is removed.
    writeFile(doc.root() / "PDFTableState" / (doc.fingerprint + ".json"),
              R"({"version":1,"fingerprint":")" + doc.fingerprint +
                  R"(","generation":"0A1B2C3D-0000-4000-8000-00000000ABCD"})");
    EXPECT_EQ(thrownMessage([&] { DocumentRestart::restart(doc.source, doc.root()); }),
              PDFTableStateStore::invalidRecordMessage);
    doc.expectUntouched(progress);
}

TEST(DocumentRestartRun, TooManyTableItemsStopBeforeAnyStore) {
    SeededDocument doc;
    const size_t progress = doc.progressFiles();
    // The draft, the search folder, its nested folder and two seeded files are 5 items.
    for (int i = 0; i < 10'006; ++i) writeFile(doc.searches() / ("extra-" + std::to_string(i)), "");
    EXPECT_EQ(thrownMessage([&] { DocumentRestart::restart(doc.source, doc.root()); }),
              PDFTableStateStore::tooManyItemsMessage);
    doc.expectUntouched(progress);
    EXPECT_FALSE(doc.generation().has_value());
    fs::remove(doc.searches() / "extra-0");  // 10,010 items: allowed
    DocumentRestart::restart(doc.source, doc.root());
    EXPECT_FALSE(fs::exists(doc.searches()));
    EXPECT_FALSE(doc.hasJob());
}

TEST(DocumentRestartRun, CaseDocumentKeepsItsPlaceAndPersons) {
    SeededDocument doc;
    ProjectStore store(doc.root() / "Projects");
    CaseProject created = store.appendNewCase("案一", false, true);
    const std::string other = fingerprintOf('b');
    const UUID group = UUID::random();
    store.update([&](ProjectStore::Catalog& catalog) {
        CaseProject& project = catalog.projects.front();
        ProjectIdentity person = project.appendIdentity(PIIKind::name, "王小明", "姓名");
        for (const std::string& fingerprint : {doc.fingerprint, other}) {
            ProjectDocument document;
            document.fingerprint = fingerprint;
            document.source = "file:///x/" + fingerprint.substr(0, 4) + ".pdf";
            document.output = "file:///x/out.pdf";
            document.outputHash = fingerprintOf('c');
            document.reviewSignature = "sig";
            project.documents.push_back(document);
            project.assignments[CaseProject::assignmentKey(fingerprint, group)] = person.id;
        }
        project.ambiguous.insert(CaseProject::assignmentKey(doc.fingerprint, UUID::random()));
    });
    const CaseProject before = store.project(created.id);

    DocumentRestart::restart(doc.source, doc.root());

    const CaseProject after = store.project(created.id);
    ASSERT_EQ(after.documents.size(), 2u);
    EXPECT_EQ(after.documents[0].fingerprint, doc.fingerprint);
    EXPECT_EQ(after.documents[0].source, before.documents[0].source);
    EXPECT_FALSE(after.documents[0].output || after.documents[0].outputHash || after.documents[0].reviewSignature);
    EXPECT_EQ(after.documents[1], before.documents[1]);
    EXPECT_EQ(after.assignments.size(), 1u);
    EXPECT_TRUE(after.assignments.count(CaseProject::assignmentKey(other, group)));
    EXPECT_TRUE(after.ambiguous.empty());
    EXPECT_EQ(after.identities, before.identities);
    EXPECT_GE(after.updatedAt, before.updatedAt);
}

TEST(DocumentRestartRun, WithoutCatalogNoneIsCreated) {
    SeededDocument doc;
    DocumentRestart::restart(doc.source, doc.root());
    EXPECT_FALSE(fs::exists(doc.root() / "Projects" / "projects.json"));
}

TEST(PDFTableState, GenerationFormAndRecordLocation) {
    struct Row {
        std::optional<std::string> generation;
        bool valid;
    };
    const Row rows[] = {
        {std::nullopt, true},
        {"0a1b2c3d-0000-4000-8000-00000000abcd", true},
        {"0A1B2C3D-0000-4000-8000-00000000ABCD", false},
        {"0a1b2c3d000040008000000000000abcd", false},
        {"", false},
    };
    for (const Row& row : rows) EXPECT_EQ(PDFTableStateStore::isValidGeneration(row.generation), row.valid);

    TemporaryFolder folder;
    const std::string fingerprint = fingerprintOf('a');
    EXPECT_EQ(thrownMessage([&] { PDFTableStateStore(folder.path()).resetRecordURL("ABC"); }),
              PDFTableStateStore::fingerprintMessage);
    EXPECT_EQ(thrownMessage([&] { PDFTableStateStore(folder / "missing").resetRecordURL(fingerprint); }),
              PDFTableStateStore::rootMessage);
    EXPECT_FALSE(fs::exists(folder / "missing"));
    EXPECT_EQ(thrownMessage([&] { PDFTableStateStore(fs::path("relative")).resetRecordURL(fingerprint); }),
              TableExtractionWorkflow::invalidPathMessage);
    // A data folder reached through a link is refused, whatever the link's target.
    fs::create_directories(folder / "real");
    fs::create_symlink(folder / "real", folder / "linked");
    EXPECT_EQ(thrownMessage([&] { PDFTableStateStore(folder / "linked").resetRecordURL(fingerprint); }), linkMessage);
    storetest::writeFile(folder / "x.pdf", "x");
    EXPECT_EQ(thrownMessage([&] { DocumentRestart::restart(folder / "x.pdf", folder / "linked"); }), linkMessage);
}

TEST(PDFTableState, RecordsThatAreNotCarriedOver) {
    TemporaryFolder folder;
    const std::string fingerprint = fingerprintOf('a');
    PDFTableStateStore store(folder.path());
    EXPECT_EQ(store.currentGeneration(fingerprint), std::nullopt);
    EXPECT_NO_THROW(store.requireCurrent(fingerprint, std::nullopt));
    const std::string record = folder / "PDFTableState" / (fingerprint + ".json");
    const std::string good = "0a1b2c3d-0000-4000-8000-00000000abcd";
    for (const std::string& text :
         {R"({"version":2,"fingerprint":")" + fingerprint + R"(","generation":")" + good + R"("})",
          R"({"version":1,"fingerprint":")" + fingerprintOf('b') + R"(","generation":")" + good + R"("})",
          R"({"version":1,"fingerprint":")" + fingerprint + R"("})", std::string("not json")}) {
        writeFile(record, text);
        EXPECT_EQ(thrownMessage([&] { store.currentGeneration(fingerprint); }), PDFTableStateStore::invalidRecordMessage)
            << text;
    }
    writeFile(record, R"({"version":1,"fingerprint":")" + fingerprint + R"(","generation":")" + good + R"("})");
    EXPECT_EQ(store.currentGeneration(fingerprint), good);
    EXPECT_EQ(thrownMessage([&] { store.requireCurrent(fingerprint, std::nullopt); }), PDFTableStateStore::staleMessage);
}
