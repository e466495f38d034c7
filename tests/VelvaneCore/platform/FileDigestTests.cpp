#include "VelvaneCore/platform/FileDigest.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "tests/VelvaneCore/platform/TemporaryFolder.h"

using velvane::core::FileDigest;
using velvane::core::testing::TemporaryFolder;

namespace {

TEST(FileDigest, KnownDigests) {
    EXPECT_EQ(FileDigest::sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(FileDigest::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(FileDigest::sha256Raw("abc").size(), 32u);
    EXPECT_EQ(FileDigest::hex(std::string("\x00\xAB\xff", 3)), "00abff");
}

TEST(FileDigest, FileDigestCrossesChunkBoundaries) {
    TemporaryFolder folder;
    for (size_t size : {size_t(0), size_t(1) << 20, (size_t(3) << 20) + 17}) {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) % 251);
        const auto path = folder / ("f" + std::to_string(size));
        std::ofstream(path, std::ios::binary) << bytes;
        EXPECT_EQ(FileDigest::sha256(path), FileDigest::sha256Hex(bytes)) << size;
    }
    EXPECT_THROW(FileDigest::sha256(folder / "missing"), std::system_error);
}

// A file met in a walked folder: links and pipes are refused at once, never followed or waited on.
TEST(FileDigest, RegularFileOnly) {
    TemporaryFolder folder;
    const auto file = folder / "a.pdf";
    std::ofstream(file, std::ios::binary) << std::string((1 << 20) + 5, 'x');
    int reads = 0;
    EXPECT_EQ(FileDigest::sha256OfRegularFile(file, [&] { ++reads; }), FileDigest::sha256(file));
    EXPECT_EQ(reads, 3);  // two full and partial chunks, then the read that finds the end
    std::filesystem::create_symlink(file, folder / "link.pdf");
    EXPECT_THROW(FileDigest::sha256OfRegularFile(folder / "link.pdf", nullptr), std::system_error);
    ASSERT_EQ(::mkfifo((folder / "pipe.pdf").c_str(), 0600), 0);
    EXPECT_THROW(FileDigest::sha256OfRegularFile(folder / "pipe.pdf", nullptr), std::system_error);
    EXPECT_THROW(FileDigest::sha256OfRegularFile(file, [] { throw std::runtime_error("stop"); }), std::runtime_error);
}

size_t openDescriptors() {
    size_t count = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd"); it != std::filesystem::directory_iterator(); ++it)
        ++count;
    return count;
}

// The cancellable form stops at a chunk boundary and leaves no descriptor open.
TEST(FileDigest, CheckStopsBetweenChunks) {
    TemporaryFolder folder;
    const auto file = folder / "big.bin";
    std::ofstream(file, std::ios::binary) << std::string((size_t(5) << 20) + 3, 'y');
    const size_t before = openDescriptors();
    int calls = 0;
    EXPECT_THROW(FileDigest::sha256(file, [&] {
                     if (++calls == 1) throw std::runtime_error("cancelled");
                 }),
                 std::runtime_error);
    EXPECT_EQ(calls, 1);
    calls = 0;
    EXPECT_THROW(FileDigest::sha256(file, [&] {
                     if (++calls == 4) throw std::runtime_error("cancelled");
                 }),
                 std::runtime_error);
    EXPECT_EQ(calls, 4);  // before the first read, then after each of three chunks
    EXPECT_THROW(FileDigest::sha256(folder / "missing"), std::system_error);
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(FileDigest::hex(std::string("\x05", 1)), "05");
}

}  // namespace
