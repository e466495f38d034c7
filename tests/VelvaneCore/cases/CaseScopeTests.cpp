#include <gtest/gtest.h>

#include "VelvaneCore/jobs/BatchRunLease.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/platform/FileURL.h"
#include "tests/VelvaneCore/stores/StoreTestSupport.h"
#include "tests/support/HeldByChild.h"

using namespace velvane::core;
using namespace storetest;
using velvane::testsupport::thrownMessage;
namespace fs = std::filesystem;

namespace {

// Another process holding the run lease of a queue folder until the object goes away.
struct LeaseHolder : velvane::testsupport::HeldByChild {
    LeaseHolder(const fs::path& folder, const UUID& project)
        : HeldByChild([&] {
              // Kept for the rest of the child's life.
              auto* lease = new std::shared_ptr<const BatchRunLease>(BatchRunLease::acquire(folder, project));
              return *lease != nullptr;
          }) {
        if (!held()) throw std::runtime_error("lease holder failed");
    }
};

struct ScopeCase {
    DataFolder data;
    ProjectStore store{data.path() / "Projects"};
    CaseProject project;
    std::string first, second;

    ScopeCase() {
        first = makeDocument(data.path() / "in" / "a.pdf", "first");
        second = makeDocument(data.path() / "in" / "b.txt", "second");
        project = store.create("範圍", false, true);
        store.addDocuments({fileurl::encode(data.path() / "in" / "a.pdf"), fileurl::encode(data.path() / "in" / "b.txt")},
                           project.id);
        project = store.project(project.id);
    }
    fs::path catalog() const { return data.path() / "Projects" / "projects.json"; }
};

}  // namespace

TEST(CaseScope, StoresTheChosenSetAndTheEmptySet) {
    ScopeCase fixture;
    EXPECT_FALSE(fixture.project.workingSelection.has_value());
    EXPECT_EQ(fixture.project.workingFingerprints(), (std::set<std::string>{fixture.first, fixture.second}));

    fixture.store.setWorkingSelection(fixture.project.id, {fixture.second}, fixture.project.scopeSignature());
    CaseProject chosen = fixture.store.project(fixture.project.id);
    EXPECT_EQ(chosen.workingSelection, (std::set<std::string>{fixture.second}));
    EXPECT_GT(chosen.updatedAt, 0);
    EXPECT_NE(chosen.scopeSignature(), fixture.project.scopeSignature());
    EXPECT_EQ(chosen.contractSignature(), fixture.project.contractSignature());

    // Empty differs from absent: nothing is processed, and the signature says so.
    fixture.store.setWorkingSelection(chosen.id, {}, chosen.scopeSignature());
    CaseProject empty = fixture.store.project(chosen.id);
    ASSERT_TRUE(empty.workingSelection.has_value());
    EXPECT_TRUE(empty.workingSelection->empty());
    EXPECT_TRUE(empty.workingFingerprints().empty());
    EXPECT_NE(empty.scopeSignature(), fixture.project.scopeSignature());
    // The lease is gone with the call: a run may start.
    EXPECT_NO_THROW(BatchRunLease::acquire(fixture.data.path() / "BatchQueues", chosen.id));
}

TEST(CaseScope, RefusalsLeaveTheCatalogByteForByte) {
    ScopeCase fixture;
    const std::string staleSignature = fixture.project.scopeSignature();
    const std::string third = makeDocument(fixture.data.path() / "in" / "c.png", "third");
    fixture.store.addDocuments({fileurl::encode(fixture.data.path() / "in" / "c.png")}, fixture.project.id);
    const CaseProject current = fixture.store.project(fixture.project.id);
    CaseProject other = fixture.store.create("他案", false, true);
    const std::string foreign = makeDocument(fixture.data.path() / "in" / "d.pdf", "foreign");
    fixture.store.addDocuments({fileurl::encode(fixture.data.path() / "in" / "d.pdf")}, other.id);

    struct Row {
        std::string name;
        UUID id;
        std::set<std::string> selection;
        std::string signature;
        bool leaseHeld;
        std::string expected;
    };
    const Row rows[] = {
        {"signature seen before a document was added", current.id, {fixture.first}, staleSignature, false,
         ProjectStore::scopeChangedMessage},
        {"unknown case", UUID::random(), {}, current.scopeSignature(), false, ProjectStore::scopeChangedMessage},
        {"another case's document", current.id, {fixture.first, foreign}, current.scopeSignature(), false,
         "選定文件不屬於這個案件，未變更範圍。"},
        {"not a document at all", current.id, {fingerprintOf('a')}, current.scopeSignature(), false,
         "選定文件不屬於這個案件，未變更範圍。"},
        {"a run holds the queue folder", current.id, {third}, current.scopeSignature(), true,
         "另一個批次處理仍在執行，請稍後再試。"},
    };
    const fs::path queues = fixture.data.path() / "BatchQueues";
    for (const Row& row : rows) {
        const std::string before = readFile(fixture.catalog());
        std::optional<LeaseHolder> holder;
        if (row.leaseHeld) holder.emplace(queues, other.id);  // any case: the lease is per folder
        EXPECT_EQ(thrownMessage([&] { fixture.store.setWorkingSelection(row.id, row.selection, row.signature); }),
                  row.expected)
            << row.name;
        EXPECT_EQ(readFile(fixture.catalog()), before) << row.name;
    }
    // Once the run is over the same change goes through. Updates keep the catalog's order; only
    // the listing puts the newest first.
    fixture.store.setWorkingSelection(current.id, {third}, current.scopeSignature());
    EXPECT_EQ(fixture.store.project(current.id).workingSelection, (std::set<std::string>{third}));
    const auto stored = ProjectStore::Catalog::decode(readFile(fixture.catalog())).projects;
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].id, current.id);
    EXPECT_EQ(fixture.store.projects().at(0).id, current.id);
    fixture.store.addDocuments({fileurl::encode(fixture.data.path() / "in" / "d.pdf")}, other.id);
    EXPECT_EQ(ProjectStore::Catalog::decode(readFile(fixture.catalog())).projects.at(0).id, current.id);
    EXPECT_EQ(fixture.store.projects().at(0).id, other.id);
}

TEST(CaseScope, ABlockedQueueFolderIsTheLeaseError) {
    ScopeCase fixture;
    writeFile(fixture.data.path() / "BatchQueues", "a file where the folder belongs");
    const std::string before = readFile(fixture.catalog());
    EXPECT_EQ(thrownMessage([&] {
                  fixture.store.setWorkingSelection(fixture.project.id, {}, fixture.project.scopeSignature());
              }),
              "無法取得批次處理鎖。");
    EXPECT_EQ(readFile(fixture.catalog()), before);
}
