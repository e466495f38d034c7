// A case's AI folder from three sample complaints analysed, confirmed and exported with the
// command-line tool, the refusals that must leave nothing behind, and restoring an AI-written
// text file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>

#include <nlohmann/json.hpp>

#include "CommandLineProcess.h"
#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/export/CaseAIPackage.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/analysis-state/DocumentJobStore.h"
#include "VelvaneCore/jobs/DocumentWorkLease.h"
#include "VelvaneCore/page-assembly/PageArrangementStore.h"
#include "VelvaneCore/platform/FileURL.h"

using namespace clitest;
using namespace velvane::core;
namespace fs = std::filesystem;

namespace {

std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

unsigned modeOf(const fs::path& path) {
    struct stat st{};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

const char* fixedParagraph =
    " 份未納入；本資料夾不代表完整案卷。\n請使用本資料夾的去識別化文件。PDF／圖片為不可回填的遮蔽；文字文件使用下列可讀或舊版代號。\n"
    "下列索引只用於對齊匿名人物。撰寫書狀時，請使用右側代號，逐字保留圓圈、括號、大小寫與數字，不得自行改寫。\n"
    "不要推測真實身分；無法對應的內容請標示待確認。不要把王○頭2改成王○頭，或將○改成O。短碼保留部分真名線索；同案才可共用對照。\n"
    "法律論證、事實與引用資料仍需由律師核對。\n\n";

// One data folder for the whole suite: a case of four documents, three of them analysed,
// confirmed and exported (the fourth stays outside the scope).
class CaseAIPackage_ : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home = new CommandLineHome;
        fs::path docs = home->path() / "docs";
        fs::create_directories(docs);
        fs::path sample = docs / "sample.pdf";
        EXPECT_EQ(std::system(("'" MAKE_SAMPLE_PROGRAM "' '" + sample.string() + "' > /dev/null").c_str()), 0);
        std::string bytes = fileBytes(sample);
        fs::remove(sample);
        // Four contents that read alike: a comment after the end of the file tells them apart.
        for (int n = 1; n <= 4; ++n) {
            fs::path file = docs / ("起訴狀" + std::to_string(n) + ".pdf");
            writeBytes(file, bytes + "%copy " + std::to_string(n) + "\n");
            files().push_back(file);
        }
        ProjectStore projects;
        caseID() = projects.create("AI 打包案", false, true).id;
        std::vector<std::string> urls;
        for (const fs::path& file : files()) urls.push_back(fileurl::encode(file));
        projects.addDocuments(urls, caseID());
        home->reply({"settings", "--mode", "rules"});
        for (int n = 0; n < 3; ++n) {
            home->reply({"analyze", files()[n].string()});
            home->reply({"confirm", files()[n].string(), "--all"});
            home->reply({"export", files()[n].string()});
        }
        CaseProject project = projects.project(caseID());
        std::set<std::string> scope;
        for (int n = 0; n < 3; ++n) scope.insert(project.documents[size_t(n)].fingerprint);
        projects.update([&](ProjectStore::Catalog& catalog) {
            for (auto& candidate : catalog.projects)
                if (candidate.id == caseID()) candidate.workingSelection = scope;
        });
    }
    static void TearDownTestSuite() {
        delete home;
        home = nullptr;
    }

    static std::vector<fs::path>& files() {
        static std::vector<fs::path> list;
        return list;
    }
    static UUID& caseID() {
        static UUID id;
        return id;
    }
    static CommandLineHome* home;

    fs::path destination() const {
        fs::path folder = home->path() / "out";
        fs::create_directories(folder);
        return folder;
    }
    fs::path catalogFile() const { return home->data() / "Projects" / "projects.json"; }

    fs::path pack(const CaseAIPackage::BeforePublication& hook = {}, std::stop_token stop = {}) const {
        return CaseAIPackage::exportAIPackage(ProjectStore(), caseID(), destination(), DocumentJobStore(),
                                              AnalysisProgressStore(), PageArrangementStore(AppPaths::resolvedDataRoot()),
                                              stop, hook);
    }

    // The whole catalog step of the test: a change to the case, undone byte for byte afterwards.
    void changeCase(const std::function<void(CaseProject&)>& change) const {
        ProjectStore().update([&](ProjectStore::Catalog& catalog) {
            for (auto& candidate : catalog.projects)
                if (candidate.id == caseID()) change(candidate);
        });
    }
};

CommandLineHome* CaseAIPackage_::home = nullptr;

TEST_F(CaseAIPackage_, PackageThroughCommandLine) {
    nlohmann::json reply = home->reply(
        {"project-share", "--project", caseID().uuidString(), "--directory", destination().string(), "--include-text"});
    EXPECT_EQ(reply["containsOriginals"], false);
    fs::path folder = reply["output"].get<std::string>();
    EXPECT_EQ(folder.parent_path(), destination());
    std::string name = folder.filename().string();
    ASSERT_TRUE(name.starts_with(CaseAIPackage::folderPrefix)) << name;
    EXPECT_EQ(name.size(), std::string(CaseAIPackage::folderPrefix).size() + 8);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"AI_代號說明.txt", "文件001.pdf", "文件002.pdf", "文件003.pdf"}));

    CaseProject project = ProjectStore().project(caseID());
    for (int n = 0; n < 3; ++n) {
        fs::path copy = folder / CaseAIPackage::packagedName(size_t(n) + 1, "pdf");
        std::optional<fs::path> output = fileurl::decode(*project.documents[size_t(n)].output);
        ASSERT_TRUE(output);
        EXPECT_EQ(fileBytes(copy), fileBytes(*output));
        EXPECT_EQ(modeOf(copy), 0600u);
    }

    // Every person of the case is named in the three complaints.
    std::string expected = "AI 文件處理說明（不含真實姓名或原始個資對照）\n本次包含案件選定的 3 份文件，另有 1";
    expected += fixedParagraph;
    ASSERT_FALSE(project.identities.empty());
    std::vector<std::string> lines;
    for (const ProjectIdentity& person : project.identities) {
        std::string label = person.kind == PIIKind::name ? person.readableLabel() : "";
        if (person.kind == PIIKind::nationalID) label = "身分證／居留證號";
        if (person.kind == PIIKind::phone) label = "電話";
        if (person.kind == PIIKind::email) label = "電子郵件";
        if (person.kind == PIIKind::address) label = "地址";
        ASSERT_FALSE(label.empty()) << person.canonical;
        lines.push_back(label + " → " + person.token);
    }
    for (size_t i = 0; i < lines.size(); ++i) expected += (i ? "\n" : "") + lines[i];
    fs::path sheet = folder / CaseAIPackage::codeSheetName;
    EXPECT_EQ(fileBytes(sheet), expected);
    EXPECT_EQ(modeOf(sheet), 0600u);
    for (const ProjectIdentity& person : project.identities)
        EXPECT_EQ(fileBytes(sheet).find(person.canonical), std::string::npos) << person.canonical;

    fs::remove_all(folder);
}

TEST_F(CaseAIPackage_, RefusalsLeaveNothingAndReleaseLeases) {
    CaseProject project = ProjectStore().project(caseID());
    const ProjectDocument first = project.documents[0];
    const fs::path firstOutput = *fileurl::decode(*first.output);
    const std::string catalogBefore = fileBytes(catalogFile());
    const fs::path linked = home->path() / "docs" / "linked.pdf";

    struct Case {
        std::string name;
        std::function<void()> mutate;
        std::function<void()> undo;
        CaseAIPackage::BeforePublication hook;
        std::string expected;  // the message, or a piece of it for file-system errors
        std::stop_source stop;
    };
    std::vector<Case> cases;
    cases.push_back({"edited output", [&] { writeBytes(firstOutput, fileBytes(firstOutput) + " "); },
                     [&] {
                         std::string bytes = fileBytes(firstOutput);
                         writeBytes(firstOutput, bytes.substr(0, bytes.size() - 1));
                     },
                     {}, CaseAIPackage::outputEditedMessage, {}});
    cases.push_back({"unconfirmed second document",
                     [&] { changeCase([](CaseProject& p) { p.documents[1].reviewSignature = "0"; }); },
                     [&] { writeBytes(catalogFile(), catalogBefore); }, {},
                     "第 2 份文件尚未匯出最新確認版本，請先完成檢查與另存。", {}});
    cases.push_back({"linked output",
                     [&] {
                         fs::create_symlink(firstOutput, linked);
                         changeCase([&](CaseProject& p) { p.documents[0].output = fileurl::encode(linked); });
                     },
                     [&] {
                         fs::remove(linked);
                         writeBytes(catalogFile(), catalogBefore);
                     },
                     {}, CaseAIPackage::linkedCopyMessage, {}});
    cases.push_back({"case changed before publication", {}, [&] { writeBytes(catalogFile(), catalogBefore); },
                     [&](const fs::path&) {
                         changeCase([](CaseProject& p) { p.appendIdentity(PIIKind::name, "林小華", "姓名"); });
                     },
                     CaseAIPackage::caseChangedMessage, {}});
    cases.push_back({"scope emptied", [&] { changeCase([](CaseProject& p) { p.workingSelection.emplace(); }); },
                     [&] { writeBytes(catalogFile(), catalogBefore); }, {}, CaseAIPackage::emptySelectionMessage, {}});
    std::shared_ptr<DocumentWorkLease> held;
    cases.push_back({"second document busy elsewhere",
                     [&] { held = DocumentWorkLease::open(project.documents[1].fingerprint, AppPaths::resolvedDataRoot()); },
                     [&] { held->close(); }, {}, DocumentWorkBusy::text, {}});
    cases.push_back({"third source changed", [&] { writeBytes(files()[2], fileBytes(files()[2]) + " "); },
                     [&] {
                         std::string bytes = fileBytes(files()[2]);
                         writeBytes(files()[2], bytes.substr(0, bytes.size() - 1));
                     },
                     {}, "原檔已變動，請重新分析。", {}});
    cases.push_back({"target name taken", {}, {}, [](const fs::path& target) { fs::create_directory(target); },
                     "File exists", {}});
    Case cancelled{"cancelled before the move", {}, {}, {}, "cancelled", {}};
    cancelled.hook = [source = cancelled.stop](const fs::path&) mutable { source.request_stop(); };
    cases.push_back(cancelled);

    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.mutate) c.mutate();
        std::string message;
        try {
            pack(c.hook, c.stop.get_token());
        } catch (const RedactError& error) {
            message = error.description();
        } catch (const OperationCancelled& error) {
            message = error.what();
        } catch (const std::exception& error) {
            message = error.what();
        }
        if (c.undo) c.undo();
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
        std::vector<std::string> left = namesIn(destination());
        if (c.name == "target name taken") {
            ASSERT_EQ(left.size(), 1u);
            EXPECT_TRUE(fs::is_empty(destination() / left[0]));  // the folder that was there is untouched
            fs::remove(destination() / left[0]);
            left.clear();
        }
        EXPECT_TRUE(left.empty()) << left.front();
        for (const ProjectDocument& document : project.documents) {
            auto lease = DocumentWorkLease::open(document.fingerprint, AppPaths::resolvedDataRoot());
            lease->close();
        }
    }
    EXPECT_EQ(fileBytes(catalogFile()), catalogBefore);
    // After the table the case packs again.
    fs::remove_all(pack());
}

TEST_F(CaseAIPackage_, CommandRefusals) {
    const std::string id = caseID().uuidString();
    const std::string out = destination().string();
    // An Office file that is not a package: refused by the package reader.
    const fs::path office = home->path() / "returned.docx";
    writeBytes(office, "PK\x03\x04");
    struct Case {
        std::vector<std::string> arguments;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{"project-share", "--project", "case-1", "--directory", out}, "無效的專案 UUID。"},
        {{"project-share", "--directory", out}, "缺少 --project。"},
        {{"project-share", "--project", id}, "缺少 --directory。"},
        {{"project-share", "--project", id, "--directory", out, "--name", "x"}, "不支援的參數，請執行 velvane help。"},
        {{"project-share", "--project", UUID::random().uuidString(), "--directory", out}, "找不到案件專案。"},
        {{"project-share", "--project", id, "--directory", out + "/missing"}, CaseAIPackage::missingDestinationMessage},
        {{"project-restore", "--project", id}, "請指定檔案路徑。"},
        {{"project-restore", files()[0].string(), "--project", id}, "不支援此格式或超過 32 MB。"},
        {{"project-restore", office.string(), "--project", id}, "Office 壓縮檔無法處理、已加密或處理逾時。"},
        {{"project-restore", (home->path() / "none.txt").string(), "--project", id}, "無法安全開啟檔案。"},
    };
    for (const Case& c : cases) EXPECT_EQ(home->refusal(c.arguments), c.expected) << c.arguments[0];
    EXPECT_TRUE(namesIn(destination()).empty());
}

TEST_F(CaseAIPackage_, RestoreCodedText) {
    CaseProject project = ProjectStore().project(caseID());
    ASSERT_GE(project.identities.size(), 2u);
    const ProjectIdentity& named = *std::find_if(project.identities.begin(), project.identities.end(),
                                                 [](const ProjectIdentity& p) { return p.kind == PIIKind::name; });
    const ProjectIdentity& other = project.identities.back();
    fs::path folder = home->path() / "returned";
    fs::create_directories(folder);
    fs::path returned = folder / "書狀.txt";
    writeBytes(returned, "原告" + named.token + "主張：\n被告應給付" + other.token + "。\n" + named.token + "\n");

    std::vector<std::string> restore = {"project-restore", returned.string(), "--project", caseID().uuidString()};
    nlohmann::json reply = home->reply(restore);
    fs::path output = folder / "書狀_已還原含個資.txt";
    EXPECT_EQ(reply["output"], output.string());
    EXPECT_EQ(reply["containsPersonalData"], true);
    EXPECT_EQ(reply["archive"]["status"], "archived");
    EXPECT_EQ(fileBytes(output),
              "原告" + named.canonical + "主張：\n被告應給付" + other.canonical + "。\n" + named.canonical + "\n");
    EXPECT_EQ(modeOf(output), 0600u);
    nlohmann::json record = nlohmann::json::parse(
        fileBytes(home->data() / "ExportArchive" / (reply["archive"]["recordID"].get<std::string>() + ".json")));
    EXPECT_EQ(record["kind"], "restored");
    EXPECT_EQ(record["reviewStatus"], "notApplicable");
    EXPECT_EQ(record["output"], output.string());
    EXPECT_EQ(record["projectId"], caseID().lowercaseString());
    EXPECT_EQ(home->reply(restore)["output"], (folder / "書狀_已還原含個資_2.txt").string());

    // With archiving off in the settings the copy is still written, without a record.
    home->reply({"settings", "--archive", "off"});
    nlohmann::json unarchived = home->reply(restore);
    home->reply({"settings", "--archive", "on"});
    EXPECT_EQ(unarchived["output"], (folder / "書狀_已還原含個資_3.txt").string());
    EXPECT_EQ(unarchived["archive"], nlohmann::json({{"status", "disabled"}}));

    const std::vector<std::string> before = namesIn(folder);
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {named.token + "與" + named.readableLabel() + "。",
         "AI 文件仍含匿名姓名，請依 AI 資料夾的代號說明改為完整代號後再回填。"},
        {named.token + "與〔RZZZZ9999〕。", "文件含有不屬於這份還原檔的代號，停止回填。"},
        {named.token + "與" + other.token.substr(0, other.token.size() - 3) + "。",
         "部分代號已被修改或截斷，無法安全回填。"},
    };
    for (const Case& c : cases) {
        fs::path edited = folder / "改寫.txt";
        writeBytes(edited, c.text);
        EXPECT_EQ(home->refusal({"project-restore", edited.string(), "--project", caseID().uuidString()}), c.expected)
            << c.text;
        fs::remove(edited);
        EXPECT_EQ(namesIn(folder), before);
    }
}

TEST(CaseAICodeSheet, LabelsByKindAndOnlyPackedTokens) {
    CaseProject project;
    project.documents.resize(5);
    auto person = [&](std::optional<PIIKind> kind, const std::string& canonical, const std::string& token) {
        ProjectIdentity identity;
        identity.kind = kind;
        identity.canonical = canonical;
        identity.number = int64_t(project.identities.size()) + 1;
        identity.token = token;
        project.identities.push_back(identity);
    };
    person(PIIKind::name, "歐陽小明", "〔R00000001〕");
    person(PIIKind::organization, "某公司", "〔R00000002〕");
    person(std::nullopt, "其他", "〔R00000003〕");
    person(PIIKind::name, "林小華", "林○華");
    person(PIIKind::location, "某地", "〔R00000005〕");
    std::string head = "AI 文件處理說明（不含真實姓名或原始個資對照）\n本次包含案件選定的 2 份文件，另有 3";
    head += fixedParagraph;
    EXPECT_EQ(CaseAIPackage::codeSheet(project, 2, {}), head);
    EXPECT_EQ(CaseAIPackage::codeSheet(project, 2, {"林○華", "〔R00000003〕", "〔R00000001〕", "〔R00000002〕"}),
              head + "歐陽○○① → 〔R00000001〕\n組織／機構 → 〔R00000002〕\n內容 → 〔R00000003〕\n林○華 → 林○華");
}

}  // namespace
