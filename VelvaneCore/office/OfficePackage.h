#pragma once
// One opened Word, Excel or PowerPoint package: its entries, its sanitised XML parts and the
// text bindings of its format, in an order that depends only on the bytes and the extraction
// version, so that a write-back opening the same bytes again finds unit i at binding i.
#include <libxml/tree.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "VelvaneCore/office-package/OfficePackageContainer.h"
#include "VelvaneCore/office-package/OfficeXML.h"
#include "VelvaneCore/office/WordPageMargins.h"
#include "VelvaneCore/records/TextExtractionVersion.h"
#include "VelvaneCore/text-model/DocumentUnit.h"

namespace velvane::core {

class OfficePackage {
public:
    struct Binding {
        std::vector<xmlNode*> nodes;
        std::string location;
        bool isWorksheetName = false;
        std::optional<std::string> displayText;
        std::optional<std::string> fieldLabel;
        std::optional<std::string> visibilityHint;
        std::optional<std::string> sourceKey;
        std::string text() const;
    };

    // Opens, sanitises and extracts; RedactError on anything the text mode cannot account for.
    OfficePackage(std::string_view data, std::string ext, TextExtractionVersion extractionVersion,
                  bool recoveryBoundaries);
    OfficePackage(const OfficePackage&) = delete;
    OfficePackage& operator=(const OfficePackage&) = delete;

    static bool isRemovedPart(const std::string& name);
    static std::optional<std::string> emptyCollaborationReplacement(const std::string& name, xmlDoc* document);
    static PackageEntries extractEntries(std::string_view data) { return OfficePackageContainer::extractEntries(data); }
    // The text of one node: a Word tab or break counts as its control character.
    static std::string nodeText(const xmlNode* node);

    std::vector<DocumentUnit> units() const;
    // The package with texts[i] written into binding i, read back before it is returned.
    std::string writeBack(const std::vector<std::string>& texts, bool reflowSlides);

    std::string ext;
    bool recoveryBoundaries = false;
    TextExtractionVersion extractionVersion = TextExtractionVersion::legacy;
    PackageEntries entries;
    std::map<std::string, officexml::Document> documents;
    std::vector<Binding> bindings;
    std::map<const xmlNode*, std::string> paragraphSourceKeys;
    std::map<int, int> excelWrappedStyles;
    std::vector<xmlNode*> preservedWordFields;
    WordPageMargins wordPageMargins;
    std::map<int64_t, std::vector<std::string>> wordTableHeaders;

private:
    void sanitise();
    void extractWord();
    void extractExcel();
    void extractPowerPoint();
    void scrub();
    // A paragraph's text elements split at its own hard line breaks; refuses a code cut by one.
    std::vector<std::vector<xmlNode*>> powerPointLines(xmlNode* paragraph, const std::vector<xmlNode*>& texts);
    xmlDoc* document(const std::string& name) const;
};

// A new element in the SpreadsheetML main namespace, declared as its default namespace.
xmlNode* spreadsheetElement(xmlDoc* document, const char* name);

}  // namespace velvane::core
