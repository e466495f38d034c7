// The processing job end to end, each run in a child process as the worker runs it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "DriverProcess.h"
#include "StubRecognizer.h"
#include "TextLayerPDF.h"
#include "ScannedDocument.h"
#include "VelvaneCore/analysis-state/DocumentHistoryStore.h"
#include "VelvaneCore/foundation/AppSettings.h"
#include "VelvaneCore/foundation/EnvironmentReport.h"
#include "VelvaneCore/analysis-state/DocumentJobStore.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "analysis/service/AnalysisService.h"
#include "tests/support/TestFolder.h"

using namespace velvane;
namespace fs = std::filesystem;

namespace {

struct MaskLine {
    int page;
    std::string kind;
    core::Rect bounds;
    std::string text;
};

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream stream(line);
    for (std::string field; std::getline(stream, field, '\t');) fields.push_back(field);
    return fields;
}

std::vector<MaskLine> masksOf(const analysistest::DriverRun& run) {
    std::vector<MaskLine> masks;
    for (const auto& line : run.starting("MASK\t")) {
        auto f = split(line);
        masks.push_back(MaskLine{std::stoi(f[1]), f[2],
                                 core::Rect{std::stod(f[3]), std::stod(f[4]), std::stod(f[5]), std::stod(f[6])},
                                 f.size() > 7 ? f[7] : ""});
    }
    return masks;
}

std::vector<std::string> sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string dump(const analysistest::DriverRun& run) {
    std::string text;
    for (const auto& line : run.lines) text += line + "\n";
    return text;
}

std::vector<tools::ScannedPage> plantedPages() {
    return {
        tools::ScannedPage{{{"申請人電話：", "0912-345-678"}, {"身分證字號：", "A123456789"}, {"申請日期為本年三月十日", ""}}},
        tools::ScannedPage{{{"本頁說明辦理流程與應備文件", ""}, {"請於收件後七日內補正資料", ""}}},
        tools::ScannedPage{{{"聯絡電話：", "0912-345-678"}, {"代理人身分證：", "B223456789"}}},
    };
}

std::vector<tools::ScannedPage> plainPages(int count) {
    std::vector<tools::ScannedPage> pages;
    for (int i = 0; i < count; ++i) pages.push_back(tools::ScannedPage{{{"第 " + std::to_string(i + 1) + " 頁", ""}}});
    return pages;
}

class JobProcessorTest : public ::testing::Test {
protected:
    testsupport::TemporaryFolder folder;
    fs::path data() const { return folder / "data"; }
};

// ---- Scanned PDF in rules mode, with each engine.

class ScannedRulesTest : public JobProcessorTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(ScannedRulesTest, MasksEachPlantedValueOverItsInkAndReadsNothingTheSecondTime) {
    const fs::path pdf = folder / "scan.pdf";
    const auto planted = tools::writeScannedPDF(pdf, plantedPages());
    const auto first = analysistest::runDriver(data(), {pdf.string(), "--ocr", GetParam()});
    ASSERT_TRUE(first.has("DONE")) << dump(first);
    // Every page is read; a page whose findings Tesseract cannot place is read once more by the
    // ONNX engine.
    const auto reads = first.starting("READ\t");
    const std::set<std::string> read(reads.begin(), reads.end());
    EXPECT_EQ(read, (std::set<std::string>{"READ\t1", "READ\t2", "READ\t3"})) << dump(first);

    core::AppSettings settings;
    const std::string tier = core::modeltier::rawValue(settings.effectiveTier(core::EnvironmentReport::current()));
    const std::string key = "review-v2|" + tier + "|" + GetParam() + "|rules|email,nationalID,phone|0..<3";
    ASSERT_EQ(first.starting("JOB\t").size(), 1u);
    EXPECT_EQ(split(first.starting("JOB\t")[0])[1], key);

    const auto masks = masksOf(first);
    for (const auto& value : planted) {
        const std::string kind = value.value.find('-') != std::string::npos ? "phone" : "nationalID";
        int covering = 0;
        for (const auto& mask : masks) {
            if (mask.page != value.page) continue;
            const double iou = tools::intersectionOverUnion(mask.bounds, value.ink);
            if (iou < 0.2) continue;
            ++covering;
            EXPECT_EQ(mask.kind, kind) << value.value;
            EXPECT_GE(iou, 0.6) << value.value << " on page " << value.page + 1;
        }
        EXPECT_EQ(covering, 1) << value.value << " on page " << value.page + 1 << "\n" << dump(first);
    }
    for (const auto& mask : masks) EXPECT_NE(mask.page, 1) << mask.text;
    EXPECT_EQ(masks.size(), planted.size()) << dump(first);

    const auto second = analysistest::runDriver(data(), {pdf.string(), "--ocr", GetParam()});
    ASSERT_TRUE(second.has("DONE")) << dump(second);
    EXPECT_TRUE(second.starting("READ\t").empty()) << dump(second);
    EXPECT_EQ(sorted(second.starting("MASK\t")), sorted(first.starting("MASK\t")));
}

INSTANTIATE_TEST_SUITE_P(Engines, ScannedRulesTest, ::testing::Values("paddle", "vision"));

// ---- A kill loses at most the pages since the last write; the rerun reads no saved page again.

// The finished pages of the saved progress record and whether a page was in progress; nothing
// when no record was written.
std::optional<std::pair<int64_t, bool>> savedProgress(const fs::path& data) {
    if (!fs::exists(data / "Progress")) return std::nullopt;
    for (const auto& entry : fs::directory_iterator(data / "Progress")) {
        const std::string name = entry.path().filename().string();
        if (name.size() < 14 || name.substr(name.size() - 14) != ".analysis.json") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const auto record = nlohmann::json::parse(in)["value"];
        return std::pair{record["nextPage"].get<int64_t>(), record.contains("pending")};
    }
    return std::nullopt;
}

TEST_F(JobProcessorTest, KilledRunResumesWithoutReadingSavedPagesAndEndsWithTheSameMasks) {
    const fs::path pdf = folder / "six.pdf";
    tools::writeScannedPDF(pdf, plainPages(6));
    // Slow pages one at a time, so that a write falls due in the middle of the run.
    const std::vector<std::string> arguments{pdf.string(), "--engine", "stub", "--delay", "700", "--workers", "1"};

    const auto killed = analysistest::runDriver(data(), arguments, [](const std::string& line) {
        return line.find("第 4／6 頁：讀取文字…") != std::string::npos;
    });
    EXPECT_EQ(killed.status, -SIGKILL) << dump(killed);
    // Pages take 0.7 s: a write came due before page 4, though how many pages it holds depends
    // on the machine's pace.
    const auto stored = savedProgress(data());
    ASSERT_TRUE(stored.has_value());
    const auto [saved, pending] = *stored;
    EXPECT_LE(saved, 3);
    const std::optional<core::DocumentJob> job = core::DocumentJobStore(data() / "Jobs").job(core::FileDigest::sha256(pdf));
    ASSERT_TRUE(job.has_value());
    for (int64_t page : job->analyzedPages) EXPECT_LT(page, saved);  // never ahead of the progress

    const auto resumed = analysistest::runDriver(data(), arguments);
    ASSERT_TRUE(resumed.has("DONE")) << dump(resumed);
    std::set<std::string> expected;
    for (int64_t page = saved + (pending ? 2 : 1); page <= 6; ++page) expected.insert("READ\t" + std::to_string(page));
    const auto reads = resumed.starting("READ\t");
    EXPECT_EQ(std::set<std::string>(reads.begin(), reads.end()), expected) << dump(resumed);
    EXPECT_EQ(reads.size(), expected.size());

    const auto whole = analysistest::runDriver(folder / "other-data", arguments);
    ASSERT_TRUE(whole.has("DONE")) << dump(whole);
    EXPECT_EQ(sorted(resumed.starting("MASK\t")), sorted(whole.starting("MASK\t")));
    EXPECT_EQ(whole.starting("MASK\t").size(), 12u);  // a phone and an ID on each page
}

// ---- Page failures: which ones become issues and which end the run.

TEST_F(JobProcessorTest, RecognitionErrorUnderPaddleBecomesAFailedPageIssue) {
    const fs::path pdf = folder / "three.pdf";
    tools::writeScannedPDF(pdf, plainPages(3));
    const auto run = analysistest::runDriver(data(), {pdf.string(), "--engine", "stub", "--fail", "2:redact"});
    ASSERT_TRUE(run.has("DONE")) << dump(run);
    EXPECT_EQ(run.starting("ISSUE\t"),
              std::vector<std::string>{"ISSUE\t1\t此頁自動讀取或辨識未完成；已保留成功結果，請對照整頁補框或標記移除。"});
    EXPECT_EQ(run.starting("READ\t").size(), 3u);  // no second reading under paddle
    for (const auto& mask : masksOf(run)) EXPECT_NE(mask.page, 1);
    EXPECT_EQ(masksOf(run).size(), 4u);
}

TEST_F(JobProcessorTest, ImageOnlyPageUnderNativeFallsBackToOCROnce) {
    const fs::path pdf = folder / "three.pdf";
    tools::writeScannedPDF(pdf, plainPages(3));
    const auto run = analysistest::runDriver(data(), {pdf.string(), "--engine", "stub", "--ocr", "native"});
    ASSERT_TRUE(run.has("DONE")) << dump(run);
    EXPECT_EQ(run.starting("READ\t"), (std::vector<std::string>{"READ\t1", "READ\t2", "READ\t3"}));
    EXPECT_TRUE(run.has("PROGRESS\t0.333333\t第 2／3 頁：文字定位失敗，改用獨立 OCR…")) << dump(run);
    EXPECT_TRUE(run.has("PROGRESS\t0.333333\t第 2／3 頁：改用獨立 OCR…")) << dump(run);
    EXPECT_EQ(masksOf(run).size(), 6u);
    EXPECT_TRUE(run.starting("ISSUE\t").empty()) << dump(run);
}

TEST_F(JobProcessorTest, FatalPageErrorsEndTheRunWithTheSentenceAndAFailureEventAndARerunCompletes) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"system", std::system_error(std::make_error_code(std::errc::io_error)).what()},
        {"memory", "OCR 影像記憶體不足。"},
    };
    for (const auto& [failure, description] : cases) {
        testsupport::TemporaryFolder own;
        const fs::path pdf = own / "three.pdf";
        tools::writeScannedPDF(pdf, plainPages(3));
        const auto failed =
            analysistest::runDriver(own / "data", {pdf.string(), "--engine", "stub", "--fail", "2:" + failure});
        EXPECT_EQ(failed.status, 2) << dump(failed);
        EXPECT_EQ(failed.starting("ERROR\t"),
                  std::vector<std::string>{"ERROR\t第 2／3 頁未完成：" + description +
                                           "\\n已保留 1 頁及本頁完成的區段。可按「繼續未完成分析」重試；"
                                           "重新開啟同一檔案並使用相同設定，也可接續。仍未輸出文件。"})
            << failure;
        const auto events = core::DocumentHistoryStore(own / "data" / "History").events(core::FileDigest::sha256(pdf));
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().kind, "failure");
        EXPECT_EQ(events.back().detail, "辨識未完成；保留進度供稍後接續");

        const auto rerun = analysistest::runDriver(own / "data", {pdf.string(), "--engine", "stub"});
        ASSERT_TRUE(rerun.has("DONE")) << dump(rerun);
        EXPECT_EQ(sorted(rerun.starting("READ\t")), (std::vector<std::string>{"READ\t2", "READ\t3"}));
    }
}

TEST_F(JobProcessorTest, UnplaceableFindingUnderPaddleCostsOnlyItsRegion) {
    const fs::path pdf = folder / "three.pdf";
    tools::writeScannedPDF(pdf, plainPages(3));
    const auto run = analysistest::runDriver(data(), {pdf.string(), "--engine", "stub", "--fail", "2:geometry"});
    ASSERT_TRUE(run.has("DONE")) << dump(run);
    // The rules leave one issue for the region; the same ID found on the other pages cannot be
    // marked there either.
    EXPECT_EQ(run.starting("ISSUE\t"),
              (std::vector<std::string>{"ISSUE\t1\t文字辨識後仍無法安全定位個資，請對照原頁補框。",
                                        "ISSUE\t1\t跨頁補標無法安全定位，請對照原頁補框或移除此頁。"}));
    std::map<int, std::vector<std::string>> kinds;
    for (const auto& mask : masksOf(run)) kinds[mask.page].push_back(mask.kind);
    EXPECT_EQ(kinds[1], std::vector<std::string>{"phone"});
    EXPECT_EQ(kinds[0].size(), 2u);
    EXPECT_EQ(kinds[2].size(), 2u);
}

// ---- An unreadable job record ends the run and stays as it was.

TEST_F(JobProcessorTest, UnreadableJobRecordFailsTheRunAndIsLeftByteIdentical) {
    const fs::path pdf = folder / "three.pdf";
    tools::writeScannedPDF(pdf, plainPages(3));
    const fs::path record = core::DocumentJobStore(data() / "Jobs").jobPath(core::FileDigest::sha256(pdf));
    fs::create_directories(record.parent_path());
    const std::string garbage = "{\"key\": 12, \"namespace\": \"KEEPME00\"";
    std::ofstream(record, std::ios::binary) << garbage;
    fs::permissions(record, fs::perms::owner_read | fs::perms::owner_write);

    const auto run = analysistest::runDriver(data(), {pdf.string(), "--engine", "stub"});
    EXPECT_EQ(run.status, 2) << dump(run);
    EXPECT_TRUE(run.starting("READ\t").empty());
    std::ifstream in(record, std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(after, garbage);
}

// ---- Memory stays flat: saved pages leave nothing behind but their records.

TEST_F(JobProcessorTest, PeakMemoryOfTwoHundredPagesStaysNearThatOfTwenty) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's quarantine keeps freed memory resident; only the run itself is checked.
    const std::vector<int> sizes{20};
#else
    const std::vector<int> sizes{20, 200};
#endif
    std::map<int, long> peaks;
    for (int pages : sizes) {
        const fs::path pdf = folder / ("text-" + std::to_string(pages) + ".pdf");
        analysistest::writeTextPDF(pdf, pages);
        const auto run = analysistest::runDriver(folder / ("data-" + std::to_string(pages)),
                                                 {pdf.string(), "--engine", "stub"});
        ASSERT_TRUE(run.has("DONE")) << dump(run);
        EXPECT_EQ(run.starting("MASK\t").size(), size_t(2 * pages));
        peaks[pages] = run.peakKiB;
    }
    if (peaks.count(200)) {
        EXPECT_LE(peaks[200], peaks[20] + 64 * 1024) << peaks[20] << " KiB for 20 pages";
    }
}

}  // namespace
