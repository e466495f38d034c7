#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "TransactionTestSupport.h"
#include "VelvaneCore/jobs/NewDocumentJournal.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/FileURL.h"
#include "VelvaneCore/platform/SafeFiles.h"

namespace velvane::core {
namespace {

using testing::ScratchFolder;
using testing::thrownMessage;
namespace init = initialization;

init::Intent sampleIntent(const std::string& fingerprint, const std::string& name, bool withCatalog = true) {
    AnalysisCheckpointKey key(std::filesystem::path("/cases/split") / name, fingerprint, "assembled-v1|x");
    InitialDocumentAssembly assembly{UUID::random(), {{std::string(64, 'e'), 0, UUID::random().uuidString(), false}}};
    init::Intent intent;
    intent.id = UUID::random();
    intent.job = DocumentJob(key, AppSettings::defaults(), 1, {0}, false, "ABCDEF12", assembly);
    intent.files = {{init::jobPath(fingerprint), std::nullopt, std::string("job-") + name},
                    {init::outlinePath(fingerprint), std::nullopt, std::string("outline-") + name}};
    if (withCatalog) intent.files.push_back({init::catalogPath, std::string("old"), std::string("new")});
    return intent;
}

TEST(JournalFormatTest, EncodingIsSortedCompactAndOmitsAbsentReceipt) {
    init::Intent intent = sampleIntent(std::string(64, 'a'), "a.pdf");
    std::string bytes = init::encode(intent);
    EXPECT_EQ(bytes.find("\"archive\""), std::string::npos);
    EXPECT_EQ(bytes.find(' '), std::string::npos);
    EXPECT_LT(bytes.find("\"files\""), bytes.find("\"id\""));
    EXPECT_LT(bytes.find("\"id\""), bytes.find("\"job\""));
    EXPECT_LT(bytes.find("\"job\""), bytes.find("\"version\""));
    EXPECT_NE(bytes.find(init::base64Encode("new")), std::string::npos);
    init::Intent decoded = init::Intent::fromJSON(init::parseJournal(bytes));
    EXPECT_EQ(decoded, intent);
    EXPECT_EQ(init::Header::fromJSON(init::parseJournal(bytes)).version, 1);

    // A write without before reads back as absent, not as empty bytes.
    EXPECT_FALSE(decoded.files[0].before.has_value());
    EXPECT_EQ(init::base64Decode(init::base64Encode(std::string("\0\xff\x10", 3))), std::string("\0\xff\x10", 3));
    EXPECT_NE(thrownMessage([] { init::base64Decode("abc"); }), "");
}

TEST(JournalFormatTest, GroupWritesListEachPartThenTheCatalogOnce) {
    init::GroupIntent group;
    group.id = UUID::random();
    group.folder = fileurl::encode("/cases/split", true);
    group.parts = {sampleIntent(std::string(64, 'a'), "a.pdf"), sampleIntent(std::string(64, 'b'), "b.pdf")};
    std::vector<InitializationWrite> writes = init::groupWrites(group);
    ASSERT_EQ(writes.size(), 5u);
    EXPECT_EQ(writes[0].after, "job-a.pdf");
    EXPECT_EQ(writes[1].after, "outline-a.pdf");
    EXPECT_EQ(writes[2].after, "job-b.pdf");
    EXPECT_EQ(writes[3].after, "outline-b.pdf");
    EXPECT_EQ(writes[4].path, init::catalogPath);
    EXPECT_EQ(init::GroupIntent::fromJSON(init::parseJournal(init::encode(group))), group);
    EXPECT_EQ(init::Header::fromJSON(init::parseJournal(init::encode(group))).version, 2);
}

TEST(JournalFormatTest, RecordPathsAndLimits) {
    const std::string f(64, 'a');
    EXPECT_EQ(init::jobPath(f), "Jobs/document-" + FileDigest::sha256Hex(f) + ".json");
    EXPECT_EQ(init::reviewPath(f, "c"), "Progress/" + FileDigest::sha256Hex(f + "|c") + ".review.json");
    EXPECT_EQ(init::recordSizeLimit("Progress/x.analysis.json"), 268435456);
    EXPECT_EQ(init::recordSizeLimit("History/k/Events/e.json"), 268435456);
    EXPECT_EQ(init::recordSizeLimit("Projects/projects.json"), 67108864);
    EXPECT_EQ(init::recordSizeLimit("Outlines/k.json"), 2097152);
    EXPECT_EQ(init::recordSizeLimit("History/k/record.json"), 1048576);
}

TEST(JournalFormatTest, WriteTestAndClear) {
    ScratchFolder folder;
    const auto pending = init::pendingJournalURL(folder.path());
    const auto recovery = init::recoveryJournalURL(folder.path());
    EXPECT_FALSE(init::journalFileExists(pending));
    init::writeJournal("{\"version\":1}", folder.path());
    EXPECT_TRUE(init::journalFileExists(pending));
    EXPECT_EQ(files::readFile(recovery), files::readFile(pending));
    struct stat info{};
    ASSERT_EQ(::stat(pending.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(recovery.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    init::clearJournal(folder.path());
    EXPECT_FALSE(std::filesystem::exists(pending));
    EXPECT_FALSE(std::filesystem::exists(recovery));

    // Without a pending file the clear fails and keeps the recovery copy.
    std::ofstream(recovery) << "copy";
    EXPECT_NE(thrownMessage([&] { init::clearJournal(folder.path()); }), "");
    EXPECT_TRUE(std::filesystem::exists(recovery));
}

TEST(JournalFormatTest, LinksAndOversizeAreRefusedWithoutWriting) {
    ScratchFolder folder;
    std::ofstream(folder / "elsewhere.json") << "x";
    std::filesystem::create_symlink(folder / "elsewhere.json", init::recoveryJournalURL(folder.path()));
    EXPECT_EQ(thrownMessage([&] { init::writeJournal("{}", folder.path()); }),
              "工作恢復紀錄必須是一般檔案，不能使用連結。");
    EXPECT_EQ(files::readFile(folder / "elsewhere.json"), "x");
    EXPECT_FALSE(std::filesystem::exists(init::pendingJournalURL(folder.path())));
    EXPECT_EQ(thrownMessage([&] { init::journalFileExists(init::recoveryJournalURL(folder.path())); }),
              "工作恢復紀錄必須是一般檔案，不能使用連結。");

    std::filesystem::remove(init::recoveryJournalURL(folder.path()));
    std::string tooLarge(static_cast<size_t>(init::journalLimit) + 1, ' ');
    EXPECT_EQ(thrownMessage([&] { init::writeJournal(tooLarge, folder.path()); }), "新工作交易過大。");
    EXPECT_FALSE(std::filesystem::exists(init::recoveryJournalURL(folder.path())));
    EXPECT_FALSE(std::filesystem::exists(init::pendingJournalURL(folder.path())));
}

TEST(JournalFormatTest, StagedOriginalsNoJournalNamesAreSweptAndNothingElse) {
    ScratchFolder folder;
    UUID id = UUID::random();
    std::ofstream(init::stagedOriginalURL(folder.path(), id)) << "unredacted";
    std::ofstream(folder / ".new-document-notes.pdf") << "keep";
    std::ofstream(folder / "other.pdf") << "keep";
    std::filesystem::create_directory(folder / (".new-document-" + UUID::random().uuidString() + ".pdf"));
    init::removeUnreferencedStagedOriginals(folder.path());
    EXPECT_FALSE(std::filesystem::exists(init::stagedOriginalURL(folder.path(), id)));
    EXPECT_TRUE(std::filesystem::exists(folder / ".new-document-notes.pdf"));
    EXPECT_TRUE(std::filesystem::exists(folder / "other.pdf"));
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) ++entries;
    EXPECT_EQ(entries, 3u);
}

}  // namespace
}  // namespace velvane::core
