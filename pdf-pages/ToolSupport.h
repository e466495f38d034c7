#pragma once
// What every command of the pages tool shares: its call, request reading with size limits, strict
// JSON, opening and writing documents, and number text that never depends on the locale.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf-pages/ToolFrame.h"

namespace velvane::pdfpages {

// Requests that their command does not bound otherwise stop here.
inline constexpr size_t kRequestCap = 134'217'728;

struct CommandCall {
    const std::vector<std::string>& argv;
    RequestSource& input;
    std::string& output;  // set only on success

    size_t count() const { return argv.size(); }
    const std::string& inputPath() const { return argv.at(2); }
    const std::string& outputPath() const { return argv.at(3); }
    bool writes() const { return argv.size() == 4; }
};

// Strict JSON: the whole text is one value, nothing but white space around it.
std::optional<nlohmann::json> parseStrictJSON(std::string_view text);
// Reads the request (at most maxBytes) and parses it; nullopt when too long or not JSON.
std::optional<nlohmann::json> readJSONRequest(RequestSource& input, size_t maxBytes);

// JSON integers, and integral reals in range; booleans and strings are never numbers.
std::optional<int64_t> jsonInteger(const nlohmann::json& value);
std::optional<double> jsonNumber(const nlohmann::json& value);
// A member that must be a boolean.
std::optional<bool> jsonBool(const nlohmann::json& object, const char* key);

// Opens a PDF with qpdf: regular files only, never waiting on a FIFO; qpdf's errors propagate.
std::unique_ptr<QPDF> openPDF(const std::string& path, const std::string& password = "");
// True for an encryption of version 4 or 5 whose dictionary gives no key length.
bool lacksKeyLength(QPDF& pdf);
// Writes with a default QPDFWriter (an encryption kept as the reader understood it), then reads
// OUT back: when a page's content no longer decodes to what was written, OUT is removed and
// std::runtime_error thrown.
void writePDF(QPDF& pdf, const std::string& path);

// True when both paths name one existing file (same device and inode).
bool namesSameFile(const std::string& a, const std::string& b);

// Decimal text of an integer and a shortest round-trip real, both without locale.
std::string decimalText(long long value);
std::string decimalText(unsigned long long value);
std::string realText(double value);

// The first page of an in-memory PDF as a form XObject copied into target (null when the PDF
// has no pages, or not exactly one page when exactlyOne is set).
QPDFObjectHandle formFromPDFBytes(QPDF& target, const std::string& bytes, const char* description, bool exactlyOne);

// Every widget annotation on the pages' own /Annots arrays, in page and array order (pages whose
// /Annots is not an array are skipped).
std::vector<QPDFObjectHandle> pageWidgets(QPDF& pdf);

// Object identity as a key.
inline std::pair<int, int> objectKey(QPDFObjectHandle object) {
    QPDFObjGen og = object.getObjGen();
    return {og.getObj(), og.getGen()};
}

}  // namespace velvane::pdfpages
