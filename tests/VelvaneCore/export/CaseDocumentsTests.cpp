#include <gtest/gtest.h>

#include "VelvaneCore/records/AnalysisCheckpointKey.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/export/DocumentExporter.h"
#include "VelvaneCore/foundation/AppSettings.h"
#include "VelvaneCore/foundation/SettingsStore.h"
#include "VelvaneCore/platform/FileURL.h"
#include "tests/VelvaneCore/stores/StoreTestSupport.h"

using namespace velvane::core;
using namespace storetest;
using velvane::testsupport::thrownMessage;
namespace fs = std::filesystem;

namespace {

const std::string formatMessage = "專案僅接受 PDF、圖片與支援的文字／Office 文件。";

std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

std::string url(const fs::path& path) { return fileurl::encode(path); }

}  // namespace

TEST(CaseCreation, NamesAndTheRetainNameEndingSetting) {
    DataFolder data;
    ProjectStore store(data.path() / "Projects");
    const std::string nameMessage = "請輸入 1～120 字的案件名稱。";
    EXPECT_EQ(thrownMessage([&] { store.create(" \n\t ", true); }), nameMessage);
    EXPECT_EQ(thrownMessage([&] { store.create(repeated("案", 121), true); }), nameMessage);
    // One user-perceived character counts once, however many scalars it holds.
    CaseProject created = store.create("  " + repeated("e\u0301", 119) + "案 \n", true);
    EXPECT_EQ(created.name, repeated("e\u0301", 119) + "案");
    EXPECT_EQ(created.retainNameEnding, true);  // no settings file: on
    EXPECT_EQ(created.readableAliases, true);

    AppSettings settings = AppSettings::defaults();
    settings.retainNameEnding = false;
    SettingsStore().save(settings);
    EXPECT_EQ(store.create("案二", false).retainNameEnding, false);
    EXPECT_EQ(store.create("案三", false, true).retainNameEnding, true);
}

TEST(CaseMembership, EnteringDocuments) {
    DataFolder data;
    ProjectStore store(data.path() / "Projects");
    EXPECT_TRUE(store.addDocuments({}, UUID::random()).empty());
    EXPECT_FALSE(fs::exists(data.path() / "Projects" / "projects.json"));

    const fs::path scan = data.path() / "in" / "SCAN.PNG";
    const fs::path notes = data.path() / "in" / "notes.YML";
    const std::string scanPrint = makeDocument(scan, "png bytes");
    makeDocument(notes, "a: 1");
    makeDocument(data.path() / "in" / "photo.heic", "heic");
    CaseProject first = store.create("案一", false, true);
    CaseProject second = store.create("案二", false, true);

    EXPECT_EQ(thrownMessage([&] { store.addDocuments({url(scan), url(data.path() / "in" / "photo.heic")}, first.id); }),
              formatMessage);
    EXPECT_EQ(thrownMessage([&] { store.addDocuments({"https://example.org/a.pdf"}, first.id); }), formatMessage);
    EXPECT_TRUE(store.project(first.id).documents.empty());

    auto entered = store.addDocuments({url(scan), url(notes)}, first.id);
    ASSERT_EQ(entered.size(), 2u);
    EXPECT_EQ(entered[0], std::make_pair(standardizedFileURL(scan), scanPrint));
    EXPECT_EQ(store.project(first.id).documents.size(), 2u);

    // One content in one case: the other case is named.
    EXPECT_EQ(thrownMessage([&] { store.addDocuments({url(scan)}, second.id); }),
              "其中一份文件已屬於「案一」。為避免案件混用，本版不允許同一內容同時加入不同專案。");
    EXPECT_EQ(thrownMessage([&] { store.addDocuments({url(scan)}, UUID::random()); }), "找不到案件專案。");

    // An exported copy is refused, even in its own case.
    const fs::path copy = data.path() / "out" / "SCAN_去識別化.png";
    const std::string copyPrint = makeDocument(copy, "redacted png");
    store.update([&](ProjectStore::Catalog& catalog) {
        for (CaseProject& project : catalog.projects)
            for (ProjectDocument& document : project.documents)
                if (document.fingerprint == scanPrint) {
                    document.outputHash = copyPrint;
                    document.output = url(copy);
                }
    });
    EXPECT_EQ(thrownMessage([&] { store.addDocuments({url(copy)}, first.id); }),
              "這是已匯出的去識別化副本，請使用原檔接續，或使用「還原 AI 文件」。");

    // The same content from a new place moves the source and keeps the export state.
    const fs::path moved = data.path() / "moved" / "scan.png";
    writeFile(moved, readFile(scan));
    store.addDocuments({url(moved), url(moved)}, first.id);
    const CaseProject after = store.project(first.id);
    ASSERT_EQ(after.documents.size(), 2u);
    EXPECT_EQ(after.documents[0].source, standardizedFileURL(moved));
    EXPECT_EQ(after.documents[0].outputHash, copyPrint);
}

TEST(ExportGuards, LastMomentChecksInOrder) {
    TemporaryFolder folder;
    const fs::path source = folder / "a.pdf";
    const std::string fingerprint = makeDocument(source, "original");
    const AnalysisCheckpointKey key(source, fingerprint, "standard-v1");
    std::string signatureNow = "S0";
    bool personsChanged = false;
    std::vector<std::string> ran;
    DocumentExporter::GuardChecks checks{[&] { return signatureNow; },
                                         [&] {
                                             ran.push_back("persons");
                                             if (personsChanged) throw RedactError("案件人物已變更，請重新確認後匯出。");
                                         }};
    auto guard = DocumentExporter::preCommitGuard(key, "S0", checks, [&] { ran.push_back("commit"); });
    guard();
    EXPECT_EQ(ran, (std::vector<std::string>{"persons", "commit"}));

    struct Row {
        std::string name;
        std::function<void()> change;
        std::string expected;
    };
    const Row rows[] = {
        {"decisions", [&] { signatureNow = "S1"; }, DocumentExporter::decisionsChangedMessage},
        {"persons", [&] { personsChanged = true; }, "案件人物已變更，請重新確認後匯出。"},
        {"source", [&] { writeFile(source, "changed"); }, DocumentExporter::sourceChangedMessage},
        {"source gone", [&] { fs::remove(source); }, DocumentExporter::sourceChangedMessage},
    };
    for (const Row& row : rows) {
        writeFile(source, "original");
        signatureNow = "S0";
        personsChanged = false;
        row.change();
        ran.clear();
        EXPECT_EQ(thrownMessage(guard), row.expected) << row.name;
        EXPECT_EQ(std::count(ran.begin(), ran.end(), "commit"), 0) << row.name;
    }
    // The arrangement guard leaves the source alone.
    writeFile(source, "changed again");
    signatureNow = "S0";
    personsChanged = false;
    ran.clear();
    DocumentExporter::arrangementGuard("S0", checks, [&] { ran.push_back("commit"); })();
    EXPECT_EQ(ran.back(), "commit");
}
