#include <gtest/gtest.h>

#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "tests/VelvaneCore/stores/StoreTestSupport.h"
#include "tests/VelvaneCore/transaction/CommitChild.h"

using namespace velvane::core;
using namespace storetest;
using velvane::testsupport::thrownMessage;
namespace fs = std::filesystem;

namespace {

const std::string mismatch = "新文件已有案件歸屬或人物對應不符。";
const std::string caseChanged = "案件已變更，請重新整理。";
const std::string unbound = "來源人物尚未明確指定，未自動配對同名人物。";

using Documents = std::vector<std::pair<DocumentJob, DocumentReview>>;

DocumentJob jobOf(const std::string& fingerprint, const std::string& name) {
    return jobFor(keyFor("/cases/new/" + name, fingerprint), 1, {0});
}

// Adds a person group with one mask per text (none: a mask without original text).
UUID addGroup(DocumentReview& review, std::optional<PIIKind> kind, const std::vector<std::optional<std::string>>& texts) {
    DocumentReview::Entity entity;
    entity.id = UUID::random();
    entity.kind = kind;
    entity.canonical = texts.front().value_or("");
    review.entities.push_back(entity);
    for (size_t i = 0; i < texts.size(); ++i) {
        Mask mask = maskOn(0, 0.1 + 0.01 * double(review.masks.size()), "姓名", texts[i]);
        mask.kind = kind;
        review.membership[mask.id] = entity.id;
        review.masks.push_back(mask);
    }
    return entity.id;
}

void bind(DocumentReview& review, const UUID& group, const ProjectIdentity& person) {
    if (!review.projectBindings) review.projectBindings.emplace();
    (*review.projectBindings)[group] =
        ProjectBinding{person.id, person.token, person.canonical, person.bindingDisplay(), false};
}

struct RegistrationCase {
    DataFolder data;
    ProjectStore store{data.path() / "Projects"};
    CaseProject project;
    ProjectIdentity name, company;

    RegistrationCase() {
        project = store.create("新文件", false, true);
        store.update([&](ProjectStore::Catalog& catalog) {
            name = catalog.projects[0].appendIdentity(PIIKind::name, "王小明", "sheet");
            catalog.projects[0].identities.back().aliases.push_back("王君");
            name = catalog.projects[0].identities.back();
            company = catalog.projects[0].appendIdentity(PIIKind::organization, "某公司", "sheet");
        });
        project = store.project(project.id);
    }
    DocumentReview review() const {
        DocumentReview review;
        review.projectID = project.id;
        return review;
    }
    std::string catalogBytes() const { return readFile(data.path() / "Projects" / "projects.json"); }
};

}  // namespace

TEST(CaseRegistration, OutsideAnyCase) {
    DataFolder data;
    ProjectStore store(data.path() / "Projects");
    InitializationWrite write = store.registerNewDocuments({{jobOf(fingerprintOf('1'), "a.pdf"), {}}}, std::nullopt);
    EXPECT_EQ(write.path, "Projects/projects.json");
    EXPECT_FALSE(write.before.has_value());
    EXPECT_FALSE(write.after.has_value());

    CaseProject ghost;
    ghost.id = UUID::random();
    DocumentReview named;
    named.projectID = ghost.id;
    EXPECT_EQ(thrownMessage([&] { store.registerNewDocuments({{jobOf(fingerprintOf('1'), "a.pdf"), named}}, ghost); }),
              caseChanged);
    EXPECT_FALSE(fs::exists(data.path() / "Projects"));
}

TEST(CaseRegistration, RefusalTable) {
    RegistrationCase fixture;
    const std::string held = makeDocument(fixture.data.path() / "in" / "held.pdf", "held");
    fixture.store.addDocuments({"file://" + (fixture.data.path() / "in" / "held.pdf").string()}, fixture.project.id);
    const CaseProject current = fixture.store.project(fixture.project.id);
    const std::string fresh = fingerprintOf('2');

    auto boundReview = [&](std::function<void(DocumentReview&, const UUID&)> edit) {
        DocumentReview review = fixture.review();
        UUID group = addGroup(review, PIIKind::name, {"王小明"});
        bind(review, group, fixture.name);
        edit(review, group);
        return review;
    };
    struct Row {
        std::string name;
        Documents documents;
        std::optional<CaseProject> project;
        std::string expected;
    };
    DocumentReview plain = fixture.review();
    DocumentReview outside;
    CaseProject stale = current;
    stale.identities.pop_back();
    const Row rows[] = {
        {"no parts", {}, current, mismatch},
        {"two parts, one content", {{jobOf(fresh, "a.pdf"), plain}, {jobOf(fresh, "b.pdf"), plain}}, current, mismatch},
        {"content already in the case", {{jobOf(held, "a.pdf"), plain}}, current, mismatch},
        {"content in a case, no case given", {{jobOf(held, "a.pdf"), outside}}, std::nullopt, mismatch},
        {"review names a case, none given", {{jobOf(fresh, "a.pdf"), plain}}, std::nullopt, mismatch},
        {"review names no case, one given", {{jobOf(fresh, "a.pdf"), outside}}, current, mismatch},
        {"case changed since read", {{jobOf(fresh, "a.pdf"), plain}}, stale, caseChanged},
        {"group without binding", {{jobOf(fresh, "a.pdf"), boundReview([](auto& r, auto&) { r.projectBindings.reset(); })}},
         current, unbound},
        {"binding awaiting confirmation",
         {{jobOf(fresh, "a.pdf"), boundReview([](auto& r, auto& g) { (*r.projectBindings)[g].needsConfirmation = true; })}},
         current, unbound},
        {"binding to a person of no case",
         {{jobOf(fresh, "a.pdf"), boundReview([](auto& r, auto& g) { (*r.projectBindings)[g].identity = UUID::random(); })}},
         current, unbound},
        {"binding token differs",
         {{jobOf(fresh, "a.pdf"), boundReview([](auto& r, auto& g) { (*r.projectBindings)[g].token = "〔R00000000〕"; })}},
         current, unbound},
        {"display not the readable label",
         {{jobOf(fresh, "a.pdf"), boundReview([](auto& r, auto& g) { (*r.projectBindings)[g].display = "〔已遮蔽〕"; })}},
         current, unbound},
        {"an original text not among the aliases",
         {{jobOf(fresh, "a.pdf"), boundReview([](auto& r, auto&) {
               UUID other = addGroup(r, PIIKind::name, {"王小明", "小明"});
               (*r.projectBindings)[other] = r.projectBindings->begin()->second;
           })}},
         current, unbound},
        {"name group bound to an organisation",
         {{jobOf(fresh, "a.pdf"), boundReview([&](auto& r, auto& g) {
               bind(r, g, fixture.company);
           })}},
         current, unbound},
    };
    for (const Row& row : rows) {
        const std::string before = fixture.catalogBytes();
        EXPECT_EQ(thrownMessage([&] { fixture.store.registerNewDocuments(row.documents, row.project); }), row.expected)
            << row.name;
        EXPECT_EQ(fixture.catalogBytes(), before) << row.name;
    }

    // Version 2 refuses even an otherwise acceptable registration.
    std::string bytes = fixture.catalogBytes();
    bytes.replace(bytes.find("\"version\" : 1"), 13, "\"version\" : 2");
    writeFile(fixture.data.path() / "Projects" / "projects.json", bytes);
    EXPECT_EQ(thrownMessage([&] { fixture.store.registerNewDocuments({{jobOf(fresh, "a.pdf"), outside}}, std::nullopt); }),
              mismatch);
}

TEST(CaseRegistration, BindsExactlyAndAppendsInPartOrder) {
    RegistrationCase fixture;
    DocumentReview first = fixture.review();
    const UUID name = addGroup(first, PIIKind::name, {"王小明", "王君"});
    const UUID nickname = addGroup(first, PIIKind::name, {"王君"});
    const UUID company = addGroup(first, PIIKind::organization, {"某公司"});
    const UUID textless = addGroup(first, PIIKind::name, {std::nullopt});
    const UUID inherited = addGroup(first, PIIKind::name, {"李四"});
    first.inheritedIdentityStates = std::map<UUID, InheritedIdentityState>{{inherited, InheritedIdentityState::pending}};
    bind(first, name, fixture.name);
    bind(first, nickname, fixture.name);
    bind(first, company, fixture.company);
    ASSERT_EQ((*first.projectBindings)[company].display, "〔已遮蔽〕");
    DocumentReview second = fixture.review();

    const std::string before = fixture.catalogBytes();
    InitializationWrite write = fixture.store.registerNewDocuments(
        {{jobOf(fingerprintOf('3'), "b.pdf"), first}, {jobOf(fingerprintOf('4'), "a.pdf"), second}}, fixture.project);
    EXPECT_EQ(write.before, before);
    EXPECT_EQ(fixture.catalogBytes(), before);  // nothing written by the registration itself
    ASSERT_TRUE(write.after.has_value());
    const CaseProject after = ProjectStore::Catalog::decode(*write.after).projects.at(0);
    ASSERT_EQ(after.documents.size(), 2u);
    EXPECT_EQ(after.documents[0].fingerprint, fingerprintOf('3'));
    EXPECT_EQ(after.documents[1].fingerprint, fingerprintOf('4'));
    EXPECT_FALSE(after.documents[0].output.has_value());
    const std::map<std::string, UUID> expected{
        {CaseProject::assignmentKey(fingerprintOf('3'), name), fixture.name.id},
        {CaseProject::assignmentKey(fingerprintOf('3'), nickname), fixture.name.id},
        {CaseProject::assignmentKey(fingerprintOf('3'), company), fixture.company.id},
    };
    EXPECT_EQ(after.assignments, expected);
    (void)textless;
    EXPECT_EQ(after.identities, fixture.project.identities);  // no person made or changed
}

// The case write goes through the crash-safe commit: the new document and its binding land in
// the catalog with the document's other records.
TEST(CaseRegistration, ThroughARealCommit) {
    TemporaryFolder folder;
    velvane::core::testing::Scenario scenario{folder.path()};
    scenario.prepare();
    ProjectStore store(scenario.root() / "Projects");
    ProjectIdentity person;
    store.update([&](ProjectStore::Catalog& catalog) {
        person = catalog.projects[0].appendIdentity(PIIKind::name, "王小明", "sheet");
    });
    initialization::Part part = scenario.singlePart();
    DocumentReview& review = part.review.review;
    DocumentReview::Entity entity{UUID::random(), PIIKind::name, "王小明", std::nullopt, std::nullopt};
    review.entities = {entity};
    review.membership = {{review.masks.at(0).id, entity.id}};
    bind(review, entity.id, person);

    // Unbound first: the commit is abandoned and leaves no job behind.
    initialization::Part unboundPart = part;
    unboundPart.review.review.projectBindings.reset();
    EXPECT_EQ(thrownMessage([&] { initialization::initializeDocument(unboundPart, scenario.root(), scenario.options()); }),
              unbound);
    EXPECT_FALSE(fs::exists(scenario.root() / "Jobs" / (part.job.key.fingerprint + ".json")));

    initialization::initializeDocument(part, scenario.root(), scenario.options());
    const CaseProject after = store.projects().at(0);
    ASSERT_EQ(after.documents.size(), 1u);
    EXPECT_EQ(after.documents[0].fingerprint, part.job.key.fingerprint);
    EXPECT_EQ(after.assignments.at(CaseProject::assignmentKey(part.job.key.fingerprint, entity.id)), person.id);
}
