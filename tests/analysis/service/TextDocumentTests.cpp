// Plain-text documents: their units, the text analysis and the text processing job.
#include <gtest/gtest.h>

#include <fstream>

#include "DriverProcess.h"
#include "FakeChatModel.h"
#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/analysis-state/DocumentHistoryStore.h"
#include "VelvaneCore/foundation/EnvironmentReport.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/records/DocumentJob.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/Unicode.h"
#include "VelvaneCore/text-documents/TextDocument.h"
#include "analysis/service/JobProcessor.h"
#include "analysis/service/TextAnalysis.h"
#include "analysis/service/TextDocumentJob.h"
#include "tests/support/TestFolder.h"

using namespace velvane;
using core::PIIKind;
namespace fs = std::filesystem;
using testsupport::thrownMessage;

namespace {

std::vector<std::string> unitTexts(const core::TextDocument& document) {
    std::vector<std::string> texts;
    for (const auto& unit : document.units) texts.push_back(unit.text);
    return texts;
}

TEST(TextDocumentLoad, OneUnitPerLineWithItsTerminator) {
    struct Case {
        std::string text;
        std::vector<std::string> units;
    };
    const std::vector<Case> cases{
        {"", {""}},
        {"a", {"a"}},
        {"a\r\nb\r\n", {"a\r\n", "b\r\n"}},
        {"a\rb\nc", {"a\r", "b\n", "c"}},
        {"\n\n", {"\n", "\n"}},
        {"一\u2028二\u2029三\u0085", {"一\u2028", "二\u2029", "三\u0085"}},
        {"x\r\r\ny", {"x\r", "\r\n", "y"}},
    };
    for (const Case& c : cases) {
        const auto document = core::TextDocuments::load(c.text, "TXT", core::TextExtractionVersion::legacy);
        EXPECT_EQ(unitTexts(document), c.units) << c.text;
        std::string joined;
        for (const auto& unit : document.units) joined += unit.text;
        EXPECT_EQ(joined, c.text);
        EXPECT_EQ(document.fileExtension, "txt");
        EXPECT_EQ(document.units.back().id, int64_t(document.units.size()) - 1);
    }
    EXPECT_EQ(core::TextDocuments::load("", "md", core::TextExtractionVersion::legacy).units[0].location, "空白文件");
    EXPECT_EQ(core::TextDocuments::load("a\nb", "md", core::TextExtractionVersion::legacy).units[1].location, "第 2 行");
}

TEST(TextDocumentLoad, RefusesWhatItCannotReadWithItsSentence) {
    using core::TextExtractionVersion;
    auto loading = [](std::string bytes, std::string extension, TextExtractionVersion version) {
        return thrownMessage([&] { core::TextDocuments::load(std::move(bytes), extension, version); });
    };
    const std::string tooMany(20'001, '\n');
    const std::string tooLong(2'097'153, 'a');
    EXPECT_EQ(loading("\xff\xfe", "txt", TextExtractionVersion::legacy), "文字文件必須使用 UTF-8 編碼。");
    EXPECT_EQ(loading("abc", "docx", TextExtractionVersion::legacy), "Office 壓縮檔無法處理、已加密或處理逾時。");
    EXPECT_EQ(loading("abc", "odt", TextExtractionVersion::legacy), "不支援此格式或超過 32 MB。");
    EXPECT_EQ(loading("abc", "pdf", TextExtractionVersion::legacy), "不支援此格式或超過 32 MB。");
    EXPECT_EQ(loading(std::string(33'554'433, 'a'), "txt", TextExtractionVersion::legacy), "不支援此格式或超過 32 MB。");
    EXPECT_EQ(loading("abc", "txt", TextExtractionVersion::wordControlsV1), "文字版本與來源格式不符。");
    EXPECT_EQ(loading(tooMany, "txt", TextExtractionVersion::legacy), "文件文字超過 2 MB 或 20,000 個區段，請先分割文件。");
    EXPECT_EQ(loading(tooLong, "txt", TextExtractionVersion::legacy), "文件文字超過 2 MB 或 20,000 個區段，請先分割文件。");
    EXPECT_EQ(loading(std::string(20'000, '\n'), "txt", TextExtractionVersion::legacy), "");
    EXPECT_EQ(loading(std::string(2'097'152, 'a'), "txt", TextExtractionVersion::legacy), "");
}

TEST(TextDocumentLoad, LoadMatchingChecksTheJob) {
    const std::string bytes = "甲\n乙\n";
    core::DocumentJob job(core::AnalysisCheckpointKey("/tmp/a.txt", core::sha256Hex(bytes), "text-v2|compact|rules|name"),
                          core::AppSettings{}, 2, {0, 1}, true, "ABCDEFGH");
    EXPECT_EQ(core::TextDocuments::loadMatching(bytes, job).units.size(), 2u);
    EXPECT_EQ(thrownMessage([&] { core::TextDocuments::loadMatching("甲\n", job); }),
              "文字來源與保存的遮蔽工作不符，未套用舊位置。");
    core::DocumentJob pdf = job;
    pdf.isText = false;
    EXPECT_EQ(thrownMessage([&] { core::TextDocuments::loadMatching(bytes, pdf); }),
              "文字來源與保存的遮蔽工作不符，未套用舊位置。");
    core::DocumentJob counted = job;
    counted.pageCount = 3;
    EXPECT_EQ(thrownMessage([&] { core::TextDocuments::loadMatching(bytes, counted); }), "文字範圍與保存的工作不符。");
}

TEST(TextDocumentLoad, MatchEntryPlacesGlyphsAlongTheUnit) {
    const auto region = core::TextDocuments::matchEntry(core::DocumentUnit{3, "第 4 行", "王 小明\n", {}, {}, {}});
    EXPECT_EQ(region.id, "u3");
    EXPECT_EQ(region.page, 3);
    EXPECT_EQ(region.bounds, (core::Rect{0, 0, 1, 1}));
    ASSERT_EQ(region.glyphs.size(), 3u);
    const std::vector<std::pair<int64_t, double>> expected{{0, 0.0}, {2, 0.4}, {3, 0.6}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(region.glyphs[i].range, (core::TextRange{expected[i].first, 1}));
        EXPECT_DOUBLE_EQ(region.glyphs[i].bounds.x, expected[i].second);
        EXPECT_DOUBLE_EQ(region.glyphs[i].bounds.width, 0.2);
    }
}

// ---- Pieces and groups of the text analysis.

core::TextRegion unitOf(int64_t id, int characters, const std::string& piece = "字") {
    std::string text;
    for (int i = 0; i < characters; ++i) text += piece;
    return core::TextDocuments::region(id, text);
}

std::vector<size_t> groupSizes(const std::vector<std::vector<core::TextRegion>>& groups) {
    std::vector<size_t> sizes;
    for (const auto& group : groups) sizes.push_back(group.size());
    return sizes;
}

TEST(TextPieces, CutUnitsIntoSixHundredCharacters) {
    const auto pieces = ai::textPieces({unitOf(7, 1250), unitOf(8, 0)});
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].id, "u7-0");
    EXPECT_EQ(pieces[1].id, "u7-600");
    EXPECT_EQ(pieces[2].id, "u7-1200");
    EXPECT_EQ(core::unicode::graphemeCount(pieces[2].text), 50);
}

TEST(TextGroups, PackByTierCountAndNineHundredCharacters) {
    std::vector<core::TextRegion> ten;
    for (int i = 0; i < 10; ++i) ten.push_back(unitOf(i, 5));
    EXPECT_EQ(groupSizes(ai::textGroups(ten, core::ModelTier::compact)), (std::vector<size_t>{4, 4, 2}));
    EXPECT_EQ(groupSizes(ai::textGroups(ten, core::ModelTier::quality)), (std::vector<size_t>{8, 2}));
    EXPECT_EQ(groupSizes(ai::textGroups({unitOf(0, 400), unitOf(1, 600)}, core::ModelTier::balanced)),
              (std::vector<size_t>{1, 1}));
    EXPECT_EQ(groupSizes(ai::textGroups({unitOf(0, 300), unitOf(1, 600)}, core::ModelTier::balanced)),
              (std::vector<size_t>{2}));
    const auto labelled = ai::textGroups({unitOf(0, 5), core::TextDocuments::region(1, "電話"), unitOf(2, 5)},
                                         core::ModelTier::balanced);
    ASSERT_EQ(groupSizes(labelled), (std::vector<size_t>{2}));
    EXPECT_EQ(labelled[0][1].id, "u2");
}

TEST(TextMasks, DuplicatesAreSameUnitKindAndHorizontalExtent) {
    core::Mask a;
    a.page = 1, a.kind = PIIKind::phone, a.bounds = core::Rect{0.25, 0.1, 0.5, 0.1};
    core::Mask taller = a;
    taller.bounds.height = 0.3;
    taller.bounds.y = 0;
    core::Mask other = a;
    other.kind = PIIKind::email;
    core::Mask unkinded = a;
    unkinded.kind.reset();
    EXPECT_EQ(ai::uniqueTextMasks({a, taller, other, unkinded, a}).size(), 3u);
}

// ---- Text analysis runs with a fake model.

class TextAnalysisTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("VELVANE_DATA_DIR", (folder / "data").c_str(), 1);
        seams.chatModels = loader;
        seams.languageModels = [](core::ModelTier, const ai::ModelProgress&, std::stop_token) {
            return fs::path("/fake-model");
        };
    }
    void TearDown() override { ::unsetenv("VELVANE_DATA_DIR"); }

    core::TextDocument documentOf(int lines) {
        std::string text;
        for (int i = 0; i < lines; ++i) text += "第" + std::to_string(i) + "行聯絡電話 0912-345-678 請回電\r\n";
        return core::TextDocuments::load(text, "txt", core::TextExtractionVersion::legacy);
    }
    core::AnalysisCheckpointKey keyOf(const core::TextDocument& document) {
        return core::AnalysisCheckpointKey(folder / "notes.txt", core::sha256Hex(document.bytes),
                                           "text-v2|compact|standard|phone");
    }

    testsupport::TemporaryFolder folder;
    std::shared_ptr<analysistest::FakeChatModelLoader> loader = std::make_shared<analysistest::FakeChatModelLoader>();
    ai::AnalysisSeams seams;
    std::vector<std::string> messages;
    ai::Progress record = [this](const std::string& message, double) { messages.push_back(message); };
};

TEST_F(TextAnalysisTest, RulesModeLoadsNoModelAndMarksEveryLine) {
    ai::TextAnalysis analysis(seams);
    const auto document = documentOf(3);
    const auto found = analysis.analyze(document, core::ModelTier::compact, {PIIKind::phone}, core::AuditMode::rules,
                                        std::nullopt, nullptr, std::nullopt, record);
    EXPECT_EQ(loader->loads, 0);
    EXPECT_EQ(found.masks.size(), 3u);
    EXPECT_TRUE(found.issues.empty());
    const auto none = analysis.analyze(document, core::ModelTier::compact, {PIIKind::phone}, core::AuditMode::rules,
                                       std::nullopt, nullptr, std::set<int64_t>{}, record);
    EXPECT_TRUE(none.masks.empty());
}

TEST_F(TextAnalysisTest, RefusalsComeInTheirOrder) {
    ai::TextAnalysis analysis(seams);
    const auto document = documentOf(2);
    auto wrong = keyOf(document);
    wrong.fingerprint = std::string(64, '0');
    auto run = [&](std::set<PIIKind> kinds, std::optional<core::AnalysisCheckpointKey> key,
                   std::optional<std::set<int64_t>> units) {
        return thrownMessage([&] {
            analysis.analyze(document, core::ModelTier::compact, kinds, core::AuditMode::standard, key, nullptr, units,
                             record);
        });
    };
    EXPECT_EQ(run({}, wrong, std::nullopt), "分析文字與保存的座標版本不符，未覆寫既有進度。");
    EXPECT_EQ(run({}, std::nullopt, std::nullopt), "請選擇遮蔽對象。");
    EXPECT_EQ(run({PIIKind::phone}, keyOf(document), std::set<int64_t>{0}), "局部文字重試不可覆蓋整份分析進度。");
}

TEST_F(TextAnalysisTest, CancelDuringGroupFiveLeavesFourOnDiskAndTheNextRunStartsThere) {
    ai::TextAnalysis analysis(seams);
    const auto document = documentOf(24);  // six groups of four lines under compact
    const auto key = keyOf(document);
    std::stop_source stopper;
    loader->model->beforeAnswer = [&] {
        if (!messages.empty() && messages.back() == "Qwen 檢查第 5／6 組") stopper.request_stop();
    };
    EXPECT_THROW(analysis.analyze(document, core::ModelTier::compact, {PIIKind::phone}, core::AuditMode::standard, key,
                                  nullptr, std::nullopt, record, stopper.get_token()),
                 core::OperationCancelled);
    const auto saved = core::AnalysisProgressStore().loadTextAnalysisProgress(key);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->nextBatch, 4);
    EXPECT_EQ(saved->batchCount, 6);
    const auto events = core::DocumentHistoryStore().events(key.fingerprint);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, "pause");
    EXPECT_EQ(events.back().detail, "文字檢查暫停於第 5 組；完成的組別已保存");

    loader->model->beforeAnswer = nullptr;
    messages.clear();
    const auto found = analysis.analyze(document, core::ModelTier::compact, {PIIKind::phone}, core::AuditMode::standard,
                                        key, nullptr, std::nullopt, record);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), "Qwen 檢查第 5／6 組");
    EXPECT_EQ(found.masks.size(), 24u);
}

TEST_F(TextAnalysisTest, GroupsThatNeverPassBecomeIssuesAndPendingIssuesBlockTheMasks) {
    ai::TextAnalysis analysis(seams);
    loader->model->answer = [](const std::string&) { return std::string("not an answer"); };
    const auto document = documentOf(2);
    const auto found = analysis.analyze(document, core::ModelTier::compact, {PIIKind::phone}, core::AuditMode::standard,
                                        std::nullopt, nullptr, std::nullopt, record);
    EXPECT_EQ(found.masks.size(), 2u);  // the rules still mark both lines
    EXPECT_FALSE(found.issues.empty());
    for (const auto& issue : found.issues) EXPECT_EQ(issue.kind, core::AnalysisIssue::Kind::processingFailure);
    EXPECT_EQ(thrownMessage([&] {
                  analysis.masks(document, core::ModelTier::compact, {PIIKind::phone}, core::AuditMode::standard,
                                 std::nullopt, nullptr, record);
              }),
              "還有 " + std::to_string(found.issues.size()) + " 處辨識問題需人工確認，尚不能匯出。");
}

// ---- The text processing job.

TEST_F(TextAnalysisTest, JobKeepsCRLFUnitsAndReusesItsReview) {
    const fs::path file = folder / "notes.txt";
    std::ofstream(file, std::ios::binary) << "王小明電話 0912-345-678\r\n第二行\r\n";
    core::AppSettings settings;
    settings.mode = core::AuditMode::standard;
    settings.kinds = {PIIKind::phone, PIIKind::name};
    const auto first = ai::processText(file, settings, nullptr, record, {}, seams);
    EXPECT_EQ(unitTexts(first.document), (std::vector<std::string>{"王小明電話 0912-345-678\r\n", "第二行\r\n"}));
    EXPECT_EQ(first.job.analyzedPages, (std::set<int64_t>{0, 1}));
    EXPECT_TRUE(first.job.isText);
    const std::string tier = core::modeltier::rawValue(settings.effectiveTier(core::EnvironmentReport::current()));
    EXPECT_EQ(first.job.key.configuration, "text-v2|" + tier + "|standard|name,phone");
    const size_t prompts = loader->model->promptCount();
    EXPECT_GT(prompts, 0u);

    settings.mode = core::AuditMode::rules;  // the job record's settings win
    const auto [job, review] =
        ai::JobProcessor::process(file, settings, nullptr, false, std::nullopt, false, record, {}, seams);
    EXPECT_EQ(loader->model->promptCount(), prompts);
    EXPECT_EQ(job.key, first.job.key);
    EXPECT_EQ(review.revision(), first.review.revision());
}

TEST_F(TextAnalysisTest, RefusedFilesLeaveNothingStored) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"big.txt", std::string(33'554'433, 'a')},
        {"latin.txt", "caf\xe9\n"},
        {"letter.docx", "PK\x03\x04"},
    };
    for (const auto& [name, bytes] : cases) {
        const fs::path file = folder / name;
        std::ofstream(file, std::ios::binary) << bytes;
        core::AppSettings settings;
        settings.mode = core::AuditMode::rules;
        EXPECT_NE(thrownMessage([&] {
                      ai::JobProcessor::process(file, settings, nullptr, false, std::nullopt, false, record, {}, seams);
                  }),
                  "")
            << name;
        for (const char* store : {"Jobs", "Progress"}) {
            const fs::path stored = folder / "data" / store;
            EXPECT_TRUE(!fs::exists(stored) || fs::is_empty(stored)) << name << " " << store;
        }
    }
}

// ---- A killed text job resumes at the group in flight.

TEST_F(TextAnalysisTest, KilledTextJobReportsTheGroupInFlightFirst) {
    const fs::path file = folder / "long.txt";
    {
        std::ofstream out(file, std::ios::binary);
        for (int i = 0; i < 20; ++i) out << "第" << i << "行說明文字\n";
    }
    const std::vector<std::string> arguments{file.string(), "--mode", "standard", "--fake-model", "100"};
    std::string total;
    const auto killed = analysistest::runDriver(folder / "data", arguments, [&](const std::string& line) {
        const auto at = line.find("Qwen 檢查第 3／");
        if (at == std::string::npos) return false;
        total = line.substr(at + std::string("Qwen 檢查第 3／").size());
        return true;
    });
    EXPECT_EQ(killed.status, -SIGKILL);
    ASSERT_FALSE(total.empty());
    const auto resumed = analysistest::runDriver(folder / "data", arguments);
    ASSERT_TRUE(resumed.has("DONE"));
    const auto reports = resumed.starting("PROGRESS\t");
    ASSERT_FALSE(reports.empty());
    EXPECT_NE(reports.front().find("\tQwen 檢查第 3／" + total), std::string::npos) << reports.front();
}

}  // namespace
