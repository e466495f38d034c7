// Hostile Office packages replayed through the package reader: each is refused with its sentence,
// with no crash, no sanitizer report and no child process.
#include <gtest/gtest.h>

#include "tests/VelvaneCore/office/OfficeFixtures.h"
#include "tests/VelvaneCore/office/TestZip.h"
#include "tests/fuzz/FuzzTargets.h"

namespace velvane::fuzz {
namespace {

using testing::ZipMember;
using testing::zipArchive;

std::string all(const std::string& refusal) {
    return "docx: " + refusal + "\nxlsx: " + refusal + "\npptx: " + refusal + "\n";
}

TEST(OfficePackageEdges, HostilePackagesAreRefusedWithTheirSentences) {
    std::string deep = "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">";
    for (int i = 0; i < 10'000; ++i) deep += "<w:p>";
    std::vector<ZipMember> many;
    for (int i = 0; i < 2'001; ++i) many.push_back({std::to_string(i) + ".xml", "<x/>", false});
    const std::string bomb(40 * 1024 * 1024, '\0');
    const std::vector<std::pair<std::string, std::string>> cases{
        {zipArchive(many), all("Office 封裝過大或有重複項目。")},
        {zipArchive({{"a.xml", "1"}, {"a.xml", "2"}}), all("Office 封裝過大或有重複項目。")},
        {zipArchive({{"../../evil.xml", "<x/>"}}), all("Office 封裝含不安全路徑。")},
        {zipArchive({{"-word.xml", "<x/>"}}), all("Office 封裝含不安全路徑。")},
        {zipArchive({{"a.xml", bomb, true, false, 10}, {"b.xml", bomb, true, false, 10}}),
         all("Office 解壓縮超過容量限制。")},
        {zipArchive({{"a.xml", "x", true, true}}), all("Office 壓縮檔無法處理、已加密或處理逾時。")},
        {"PK\x03\x04truncated", all("Office 壓縮檔無法處理、已加密或處理逾時。")},
        {zipArchive({{"[Content_Types].xml", "<!DOCTYPE x><x/>"}, {"word/document.xml", "<x/>"},
                     {"xl/workbook.xml", "<x/>"}, {"ppt/presentation.xml", "<x/>"}}),
         all("不支援此 XML 編碼或外部實體。")},
        {zipArchive({{"word/document.xml", deep}, {"xl/workbook.xml", deep}, {"ppt/presentation.xml", deep}}),
         all("Office XML 損壞，無法安全處理。")},
    };
    for (const auto& [bytes, expected] : cases) EXPECT_EQ(officePackage(bytes), expected);
}

TEST(OfficePackageEdges, AnOrdinaryPackageRoundTrips) {
    const std::string package = testing::wordPackage("<w:p><w:r><w:t>王小明</w:t></w:r></w:p>");
    EXPECT_EQ(officePackage(package), "docx: \nxlsx: Office 文件結構不完整。\npptx: Office 文件結構不完整。\n");
}

}  // namespace
}  // namespace velvane::fuzz
