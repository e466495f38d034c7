#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "VelvaneCore/cases/CasePersonTokens.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/platform/FileURL.h"
#include "VelvaneCore/records/ReviewGroup.h"
#include "tests/VelvaneCore/stores/StoreTestSupport.h"

using namespace velvane::core;
using namespace storetest;
using velvane::testsupport::thrownMessage;
namespace fs = std::filesystem;

namespace {

const std::string inputMessage = "新增人物原文無效。";

struct PersonCase {
    DataFolder data;
    ProjectStore store{data.path() / "Projects"};
    CaseProject project;
    std::string fingerprint;

    explicit PersonCase(bool readable = false) {
        fingerprint = makeDocument(data.path() / "in" / "a.pdf", "document");
        project = store.create("人物", readable, true);
        store.addDocuments({fileurl::encode(data.path() / "in" / "a.pdf")}, project.id);
        project = store.project(project.id);
    }
    fs::path catalog() const { return data.path() / "Projects" / "projects.json"; }
    CaseProject current() const { return store.project(project.id); }
};

ProjectIdentity personNumbered(int64_t number, const std::string& token) {
    ProjectIdentity person;
    person.id = UUID::random();
    person.kind = PIIKind::name;
    person.canonical = "人" + std::to_string(number);
    person.number = number;
    person.token = token;
    person.aliases = {person.canonical};
    return person;
}

ReviewGroup nameGroup(std::vector<std::string> originals, std::optional<PIIKind> kind = PIIKind::name) {
    ReviewGroup group;
    group.id = UUID::random();
    group.kind = kind;
    group.canonical = originals.front();
    for (size_t i = 0; i < originals.size(); ++i) group.occurrences.push_back(maskOn(0, 10.0 * i, "姓名", originals[i]));
    return group;
}

}  // namespace

TEST(CasePersons, NumberingSkipsTakenPlainTokens) {
    CaseProject project;
    project.id = UUID::random();
    project.caseNamespace = "AB12CD34";
    auto plain = [&](int n) { return casetokens::shortToken(project.caseNamespace, std::to_string(n)); };

    ProjectIdentity first = project.appendIdentity(PIIKind::name, "王小明", "sheet");
    EXPECT_EQ(first.number, 1);
    EXPECT_EQ(first.token, plain(1));

    project.identities = {personNumbered(1, plain(1)), personNumbered(2, plain(2)), personNumbered(7, plain(7))};
    EXPECT_EQ(project.appendIdentity(PIIKind::name, "陳大華", "sheet").number, 8);

    // A person brought in from elsewhere already bears the plain token of 9: 9 is passed over.
    project.identities.push_back(personNumbered(3, plain(9)));
    ProjectIdentity next = project.appendIdentity(std::nullopt, "某甲", "manual");
    EXPECT_EQ(next.number, 10);
    EXPECT_EQ(next.token, plain(10));
    EXPECT_FALSE(next.kind.has_value());
    EXPECT_EQ(next.aliases, std::vector<std::string>{"某甲"});
}

TEST(CasePersons, AddPersonInputs) {
    PersonCase fixture;
    const std::string signature = fixture.project.contractSignature();
    std::string upper = fixture.fingerprint;
    for (char& c : upper) c = char(std::toupper(c));
    struct Row {
        std::string name;
        std::string fingerprint;
        std::string text;
        bool accepted;
    };
    const Row rows[] = {
        {"upper-case fingerprint", upper, "王小明", false},
        {"short fingerprint", fixture.fingerprint.substr(1), "王小明", false},
        {"blank", fixture.fingerprint, " \n\u3000", false},
        {"trailing line feed", fixture.fingerprint, "王小明\n", false},
        {"tab inside", fixture.fingerprint, "王\t小明", false},
        {"zero-width joiner", fixture.fingerprint, "王\u200d小明", false},
        {"65,537 bytes", fixture.fingerprint, std::string(65'537, 'a'), false},
        {"65,536 bytes", fixture.fingerprint, std::string(65'536, 'a'), true},
    };
    for (const Row& row : rows) {
        const std::string before = readFile(fixture.catalog());
        if (!row.accepted) {
            EXPECT_EQ(thrownMessage([&] { fixture.store.addPerson(row.fingerprint, fixture.project.id, signature, row.text); }),
                      inputMessage)
                << row.name;
            EXPECT_EQ(readFile(fixture.catalog()), before) << row.name;
        } else {
            EXPECT_EQ(fixture.store.addPerson(row.fingerprint, fixture.project.id, signature, row.text).person.canonical,
                      row.text)
                << row.name;
        }
    }
}

TEST(CasePersons, AddPersonKeepsTheTextAndChangesTheSignature) {
    PersonCase fixture;
    const std::string signature = fixture.project.contractSignature();
    auto added = fixture.store.addPerson(fixture.fingerprint, fixture.project.id, signature, "  王小明 ");
    EXPECT_EQ(added.person.canonical, "  王小明 ");
    EXPECT_EQ(added.person.aliases, std::vector<std::string>{"  王小明 "});
    EXPECT_EQ(added.person.kind, PIIKind::name);
    EXPECT_EQ(added.person.number, 1);
    EXPECT_NE(added.signature, signature);
    EXPECT_EQ(added.signature, fixture.current().contractSignature());

    const std::string before = readFile(fixture.catalog());
    const std::string changed = "案件已變更，未新增人物。";
    EXPECT_EQ(thrownMessage([&] { fixture.store.addPerson(fixture.fingerprint, fixture.project.id, signature, "陳"); }),
              changed);
    EXPECT_EQ(thrownMessage([&] { fixture.store.addPerson(fixture.fingerprint, UUID::random(), added.signature, "陳"); }),
              changed);
    EXPECT_EQ(thrownMessage([&] { fixture.store.addPerson(fingerprintOf('c'), fixture.project.id, added.signature, "陳"); }),
              changed);
    EXPECT_EQ(readFile(fixture.catalog()), before);

    // In a case with readable aliases the number still rises and the token is readable.
    PersonCase readable(true);
    auto first = readable.store.addPerson(readable.fingerprint, readable.project.id,
                                          readable.project.contractSignature(), "王小明");
    auto second = readable.store.addPerson(readable.fingerprint, readable.project.id, first.signature, "陳大華");
    EXPECT_EQ(second.person.number, 2);
    EXPECT_EQ(second.person.token.rfind("〔R", 0), std::string::npos);
    EXPECT_NE(second.person.token, first.person.token);
}

TEST(CasePersons, TwoProcessesAddingWithOneSignatureOneWins) {
    PersonCase fixture;
    const std::string signature = fixture.project.contractSignature();
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> children;
    for (const char* text : {"王小明", "陳大華"}) {
        pid_t child = ::fork();
        if (child == 0) {
            ::close(start[1]);
            char byte;
            while (::read(start[0], &byte, 1) > 0) {
            }
            try {
                fixture.store.addPerson(fixture.fingerprint, fixture.project.id, signature, text);
                ::_exit(0);
            } catch (const std::exception& error) {
                ::_exit(std::string(error.what()) == "案件已變更，未新增人物。" ? 3 : 4);
            }
        }
        children.push_back(child);
    }
    ::close(start[0]);
    ::close(start[1]);  // both go at once
    std::multiset<int> outcomes;
    for (pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        outcomes.insert(WEXITSTATUS(status));
    }
    EXPECT_EQ(outcomes, (std::multiset<int>{0, 3}));
    EXPECT_EQ(fixture.current().identities.size(), 1u);
}

TEST(CasePersons, AssignmentTable) {
    PersonCase fixture;
    const ReviewGroup group = nameGroup({"王小明", "王小明君", "王小明"});
    const std::string mismatch = "人物指定與案件不符。";
    const std::string key = CaseProject::assignmentKey(fixture.fingerprint, group.id);

    // A new person from the group's canonical text.
    fixture.store.assignIdentity(fixture.project.id, fixture.fingerprint, group, fixture.project.contractSignature(),
                                 std::nullopt);
    CaseProject after = fixture.current();
    ASSERT_EQ(after.identities.size(), 1u);
    const ProjectIdentity person = after.identities[0];
    EXPECT_EQ(person.canonical, "王小明");
    EXPECT_EQ(after.assignments.at(key), person.id);

    // Assigning to that person adds the missing originals once, and settles an ambiguity.
    const ReviewGroup other = nameGroup({"王君", "王小明", "王君"});
    const std::string otherKey = CaseProject::assignmentKey(fixture.fingerprint, other.id);
    fixture.store.update([&](ProjectStore::Catalog& catalog) { catalog.projects[0].ambiguous.insert(otherKey); });
    fixture.store.assignIdentity(fixture.project.id, fixture.fingerprint, other, std::nullopt, person.id);
    after = fixture.current();
    EXPECT_EQ(after.identities[0].aliases, (std::vector<std::string>{"王小明", "王君"}));
    EXPECT_EQ(after.assignments.at(otherKey), person.id);
    EXPECT_FALSE(after.ambiguous.count(otherKey));

    const CaseProject foreign = fixture.store.create("他案", false, true);
    const std::string stale = fixture.project.contractSignature();
    struct Row {
        std::string name;
        UUID caseID;
        std::string fingerprint;
        ReviewGroup group;
        std::optional<std::string> signature;
        std::optional<UUID> person;
        std::string expected;
    };
    ProjectIdentity organisation;
    fixture.store.update([&](ProjectStore::Catalog& catalog) {
        organisation = catalog.projects[0].appendIdentity(PIIKind::organization, "某公司", "sheet");
    });
    const std::string fresh = fixture.current().contractSignature();
    const Row rows[] = {
        {"organisation group", fixture.project.id, fixture.fingerprint, nameGroup({"某公司"}, PIIKind::organization),
         std::nullopt, std::nullopt, mismatch},
        {"group without kind", fixture.project.id, fixture.fingerprint, nameGroup({"某"}, std::nullopt), std::nullopt,
         std::nullopt, mismatch},
        {"document of another case", foreign.id, fixture.fingerprint, group, std::nullopt, std::nullopt, mismatch},
        {"unknown case", UUID::random(), fixture.fingerprint, group, std::nullopt, std::nullopt, mismatch},
        {"signature before a person was added", fixture.project.id, fixture.fingerprint, group, stale, std::nullopt,
         "案件人物已變更，請重新開啟清單再指定。"},
        {"person of no case", fixture.project.id, fixture.fingerprint, group, fresh, UUID::random(), "人物不屬於此案件。"},
        {"person not a name", fixture.project.id, fixture.fingerprint, group, fresh, organisation.id,
         "人物不屬於此案件。"},
    };
    for (const Row& row : rows) {
        const std::string before = readFile(fixture.catalog());
        EXPECT_EQ(thrownMessage([&] {
                      fixture.store.assignIdentity(row.caseID, row.fingerprint, row.group, row.signature, row.person);
                  }),
                  row.expected)
            << row.name;
        EXPECT_EQ(readFile(fixture.catalog()), before) << row.name;
    }
}

TEST(CasePersons, RolesTable) {
    PersonCase fixture;
    const ReviewGroup group = nameGroup({"王小明"});
    fixture.store.assignIdentity(fixture.project.id, fixture.fingerprint, group, std::nullopt, std::nullopt);
    const UUID person = fixture.current().identities[0].id;
    using Context = ProjectStore::RoleContext;
    const Context bound{fixture.fingerprint, group.id, ""};

    fixture.store.setIdentityRole(fixture.project.id, person, "被告", bound);
    EXPECT_EQ(fixture.current().identities[0].role, "被告");

    const std::string changed = "人物對應或角色已變更，請核對最新清單後再指定。";
    struct Row {
        std::string name;
        UUID person;
        std::string role;
        std::optional<Context> context;
        std::string expected;
    };
    const Row rows[] = {
        {"typed role", person, "債權人", std::nullopt, "請選擇清單中的角色；不會自動推定訴訟身分。"},
        {"unknown person", UUID::random(), "原告", std::nullopt, "人物不屬於此案件。"},
        {"role seen is stale", person, "原告", bound, changed},
        {"group not bound to the person", person, "原告", Context{fixture.fingerprint, UUID::random(), "被告"}, changed},
        {"document not in the case", person, "原告", Context{fingerprintOf('e'), group.id, "被告"}, changed},
    };
    for (const Row& row : rows) {
        const std::string before = readFile(fixture.catalog());
        EXPECT_EQ(thrownMessage([&] { fixture.store.setIdentityRole(fixture.project.id, row.person, row.role, row.context); }),
                  row.expected)
            << row.name;
        EXPECT_EQ(readFile(fixture.catalog()), before) << row.name;
    }
    // An ambiguous binding is not a binding.
    fixture.store.update([&](ProjectStore::Catalog& catalog) {
        catalog.projects[0].ambiguous.insert(CaseProject::assignmentKey(fixture.fingerprint, group.id));
    });
    EXPECT_EQ(thrownMessage([&] {
                  fixture.store.setIdentityRole(fixture.project.id, person, "原告", Context{fixture.fingerprint, group.id, "被告"});
              }),
              changed);
    fixture.store.setIdentityRole(fixture.project.id, person, "");
    EXPECT_FALSE(fixture.current().identities[0].role.has_value());
}

TEST(CasePersons, ManualBoxesAndKindlessValues) {
    PersonCase fixture;
    EXPECT_EQ(thrownMessage([&] { fixture.store.manualBoxBinding(fixture.project.id, ""); }), "手動畫框沒有可對應的文字。");
    EXPECT_EQ(thrownMessage([&] { fixture.store.manualBoxBinding(UUID::random(), "王"); }), "找不到專案。");
    EXPECT_EQ(thrownMessage([&] { fixture.store.kindlessPerson(UUID::random(), "王"); }), "找不到專案。");

    const ProjectBinding first = fixture.store.manualBoxBinding(fixture.project.id, "王小明");
    const ProjectBinding again = fixture.store.manualBoxBinding(fixture.project.id, "王小明");
    EXPECT_EQ(first, again);
    EXPECT_EQ(first.display, first.token);
    EXPECT_EQ(first.original, "王小明");
    EXPECT_FALSE(first.needsConfirmation);
    // A blank text is a text.
    EXPECT_NE(fixture.store.manualBoxBinding(fixture.project.id, " ").identity, first.identity);
    // A detected name of the same text is another person; a kindless value shares the box's person.
    fixture.store.assignIdentity(fixture.project.id, fixture.fingerprint, nameGroup({"王小明"}), std::nullopt,
                                 std::nullopt);
    EXPECT_EQ(fixture.store.kindlessPerson(fixture.project.id, "王小明"), std::make_pair(first.token, std::string("王小明")));
    const CaseProject after = fixture.current();
    EXPECT_EQ(after.identities.size(), 3u);
    EXPECT_NE(after.identities[2].token, first.token);
}
