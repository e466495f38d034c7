#include "pdf-pages/annotations/AnnotationText.h"

#include <expat.h>

#include <array>
#include <memory>

#include "VelvaneCore/platform/Unicode.h"

namespace velvane::pdfpages {

namespace {

constexpr char kNamespaceSeparator = '\x01';  // never part of XML text
constexpr std::string_view kXHTML = "http://www.w3.org/1999/xhtml";
constexpr int kMaxElements = 2048;
constexpr int kMaxDepth = 32;

// Expat's delegate: builds the plain text and stops the parser at the first refused event.
class OVAnnotationTextParser {
public:
    explicit OVAnnotationTextParser(XML_Parser parser) : parser_(parser) {}

    std::string output;
    int depth = 0;
    int nodes = 0;
    bool failed = false;

    void elementStart(std::string_view name) {
        if (nodes++ >= kMaxElements || depth++ >= kMaxDepth) return fail();
        std::string_view local = name;
        size_t cut = name.find(kNamespaceSeparator);
        if (cut != std::string_view::npos) {
            if (name.substr(0, cut) != kXHTML) return fail();
            local = name.substr(cut + 1);
        }
        if (depth == 1 && local != "body") return fail();
        static constexpr std::array<std::string_view, 13> kAllowed = {
            "body", "p", "div", "span", "b", "i", "strong", "em", "u", "s", "sub", "sup", "br"};
        bool allowed = false;
        for (std::string_view a : kAllowed) allowed = allowed || a == local;
        if (!allowed) return fail();
        if (local == "p" || local == "div" || local == "br") lineBreak();
    }

    void elementEnd(std::string_view name) {
        size_t cut = name.find(kNamespaceSeparator);
        std::string_view local = cut == std::string_view::npos ? name : name.substr(cut + 1);
        if (local == "p" || local == "div") lineBreak();
        --depth;
    }

    // Expat hands over UTF-8; the white-space rules only concern ASCII, so bytes serve.
    void characters(std::string_view text) {
        for (char c : text) {
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                if (!output.empty() && output.back() != ' ' && output.back() != '\n') output += ' ';
            } else {
                output += c;
            }
        }
    }

    void lineBreak() {
        while (!output.empty() && output.back() == ' ') output.pop_back();
        if (!output.empty() && output.back() != '\n') output += '\n';
    }

    void fail() {
        if (failed) return;
        failed = true;
        XML_StopParser(parser_, XML_FALSE);
    }

private:
    XML_Parser parser_;
};

OVAnnotationTextParser& delegateOf(void* data) { return *static_cast<OVAnnotationTextParser*>(data); }

void onStart(void* data, const XML_Char* name, const XML_Char**) { delegateOf(data).elementStart(name); }
void onEnd(void* data, const XML_Char* name) {
    if (!delegateOf(data).failed) delegateOf(data).elementEnd(name);
}
void onCharacters(void* data, const XML_Char* text, int length) {
    if (!delegateOf(data).failed) delegateOf(data).characters(std::string_view(text, size_t(length)));
}
void onProcessingInstruction(void* data, const XML_Char*, const XML_Char*) { delegateOf(data).fail(); }
void onDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) { delegateOf(data).fail(); }
void onEntityDeclaration(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                         const XML_Char*, const XML_Char*) {
    delegateOf(data).fail();
}
// An undefined or external entity reference is never expanded.
int onExternalEntity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
    return XML_STATUS_ERROR;
}

struct ParserFree {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

std::optional<std::string> parseXHTML(std::string_view utf8) {
    std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreateNS("UTF-8", kNamespaceSeparator));
    if (!parser) return std::nullopt;
    XML_Parser p = parser.get();
    OVAnnotationTextParser delegate(p);
    XML_SetUserData(p, &delegate);
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetElementHandler(p, onStart, onEnd);
    XML_SetCharacterDataHandler(p, onCharacters);
    XML_SetProcessingInstructionHandler(p, onProcessingInstruction);
    XML_SetStartDoctypeDeclHandler(p, onDoctype);
    XML_SetEntityDeclHandler(p, onEntityDeclaration);
    XML_SetExternalEntityRefHandler(p, onExternalEntity);
    XML_Status status = XML_Parse(p, utf8.data(), int(utf8.size()), XML_TRUE);
    if (status != XML_STATUS_OK || delegate.failed || delegate.nodes == 0) return std::nullopt;
    std::string& out = delegate.output;
    size_t first = out.find_first_not_of(" \n");
    if (first == std::string::npos) return std::string();
    size_t last = out.find_last_not_of(" \n");
    std::string text = out.substr(first, last - first + 1);
    if (text.size() > kAnnotationTextLimit) throw AnnotationTextTooLarge();
    return text;
}

}  // namespace

std::optional<std::string> strictUTF8FromUTF16(std::string_view bytes, bool bigEndian) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (size_t i = 0; i < bytes.size(); i += 2) {
        auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        units.push_back(char16_t(bigEndian ? (a << 8 | b) : (b << 8 | a)));
    }
    for (size_t i = 0; i < units.size(); ++i) {
        char16_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return std::nullopt;
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return std::nullopt;
        }
    }
    return core::unicode::fromUTF16(units);
}

std::optional<std::string> plainTextFromRichText(std::string_view bytes) {
    std::optional<std::string> text;
    if (bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF'))) {
        text = strictUTF8FromUTF16(bytes.substr(2), bytes[0] == '\xFE');
    } else if (core::unicode::isValidUTF8(bytes)) {
        text = std::string(bytes);
    }
    if (!text) return std::nullopt;
    if (text->rfind("\xEF\xBB\xBF", 0) == 0) text->erase(0, 3);
    if (text->find("<!DOCTYPE") != std::string::npos || text->find("<!ENTITY") != std::string::npos) return std::nullopt;
    if (text->rfind("<?xml ", 0) == 0) {
        size_t end = text->find("?>");
        if (end == std::string::npos) return std::nullopt;
        text->erase(0, end + 2);
    }
    return parseXHTML(*text);
}

}  // namespace velvane::pdfpages
