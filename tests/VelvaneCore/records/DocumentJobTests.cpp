#include <fstream>

#include <gtest/gtest.h>

#include "TestFolder.h"
#include "VelvaneCore/records/DocumentJob.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TestFolder;
using testing::thrownMessage;

const std::string fingerprint = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

DocumentJob job(int64_t pageCount, std::set<int64_t> analyzed, bool isText = false,
                std::string configuration = "review-v2|balanced|paddle|standard|name,phone|0..<12") {
    return DocumentJob(AnalysisCheckpointKey(fs::path("/tmp/scan.pdf"), fingerprint, std::move(configuration)),
                       AppSettings::defaults(), pageCount, std::move(analyzed), isText, "1A2B3C4D");
}

TEST(DocumentJob, FullyAnalyzed) {
    struct Case {
        int64_t pageCount;
        std::set<int64_t> analyzed;
        bool fully;
    } cases[] = {
        {0, {}, false}, {-1, {}, false}, {3, {0, 1, 2}, true}, {3, {0, 1, 2, 5}, false},
        {3, {0, 2}, false}, {3, {1, 2, 3}, false}, {1, {0}, true}, {2, {-1, 0}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(job(c.pageCount, c.analyzed).isFullyAnalyzed(), c.fully) << c.pageCount;
}

TEST(DocumentJob, SelectedPagesIsAPDFJobOnly) {
    EXPECT_TRUE(job(2, {}, false, "selected-pages-v1").isSelectedPages());
    EXPECT_FALSE(job(2, {}, true, "selected-pages-v1").isSelectedPages());
    EXPECT_FALSE(job(2, {}, false, "assembled-v1|x").isSelectedPages());
    EXPECT_STREQ(DocumentJob::selectedPagesConfiguration, "selected-pages-v1");
}

TEST(DocumentJob, FileNameIsTheFingerprintDigest) {
    EXPECT_EQ(DocumentJob::fileName(fingerprint),
              "document-dfe7a23fefeea519e9bbfdd1a6be94c4b2e4529dd6b7cbea83f9959c2621b13c.json");
}

TEST(DocumentJob, WithSourceKeepsEverythingButTheLocation) {
    DocumentJob original = job(3, {0});
    DocumentJob moved = original.withSource("/tmp/other/../moved.pdf");
    EXPECT_EQ(moved.source(), "file:///tmp/moved.pdf");
    EXPECT_TRUE(moved.key.matchesIgnoringSource(original.key));
    moved.key = original.key;
    EXPECT_EQ(moved, original);
}

TEST(DocumentJob, VerifySource) {
    TestFolder folder;
    fs::path file = folder / "scan.pdf";
    std::ofstream(file) << "%PDF-1.7 content";
    DocumentJob current(AnalysisCheckpointKey(file, FileDigest::sha256(file), "c"), AppSettings::defaults(), 1, {},
                        false, "ns");
    EXPECT_NO_THROW(current.verifySource());
    std::ofstream(file) << "%PDF-1.7 contenT";
    EXPECT_EQ(thrownMessage([&] { current.verifySource(); }), "原檔已變動，請重新分析。");
    fs::remove(file);
    EXPECT_THROW(current.verifySource(), std::system_error);
}

TEST(DocumentJob, JSONForm) {
    DocumentJob plain = job(3, {2, 0});
    json encoded = plain.toJSON();
    EXPECT_FALSE(encoded.contains("assembly"));
    EXPECT_EQ(encoded["analyzedPages"], json::parse("[0,2]"));
    EXPECT_EQ(encoded["namespace"], "1A2B3C4D");
    EXPECT_EQ(DocumentJob::fromJSON(encoded), plain);

    // Stored pretty with sorted keys.
    std::string text = plain.encoded();
    EXPECT_EQ(text.find("\"analyzedPages\""), text.find('"'));
    EXPECT_NE(text.find('\n'), std::string::npos);
    EXPECT_EQ(DocumentJob::fromJSON(json::parse(text)), plain);

    for (const char* key : {"key", "settings", "pageCount", "analyzedPages", "isText", "namespace"}) {
        json broken = encoded;
        broken.erase(key);
        EXPECT_THROW(DocumentJob::fromJSON(broken), JSONFieldError) << key;
    }
    json wrongType = encoded;
    wrongType["isText"] = "no";
    EXPECT_THROW(DocumentJob::fromJSON(wrongType), JSONFieldError);
    json unknown = encoded;
    unknown["later"] = 1;
    EXPECT_EQ(DocumentJob::fromJSON(unknown), plain);

    DocumentJob assembled = job(1, {0}, false, "assembled-v1|x");
    assembled.assembly = InitialDocumentAssembly{
        UUID::random(), {AssemblyPageOrigin{std::string(64, 'a'), 0, "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", false}}};
    json withAssembly = assembled.toJSON();
    EXPECT_EQ(DocumentJob::fromJSON(withAssembly), assembled);
    withAssembly["assembly"]["pages"][0].erase("blank");
    EXPECT_THROW(DocumentJob::fromJSON(withAssembly), JSONFieldError);
}

}  // namespace
}  // namespace velvane::core
