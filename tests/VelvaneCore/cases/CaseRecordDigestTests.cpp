// Golden digests of the case signatures and the reversible-output record, computed apart from
// this code from the canonical JSON rules (keys sorted, no white space, "/" as "\/").
#include <gtest/gtest.h>

#include "VelvaneCore/records/SavedDocumentReview.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "tests/VelvaneCore/stores/StoreTestSupport.h"

using namespace velvane::core;
using namespace storetest;

namespace {

UUID fixed(const char* text) { return *UUID::parse(text); }

CaseProject goldenCase() {
    CaseProject project;
    project.id = fixed("6A1B2C3D-0000-4000-8000-000000000001");
    project.caseNamespace = "CA5E0001";
    project.name = "甲案";
    project.updatedAt = 700000000.5;
    ProjectDocument document;
    document.fingerprint = fingerprintOf('a');
    document.source = "file:///cases/a%20b.pdf";
    document.outputHash = fingerprintOf('b');
    project.documents = {document};
    ProjectIdentity person;
    person.id = fixed("6A1B2C3D-0000-4000-8000-000000000002");
    person.kind = PIIKind::name;
    person.canonical = "王小明";
    person.number = 1;
    person.token = "〔R12345678〕";
    person.aliases = {"王小明", "小明"};
    project.identities = {person};
    project.assignments[fingerprintOf('a') + ":6A1B2C3D-0000-4000-8000-0000000000C1"] = person.id;
    project.retainNameEnding = true;
    return project;
}

SavedDocumentReview reviewWithGroup(std::optional<ProjectBinding> binding) {
    DocumentReview review;
    DocumentReview::Entity entity{fixed("6A1B2C3D-0000-4000-8000-0000000000C1"), PIIKind::name, "王小明", 1, std::nullopt};
    review.entities = {entity};
    Mask mask = maskOn(0, 0.1, "姓名", std::string("王小明"));
    mask.id = fixed("6A1B2C3D-0000-4000-8000-0000000000D1");
    review.masks = {mask};
    review.membership = {{mask.id, entity.id}};
    if (binding) review.projectBindings = std::map<UUID, ProjectBinding>{{entity.id, *binding}};
    return SavedDocumentReview(keyFor("/cases/a.pdf", fingerprintOf('a')), review, {}, {0}, {}, std::nullopt);
}

}  // namespace

TEST(CaseRecordDigests, CaseSignatures) {
    CaseProject project = goldenCase();
    EXPECT_EQ(project.contractSignature(), "337f37432ddcc74949e39e73d77c8eff12e263814bfa61817d6cfb9c54b4d3a2");
    // Absent and empty scope differ; absent and empty working-copy maps do not.
    EXPECT_EQ(project.scopeSignature(), "5cab93ff5968f57b2f3ff8024c817f918493fe9523fc9a3f771f74d1153ad564");
    project.officeWorkingCopies.emplace();
    EXPECT_EQ(project.scopeSignature(), "5cab93ff5968f57b2f3ff8024c817f918493fe9523fc9a3f771f74d1153ad564");
    project.workingSelection.emplace();
    EXPECT_EQ(project.scopeSignature(), "776114949529d749ed5441a7604183aceb05ff3bf749c011feb04b497226675f");
    // Name and time stay out of both; readable aliases false is not absent.
    project.name = "乙案";
    project.updatedAt = 1;
    EXPECT_EQ(project.contractSignature(), "337f37432ddcc74949e39e73d77c8eff12e263814bfa61817d6cfb9c54b4d3a2");
    project.readableAliases = false;
    EXPECT_EQ(project.contractSignature(), "3bcc9988cca2d37434b229c914cd57956a68a07f3ae6490e0c1130d653f04431");
    // A catalog written and read back keeps the signatures.
    ProjectStore::Catalog catalog;
    catalog.projects = {project};
    EXPECT_EQ(ProjectStore::Catalog::decode(catalog.encode()).projects.at(0).scopeSignature(), project.scopeSignature());
}

TEST(CaseRecordDigests, ReversibleOutputRecord) {
    // {"bindings":[],"issues":[],"masks":[],"removed":[],"reviewed":[]}
    EXPECT_EQ(ProjectStore::reversibleOutputRecord(SavedDocumentReview()),
              "b3dede1e977d8846ec5d445c0f0634fbcd8e246afc65cc52f3df0df91e218c99");

    const ProjectBinding binding{fixed("6A1B2C3D-0000-4000-8000-000000000002"), "〔R12345678〕", "王小明", "王○明", false};
    const std::string bound = ProjectStore::reversibleOutputRecord(reviewWithGroup(binding));
    ProjectBinding displayOnly = binding;
    displayOnly.display = "〔已遮蔽〕";
    displayOnly.identity = UUID::random();
    displayOnly.needsConfirmation = true;
    EXPECT_EQ(ProjectStore::reversibleOutputRecord(reviewWithGroup(displayOnly)), bound);
    ProjectBinding otherToken = binding;
    otherToken.token = "〔R87654321〕";
    EXPECT_NE(ProjectStore::reversibleOutputRecord(reviewWithGroup(otherToken)), bound);
    // A group without a binding is the row [id, "", ""], as is a binding of two empty texts.
    EXPECT_EQ(ProjectStore::reversibleOutputRecord(reviewWithGroup(std::nullopt)),
              ProjectStore::reversibleOutputRecord(reviewWithGroup(ProjectBinding{UUID::random(), "", "", "x", true})));

    // Name endings count only with a readable scope; unset then reads as true.
    SavedDocumentReview plain = reviewWithGroup(binding);
    SavedDocumentReview ending = plain;
    ending.review.retainNameEnding = false;
    EXPECT_EQ(ProjectStore::reversibleOutputRecord(ending), ProjectStore::reversibleOutputRecord(plain));
    SavedDocumentReview scoped = plain;
    scoped.review.readableScope = "case";
    SavedDocumentReview scopedTrue = scoped;
    scopedTrue.review.retainNameEnding = true;
    EXPECT_EQ(ProjectStore::reversibleOutputRecord(scoped), ProjectStore::reversibleOutputRecord(scopedTrue));
    SavedDocumentReview reversible = plain;
    reversible.review.reversibleOutput = false;
    EXPECT_NE(ProjectStore::reversibleOutputRecord(reversible), ProjectStore::reversibleOutputRecord(plain));
}
