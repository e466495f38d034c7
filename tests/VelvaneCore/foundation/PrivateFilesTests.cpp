#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "FoundationTestSupport.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"

using namespace velvane::core;
using velvane::testing::TemporaryFolder;

namespace {

std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const RedactError& e) {
        return e.description();
    }
    return "<no error>";
}

void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(PrivateFiles, ReadLimitIsInclusive) {
    TemporaryFolder folder;
    auto path = folder / "f";
    writeText(path, std::string(100, 'x'));
    EXPECT_EQ(PrivateFiles::read(path, 100).size(), 100u);
    EXPECT_EQ(messageOf([&] { PrivateFiles::read(path, 99); }), "檔案必須是一般檔案且不超過 0 MB。");
    writeText(path, "");
    EXPECT_EQ(PrivateFiles::read(path, 0), "");
}

TEST(PrivateFiles, ReadRefusesLinksFoldersAndFIFOs) {
    TemporaryFolder folder;
    writeText(folder / "real", "data");
    std::filesystem::create_symlink(folder / "real", folder / "link");
    EXPECT_EQ(messageOf([&] { PrivateFiles::read(folder / "link", 1024); }), "無法安全開啟檔案。");
    EXPECT_EQ(messageOf([&] { PrivateFiles::read(folder / "missing", 1024); }), "無法安全開啟檔案。");
    EXPECT_EQ(messageOf([&] { PrivateFiles::read(folder.path(), 32 * 1048576 + 1); }),
              "檔案必須是一般檔案且不超過 32 MB。");
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(messageOf([&] { PrivateFiles::read(folder / "fifo", 1024); }),
              "檔案必須是一般檔案且不超過 0 MB。");
}

TEST(PrivateFiles, WriteNewIsExclusiveAndPrivate) {
    TemporaryFolder folder;
    auto path = folder / "new";
    PrivateFiles::writeNew("abc", path);
    struct stat info{};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string refused = "無法建立新檔案；請選擇可寫入且尚未存在的檔名。";
    EXPECT_EQ(messageOf([&] { PrivateFiles::writeNew("other", path); }), refused);
    EXPECT_EQ(PrivateFiles::read(path, 10), "abc");
    std::filesystem::create_symlink(folder / "target", folder / "dangling");
    EXPECT_EQ(messageOf([&] { PrivateFiles::writeNew("x", folder / "dangling"); }), refused);
    EXPECT_FALSE(std::filesystem::exists(folder / "target"));
}

TEST(PrivateFiles, TemporaryFileHasNoName) {
    TemporaryFolder folder;
    auto fd = PrivateFiles::makeTemporaryPDF(folder.path());
    ASSERT_TRUE(fd.valid());
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
    ASSERT_EQ(write(fd.get(), "hello", 5), 5);
    ASSERT_EQ(lseek(fd.get(), 0, SEEK_SET), 0);
    char buffer[5];
    ASSERT_EQ(read(fd.get(), buffer, 5), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    EXPECT_EQ(messageOf([&] { PrivateFiles::makeTemporaryPDF(folder / "missing"); }),
              "無法在工作目錄建立 PDF 暫存檔。");
}

TEST(PrivateFiles, AvailableNamesCountUp) {
    TemporaryFolder folder;
    auto base = folder / "報告.docx";
    EXPECT_EQ(PrivateFiles::availableURL(base, "_已還原含個資"), folder / "報告_已還原含個資.docx");
    writeText(folder / "報告_已還原含個資.docx", "");
    EXPECT_EQ(PrivateFiles::availableURL(base, "_已還原含個資"), folder / "報告_已還原含個資_2.docx");
    writeText(folder / "報告_已還原含個資_2.docx", "");
    EXPECT_EQ(PrivateFiles::availableURL(base, "_已還原含個資"), folder / "報告_已還原含個資_3.docx");
    EXPECT_EQ(PrivateFiles::availableURL(base, "_x", "pdf"), folder / "報告_x.pdf");
}

TEST(PrivateFiles, DigestOfBytes) {
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
