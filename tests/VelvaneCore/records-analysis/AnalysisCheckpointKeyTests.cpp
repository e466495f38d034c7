#include <gtest/gtest.h>

#include "../records/TestFolder.h"
#include "Fixtures.h"
#include "VelvaneCore/records/AnalysisCheckpointKey.h"
#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::fingerprintABC;
using testing::thrownMessage;

const std::string mismatchText = "文字座標版本與文件格式不符，未變更既有紀錄。";
const std::string unsupportedText = "不支援的文字座標格式，請使用相容版本開啟，既有紀錄未變更。";

TEST(AnalysisCheckpointKey, GoldenIdentitiesAndStems) {
    const std::string text = "text-v2|balanced|standard|address,name";
    struct Case {
        std::string source;
        std::string configuration;
        TextExtractionVersion version;
        std::string identity;
        std::string stem;
    } cases[] = {
        {"/tmp/scan.pdf", "review-v2|balanced|paddle|standard|name,phone|0..<12", TextExtractionVersion::legacy,
         fingerprintABC + "|review-v2|balanced|paddle|standard|name,phone|0..<12",
         "9e62c79b7b39e75a918cdf562437975c32d5ee80f8e1bc33e16fcf3859141c15"},
        {"/tmp/notes.txt", text, TextExtractionVersion::legacy, fingerprintABC + "|" + text,
         "24675968ece124321e4166759ad5cdd49efa37dfe2388d478a16edf519a51b9d"},
        {"/tmp/Report.DOCX", text, TextExtractionVersion::wordControlsV1,
         "wordControlsV1|" + fingerprintABC + "|" + text,
         "6e587b277dbee49d64a61c69b2dbe5c6ab6c0decc5314b30594ddc5e6b9edeef"},
        {"/tmp/deck.pptx", text, TextExtractionVersion::powerPointFieldsV1,
         "powerPointFieldsV1|" + fingerprintABC + "|" + text,
         "da661027c20ac65752c1ea61afa309fd0b033aa2f1d8ed6d416ba01974550199"},
        {"/tmp/selected.pdf", "selected-pages-v1", TextExtractionVersion::legacy, fingerprintABC + "|selected-pages-v1",
         "d71fe0a6c0a87c40c9d62906e07dcaca6265b9599aeed7f844eca77f5f8c62d6"},
    };
    for (const Case& c : cases) {
        AnalysisCheckpointKey key(fs::path(c.source), fingerprintABC, c.configuration, c.version);
        EXPECT_EQ(key.identity(), c.identity);
        EXPECT_EQ(key.fileStem(), c.stem);
        EXPECT_EQ(AnalysisProgressStore::fileStem(key), c.stem);
    }
}

TEST(AnalysisCheckpointKey, GoldenJSON) {
    AnalysisCheckpointKey pdf(fs::path("/tmp/a b/../a b/./報告.pdf"), fingerprintABC, "selected-pages-v1");
    EXPECT_EQ(pdf.source, "file:///tmp/a%20b/%E5%A0%B1%E5%91%8A.pdf");
    EXPECT_EQ(CanonicalJSON::write(pdf.toJSON()),
              "{\"configuration\":\"selected-pages-v1\",\"fingerprint\":\"" + fingerprintABC +
                  "\",\"source\":\"file:\\/\\/\\/tmp\\/a%20b\\/%E5%A0%B1%E5%91%8A.pdf\"}");

    AnalysisCheckpointKey slides(fs::path("/tmp/deck.pptx"), fingerprintABC, "text-v2|compact|rules|email",
                                 TextExtractionVersion::powerPointFieldsV1);
    EXPECT_EQ(CanonicalJSON::write(slides.toJSON()),
              "{\"configuration\":{\"format\":1,\"value\":\"text-v2|compact|rules|email\",\"version\":"
              "\"powerPointFieldsV1\"},\"fingerprint\":\"" + fingerprintABC +
                  "\",\"source\":\"file:\\/\\/\\/tmp\\/deck.pptx\"}");
    EXPECT_EQ(AnalysisCheckpointKey::fromJSON(slides.toJSON()), slides);
    EXPECT_EQ(AnalysisCheckpointKey::fromJSON(pdf.toJSON()), pdf);
}

TEST(AnalysisCheckpointKey, ExtractionVersionMustFitTheSource) {
    struct Case {
        const char* source;
        TextExtractionVersion version;
        bool valid;
    } cases[] = {
        {"/tmp/scan.pdf", TextExtractionVersion::legacy, true},
        {"/tmp/Report.DOCX", TextExtractionVersion::wordControlsV1, true},
        {"/tmp/report.doc", TextExtractionVersion::wordControlsV1, false},
        {"/tmp/report", TextExtractionVersion::wordControlsV1, false},
        {"/tmp/report.docx", TextExtractionVersion::powerPointFieldsV1, false},
        {"/tmp/deck.PPTX", TextExtractionVersion::powerPointFieldsV1, true},
    };
    for (const Case& c : cases) {
        AnalysisCheckpointKey key(fs::path(c.source), fingerprintABC, "c", c.version);
        std::string expected = c.valid ? "" : mismatchText;
        EXPECT_EQ(thrownMessage([&] { key.validateExtractionVersion(); }), expected) << c.source;
        EXPECT_EQ(thrownMessage([&] { key.toJSON(); }), expected) << c.source;
        json stored{{"source", key.source},
                    {"fingerprint", fingerprintABC},
                    {"configuration", {{"format", 1}, {"version", "wordControlsV1"}, {"value", "c"}}}};
        if (c.version == TextExtractionVersion::wordControlsV1) {
            EXPECT_EQ(thrownMessage([&] { AnalysisCheckpointKey::fromJSON(stored); }), expected) << c.source;
        }
    }
}

TEST(AnalysisCheckpointKey, DecodingConfigurations) {
    json base{{"source", "file:///tmp/report.docx"}, {"fingerprint", fingerprintABC}};
    auto decode = [&](json configuration) {
        json object = base;
        object["configuration"] = std::move(configuration);
        return AnalysisCheckpointKey::fromJSON(object);
    };
    EXPECT_EQ(decode("plain").extractionVersion, TextExtractionVersion::legacy);
    EXPECT_EQ(decode("plain").configuration, "plain");
    EXPECT_EQ(thrownMessage([&] { decode({{"format", 2}, {"version", "wordControlsV1"}, {"value", "v"}}); }),
              unsupportedText);
    EXPECT_EQ(thrownMessage([&] { decode({{"format", 1}, {"version", "legacy"}, {"value", "v"}}); }), unsupportedText);
    EXPECT_THROW(decode({{"format", 1}, {"version", "wordControlsV2"}, {"value", "v"}}), JSONFieldError);
    EXPECT_THROW(decode({{"format", 1}, {"version", "wordControlsV1"}}), JSONFieldError);
    EXPECT_THROW(decode(12), JSONFieldError);

    for (const char* key : {"source", "fingerprint", "configuration"}) {
        json object = base;
        object["configuration"] = "plain";
        object.erase(key);
        EXPECT_THROW(AnalysisCheckpointKey::fromJSON(object), JSONFieldError) << key;
    }
    json noURL = base;
    noURL["configuration"] = "plain";
    noURL["source"] = "/tmp/report.docx";
    EXPECT_THROW(AnalysisCheckpointKey::fromJSON(noURL), JSONFieldError);
    // A decoded source is kept as read.
    json unusual = base;
    unusual["configuration"] = "plain";
    unusual["source"] = "file:///tmp/./x/../report.docx";
    EXPECT_EQ(AnalysisCheckpointKey::fromJSON(unusual).source, "file:///tmp/./x/../report.docx");
}

TEST(AnalysisCheckpointKey, SourceTakesNoPartInIdentity) {
    AnalysisCheckpointKey a(fs::path("/tmp/one/scan.pdf"), fingerprintABC, "c");
    AnalysisCheckpointKey b = a.withSource("/tmp/two/../two/scan.pdf");
    EXPECT_EQ(b.source, "file:///tmp/two/scan.pdf");
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.matchesIgnoringSource(b));
    EXPECT_EQ(a.fileStem(), b.fileStem());

    AnalysisCheckpointKey other(fs::path("/tmp/one/scan.docx"), fingerprintABC, "c", TextExtractionVersion::wordControlsV1);
    AnalysisCheckpointKey legacy(fs::path("/tmp/one/scan.docx"), fingerprintABC, "c");
    EXPECT_FALSE(other.matchesIgnoringSource(legacy));
    EXPECT_NE(other.fileStem(), legacy.fileStem());
}

}  // namespace
}  // namespace velvane::core
