#include <gtest/gtest.h>

#include <zip.h>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/office-package/OfficePackageContainer.h"
#include "tests/VelvaneCore/office/TestZip.h"

using namespace velvane::core;
using velvane::testing::ZipMember;
using velvane::testing::zipArchive;

namespace {

std::string refusal(const std::string& package) {
    try {
        OfficePackageContainer::extractEntries(package);
    } catch (const RedactError& error) {
        return error.description();
    }
    return "";
}

std::vector<ZipMember> numbered(size_t count) {
    std::vector<ZipMember> members;
    for (size_t i = 0; i < count; ++i) members.push_back({"part/" + std::to_string(i) + ".xml", "x", false});
    return members;
}

}  // namespace

TEST(OfficePackageContainer, UnpacksFileEntriesAndSkipsFolders) {
    const std::string package = zipArchive({{"word/", "", false}, {"[Content_Types].xml", "<Types/>"},
                                            {"word/./document.xml", "<w:document/>"}});
    const PackageEntries entries = OfficePackageContainer::extractEntries(package);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries.at("[Content_Types].xml"), "<Types/>");
    EXPECT_EQ(entries.at("word/./document.xml"), "<w:document/>");
}

TEST(OfficePackageContainer, EntryCountLimitCountsFilesOnly) {
    std::vector<ZipMember> members = numbered(2'000);
    members.push_back({"folder/", "", false});
    EXPECT_EQ(OfficePackageContainer::extractEntries(zipArchive(members)).size(), 2'000u);
    EXPECT_EQ(refusal(zipArchive(numbered(2'001))), "Office 封裝過大或有重複項目。");
}

TEST(OfficePackageContainer, RepeatedNameIsRefused) {
    EXPECT_EQ(refusal(zipArchive({{"a.xml", "1"}, {"a.xml", "2"}})), "Office 封裝過大或有重複項目。");
}

TEST(OfficePackageContainer, UnsafeNamesAreRefused) {
    for (const std::string name : {"/etc/passwd", "word\\document.xml", "word/../../x", "..", "a/../b", "word/[x].xml",
                                   "a*.xml", "a?.xml", "a\rb.xml", "a\x01.xml", "a\x7f.xml", "-d.xml",
                                   "[Content_Types].xml/x]"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(refusal(zipArchive({{name, "x"}})), "Office 封裝含不安全路徑。");
    }
    EXPECT_FALSE(OfficePackageContainer::isUnsafeEntryName("word/./document.xml"));
    EXPECT_FALSE(OfficePackageContainer::isUnsafeEntryName("[Content_Types].xml"));
    EXPECT_FALSE(OfficePackageContainer::isUnsafeEntryName("word/a-b..xml"));
}

TEST(OfficePackageContainer, PredicateRefusesNames) {
    const std::string package = zipArchive({{"mimetype", "x"}, {"content.xml", "y"}});
    EXPECT_THROW(
        {
            try {
                OfficePackageContainer::extractEntries(package, [](const std::string& name) { return name == "mimetype"; });
            } catch (const RedactError& error) {
                EXPECT_EQ(error.description(), "Office 封裝路徑無效。");
                throw;
            }
        },
        RedactError);
}

TEST(OfficePackageContainer, TotalSizeIsCountedWhileInflating) {
    const std::string full(32 * 1024 * 1024, 'a');
    const std::string exact = zipArchive({{"a.xml", full}, {"b.xml", full}});
    EXPECT_EQ(OfficePackageContainer::extractEntries(exact).size(), 2u);
    EXPECT_EQ(refusal(zipArchive({{"a.xml", full}, {"b.xml", full}, {"c.xml", "!"}})), "Office 解壓縮總量超過 64 MB。");
    // Headers that claim one byte each change nothing: the bytes are counted as they come.
    const std::string lying = zipArchive({{"a.xml", full, true, false, 1}, {"b.xml", full, true, false, 1},
                                          {"c.xml", "!", true, false, 1}});
    EXPECT_FALSE(refusal(lying).empty());
    EXPECT_EQ(refusal(zipArchive({{"big.xml", full + "!"}})), "Office 解壓縮超過容量限制。");
}

TEST(OfficePackageContainer, EncryptedDamagedAndTruncatedArchivesAreRefused) {
    const char* unreadable = "Office 壓縮檔無法處理、已加密或處理逾時。";
    EXPECT_EQ(refusal(zipArchive({{"a.xml", "secret", false, true}})), unreadable);
    const std::string package = zipArchive({{"a.xml", std::string(5000, 'z')}, {"b.xml", "b"}});
    EXPECT_EQ(refusal(package.substr(0, package.size() / 2)), unreadable);
    EXPECT_EQ(refusal("not a zip at all"), unreadable);
    std::string corrupted = package;
    corrupted[40] ^= 0x5a;  // inside the first member's compressed data
    EXPECT_FALSE(refusal(corrupted).empty());
}

TEST(OfficePackageContainer, NamesMustBeUTF8) {
    EXPECT_EQ(refusal(zipArchive({{"caf\xe9.xml", "x"}})), "Office 封裝目錄無效。");
}

TEST(OfficePackageContainer, DeterministicPackingGivesIdenticalBytes) {
    PackageEntries entries{{"b.xml", "<b/>"}, {"a/c.xml", std::string(10'000, 'c')}, {"[Content_Types].xml", "<T/>"}};
    const std::string first = OfficePackageContainer::writePackage(entries, false, 1 << 20, true);
    const std::string second = OfficePackageContainer::writePackage(entries, false, 1 << 20, true);
    EXPECT_EQ(first, second);
    EXPECT_EQ(OfficePackageContainer::extractEntries(first), entries);
    zip_error_t error;
    zip_source_t* source = zip_source_buffer_create(first.data(), first.size(), 0, &error);
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    ASSERT_NE(archive, nullptr);
    std::vector<std::string> names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        names.push_back(zip_get_name(archive, zip_uint64_t(i), 0));
        EXPECT_EQ(zip_file_extra_fields_count(archive, zip_uint64_t(i), ZIP_FL_CENTRAL | ZIP_FL_LOCAL), 0);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "a/c.xml", "b.xml"}));
    EXPECT_EQ(first.substr(10, 4), std::string("\0\0\x21\0", 4)) << "1980-01-01 00:00 in the first header";
    zip_close(archive);
    EXPECT_THROW(OfficePackageContainer::writePackage({}, false, 1 << 20, true), RedactError);
    EXPECT_THROW(OfficePackageContainer::writePackage(entries, true, 1 << 20, true), RedactError);
}

TEST(OfficePackageContainer, MimetypeIsFirstAndStored) {
    PackageEntries entries{{"content.xml", "<c/>"}, {"mimetype", "application/vnd.oasis.opendocument.text"}};
    const std::string package = OfficePackageContainer::writePackage(entries, true, 1 << 20, false);
    EXPECT_EQ(package.substr(30, 8), "mimetype");
    EXPECT_EQ(package[8], 0) << "stored, not deflated";
    EXPECT_EQ(package.substr(38, 39), "application/vnd.oasis.opendocument.text");
    try {
        OfficePackageContainer::writePackage({{"content.xml", "x"}}, true, 1 << 20, false);
        FAIL();
    } catch (const RedactError& error) {
        EXPECT_EQ(error.description(), "封裝首項無效。");
    }
}

TEST(OfficePackageContainer, PackedResultIsBoundedByTheCallersLimit) {
    EXPECT_THROW(OfficePackageContainer::writePackage({{"a.bin", std::string(4096, 'x')}}, false, 10, false), RedactError);
}
