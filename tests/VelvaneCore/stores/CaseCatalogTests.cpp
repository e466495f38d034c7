#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "StoreTestSupport.h"
#include "VelvaneCore/cases/CasePersonTokens.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/JSONFields.h"

using namespace velvane::core;
namespace fs = std::filesystem;
using storetest::fingerprintOf;

namespace {

ProjectDocument documentOf(const std::string& fingerprint, const std::string& name) {
    ProjectDocument document;
    document.fingerprint = fingerprint;
    document.source = "file:///cases/" + name;
    return document;
}

CaseProject caseWith(const std::string& name, double updatedAt, std::vector<ProjectDocument> documents) {
    CaseProject project;
    project.id = UUID::random();
    project.name = name;
    project.caseNamespace = "ABCDEF12";
    project.updatedAt = updatedAt;
    project.documents = std::move(documents);
    return project;
}

ino_t inodeOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_ino;
}

}  // namespace

TEST(ProjectStore, firstListingCreatesAnEmptyCatalogButTheLookupCreatesNothing) {
    storetest::TemporaryFolder root;
    ProjectStore lookup(root.path() / "Other" / "Projects");
    auto owner = lookup.projectOwning(fingerprintOf('a'));
    EXPECT_FALSE(owner.project);
    EXPECT_FALSE(fs::exists(root.path() / "Other" / "Projects"));

    ProjectStore store(root.path() / "Projects");
    EXPECT_TRUE(store.projects().empty());
    auto stored = nlohmann::json::parse(storetest::readFile(root.path() / "Projects" / "projects.json"));
    EXPECT_EQ(stored, (nlohmann::json{{"projects", nlohmann::json::array()}, {"version", 1}}));
    EXPECT_TRUE(fs::exists(root.path() / "new-document.gate"));  // gate of the data folder
}

TEST(ProjectStore, unsupportedVersionAndFailingStepsLeaveTheFileUntouched) {
    storetest::TemporaryFolder root;
    fs::path file = root.path() / "Projects" / "projects.json";
    std::string version2 = "{\"projects\":[],\"version\":2}";
    storetest::writeFile(file, version2);
    ProjectStore store(root.path() / "Projects");
    EXPECT_REDACT_ERROR(store.projects(), "專案資料版本不支援。");
    EXPECT_REDACT_ERROR(store.projectOwning(fingerprintOf('a')), "案件目錄版本不符。");
    EXPECT_EQ(storetest::readFile(file), version2);

    std::string version1 = "{ \"version\" : 1, \"projects\" : [] }";
    storetest::writeFile(file, version1);
    EXPECT_THROW(store.update([](ProjectStore::Catalog& catalog) {
        catalog.projects.push_back(caseWith("x", 1, {}));
        throw RedactError("stop");
    }),
                 RedactError);
    EXPECT_EQ(storetest::readFile(file), version1);
}

TEST(ProjectStore, anUnchangedCatalogIsNotRewritten) {
    storetest::TemporaryFolder root;
    ProjectStore store(root.path() / "Projects");
    store.appendNewCase("案一", false, true);
    fs::path file = root.path() / "Projects" / "projects.json";
    ino_t before = inodeOf(file);
    store.update([](ProjectStore::Catalog&) {});
    EXPECT_EQ(inodeOf(file), before);
    store.update([](ProjectStore::Catalog& catalog) { catalog.projects[0].name = "案二"; });
    EXPECT_NE(inodeOf(file), before);
}

TEST(ProjectStore, listsNewestFirstAndFindsOwners) {
    storetest::TemporaryFolder root;
    ProjectStore store(root.path() / "Projects");
    CaseProject older = caseWith("older", 100, {documentOf(fingerprintOf('1'), "a.pdf")});
    CaseProject newer = caseWith("newer", 200, {documentOf(fingerprintOf('1'), "b.pdf")});
    CaseProject other = caseWith("other", 150, {documentOf(fingerprintOf('2'), "c.pdf")});
    store.update([&](ProjectStore::Catalog& catalog) { catalog.projects = {older, newer, other}; });

    auto list = store.projects();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "newer");
    EXPECT_EQ(list[1].name, "other");
    EXPECT_EQ(store.project(fingerprintOf('1'))->name, "newer");
    EXPECT_EQ(store.project(other.id).name, "other");
    EXPECT_REDACT_ERROR(store.project(UUID::random()), "找不到案件專案。");

    EXPECT_REDACT_ERROR(store.projectOwning(fingerprintOf('1')), "文件同時屬於多個案件，請先整理歸屬。");
    EXPECT_REDACT_ERROR(store.projectOwning(std::string(64, 'A')), "文件識別無效。");
    auto owner = store.projectOwning(fingerprintOf('2'));
    ASSERT_TRUE(owner.project);
    EXPECT_EQ(owner.project->id, other.id);
    EXPECT_EQ(owner.contractSignature, other.contractSignature());
}

TEST(ProjectStore, concurrentUpdatesWaitForEachOtherAndLoseNothing) {
    storetest::TemporaryFolder root;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { ProjectStore(root.path() / "Projects").appendNewCase("case " + std::to_string(i), false, true); });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(ProjectStore(root.path() / "Projects").projects().size(), 8u);
}

TEST(ProjectStore, refusesLinkedCatalogAndLockFiles) {
    storetest::TemporaryFolder root;
    fs::path folder = root.path() / "Projects";
    storetest::writeFile(root.path() / "elsewhere.json", "{\"projects\":[],\"version\":1}");
    fs::create_directories(folder);
    fs::create_symlink(root.path() / "elsewhere.json", folder / "projects.json");
    EXPECT_REDACT_ERROR(ProjectStore(folder).projects(), "無法安全開啟檔案。");

    storetest::TemporaryFolder second;
    fs::create_directories(second.path() / "Projects");
    storetest::writeFile(second.path() / "lockfile", "");
    fs::create_symlink(second.path() / "lockfile", second.path() / "Projects" / ".lock");
    EXPECT_REDACT_ERROR(ProjectStore(second.path() / "Projects").projects(), "無法鎖定案件專案。");
}

TEST(CaseRecords, optionalFieldsRoundTripAndRequiredOnesAreStrict) {
    nlohmann::json stored = {
        {"id", "1b4e28ba-2fa1-11d2-883f-0016d3cca427"}, {"name", "案"}, {"namespace", "ABCD1234"},
        {"updatedAt", 12.5}, {"documents", nlohmann::json::array()}, {"identities", nlohmann::json::array()},
        {"assignments", nlohmann::json::object()}, {"ambiguous", nlohmann::json::array()},
        {"workingSelection", nullptr}, {"unknown", 3}};
    CaseProject project = CaseProject::fromJSON(stored);
    EXPECT_FALSE(project.workingSelection);
    EXPECT_FALSE(project.readableAliases);
    nlohmann::json written = project.toJSON();
    EXPECT_FALSE(written.contains("workingSelection"));
    EXPECT_FALSE(written.contains("unknown"));
    EXPECT_EQ(written["id"], "1B4E28BA-2FA1-11D2-883F-0016D3CCA427");

    for (const char* required : {"assignments", "ambiguous", "identities", "namespace"}) {
        nlohmann::json broken = stored;
        broken.erase(required);
        EXPECT_THROW(CaseProject::fromJSON(broken), JSONFieldError) << required;
    }
}

TEST(CaseRecords, signaturesFollowTheirFields) {
    CaseProject project = caseWith("案", 1, {documentOf(fingerprintOf('3'), "a.pdf")});
    CaseProject renamed = project;
    renamed.name = "新名";
    renamed.updatedAt = 99;
    EXPECT_EQ(project.contractSignature(), renamed.contractSignature());
    EXPECT_EQ(project.scopeSignature(), renamed.scopeSignature());

    CaseProject readableFalse = project;
    readableFalse.readableAliases = false;
    EXPECT_NE(project.contractSignature(), readableFalse.contractSignature());

    CaseProject emptyCopies = project;
    emptyCopies.officeWorkingCopies = std::map<std::string, std::string>{};
    EXPECT_EQ(project.scopeSignature(), emptyCopies.scopeSignature());
    CaseProject emptySelection = project;
    emptySelection.workingSelection = std::set<std::string>{};
    EXPECT_NE(project.scopeSignature(), emptySelection.scopeSignature());
    EXPECT_EQ(project.contractSignature(), emptySelection.contractSignature());
    EXPECT_TRUE(emptySelection.requireWorkingDocuments().empty());
    emptySelection.workingSelection = std::set<std::string>{fingerprintOf('9')};
    EXPECT_REDACT_ERROR(emptySelection.requireWorkingDocuments(), "案件選定範圍已不符，請重新選擇打包文件。");
}

TEST(CaseRecords, officeWorkingCopiesAreFoundInBothDirections) {
    CaseProject project = caseWith("案", 1,
                                   {documentOf(fingerprintOf('1'), "契約.docx"), documentOf(fingerprintOf('2'), "契約.PDF"),
                                    documentOf(fingerprintOf('3'), "說明.odt")});
    project.officeWorkingCopies = std::map<std::string, std::string>{{fingerprintOf('1'), fingerprintOf('2')},
                                                                     {fingerprintOf('3'), fingerprintOf('2')}};
    ASSERT_TRUE(project.officeWorkingCopy(fingerprintOf('1')));
    EXPECT_EQ(project.officeWorkingCopy(fingerprintOf('1'))->fingerprint, fingerprintOf('2'));
    EXPECT_FALSE(project.officeWorkingCopy(fingerprintOf('3')));
    EXPECT_EQ(project.primaryFingerprints(), (std::set<std::string>{fingerprintOf('1'), fingerprintOf('3')}));
    EXPECT_EQ(*project.officeWorkingCopyDescription(fingerprintOf('1')), "原始 Office · 工作副本：契約.PDF");
    EXPECT_EQ(*project.officeWorkingCopyDescription(fingerprintOf('2')), "Office 工作 PDF（保留原始內容） · 來源：契約.docx");
    EXPECT_FALSE(project.officeWorkingCopyDescription(fingerprintOf('3')));
}

TEST(CaseRecords, newPersonsAreNumberedPastTakenTokens) {
    CaseProject project = caseWith("案", 1, {});
    for (int64_t number : {1, 2, 7}) {
        ProjectIdentity person;
        person.id = UUID::random();
        person.number = number;
        person.token = casetokens::shortToken(project.caseNamespace, std::to_string(number));
        project.identities.push_back(person);
    }
    ProjectIdentity imported;
    imported.id = UUID::random();
    imported.number = 0;
    imported.token = casetokens::shortToken(project.caseNamespace, "8");
    project.identities.push_back(imported);

    ProjectIdentity added = project.appendIdentity(PIIKind::name, " 王小明 ", "sheet");
    EXPECT_EQ(added.number, 9);
    EXPECT_EQ(added.token, casetokens::shortToken(project.caseNamespace, "9"));
    EXPECT_EQ(added.aliases, std::vector<std::string>{" 王小明 "});
    EXPECT_EQ(project.identities.back(), added);

    CaseProject readable = caseWith("案", 1, {});
    readable.readableAliases = true;
    EXPECT_EQ(readable.appendIdentity(PIIKind::name, "王小明", "sheet").token, "王○明");
    EXPECT_EQ(readable.appendIdentity(PIIKind::name, "王大明", "sheet").token, "王○明2");
    EXPECT_EQ(readable.appendIdentity(PIIKind::email, "a@b.tw", "sheet").token, "郵○1");
    EXPECT_EQ(readable.appendIdentity(std::nullopt, "文字", "manual").token, "文○1");
    EXPECT_EQ(readable.identities.back().number, 4);
}

TEST(CaseRecords, shortTokensHaveTheirShapeAndSeparateScopeFromValue) {
    std::string token = casetokens::shortToken("ABCD1234", "1");
    EXPECT_EQ(token.rfind("〔R", 0), 0u);
    EXPECT_EQ(token.size(), std::string("〔R").size() + 8 + std::string("〕").size());
    EXPECT_NE(casetokens::shortToken("AB", "C1"), casetokens::shortToken("ABC", "1"));
    EXPECT_EQ(token, casetokens::shortToken("ABCD1234", "1"));
}

TEST(CaseRecords, readableTokensSkipTakenAndAvoidedCodes) {
    EXPECT_EQ(casetokens::readableToken("name", "王小明", {}, {"內文有王○明2"}, true), "王○明3");
    EXPECT_EQ(casetokens::readableToken("name", "王明", {}, {}, true), "王○1");
    EXPECT_EQ(casetokens::readableToken("name", "John Smith", {}, {}, true), "人○1");
    EXPECT_EQ(casetokens::readableToken("name", "王小明", {"王○1"}, {}, false), "王○2");
    EXPECT_REDACT_ERROR(casetokens::readableToken("name", "", {}, {}, true), "原文不可空白。");
}
