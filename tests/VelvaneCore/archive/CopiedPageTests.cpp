#include <gtest/gtest.h>

#include <stop_token>

#include "ArchiveFixtures.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/page-assembly/CopiedPageResolver.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "tests/VelvaneCore/pages/PDFFixtures.h"

using namespace velvane::core;
using namespace archivetest;
namespace fs = std::filesystem;

namespace {

const char* const damaged = "複製頁面資產損壞或內容不符。";

struct CopiedPageTest : ::testing::Test {
    DataFolder data;
    PageTransferStore store{data.path()};
    std::string target = makeSource(data / "目標.pdf", "target");

    fs::path recordOf(const PageTransferAsset& asset) { return data / "PageTransfers" / asset.hash; }
    void rewrite(const fs::path& file, const std::string& bytes) {
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        writeFile(file, bytes);
    }
    // Adds the target document to a new case with one person of the given kind and role.
    CaseProject addToCase(std::optional<PIIKind> kind = PIIKind::name, std::optional<std::string> role = {}) {
        return ProjectStore(data / "Projects").update([&](ProjectStore::Catalog& catalog) {
            CaseProject project;
            project.id = UUID::random();
            project.caseNamespace = "CASE0001";
            project.name = "案件";
            project.documents.push_back(ProjectDocument{target, "file:///target.pdf", {}, {}, {}});
            ProjectIdentity person = project.appendIdentity(kind, "王小明", "其他");
            project.identities.back().role = role;
            catalog.projects.push_back(project);
            return catalog.projects.back();
        });
    }
};

TEST_F(CopiedPageTest, StoreIsContentAddressedAndWriteOnce) {
    PageTransferAsset first = storePage(data.path(), {snapshotMask("m1", "manual")});
    PageTransferAsset again = storePage(data.path(), {snapshotMask("m1", "manual")});
    EXPECT_EQ(first, again);
    EXPECT_EQ(first.hash, FileDigest::sha256Hex(PageTransferStore::encode(first.snapshot)));
    size_t folders = 0;
    for (const auto& entry : fs::directory_iterator(data / "PageTransfers")) folders += entry.is_directory() ? 1 : 0;
    EXPECT_EQ(folders, 1u);
    EXPECT_EQ(store.loadAsset(first.hash), first);
}

TEST_F(CopiedPageTest, ChangedOrInvalidRecordsAreRefused) {
    for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "A"})
        EXPECT_REDACT(store.loadAsset(bad), "複製頁面的識別無效。");

    PageTransferAsset asset = storePage(data.path());
    std::string manifest = readFile(recordOf(asset) / "manifest.json");
    rewrite(recordOf(asset) / "manifest.json", manifest + " ");
    EXPECT_REDACT(store.loadAsset(asset.hash), "複製頁面的紀錄已變更，未使用內容。");
    // A damaged record is never repaired by a later save of the same content.
    EXPECT_REDACT(storePage(data.path()), "複製頁面的紀錄已變更，未使用內容。");
    rewrite(recordOf(asset) / "manifest.json", manifest);
    rewrite(recordOf(asset) / "page.pdf", onePagePDF(600));
    EXPECT_REDACT(store.loadAsset(asset.hash), damaged);

    fs::path dangling = data / "PageTransfers" / std::string(64, 'c');
    fs::create_symlink(data / "nowhere", dangling);
    EXPECT_REDACT(store.loadAsset(std::string(64, 'c')), "複製頁面資料不可使用連結。");

    fs::create_directory_symlink(data.path(), data / "linked");
    EXPECT_REDACT(PageTransferStore(data / "linked").loadAsset(asset.hash), "複製頁面資料根目錄不可使用連結。");
}

TEST_F(CopiedPageTest, PagePDFsAreChecked) {
    pagetest::PDFBuilder builder;
    builder.addPage("", "<< >>", "", 612, 792);
    std::string encrypted = builder.encryptedBytes("", "owner", true);
    struct Case {
        std::string pdf;
        const char* message;
    };
    std::vector<Case> cases{
        {onePagePDF(612, 792, 0, 2), damaged},
        {onePagePDF(612, 792, 45), damaged},
        {encrypted, damaged},
        {"not a pdf", damaged},
        {onePagePDF(14400.5, 792), "複製頁面尺寸無效。"},
        {onePagePDF(14400, 792), ""},
    };
    for (const auto& c : cases) {
        std::string message = thrownMessage([&] { store.saveAsset(snapshotOf(c.pdf, {}), c.pdf); });
        EXPECT_EQ(message, c.message);
    }
    // A wrong digest is refused before the PDF is opened.
    std::string pdf = onePagePDF();
    EXPECT_REDACT(store.saveAsset(snapshotOf(onePagePDF(600), {}), pdf), damaged);
}

TEST_F(CopiedPageTest, CancelledSaveLeavesNothing) {
    std::stop_source stop;
    stop.request_stop();
    std::string pdf = onePagePDF();
    EXPECT_THROW(store.saveAsset(snapshotOf(pdf, {}), pdf, stop.get_token()), OperationCancelled);
    EXPECT_FALSE(fs::exists(data / "PageTransfers") && !fs::is_empty(data / "PageTransfers"));
}

TEST_F(CopiedPageTest, OutlinesRoundTripAndRefuseChanges) {
    DocumentOutline outline(std::string(64, 'b'), 4);
    outline.items.push_back(OutlineItem{UUID::random().uuidString(), "第一章", 0, 1});
    std::string id = store.saveOutline(outline);
    EXPECT_EQ(store.saveOutline(outline), id);
    EXPECT_EQ(store.loadOutline(id), outline);
    fs::path file = data / "PageOutlines" / id / "outline.json";
    rewrite(file, readFile(file) + "\n");
    EXPECT_REDACT(store.loadOutline(id), "貼入頁的目錄快照已變更。");
}

TEST_F(CopiedPageTest, MarksMayMoveButKeepTheirPersonInformation) {
    PageTransferSnapshot stored = snapshotOf(onePagePDF(), {snapshotMask("n1", "name", "王小明", "e1")});
    CopiedPDFPage page;
    page.masks = stored.masks;
    auto with = [&](auto change) {
        CopiedPDFPage copy = page;
        change(copy);
        return thrownMessage([&] { copy.validateMasks(stored); });
    };
    const std::string personChanged = "貼入頁標記的來源人物資訊已變更，無法沿用或複製。";
    const std::string addedWrong = "新增貼入頁標記只能是未附人物資訊的手動遮蔽。";
    EXPECT_EQ(with([](CopiedPDFPage& p) { p.masks[0].bounds.x = 0.5; p.masks[0].enabled = false; }), "");
    EXPECT_EQ(with([](CopiedPDFPage& p) { p.masks[0].role = "原告"; }), "");
    EXPECT_EQ(with([](CopiedPDFPage& p) { p.masks[0].originalText = "李"; }), personChanged);
    EXPECT_EQ(with([](CopiedPDFPage& p) { p.masks[0].entityId = "e2"; }), personChanged);
    EXPECT_EQ(with([](CopiedPDFPage& p) { p.masks.push_back(snapshotMask("m9", "manual")); }), "");
    EXPECT_EQ(with([](CopiedPDFPage& p) { p.masks.push_back(snapshotMask("m9", "name")); }), addedWrong);
    EXPECT_EQ(with([](CopiedPDFPage& p) { p.masks.push_back(snapshotMask("m9", "manual", "王")); }), addedWrong);

    std::vector<Mask> first = page.rasterMasks(), second = page.rasterMasks();
    EXPECT_NE(first[0].id, second[0].id);
    EXPECT_EQ(first[0].page, 0);
    EXPECT_EQ(first[0].kind, PIIKind::name);
}

TEST_F(CopiedPageTest, ResolverWithoutPastedPagesReadsNoCatalog) {
    writeFile(data / "Projects" / "projects.json", "not json");
    CopiedPageResolver resolver(PDFPageArrangement::identity(target, 2), store);
    EXPECT_NO_THROW(resolver.resolve());
    EXPECT_EQ(resolver.context(), CopiedPageResolver::Context{});
}

TEST_F(CopiedPageTest, ResolverRefusesAfterTheTargetJoinsACase) {
    PageTransferAsset asset = storePage(data.path());
    PDFPageArrangement plan = planOf(target, 1, {original(0), pasted(-1, pastedPage(asset, "55555555-5555-4555-8555-555555555555")),
                                                 pasted(-2, pastedPage(asset, "66666666-6666-4666-8666-666666666666"))});
    CopiedPageResolver resolver(plan, store);
    EXPECT_NO_THROW(resolver.resolve());
    addToCase();
    EXPECT_REDACT(resolver.resolve(), "複製頁面的目標案件已變更，請重新開啟文件。");
    // A fresh resolver sees the case; a changed person changes its signature again.
    CopiedPageResolver fresh(plan, store);
    EXPECT_NO_THROW(fresh.resolve());
    ProjectStore(data / "Projects").update([](ProjectStore::Catalog& c) { c.projects[0].identities[0].role = "被告"; });
    EXPECT_REDACT(fresh.resolve(), "複製頁面的目標案件已變更，請重新開啟文件。");
}

TEST_F(CopiedPageTest, ResolverChecksOutlineTargetsAndRendersTurnedPages) {
    DocumentOutline outline(std::string(64, 'b'), 4);
    std::string outlineID = store.saveOutline(outline);
    std::string pdf = onePagePDF(600, 800, 90);
    PageTransferAsset asset = store.saveAsset(snapshotOf(pdf, {}), pdf);
    CopiedPDFPage page = pastedPage(asset, "77777777-7777-4777-8777-777777777777");
    page.navigation = PageOutlineReference{outlineID, "88888888-8888-4888-8888-888888888888", 3};
    EXPECT_NO_THROW(CopiedPageResolver(planOf(target, 1, {original(0), pasted(-1, page)}), store).resolve());
    page.navigation->page = 4;
    EXPECT_REDACT(CopiedPageResolver(planOf(target, 1, {original(0), pasted(-1, page)}), store).resolve(),
                  "貼入目錄目的頁超出來源範圍。");
    page.navigation->page = 100'000;
    EXPECT_REDACT(CopiedPageResolver(planOf(target, 1, {original(0), pasted(-1, page)}), store), "貼入頁的目錄對應無效。");

    page.navigation.reset();
    CopiedPageResolver::RenderedPage rendered =
        CopiedPageResolver(planOf(target, 1, {original(0), pasted(-1, page)}), store).page(page, 72);
    EXPECT_EQ(rendered.width, 800);
    EXPECT_EQ(rendered.height, 600);
    EXPECT_REDACT(CopiedPageResolver(std::string(64, 'G'), {}, store), "目標文件識別無效。");
}

// --- the case's answer for page transfer ---

struct TransferContextTest : CopiedPageTest {
    ProjectStore projects{data / "Projects"};
    UUID group = UUID::random();

    // A review of the target with one detected name group of two masks showing `display`.
    SavedDocumentReview reviewShowing(const std::string& display, std::optional<UUID> projectID) {
        SavedDocumentReview saved;
        saved.review.projectID = projectID;
        saved.review.entities.push_back(DocumentReview::Entity{group, PIIKind::name, "王小明", 1, {}});
        for (int i = 0; i < 2; ++i) {
            Mask mask;
            mask.id = UUID::random();
            mask.bounds = Rect{0.1, 0.1 * (i + 1), 0.2, 0.05};
            mask.kind = PIIKind::name;
            mask.originalText = "王小明";
            mask.replacement = display;
            saved.review.masks.push_back(mask);
            saved.review.membership[mask.id] = group;
        }
        return saved;
    }
    // Binds the group to the case's first person, in the case and in the review.
    SavedDocumentReview bound(const CaseProject& project, const std::string& display) {
        const ProjectIdentity& person = project.identities[0];
        projects.update([&](ProjectStore::Catalog& c) {
            c.projects[0].assignments[CaseProject::assignmentKey(target, group)] = person.id;
        });
        SavedDocumentReview saved = reviewShowing(display, project.id);
        saved.review.projectBindings = std::map<UUID, ProjectBinding>{
            {group, ProjectBinding{person.id, person.token, person.canonical, display, false}}};
        return saved;
    }
};

TEST_F(TransferContextTest, DocumentsInNoCase) {
    EXPECT_EQ(projects.transferContext(target, nullptr), ProjectStore::TransferContext{});
    SavedDocumentReview naming = reviewShowing("〔甲〕", UUID::random());
    EXPECT_REDACT(projects.transferContext(target, &naming), "案件人物已變更，請重新開啟來源文件確認後複製。");
    addToCase();
    addToCase();
    EXPECT_REDACT(projects.transferContext(target, nullptr), "來源同時屬於多個案件，請先整理歸屬。");
}

TEST_F(TransferContextTest, MappedPersonsAgreeWithTheirCase) {
    CaseProject project = addToCase();
    std::string label = project.identities[0].readableLabel();
    SavedDocumentReview saved = bound(project, label);
    ProjectStore::TransferContext context = projects.transferContext(target, &saved);
    EXPECT_EQ(context.projectId, project.id.lowercaseString());
    EXPECT_EQ(context.roles, (std::map<UUID, std::string>{{group, ""}}));
    EXPECT_EQ(context.signature, ProjectStore(data / "Projects").copiedIdentityContext(target).contractSignature);

    SavedDocumentReview edited = saved;
    edited.review.masks[1].replacement = "別的代號";
    EXPECT_REDACT(projects.transferContext(target, &edited), "案件人物對應已變更，請重新開啟來源文件確認後複製。");

    projects.update([&](ProjectStore::Catalog& c) {
        c.projects[0].ambiguous.insert(CaseProject::assignmentKey(target, group));
    });
    EXPECT_REDACT(projects.transferContext(target, &saved), "案件人物對應已變更，請重新開啟來源文件確認後複製。");
}

TEST_F(TransferContextTest, OtherKindsShowTheMaskedLabelAndRolesAreListed) {
    CaseProject project = addToCase(PIIKind::organization, "原告");
    SavedDocumentReview saved = bound(project, "〔已遮蔽〕");
    EXPECT_EQ(projects.transferContext(target, &saved).roles, (std::map<UUID, std::string>{{group, "原告"}}));
    SavedDocumentReview labelled = bound(project, project.identities[0].readableLabel());
    EXPECT_REDACT(projects.transferContext(target, &labelled), "案件人物對應已變更，請重新開啟來源文件確認後複製。");

    // Groups without an original text are passed over; inherited ones must stay unmapped.
    SavedDocumentReview plain = bound(project, "〔已遮蔽〕");
    for (auto& mask : plain.review.masks) mask.originalText.reset();
    EXPECT_TRUE(projects.transferContext(target, &plain).roles.empty());
    SavedDocumentReview inherited = bound(project, "〔已遮蔽〕");
    inherited.review.inheritedIdentityStates = std::map<UUID, InheritedIdentityState>{{group, InheritedIdentityState::pending}};
    EXPECT_REDACT(projects.transferContext(target, &inherited), "沿用人物狀態已變更，請重新開啟文件後複製。");
}

}  // namespace
