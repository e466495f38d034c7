#pragma once
// Small Word and Excel packages written by the tests, one feature at a time.
#include <string>

#include "VelvaneCore/office-package/OfficePackageContainer.h"

namespace velvane::testing {

inline const char* wordMain = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

inline std::string xmlHead() { return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"; }

inline core::PackageEntries wordEntries(const std::string& body) {
    return {
        {"[Content_Types].xml",
         xmlHead() + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                     "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                     "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                     "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
                     "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>"},
        {"_rels/.rels",
         xmlHead() + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                     "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                     "relationships/officeDocument\" Target=\"word/document.xml\"/></Relationships>"},
        {"word/document.xml", xmlHead() + "<w:document xmlns:w=\"" + wordMain +
                                  "\" xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\">"
                                  "<w:body>" + body + "</w:body></w:document>"},
    };
}

inline std::string wordPackage(const std::string& body) {
    return core::OfficePackageContainer::writePackage(wordEntries(body), false, 1 << 24, true);
}

struct Sheet {
    std::string name;
    std::string rows;  // the sheetData children
    std::string state = "";
    std::string before = "";  // elements before sheetData (cols)
};

inline core::PackageEntries excelEntries(const std::vector<Sheet>& sheets, const std::string& sharedStrings = "",
                                         const std::string& styles = "") {
    const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    std::string workbook = xmlHead() + "<workbook xmlns=\"" + main + "\" xmlns:r=\"" + rel + "\"><sheets>";
    std::string links = xmlHead() + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    core::PackageEntries entries;
    for (size_t i = 0; i < sheets.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        workbook += "<sheet name=\"" + sheets[i].name + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"" +
                    (sheets[i].state.empty() ? "" : " state=\"" + sheets[i].state + "\"") + "/>";
        links += "<Relationship Id=\"rId" + n + "\" Type=\"" + rel + "/worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
        entries["xl/worksheets/sheet" + n + ".xml"] = xmlHead() + "<worksheet xmlns=\"" + main + "\">" + sheets[i].before +
                                                     "<sheetData>" + sheets[i].rows + "</sheetData></worksheet>";
    }
    entries["xl/workbook.xml"] = workbook + "</sheets></workbook>";
    entries["xl/_rels/workbook.xml.rels"] = links + "</Relationships>";
    entries["[Content_Types].xml"] =
        xmlHead() + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                    "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>";
    if (!sharedStrings.empty())
        entries["xl/sharedStrings.xml"] = xmlHead() + "<sst xmlns=\"" + main + "\" count=\"9\" uniqueCount=\"9\">" +
                                          sharedStrings + "</sst>";
    entries["xl/styles.xml"] =
        xmlHead() + "<styleSheet xmlns=\"" + main + "\">" +
        (styles.empty() ? "<cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs>" : styles) +
        "</styleSheet>";
    return entries;
}

inline std::string excelPackage(const std::vector<Sheet>& sheets, const std::string& sharedStrings = "") {
    return core::OfficePackageContainer::writePackage(excelEntries(sheets, sharedStrings), false, 1 << 24, true);
}

}  // namespace velvane::testing

namespace velvane::testing {

inline const char* drawingMain = "http://schemas.openxmlformats.org/drawingml/2006/main";

// Slides given as the children of their shape tree; slide i may be hidden.
inline core::PackageEntries powerPointEntries(const std::vector<std::string>& slides, const std::vector<bool>& hidden = {},
                                              const std::string& notesOfFirst = "") {
    const std::string p = "http://schemas.openxmlformats.org/presentationml/2006/main";
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    const std::string relsNs = "http://schemas.openxmlformats.org/package/2006/relationships";
    core::PackageEntries entries;
    std::string list, links = xmlHead() + "<Relationships xmlns=\"" + relsNs + "\">";
    for (size_t i = 0; i < slides.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        list += "<p:sldId id=\"" + std::to_string(256 + i) + "\" r:id=\"rId" + n + "\"/>";
        links += "<Relationship Id=\"rId" + n + "\" Type=\"" + rel + "/slide\" Target=\"slides/slide" + n + ".xml\"/>";
        const bool hide = i < hidden.size() && hidden[i];
        entries["ppt/slides/slide" + n + ".xml"] =
            xmlHead() + "<p:sld xmlns:p=\"" + p + "\" xmlns:a=\"" + drawingMain + "\"" + (hide ? " show=\"0\"" : "") +
            "><p:cSld><p:spTree>" + slides[i] + "</p:spTree></p:cSld></p:sld>";
    }
    if (!notesOfFirst.empty()) {
        entries["ppt/slides/_rels/slide1.xml.rels"] =
            xmlHead() + "<Relationships xmlns=\"" + relsNs + "\"><Relationship Id=\"rId9\" Type=\"" + rel +
            "/notesSlide\" Target=\"../notesSlides/notesSlide1.xml\"/></Relationships>";
        entries["ppt/notesSlides/notesSlide1.xml"] =
            xmlHead() + "<p:notes xmlns:p=\"" + p + "\" xmlns:a=\"" + drawingMain + "\"><p:cSld><p:spTree>" + notesOfFirst +
            "</p:spTree></p:cSld></p:notes>";
    }
    entries["ppt/presentation.xml"] = xmlHead() + "<p:presentation xmlns:p=\"" + p + "\" xmlns:r=\"" + rel +
                                      "\"><p:sldIdLst>" + list + "</p:sldIdLst></p:presentation>";
    entries["ppt/_rels/presentation.xml.rels"] = links + "</Relationships>";
    entries["[Content_Types].xml"] =
        xmlHead() + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                    "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>";
    return entries;
}

inline std::string shape(const std::string& paragraphs, const std::string& name = "") {
    return "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"" + name + "\"/></p:nvSpPr><p:txBody><a:bodyPr><a:spAutoFit/>"
           "</a:bodyPr>" + paragraphs + "</p:txBody></p:sp>";
}

inline std::string powerPointPackage(const std::vector<std::string>& slides, const std::vector<bool>& hidden = {},
                                     const std::string& notes = "") {
    return core::OfficePackageContainer::writePackage(powerPointEntries(slides, hidden, notes), false, 1 << 24, true);
}

}  // namespace velvane::testing
