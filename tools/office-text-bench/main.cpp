// Generated Word, Excel and PowerPoint packages of 1,000 and 20,000 units: load, a copy with
// every tenth unit masked, the copy loaded again (milliseconds, peak resident MiB); then a
// 64 MiB package unpacked.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "VelvaneCore/office-package/OfficePackageContainer.h"
#include "VelvaneCore/text-documents/TextDocument.h"
#include "VelvaneCore/text-documents/TextRefill.h"

using namespace velvane::core;

namespace {

const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

std::string line(size_t i) { return "第" + std::to_string(i) + "段：王小明的電話 0912" + std::to_string(100000 + i) + "。"; }

std::string word(size_t units) {
    std::string body;
    for (size_t i = 0; i < units; ++i)
        body += "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>" + line(i).substr(0, 3) + "</w:t></w:r><w:r><w:t>" +
                line(i).substr(3) + "</w:t></w:r></w:p>";
    return OfficePackageContainer::writePackage(
        {{"word/document.xml", head + "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                                      "<w:body>" + body + "</w:body></w:document>"},
         {"[Content_Types].xml", head + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"}},
        false, 1 << 26, true);
}

std::string excel(size_t units) {
    const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    std::string rows, shared;
    for (size_t i = 0; i + 1 < units; ++i) {
        rows += "<row r=\"" + std::to_string(i + 1) + "\"><c r=\"A" + std::to_string(i + 1) + "\" t=\"s\"><v>" +
                std::to_string(i) + "</v></c></row>";
        shared += "<si><t>" + line(i) + "</t></si>";
    }
    return OfficePackageContainer::writePackage(
        {{"xl/workbook.xml", head + "<workbook xmlns=\"" + main + "\" xmlns:r=\"http://schemas.openxmlformats.org/"
                                    "officeDocument/2006/relationships\"><sheets><sheet name=\"名單\" sheetId=\"1\" "
                                    "r:id=\"rId1\"/></sheets></workbook>"},
         {"xl/_rels/workbook.xml.rels",
          head + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
                 "Id=\"rId1\" Type=\"x/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
         {"xl/worksheets/sheet1.xml", head + "<worksheet xmlns=\"" + main + "\"><sheetData>" + rows + "</sheetData></worksheet>"},
         {"xl/sharedStrings.xml", head + "<sst xmlns=\"" + main + "\">" + shared + "</sst>"},
         {"xl/styles.xml", head + "<styleSheet xmlns=\"" + main + "\"><cellXfs count=\"1\"><xf numFmtId=\"0\"/></cellXfs></styleSheet>"}},
        false, 1 << 26, true);
}

std::string powerPoint(size_t units) {
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    const size_t slides = (units + 99) / 100;
    PackageEntries entries;
    std::string list, links;
    for (size_t s = 0; s < slides; ++s) {
        const std::string n = std::to_string(s + 1);
        list += "<p:sldId id=\"" + std::to_string(256 + s) + "\" r:id=\"rId" + n + "\"/>";
        links += "<Relationship Id=\"rId" + n + "\" Type=\"" + rel + "/slide\" Target=\"slides/slide" + n + ".xml\"/>";
        std::string paragraphs;
        for (size_t i = s * 100; i < std::min(units, (s + 1) * 100); ++i) paragraphs += "<a:p><a:r><a:t>" + line(i) + "</a:t></a:r></a:p>";
        entries["ppt/slides/slide" + n + ".xml"] =
            head + "<p:sld xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" xmlns:a=\"http://"
                   "schemas.openxmlformats.org/drawingml/2006/main\"><p:cSld><p:spTree><p:sp><p:txBody><a:bodyPr/>" +
            paragraphs + "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
    }
    entries["ppt/presentation.xml"] = head + "<p:presentation xmlns:p=\"http://schemas.openxmlformats.org/presentationml/"
                                             "2006/main\" xmlns:r=\"" + rel + "\"><p:sldIdLst>" + list + "</p:sldIdLst></p:presentation>";
    entries["ppt/_rels/presentation.xml.rels"] =
        head + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + links + "</Relationships>";
    return OfficePackageContainer::writePackage(entries, false, 1 << 26, true);
}

double peakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

double milliseconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    std::printf("%-6s %7s %10s %10s %10s %9s\n", "format", "units", "load ms", "export ms", "reload ms", "peak MiB");
    const std::vector<std::pair<const char*, std::function<std::string(size_t)>>> formats{
        {"docx", word}, {"xlsx", excel}, {"pptx", powerPoint}};
    for (size_t units : {size_t(1'000), size_t(20'000)}) {
        for (const auto& [extension, make] : formats) {
            const std::string package = make(units);
            TextDocument document;
            const double load = milliseconds([&] { document = TextDocuments::load(package, extension, TextDocuments::defaultVersion(extension)); });
            std::vector<std::string> texts;
            for (const DocumentUnit& unit : document.units)
                texts.push_back(unit.id % 10 == 0 ? "〔已遮蔽〕" : unit.text);
            std::string copy;
            const double exported = milliseconds([&] { copy = TextDocuments::writeBack(document, texts, false); });
            const double reload = milliseconds([&] { TextDocuments::load(copy, extension, document.extractionVersion); });
            std::printf("%-6s %7zu %10.0f %10.0f %10.0f %9.0f\n", extension, document.units.size(), load, exported, reload,
                        peakMiB());
        }
    }
    PackageEntries big;
    for (int i = 0; i < 4; ++i) big["part" + std::to_string(i) + ".xml"] = std::string(16 * 1024 * 1024, char('a' + i));
    const std::string package = OfficePackageContainer::writePackage(big, false, 1 << 27, true);
    const double unpack = milliseconds([&] { OfficePackageContainer::extractEntries(package); });
    std::printf("unpack 64 MiB (%zu KiB packed): %.0f ms, peak %.0f MiB\n", package.size() / 1024, unpack, peakMiB());
}
