#include <cmath>

#include <gtest/gtest.h>

#include "VelvaneCore/records/BatchConversion.h"
#include "VelvaneCore/records/BatchItem.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/JSONFields.h"
#include "VelvaneCore/workers/BatchProcessRecords.h"
#include "VelvaneCore/workers/PDFTableWorkerFailure.h"
#include "WorkerTestSupport.h"
#include "tests/support/TestFolder.h"

using namespace velvane::core;
namespace fs = std::filesystem;

namespace {

std::string repeated(const std::string& unit, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += unit;
    return out;
}

BatchProcessRequest sampleRequest() {
    BatchItem item = workertest::runningItem("/data/文件 1.pdf", std::string(64, 'a'));
    item.conversion = BatchConversion::docx;
    item.updatedAt = 123.5;
    return BatchProcessRequest::make(UUID::random(), item, AppSettings::defaults());
}

}  // namespace

TEST(WorkerRecords, RetryDecisionFollowsAttemptsUnlessGiven) {
    struct Case {
        std::optional<bool> retry;
        int64_t attempts;
        bool expected;
    };
    for (const Case& c : {Case{std::nullopt, 1, false}, Case{std::nullopt, 2, true}, Case{false, 5, false},
                          Case{true, 0, true}, Case{std::nullopt, 0, false}}) {
        BatchProcessRequest request = sampleRequest();
        request.retryFailures = c.retry;
        request.item.attempts = c.attempts;
        EXPECT_EQ(request.shouldRetryFailures(), c.expected) << c.attempts;
    }
}

TEST(WorkerRecords, RequestIsCompactInTableOrderAndRoundTrips) {
    const BatchProcessRequest request = sampleRequest();
    const std::string text = request.toJSON().dump();
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_LT(text.find("\"nonce\""), text.find("\"project\""));
    EXPECT_LT(text.find("\"settings\""), text.find("\"parentPID\""));
    EXPECT_EQ(text.find("retryFailures"), std::string::npos);       // absent, never null
    EXPECT_NE(text.find("\"updatedAt\":123.5"), std::string::npos);  // a date is a number
    EXPECT_EQ(request.parentPID, ::getpid());
    const BatchProcessRequest back = BatchProcessRequest::fromJSON(nlohmann::json::parse(text));
    EXPECT_EQ(back.nonce, request.nonce);
    EXPECT_EQ(back.item, request.item);
    EXPECT_EQ(back.settings, request.settings);
}

TEST(WorkerRecords, LowerCaseNonceAndUnknownKeysAreRead) {
    const UUID nonce = UUID::random();
    nlohmann::json progress{{"nonce", nonce.lowercaseString()}, {"sequence", 3}, {"fraction", 1},
                            {"message", "m"}, {"extra", true}};
    EXPECT_EQ(BatchProcessProgress::fromJSON(progress).nonce, nonce);
    nlohmann::json result{{"nonce", nonce.lowercaseString()}, {"needsAttention", false}, {"message", "m"},
                          {"output", nullptr}};
    EXPECT_FALSE(BatchProcessResult::fromJSON(result).output);  // null counts as absent
}

TEST(WorkerRecords, DecodingRefusesMissingKeysWrongTypesAndBadValues) {
    const std::string nonce = UUID::random().uuidString();
    const std::vector<nlohmann::json> bad = {
        {{"nonce", nonce}, {"sequence", 1}, {"fraction", 0.5}},                        // message missing
        {{"nonce", nonce}, {"sequence", "1"}, {"fraction", 0.5}, {"message", "m"}},    // wrong type
        {{"nonce", "not-a-uuid"}, {"sequence", 1}, {"fraction", 0.5}, {"message", "m"}},
    };
    for (const auto& record : bad) EXPECT_THROW(BatchProcessProgress::fromJSON(record), JSONFieldError) << record;
    nlohmann::json request = nlohmann::json::parse(sampleRequest().toJSON().dump());
    request["parentPID"] = int64_t(1) << 40;
    EXPECT_THROW(BatchProcessRequest::fromJSON(request), JSONFieldError);
    BatchProcessProgress nan{UUID::random(), 1, std::nan(""), "m"};
    EXPECT_THROW(nan.toJSON(), JSONFieldError);
}

TEST(WorkerRecords, ResultAcceptanceTable) {
    const UUID nonce = UUID::random();
    struct Case {
        const char* name;
        BatchProcessResult result;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"plain", {nonce, false, "完成", std::nullopt, std::nullopt}, true},
        {"1000 characters", {nonce, false, repeated("字", 1000), std::nullopt, std::nullopt}, true},
        {"1001 characters", {nonce, false, repeated("字", 1001), std::nullopt, std::nullopt}, false},
        {"combining marks count once", {nonce, false, repeated("e\u0301", 1000), std::nullopt, std::nullopt}, true},
        {"file output", {nonce, false, "m", "file:///tmp/a.pdf", std::nullopt}, true},
        {"web output", {nonce, false, "m", "https://example.com/a.pdf", std::nullopt}, false},
        {"export error 1001", {nonce, true, "m", std::nullopt, repeated("錯", 1001)}, false},
        {"foreign nonce", {UUID::random(), false, "m", std::nullopt, std::nullopt}, false},
    };
    for (const Case& c : cases) {
        if (c.accepted) {
            const BatchOutcome outcome = c.result.accepted(nonce);
            EXPECT_EQ(outcome.message, c.result.message) << c.name;
            EXPECT_EQ(outcome.output, c.result.output) << c.name;
        } else {
            EXPECT_EQ(testsupport::thrownMessage([&] { c.result.accepted(nonce); }), "批次工作結果不符。") << c.name;
        }
    }
}

TEST(BatchValues, ConversionSourcesSettingsAndRawValues) {
    struct Case {
        const char* file;
        BatchConversion conversion;
        bool accepted;
    };
    for (const Case& c : {Case{"/a/REPORT.ODT", BatchConversion::pdf, true},
                          Case{"/a/REPORT.ODT", BatchConversion::scannedPDF, false},
                          Case{"/a/scan.PDF", BatchConversion::docx, true},
                          Case{"/a/letter.docx", BatchConversion::docx, false},
                          Case{"/a/slides.pptx", BatchConversion::scannedPDF, true},
                          Case{"/a/noextension", BatchConversion::html, false},
                          Case{"/a/.pdf", BatchConversion::epub, false}})
        EXPECT_EQ(batchconversion::acceptsSource(c.file, c.conversion), c.accepted) << c.file;

    AppSettings native;
    native.ocr = OCRPreference::native;
    EXPECT_EQ(batchconversion::processingSettings(native, BatchConversion::scannedPDF).ocr, OCRPreference::vision);
    EXPECT_EQ(batchconversion::processingSettings(native, BatchConversion::pdf).ocr, OCRPreference::native);
    AppSettings paddle;
    paddle.ocr = OCRPreference::paddle;
    EXPECT_EQ(batchconversion::processingSettings(paddle, BatchConversion::scannedPDF).ocr, OCRPreference::paddle);

    EXPECT_EQ(batchconversion::fromRawValue("pptx-text"), BatchConversion::slideText);
    EXPECT_FALSE(batchconversion::fromRawValue("PDF"));
    EXPECT_EQ(batchconversion::transcriptFormat(BatchConversion::pptx), PDFTranscriptFormat::slidePages);
    EXPECT_FALSE(batchconversion::transcriptFormat(BatchConversion::pdf));
}

TEST(BatchValues, ItemRoundTripsAndRefusesUnknownRawValues) {
    BatchItem item = workertest::runningItem("/data/a.pdf", std::string(64, 'b'));
    item.conversion = BatchConversion::pdf;
    item.conversionPhase = BatchConversionPhase::publishing;
    item.settings = AppSettings::defaults();
    item.output = "file:///data/a_out.pdf";
    item.excludedByScope = false;
    const nlohmann::json encoded = nlohmann::json::parse(item.toJSON().dump());
    EXPECT_EQ(BatchItem::fromJSON(encoded), item);
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"state", "Running"}, {"conversion", "PDF"}, {"conversionPhase", "done"}, {"id", "x"}, {"source", "no url"}}) {
        nlohmann::json broken = encoded;
        broken[key] = value;
        EXPECT_THROW(BatchItem::fromJSON(broken), JSONFieldError) << key;
    }
    nlohmann::json withoutState = encoded;
    withoutState.erase("state");
    EXPECT_THROW(BatchItem::fromJSON(withoutState), JSONFieldError);
}

TEST(PDFTableFailure, MessageOnlyForThisRunsWellFormedRecord) {
    testsupport::TemporaryFolder folder;
    const UUID nonce = UUID::random();
    EXPECT_FALSE(PDFTableWorkerFailureReply::message(folder.path(), nonce));  // missing
    PrivateFiles::writeNew(nlohmann::json{{"nonce", nonce.uuidString()}, {"failure", "systemOCRUnavailable"}}.dump(),
                           folder / "failure.json");
    EXPECT_EQ(*PDFTableWorkerFailureReply::message(folder.path(), nonce),
              "系統文字辨識目前無法使用指定語言。請檢查設定中的辨識語言，或改用精細文字辨識後重試。原文件、框選與已保存的結果仍保留。");
    EXPECT_FALSE(PDFTableWorkerFailureReply::message(folder.path(), UUID::random()));
    fs::remove(folder / "failure.json");
    PrivateFiles::writeNew(nlohmann::json{{"nonce", nonce.uuidString()}, {"failure", "other"}}.dump(),
                           folder / "failure.json");
    EXPECT_FALSE(PDFTableWorkerFailureReply::message(folder.path(), nonce));
    fs::remove(folder / "failure.json");
    PrivateFiles::writeNew(nlohmann::json{{"nonce", nonce.uuidString()}, {"failure", "recognition"},
                                          {"pad", std::string(1100, ' ')}}.dump(),
                           folder / "failure.json");
    EXPECT_FALSE(PDFTableWorkerFailureReply::message(folder.path(), nonce));  // over 1,024 bytes
}
