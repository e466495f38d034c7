// The de-identified form of a plain-text document, and the export front end writing it beside
// the source: names, modes, refusals, and nothing left behind when the export fails.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "StoreTestSupport.h"
#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/analysis-state/DocumentHistoryStore.h"
#include "VelvaneCore/export/DocumentExporter.h"
#include "VelvaneCore/export/TextDocumentExport.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/analysis-state/DocumentJobStore.h"
#include "VelvaneCore/jobs/DocumentWorkLease.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/FileURL.h"
#include "VelvaneCore/platform/Unicode.h"

using namespace velvane::core;
namespace fs = std::filesystem;

namespace {

// A mask over the first occurrence of `text` in the unit, placed as the text model reads it.
Mask maskOver(const TextDocument& document, int64_t unit, const std::string& text) {
    const std::string& line = document.units.at(size_t(unit)).text;
    size_t at = line.find(text);
    EXPECT_NE(at, std::string::npos) << text;
    Mask mask = storetest::maskOn(unit, double(unicode::utf16Length(line.substr(0, at))) /
                                            double(unicode::utf16Length(line)),
                                  "姓名", text);
    return mask;
}

TextDocument plain(const std::string& text) { return TextDocuments::load(text, "txt", TextExtractionVersion::legacy); }

TEST(TextDocumentExport, PermanentOutputUsesMaskTexts) {
    TextDocument document = plain("姓名 王小明\n電話 0912-345-678\n無關\n");
    Mask name = maskOver(document, 0, "王小明");
    Mask phone = maskOver(document, 1, "0912-345-678");
    phone.replacement = "〔電話〕";
    DocumentReview review({name, phone}, {}, true);
    review.reversibleOutput = false;
    review.masks[0].replacement.reset();
    review.masks[1].replacement = "〔電話〕";
    TextExport result = TextDocuments::exportDocument(document, review, true, "ABCDEF12", true);
    EXPECT_EQ(result.data, "姓名 〔已遮蔽〕\n電話 〔電話〕\n無關\n");
    EXPECT_TRUE(result.entries.empty());
}

TEST(TextDocumentExport, OverlapsAndRangesAsListed) {
    TextDocument document = plain("王小明王大明\n");
    // Seven UTF-16 units with the line break.
    auto at = [](double offset, const std::string& text) { return storetest::maskOn(0, offset / 7, "姓名", text); };
    struct Case {
        const char* name;
        std::vector<Mask> masks;
        std::string expected;  // empty: the error below
        std::string error;
    };
    const std::vector<Case> cases = {
        {"inside another is dropped", {at(0, "王小明"), at(1, "小明")}, "〔已遮蔽〕王大明\n", ""},
        {"touching are both replaced", {at(0, "王小明"), at(3, "王大明")}, "〔已遮蔽〕〔已遮蔽〕\n", ""},
        {"partial overlap", {at(0, "王小明"), at(2, "明王")}, "", "個資範圍交錯，請在清單保留其中一個重複標記後再匯出。"},
        {"text elsewhere", {at(0, "王大明")}, "", "文字範圍與原文不符。"},
        {"position beyond the unit", {at(10.5, "王")}, "", "遮蔽位置超出原文範圍。"},
        {"no original text", {at(0, "")}, "", "文字遮蔽缺少原文範圍。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentReview review(c.masks, {}, true);
        review.reversibleOutput = false;
        for (Mask& mask : review.masks) mask.replacement.reset();
        if (c.error.empty()) {
            EXPECT_EQ(TextDocuments::exportDocument(document, review, false, "N", true).data, c.expected);
        } else {
            EXPECT_REDACT_ERROR(TextDocuments::exportDocument(document, review, false, "N", true), c.error);
        }
    }
    // Half a unit rounds away from zero: 0.5 of seven units starts at four.
    TextDocument seven = plain("一二三四五六七");
    EXPECT_EQ(TextDocuments::maskRange(storetest::maskOn(0, 0.5, "姓名", "五"), seven.units[0]), (TextRange{4, 1}));
    // Positions count UTF-16 units: a character outside the basic plane takes two.
    TextDocument wide = plain("😀王小明\r\n");
    DocumentReview review({storetest::maskOn(0, 2.0 / 7, "姓名", "王小明")}, {}, true);
    review.reversibleOutput = false;
    review.masks[0].replacement.reset();
    EXPECT_EQ(TextDocuments::exportDocument(wide, review, false, "N", true).data, "😀〔已遮蔽〕\r\n");
}

TEST(TextDocumentExport, ReversibleCodesAreStableAndRefuseCodedText) {
    TextDocument document = plain("王小明 與 王小明\n");
    Mask first = maskOver(document, 0, "王小明");
    Mask second = storetest::maskOn(0, 6.0 / 10, "姓名", "王小明");
    DocumentReview review({first, second}, {}, true);
    review.readableScope.reset();  // a review without a scope: codes made from the namespace
    TextExport once = TextDocuments::exportDocument(document, review, true, "ABCDEF12", true);
    TextExport twice = TextDocuments::exportDocument(document, review, true, "ABCDEF12", true);
    EXPECT_EQ(once.data, twice.data);
    ASSERT_EQ(once.entries.size(), 1u) << once.data;  // one group, one written form: one code
    EXPECT_EQ(once.entries[0].original, "王小明");
    EXPECT_EQ(unicode::utf16Length(once.entries[0].token), 11);
    EXPECT_EQ(once.entries[0].token.rfind("〔R", 0), 0u);
    EXPECT_EQ(once.data, once.entries[0].token + " 與 " + once.entries[0].token + "\n");

    // A coded document is refused only when codes would be written again.
    TextDocument coded = plain(once.data);
    DocumentReview none({}, {}, true);
    EXPECT_REDACT_ERROR(TextDocuments::exportDocument(coded, none, true, "ABCDEF12", true),
                        "文件已含去識別化代號，請使用案件的「還原 AI 文件」，不要重複轉換。");
    none.reversibleOutput = false;
    EXPECT_EQ(TextDocuments::exportDocument(coded, none, true, "ABCDEF12", true).data, once.data);
    EXPECT_REDACT_ERROR(TextDocuments::exportDocument(plain("〔VV-ABCDEF12-3〕"), none, true, "ABCDEF12", true),
                        "代號碰撞，請重試。");
}

TEST(TextDocumentExport, CaseBindingsAndDetachedPersons) {
    TextDocument document = plain("王小明 陳大文\n");
    Mask bound = maskOver(document, 0, "王小明");
    Mask detached = maskOver(document, 0, "陳大文");
    detached.kind = PIIKind::organization;
    DocumentReview review({bound, detached}, {}, true);
    review.projectID = UUID::random();
    UUID boundGroup = *review.group(bound.id), detachedGroup = *review.group(detached.id);
    ASSERT_NE(boundGroup, detachedGroup);
    review.projectBindings = std::map<UUID, ProjectBinding>{
        {boundGroup, ProjectBinding{UUID::random(), "〔R12345678〕", "王小明", "人物一", false}}};
    review.inheritedIdentityStates = std::map<UUID, InheritedIdentityState>{{detachedGroup, InheritedIdentityState::detached}};
    TextExport result = TextDocuments::exportDocument(document, review, false, "N", true);
    EXPECT_EQ(result.data, "〔R12345678〕 〔已遮蔽〕\n");
    EXPECT_EQ(result.entries, (std::vector<RecoveryEntry>{{"〔R12345678〕", "王小明"}}));
    EXPECT_EQ(result.groupTokens.at(boundGroup), "〔R12345678〕");

    review.inheritedIdentityStates = std::map<UUID, InheritedIdentityState>{{detachedGroup, InheritedIdentityState::pending}};
    EXPECT_REDACT_ERROR(TextDocuments::exportDocument(document, review, false, "N", true),
                        "沿用人物尚未指定，請先指定人物或選擇永久遮蔽後匯出。");
    review.projectBindings->begin()->second.needsConfirmation = true;
    EXPECT_REDACT_ERROR(TextDocuments::exportDocument(document, review, false, "N", true),
                        "專案有同名人物待指定，請先在案件人物清單確認。");
}

// Every file of a folder, sorted.
std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> result;
    for (const auto& entry : fs::directory_iterator(folder)) result.push_back(entry.path().filename().string());
    std::sort(result.begin(), result.end());
    return result;
}

class TextExporter : public ::testing::Test {
public:
    storetest::DataFolder data;
    fs::path folder = data.path() / "docs";
    fs::path file = folder / "報告.txt";
    const std::string content = "姓名 王小明\n電話 0912-345-678\n";
    DocumentJob job;

    TextExporter() {
        fs::create_directories(folder);
        storetest::writeFile(file, content);
        job = storetest::jobFor(storetest::keyFor(file, FileDigest::sha256(file)), 2, {0, 1}, true);
        DocumentJobStore().save(job);
    }

    // Each save builds on the stored review, as a window would.
    DocumentExportRequest request(std::optional<bool> reversible, std::optional<UUID> project = std::nullopt) {
        std::optional<SavedDocumentReview> stored = AnalysisProgressStore().loadReview(job);
        SavedDocumentReview review = stored ? *stored : fresh();
        review.reviewed = {0, 1};
        review.review.reversibleOutput = reversible;
        review.review.projectID = project;
        DocumentExportRequest request;
        request.job = job;
        request.review = AnalysisProgressStore().saveReview(review);
        return request;
    }

    SavedDocumentReview fresh() const {
        TextDocument document = plain(content);
        SavedDocumentReview review =
            storetest::reviewFor(job.key, {maskOver(document, 0, "王小明"), maskOver(document, 1, "0912-345-678")});
        for (Mask& mask : review.review.masks) mask.replacement.reset();
        return review;
    }

    std::string refusal(const DocumentExportRequest& request) {
        try {
            DocumentExporter::exportDocument(request);
        } catch (const RedactError& error) {
            return error.what();
        }
        return "";
    }

    int64_t exportEvents() const {
        auto events = DocumentHistoryStore().events(job.key.fingerprint);
        return std::count_if(events.begin(), events.end(), [](const auto& e) { return e.kind == "export"; });
    }
};

TEST_F(TextExporter, PermanentCopiesTakeFreeNamesAndHideTheMaskedTexts) {
    DocumentExportRequest r = request(false);
    DocumentExportCompletion first = DocumentExporter::exportDocument(r);
    DocumentExportCompletion second = DocumentExporter::exportDocument(r);
    EXPECT_EQ(first.output, folder / "報告_去識別化.txt");
    EXPECT_EQ(second.output, folder / "報告_去識別化_2.txt");
    EXPECT_EQ(storetest::readFile(first.output), "姓名 〔已遮蔽〕\n電話 〔已遮蔽〕\n");
    EXPECT_EQ(storetest::readFile(file), content);
    struct stat info {};
    ASSERT_EQ(::lstat(first.output.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(first.archive.status, "archived");
    EXPECT_EQ(exportEvents(), 2);
}

TEST_F(TextExporter, CaseDocumentGetsCodesAndNoRestoreFile) {
    ProjectStore projects;
    CaseProject project = projects.create("測試案件", false);
    request(std::nullopt);
    projects.addDocuments({fileurl::encode(file)}, project.id);
    // The case's persons bind the review's groups, as opening the document in its case does.
    SavedDocumentReview joined = request(std::nullopt, project.id).review;
    AnalysisProgressStore().saveReview(
        projects.update([&](ProjectStore::Catalog& c) { return ProjectStore::syncMaskHistory(c.projects, joined); }));
    DocumentExportCompletion done = DocumentExporter::exportDocument(request(std::nullopt, project.id));
    EXPECT_EQ(done.output, folder / "報告_AI編碼.txt");
    std::string copy = storetest::readFile(done.output);
    EXPECT_EQ(copy.find("王小明"), std::string::npos) << copy;
    EXPECT_EQ(copy.find("0912-345-678"), std::string::npos) << copy;
    EXPECT_NE(copy.find("〔R"), std::string::npos) << copy;
    EXPECT_EQ(names(folder), (std::vector<std::string>{"報告.txt", "報告_AI編碼.txt"}));
    ASSERT_TRUE(done.archive.recordID);
    nlohmann::json receipt = nlohmann::json::parse(
        storetest::readFile(data.path() / "ExportArchive" / (*done.archive.recordID + ".json")));
    EXPECT_EQ(receipt["kind"], "reversible");
    bool recorded = false;
    for (const auto& document : ProjectStore().project(project.id).documents)
        if (document.fingerprint == job.key.fingerprint) recorded = document.output == fileurl::encode(done.output);
    EXPECT_TRUE(recorded);
}

TEST_F(TextExporter, RefusalsLeaveNothingBehind) {
    struct Case {
        const char* name;
        std::function<DocumentExportRequest(TextExporter&)> prepare;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"reversible without a case", [](TextExporter& t) { return t.request(std::nullopt); },
         DocumentExporter::restoreFileMessage},
        {"reversible chosen without a case", [](TextExporter& t) { return t.request(true); },
         DocumentExporter::restoreFileMessage},
        {"OpenDocument format",
         [](TextExporter& t) {
             DocumentExportRequest r = t.request(false);
             r.job.key = storetest::keyFor(t.folder / "報告.odt", t.job.key.fingerprint);
             return r;
         },
         DocumentExporter::textOutputMessage},
        {"source changed",
         [](TextExporter& t) {
             DocumentExportRequest r = t.request(false);
             storetest::writeFile(t.file, t.content + "新增\n");
             return r;
         },
         DocumentExporter::sourceChangedMessage},
        {"decisions changed while writing",
         [](TextExporter& t) {
             DocumentExportRequest r = t.request(false);
             r.lease = DocumentWorkLease::open(t.job.key.fingerprint, fs::weakly_canonical(t.data.path()));
             r.beforeCommit = [&t, lease = r.lease] {
                 AnalysisProgressStore store = AnalysisProgressStore().withLease(lease);
                 SavedDocumentReview changed = *store.loadReview(t.job);
                 changed.review.masks.front().enabled = false;
                 store.saveReview(changed);
             };
             return r;
         },
         DocumentExporter::decisionsChangedMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentExportRequest r = c.prepare(*this);
        EXPECT_EQ(refusal(r), c.expected);
        std::vector<std::string> left = names(folder);
        EXPECT_EQ(std::count_if(left.begin(), left.end(),
                                [](const std::string& n) { return n.find("_") != std::string::npos; }),
                  0);
        EXPECT_EQ(exportEvents(), 0);
        storetest::writeFile(file, content);
    }
}

TEST_F(TextExporter, CancelledExportWritesNothing) {
    DocumentExportRequest r = request(false);
    std::stop_source stop;
    stop.request_stop();
    r.stop = stop.get_token();
    EXPECT_THROW(DocumentExporter::exportDocument(r), OperationCancelled);
    EXPECT_EQ(names(folder), (std::vector<std::string>{"報告.txt"}));
    EXPECT_EQ(exportEvents(), 0);
}

}  // namespace
