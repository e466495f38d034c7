// The two steps of a case-person assignment on real stores in a private data folder.
#include <gtest/gtest.h>

#include "Velvane/session/PersonAssignment.h"
#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/jobs/DocumentWorkLease.h"
#include "VelvaneCore/platform/FileURL.h"
#include "tests/VelvaneCore/stores/StoreTestSupport.h"
#include "tests/support/HeldByChild.h"

namespace velvane::app {
namespace {

using namespace velvane::core;
namespace fs = std::filesystem;

// A case document whose review lists 王小明 (bound) and 李四 (two case persons of that name, so
// the binding waits for confirmation).
class CaseDocument : public ::testing::Test {
protected:
    CaseDocument() {
        source = data.path() / "a.pdf";
        std::string fingerprint = storetest::makeDocument(source, "%PDF case");
        key = storetest::keyFor(source, fingerprint);
        project = projects.appendNewCase("案件", false, true);
        projects.update([&](ProjectStore::Catalog& catalog) {
            CaseProject& stored = catalog.projects[0];
            stored.documents.push_back(ProjectDocument{fingerprint, standardizedFileURL(source), {}, {}, {}});
            knownPerson = stored.appendIdentity(PIIKind::name, "王小明", "sheet").id;
            firstLee = stored.appendIdentity(PIIKind::name, "李四", "sheet").id;
            stored.appendIdentity(PIIKind::name, "李四", "sheet");
        });
        saved = AnalysisProgressStore().saveReview(storetest::reviewFor(
            key, {storetest::maskOn(0, 0.1, "姓名", std::string("王小明")), storetest::maskOn(0, 0.4, "姓名", std::string("李四"))}));
        for (const ReviewGroup& group : saved.review.groups())
            if (group.canonical == "李四") lee = group;
    }

    // Catalog and saved review, byte for byte.
    std::pair<std::string, std::string> disk() const {
        return {storetest::readFile(projects.directory() / "projects.json"),
                storetest::readFile(AnalysisProgressStore().recordPath(key, "review"))};
    }

    storetest::DataFolder data;
    ProjectStore projects;
    fs::path source;
    AnalysisCheckpointKey key;
    CaseProject project;
    UUID knownPerson, firstLee;
    SavedDocumentReview saved;
    ReviewGroup lee;
};

TEST_F(CaseDocument, AssignsAndFreesTheLease) {
    ASSERT_TRUE(saved.review.pendingIdentityLabel(lee.id));
    PersonAssignment assignment(key, saved.review, lee);
    EXPECT_EQ(assignment.project.id, project.id);
    EXPECT_EQ(assignment.original, "李四");
    EXPECT_EQ(assignment.reviewToken, *saved.review.storageToken);

    // Another source location of the same document and analysis passes.
    SavedDocumentReview result = assignment.apply(firstLee, key.withSource(data.path() / "moved.pdf"), saved.review);
    ASSERT_TRUE(result.review.binding(lee.id));
    EXPECT_EQ(result.review.binding(lee.id)->identity, firstLee);
    EXPECT_FALSE(result.review.binding(lee.id)->needsConfirmation);
    EXPECT_FALSE(result.review.pendingIdentityLabel(lee.id));
    EXPECT_NE(result.review.storageToken, saved.review.storageToken);
    EXPECT_EQ(AnalysisProgressStore().loadReview(key)->review.storageToken, result.review.storageToken);
    EXPECT_TRUE(projects.project(project.id).isAssigned(key.fingerprint, lee.id, firstLee));
    EXPECT_NO_THROW(DocumentWorkLease::open(key.fingerprint, AppPaths::dataRoot()));
}

TEST_F(CaseDocument, SeparatePersonIsNewInTheCase) {
    PersonAssignment assignment(key, saved.review, lee);
    size_t persons = projects.project(project.id).identities.size();
    SavedDocumentReview result = assignment.apply(std::nullopt, key, saved.review);
    CaseProject after = projects.project(project.id);
    EXPECT_EQ(after.identities.size(), persons + 1);
    UUID separate = result.review.binding(lee.id)->identity;
    EXPECT_NE(separate, firstLee);
    EXPECT_TRUE(after.isAssigned(key.fingerprint, lee.id, separate));
}

TEST_F(CaseDocument, PreparationRefusals) {
    DocumentReview unsaved = saved.review;
    unsaved.storageToken.reset();
    EXPECT_REDACT_ERROR(PersonAssignment(key, unsaved, lee), "人物清單已變更，請重新開啟。");
    ReviewGroup known;
    for (const ReviewGroup& group : saved.review.groups())
        if (group.canonical == "王小明") known = group;
    EXPECT_REDACT_ERROR(PersonAssignment(key, saved.review, known), "人物清單已變更，請重新開啟。");
    DocumentReview otherCase = saved.review;
    otherCase.projectID = UUID::random();
    EXPECT_REDACT_ERROR(PersonAssignment(key, otherCase, lee), "請先將這份文件加入案件，再指定案件人物。");
}

TEST_F(CaseDocument, DocumentInNoCase) {
    fs::path loose = data.path() / "b.pdf";
    AnalysisCheckpointKey looseKey = storetest::keyFor(loose, storetest::makeDocument(loose, "%PDF loose"));
    DocumentReview review = saved.review;
    review.projectID.reset();
    review.projectBindings.reset();
    review.inheritedIdentityStates = std::map<UUID, InheritedIdentityState>{{lee.id, InheritedIdentityState::pending}};
    EXPECT_REDACT_ERROR(PersonAssignment(looseKey, review, lee), "請先將這份文件加入案件，再指定案件人物。");
}

TEST_F(CaseDocument, ApplicationRefusalsWriteNothing) {
    PersonAssignment assignment(key, saved.review, lee);
    auto before = disk();
    struct Case {
        std::string name;
        AnalysisCheckpointKey document;
        DocumentReview review;
        std::string message;
    };
    AnalysisCheckpointKey otherConfiguration = storetest::keyFor(source, key.fingerprint, "other-v1");
    DocumentReview replaced = saved.review;
    replaced.storageToken = UUID::random();
    DocumentReview withoutGroup = saved.review;
    withoutGroup.entities.erase(std::remove_if(withoutGroup.entities.begin(), withoutGroup.entities.end(),
                                               [&](const auto& e) { return e.id == lee.id; }),
                                withoutGroup.entities.end());
    std::vector<Case> cases{
        {"another configuration", otherConfiguration, saved.review, "文件已變更，請重新開啟清單。"},
        {"the review was replaced", key, replaced, "文件已變更，請重新開啟清單。"},
        {"the group is gone", key, withoutGroup, "文件已變更，請重新開啟清單。"},
    };
    for (const auto& c : cases) {
        EXPECT_REDACT_ERROR(assignment.apply(firstLee, c.document, c.review), c.message);
        EXPECT_EQ(disk(), before) << c.name;
    }
    EXPECT_REDACT_ERROR(assignment.apply(UUID::random(), key, saved.review), "人物不屬於此案件。");
    EXPECT_EQ(disk(), before);
}

TEST_F(CaseDocument, ReviewSavedByAnotherWriterInBetween) {
    PersonAssignment assignment(key, saved.review, lee);
    SavedDocumentReview other = saved;
    other.reviewed = {0};
    AnalysisProgressStore().saveReview(other);
    auto before = disk();
    EXPECT_REDACT_ERROR(assignment.apply(firstLee, key, saved.review), "文件已在其他視窗修改，請重新開啟後指定。");
    EXPECT_EQ(disk(), before);
    EXPECT_FALSE(projects.project(project.id).isAssigned(key.fingerprint, lee.id, firstLee));
}

TEST_F(CaseDocument, CasePersonAddedInBetween) {
    PersonAssignment assignment(key, saved.review, lee);
    projects.update([&](ProjectStore::Catalog& catalog) { catalog.projects[0].appendIdentity(PIIKind::name, "張三", "sheet"); });
    auto before = disk();
    EXPECT_REDACT_ERROR(assignment.apply(firstLee, key, saved.review), "案件人物已變更，請重新開啟清單再指定。");
    EXPECT_EQ(disk(), before);
}

TEST_F(CaseDocument, WorkLeaseHeldByAnotherProcess) {
    PersonAssignment assignment(key, saved.review, lee);
    fs::path lock = DocumentWorkLease::lockFilePath(AppPaths::dataRoot(), key.fingerprint);
    fs::create_directories(lock.parent_path());
    testsupport::HeldByChild other([&] { return testsupport::HeldByChild::lockFile(lock); });
    ASSERT_TRUE(other.held());
    auto before = disk();
    EXPECT_REDACT_ERROR(assignment.apply(firstLee, key, saved.review), DocumentWorkBusy::text);
    EXPECT_EQ(disk(), before);
    other.release();
    EXPECT_NO_THROW(assignment.apply(firstLee, key, saved.review));
}

}  // namespace
}  // namespace velvane::app
