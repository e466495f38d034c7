#include "VelvaneCore/platform/FileDigest.h"

#include <gtest/gtest.h>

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

}  // namespace
