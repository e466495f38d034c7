#include "VelvaneCore/platform/SafeFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/VelvaneCore/platform/TemporaryFolder.h"

namespace files = velvane::core::files;
using velvane::core::testing::TemporaryFolder;

namespace {

unsigned modeOf(const std::filesystem::path& path) {
    struct stat st;
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

void writePlain(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(SafeFiles, CreateFileNoReplaceWritesPrivateFileAndLeavesNoStaging) {
    TemporaryFolder folder;
    const auto path = folder / "record.json";
    ASSERT_TRUE(files::createFileNoReplace(path, "{\"a\":1}"));
    EXPECT_EQ(files::readFile(path), "{\"a\":1}");
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"record.json"});
}

TEST(SafeFiles, CreateFileNoReplaceKeepsExistingFile) {
    TemporaryFolder folder;
    const auto path = folder / "record.json";
    writePlain(path, "old");
    EXPECT_FALSE(files::createFileNoReplace(path, "new"));
    EXPECT_EQ(files::readFile(path), "old");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"record.json"});
    // A dangling link counts as existing too: nothing is written through it.
    std::filesystem::create_symlink(folder / "missing", folder / "link");
    EXPECT_FALSE(files::createFileNoReplace(folder / "link", "new"));
    EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
}

TEST(SafeFiles, RenameNoReplaceRefusesExistingTarget) {
    TemporaryFolder folder;
    writePlain(folder / "a", "A");
    writePlain(folder / "b", "B");
    EXPECT_FALSE(files::renameNoReplace(folder / "a", folder / "b"));
    EXPECT_EQ(files::readFile(folder / "a"), "A");
    EXPECT_EQ(files::readFile(folder / "b"), "B");
    EXPECT_TRUE(files::renameNoReplace(folder / "a", folder / "c"));
    EXPECT_FALSE(std::filesystem::exists(folder / "a"));
    EXPECT_EQ(files::readFile(folder / "c"), "A");
    std::filesystem::create_directory(folder / "d");
    EXPECT_TRUE(files::renameNoReplace(folder / "d", folder / "e"));
    EXPECT_TRUE(std::filesystem::is_directory(folder / "e"));
    EXPECT_THROW(files::renameNoReplace(folder / "nothing", folder / "f"), std::system_error);
}

TEST(SafeFiles, ReplaceFileAtomicallyReplacesAndLeavesNoStaging) {
    TemporaryFolder folder;
    const auto path = folder / "state.json";
    writePlain(path, "old");
    files::replaceFileAtomically(path, "new contents");
    EXPECT_EQ(files::readFile(path), "new contents");
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"state.json"});
}

TEST(SafeFiles, ReplaceFileAtomicallyFailureLeavesNoStaging) {
    TemporaryFolder folder;
    const auto path = folder / "occupied";
    std::filesystem::create_directory(path);
    writePlain(path / "inside", "x");  // rename of a file over a non-empty folder fails
    EXPECT_THROW(files::replaceFileAtomically(path, "new"), std::system_error);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"occupied"});
    EXPECT_THROW(files::replaceFileAtomically(folder / "no-folder" / "state.json", "x"), std::system_error);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"occupied"});
}

TEST(SafeFiles, StagingNameIsHiddenAndBeside) {
    const auto staging = files::stagingPathFor("/data/Jobs/job.json");
    EXPECT_EQ(staging.parent_path(), "/data/Jobs");
    const std::string name = staging.filename();
    EXPECT_EQ(name.rfind(".job.json.", 0), 0u) << name;
    EXPECT_EQ(name.size(), std::string(".job.json.").size() + 36 + std::string(".staging").size()) << name;
    EXPECT_NE(files::stagingPathFor("/data/job.json"), files::stagingPathFor("/data/job.json"));
}

TEST(SafeFiles, NoFollowOpensRefuseLinks) {
    TemporaryFolder folder;
    writePlain(folder / "target", "secret");
    std::filesystem::create_symlink(folder / "target", folder / "link");
    EXPECT_TRUE(files::isSymbolicLink(folder / "link"));
    EXPECT_FALSE(files::isSymbolicLink(folder / "target"));
    try {
        files::openNoFollow(folder / "link", files::OpenMode::read);
        FAIL() << "opened a link";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ELOOP);
    }
    EXPECT_THROW(files::readFileNoFollow(folder / "link"), std::system_error);
    EXPECT_EQ(files::readFile(folder / "link"), "secret");
    EXPECT_THROW(files::openNoFollow(folder / "target", files::OpenMode::createExclusive), std::system_error);
    auto fd = files::openNoFollow(folder / "fresh", files::OpenMode::createExclusive);
    EXPECT_TRUE(fd.valid());
    EXPECT_EQ(modeOf(folder / "fresh"), 0600u);
}

TEST(SafeFiles, CreatePrivateDirectoryMakesParentsAndRefusesLinks) {
    TemporaryFolder folder;
    const auto nested = folder / "a" / "b" / "c";
    files::createPrivateDirectory(nested);
    EXPECT_EQ(modeOf(nested), 0700u);
    EXPECT_EQ(modeOf(folder / "a"), 0700u);
    files::createPrivateDirectory(nested);  // existing is fine
    std::filesystem::create_directory_symlink(nested, folder / "link");
    EXPECT_THROW(files::createPrivateDirectory(folder / "link"), std::system_error);
    writePlain(folder / "file", "x");
    EXPECT_THROW(files::createPrivateDirectory(folder / "file"), std::system_error);
}

TEST(SafeFiles, ReadFileHonoursSizeLimit) {
    TemporaryFolder folder;
    writePlain(folder / "f", std::string(100, 'x'));
    EXPECT_EQ(files::readFile(folder / "f", 100).size(), 100u);
    EXPECT_THROW(files::readFile(folder / "f", 99), std::length_error);
    EXPECT_THROW(files::readFile(folder / "missing"), std::system_error);
}

TEST(SafeFiles, FileDescriptorClosesOnceAndMoves) {
    TemporaryFolder folder;
    auto fd = files::openNoFollow(folder / "f", files::OpenMode::createOrOpen);
    const int raw = fd.get();
    files::FileDescriptor moved = std::move(fd);
    EXPECT_FALSE(fd.valid());
    EXPECT_EQ(moved.get(), raw);
    files::writeAll(moved.get(), "abc");
    files::syncFile(moved.get());
    moved.reset();
    EXPECT_FALSE(moved.valid());
    EXPECT_EQ(files::readFile(folder / "f"), "abc");
    files::syncDirectory(folder.path());
}

}  // namespace
