// Stored index files are outside input: every damaged form gives the document an error entry
// with the sentence that asks for a rebuild, never a crash, and a rebuild mends it.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "VelvaneCore/platform/CanonicalJSON.h"
#include "tests/VelvaneCore/case-search/CaseSearchFixture.h"

namespace velvane::core {
namespace {

namespace fs = std::filesystem;
using casesearchtest::CaseFixture;

std::string edited(const std::string& stored, const std::function<void(nlohmann::json&)>& change) {
    nlohmann::json value = nlohmann::json::parse(stored);
    change(value);
    return value.dump();
}

TEST(CaseSearchIndexFile, DamagedFilesAreReportedNotTrusted) {
    CaseFixture fixture;
    CaseSearchIndex index = fixture.index();
    index.refresh(fixture.project.id, false);
    const fs::path file = fixture.indexFile(fixture.txtFingerprint);
    const std::string stored = storetest::readFile(file);
    const std::string unreadable = CaseSearchIndex::unreadableIndexMessage;
    const std::string malformed = CaseSearchIndex::malformedIndexMessage;

    std::string manyUnits;
    {
        nlohmann::json value = nlohmann::json::parse(stored);
        nlohmann::json units = nlohmann::json::array();
        for (int64_t i = 0; i < 100'001; ++i) units.push_back({{"position", i}, {"location", ""}, {"text", ""}});
        value["units"] = std::move(units);
        manyUnits = value.dump();
    }
    std::string withNul = stored;
    withNul.insert(withNul.find("ABAB"), std::string(1, '\0'));
    std::string flipped = stored;
    flipped[0] = 'X';

    struct Case {
        std::string name;
        std::string bytes;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"empty", "", unreadable},
        {"truncated", stored.substr(0, stored.size() / 2), unreadable},
        {"flipped byte", flipped, unreadable},
        {"not JSON", "hello", unreadable},
        {"array", "[]", unreadable},
        {"units not an array", edited(stored, [](nlohmann::json& v) { v["units"] = "x"; }), unreadable},
        {"position as text", edited(stored, [](nlohmann::json& v) { v["units"][0]["position"] = "0"; }), unreadable},
        {"missing key", edited(stored, [](nlohmann::json& v) { v.erase("incomplete"); }), unreadable},
        {"fractional version", edited(stored, [](nlohmann::json& v) { v["version"] = 1.5; }), unreadable},
        {"deep nesting", std::string(100'000, '[') + std::string(100'000, ']'), unreadable},
        {"NUL byte", withNul, unreadable},
        {"version 2", edited(stored, [](nlohmann::json& v) { v["version"] = 2; }), malformed},
        {"other fingerprint", edited(stored, [](nlohmann::json& v) { v["fingerprint"] = std::string(64, '0'); }),
         malformed},
        {"same position twice",
         edited(stored, [](nlohmann::json& v) { v["units"][1]["position"] = v["units"][0]["position"]; }), malformed},
        {"negative position", edited(stored, [](nlohmann::json& v) { v["units"][0]["position"] = -1; }), malformed},
        {"100,001 units", manyUnits, malformed},
    };
    for (const Case& c : cases) {
        storetest::writeFile(file, c.bytes);
        CaseSearchResult result = index.search(fixture.project.id, "ab", 1000);
        const CaseSearchCoverage& coverage = fixture.coverage(result, fixture.txtFingerprint);
        EXPECT_EQ(coverage.status, "error") << c.name;
        EXPECT_EQ(coverage.message, c.message) << c.name;
        EXPECT_EQ(coverage.searchableUnits, 0) << c.name;
        EXPECT_EQ(fixture.coverage(result, fixture.pdfFingerprint).status, "ready") << c.name;
    }

    // 64 MiB and one byte, sparse so the test stays small on disk.
    fs::remove(file);
    {
        int fd = ::open(file.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, CaseSearchCache::encodedSizeLimit + 1), 0);
        ::close(fd);
    }
    EXPECT_EQ(fixture.coverage(index.refresh(fixture.project.id, false), fixture.txtFingerprint).message, unreadable);

    // A link in place of the file is not followed.
    fs::remove(file);
    storetest::writeFile(fixture.data.path() / "elsewhere.json", stored);
    fs::create_symlink(fixture.data.path() / "elsewhere.json", file);
    EXPECT_EQ(fixture.coverage(index.refresh(fixture.project.id, false), fixture.txtFingerprint).message, unreadable);

    // A rebuild replaces whatever is there.
    CaseSearchResult rebuilt = index.refresh(fixture.project.id, true);
    EXPECT_EQ(fixture.coverage(rebuilt, fixture.txtFingerprint).status, "ready");
    EXPECT_EQ(storetest::readFile(file), stored);
    EXPECT_TRUE(fixture.coverage(index.refresh(fixture.project.id, false), fixture.txtFingerprint).reused);
}

TEST(CaseSearchIndexFile, StaleSignatureRebuildsQuietly) {
    CaseFixture fixture;
    CaseSearchIndex index = fixture.index();
    index.refresh(fixture.project.id, false);
    const fs::path file = fixture.indexFile(fixture.txtFingerprint);
    const std::string stored = storetest::readFile(file);
    storetest::writeFile(file, edited(stored, [](nlohmann::json& v) {
                             v["signature"] = std::string(64, '0');
                             v["units"][0]["text"] = "stale words";
                         }));
    CaseSearchResult result = index.search(fixture.project.id, "stale", 10);
    EXPECT_TRUE(result.hits.empty());
    EXPECT_EQ(fixture.coverage(result, fixture.txtFingerprint).status, "ready");
    EXPECT_FALSE(fixture.coverage(result, fixture.txtFingerprint).reused);
    EXPECT_EQ(storetest::readFile(file), stored);
}

}  // namespace
}  // namespace velvane::core
