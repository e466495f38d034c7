// The values a case search hands around: identity, titles, marked context and their coded form.
#include <gtest/gtest.h>

#include "VelvaneCore/case-search/CaseSearchCache.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/records/CaseSearchHit.h"

namespace velvane::core {
namespace {

CaseSearchHit sampleHit() {
    CaseSearchHit hit;
    hit.fingerprint = std::string(64, 'a');
    hit.source = "file:///tmp/a.pdf";
    hit.location = "第 4 頁";
    hit.context = "甲乙丙丁";
    hit.coordinateKind = {"pdf", TextExtractionVersion::legacy};
    hit.position = 3;
    hit.offset = 10;
    hit.length = 2;
    return hit;
}

TEST(CaseSearchHit, LabelNamesTheOccurrence) {
    CaseSearchHit hit = sampleHit();
    EXPECT_EQ(hit.label(), "第 4 頁");
    hit.occurrence = 2;
    EXPECT_EQ(hit.label(), "第 4 頁 · 第 2 處");
}

TEST(CaseSearchHit, MarkedContextOnlyWhenTheRangeFits) {
    struct Case {
        std::string context;
        std::optional<int64_t> contextOffset;
        int64_t length;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"甲乙丙丁", 1, 2, "甲【乙丙】丁"},
        {"甲乙丙丁", 3, 2, "甲乙丙丁"},
        {"甲乙丙丁", 1, 0, "甲乙丙丁"},
        {"甲乙丙丁", std::nullopt, 2, "甲乙丙丁"},
        {"甲乙丙丁", -1, 2, "甲乙丙丁"},
        {"甲乙丙丁", 0, 4, "【甲乙丙丁】"},
        {"\xF0\xA0\x80\x80乙", 2, 1, "\xF0\xA0\x80\x80【乙】"},  // a character outside the BMP counts 2
        {"\xF0\xA0\x80\x80乙", 1, 1, "\xF0\xA0\x80\x80乙"},      // inside a surrogate pair: unchanged
    };
    for (const Case& c : cases) {
        CaseSearchHit hit = sampleHit();
        hit.context = c.context;
        hit.contextOffset = c.contextOffset;
        hit.length = c.length;
        EXPECT_EQ(hit.markedContext(), c.expected) << c.context << " " << c.contextOffset.value_or(-9);
    }
}

TEST(CaseSearchHit, IdentityIgnoresLengthAndContext) {
    CaseSearchHit a = sampleHit(), b = sampleHit();
    b.length = 7;
    b.context = "別的";
    EXPECT_EQ(a.id(), b.id());
    EXPECT_EQ(a.id(), std::string(64, 'a') + ":3:10");
}

TEST(CaseSearchHit, CodingKeepsKindLastAndVersionedForms) {
    CaseSearchHit hit = sampleHit();
    hit.contextOffset = 1;
    nlohmann::ordered_json coded = hit.toJSON();
    EXPECT_EQ(coded.items().begin().key(), "fingerprint");
    EXPECT_EQ((--coded.end()).key(), "kind");
    EXPECT_EQ(coded["kind"], "pdf");
    EXPECT_FALSE(coded.contains("occurrence"));
    EXPECT_EQ(CaseSearchHit::fromJSON(nlohmann::json::parse(coded.dump())), hit);

    hit.coordinateKind = {"text", TextExtractionVersion::wordControlsV1};
    EXPECT_EQ(hit.toJSON()["kind"].dump(), R"({"format":1,"version":"wordControlsV1","value":"text"})");
    EXPECT_EQ(CaseSearchHit::fromJSON(nlohmann::json::parse(hit.toJSON().dump())), hit);

    nlohmann::json withoutKind = nlohmann::json::parse(hit.toJSON().dump());
    withoutKind.erase("kind");
    EXPECT_THROW(CaseSearchHit::fromJSON(withoutKind), std::exception);
    nlohmann::json formatTwo = nlohmann::json::parse(hit.toJSON().dump());
    formatTwo["kind"]["format"] = 2;
    try {
        CaseSearchHit::fromJSON(formatTwo);
        ADD_FAILURE() << "format 2 decoded";
    } catch (const RedactError& error) {
        EXPECT_EQ(error.description(), TextCoordinateConfiguration::unsupportedMessage);
    }
    nlohmann::json legacyObject = nlohmann::json::parse(hit.toJSON().dump());
    legacyObject["kind"]["version"] = "legacy";
    EXPECT_THROW(CaseSearchHit::fromJSON(legacyObject), RedactError);
}

TEST(CaseSearchResult, RoundTripsAndCountsReadyDocuments) {
    CaseSearchResult result;
    result.project = UUID::random();
    result.hits = {sampleHit()};
    CaseSearchCoverage coverage;
    coverage.fingerprint = std::string(64, 'b');
    coverage.status = "ready";
    coverage.message = CaseSearchCoverage::readyMessage;
    coverage.missingPositions = {2};
    result.documents = {coverage};
    EXPECT_TRUE(result.allCoverageReady());
    EXPECT_EQ(CaseSearchResult::fromJSON(nlohmann::json::parse(result.toJSON().dump())), result);
    result.documents[0].status = "partial";
    EXPECT_FALSE(result.allCoverageReady());
    EXPECT_TRUE(CaseSearchResult{}.allCoverageReady());
    nlohmann::json missingKey = nlohmann::json::parse(result.toJSON().dump());
    missingKey["documents"][0].erase("reused");
    EXPECT_THROW(CaseSearchResult::fromJSON(missingKey), std::exception);
}

TEST(TextCoordinateConfiguration, DefaultsAndFit) {
    EXPECT_EQ(TextCoordinateConfiguration::defaultVersion("DOCX"), TextExtractionVersion::wordControlsV1);
    EXPECT_EQ(TextCoordinateConfiguration::defaultVersion("pptx"), TextExtractionVersion::powerPointFieldsV1);
    EXPECT_EQ(TextCoordinateConfiguration::defaultVersion("txt"), TextExtractionVersion::legacy);
    EXPECT_FALSE(TextCoordinateConfiguration::fits(TextExtractionVersion::wordControlsV1, "pptx"));
    EXPECT_TRUE(TextCoordinateConfiguration::fits(TextExtractionVersion::legacy, "docx"));
}

TEST(CaseSearchCache, GoldenBytesAndValidity) {
    CaseSearchCache cache;
    cache.fingerprint = std::string(64, 'c');
    cache.signature = std::string(64, 'd');
    cache.kind = "text";
    cache.units = {{1, "第 1 行", "a/b", std::nullopt}, {2, "第 2 行", "", std::string("k")}};
    cache.missing = {};
    cache.incomplete = {3};
    EXPECT_EQ(cache.encode(),
              "{\"fingerprint\":\"" + std::string(64, 'c') +
                  "\",\"incomplete\":[3],\"kind\":\"text\",\"missing\":[],\"signature\":\"" + std::string(64, 'd') +
                  "\",\"units\":[{\"location\":\"第 1 行\",\"position\":1,\"text\":\"a\\/b\"},"
                  "{\"location\":\"第 2 行\",\"position\":2,\"sourceKey\":\"k\",\"text\":\"\"}],\"version\":1}");
    EXPECT_EQ(CaseSearchCache::decode(cache.encode()), cache);
    EXPECT_TRUE(cache.isValidFor(std::string(64, 'c')));
    EXPECT_FALSE(cache.isValidFor(std::string(64, 'e')));
    CaseSearchCache twice = cache;
    twice.units[1].position = 1;
    EXPECT_FALSE(twice.isValidFor(cache.fingerprint));
    CaseSearchCache negative = cache;
    negative.units[0].position = -1;
    EXPECT_FALSE(negative.isValidFor(cache.fingerprint));
    CaseSearchCache older = cache;
    older.version = 2;
    EXPECT_FALSE(older.isValidFor(cache.fingerprint));
}

}  // namespace
}  // namespace velvane::core
