#include "pdf-pages/ToolSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "VelvaneCore/platform/DocumentFiles.h"

namespace velvane::pdfpages {

std::optional<nlohmann::json> parseStrictJSON(std::string_view text) {
    nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::optional<nlohmann::json> readJSONRequest(RequestSource& input, size_t maxBytes) {
    std::optional<std::string> text = input.readAll(maxBytes);
    if (!text) return std::nullopt;
    return parseStrictJSON(*text);
}

std::optional<int64_t> jsonInteger(const nlohmann::json& value) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(INT64_MAX)) return std::nullopt;
        return value.get<int64_t>();
    }
    if (value.is_number_float()) {
        double d = value.get<double>();
        if (!std::isfinite(d) || d != std::floor(d) || d < -9.2e18 || d > 9.2e18) return std::nullopt;
        return static_cast<int64_t>(d);
    }
    return std::nullopt;
}

std::optional<double> jsonNumber(const nlohmann::json& value) {
    if (!value.is_number()) return std::nullopt;
    double d = value.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

std::optional<bool> jsonBool(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

std::unique_ptr<QPDF> openPDF(const std::string& path, const std::string& password) {
    // A FIFO or a device named as a document would block the open or never end.
    core::files::FileDescriptor fd = core::files::openRegularFile(path);
    FILE* file = ::fdopen(fd.get(), "rb");
    if (!file) throw std::system_error(errno, std::generic_category(), "fdopen " + path);
    fd.release();
    auto pdf = std::make_unique<QPDF>();
    pdf->processFile(path.c_str(), file, true, password.empty() ? nullptr : password.c_str());
    return pdf;
}

bool lacksKeyLength(QPDF& pdf) {
    QPDFObjectHandle encrypt = pdf.getTrailer().getKey("/Encrypt");
    if (!encrypt.isDictionary() || encrypt.getKey("/Length").isInteger()) return false;
    QPDFObjectHandle version = encrypt.getKey("/V");
    return version.isInteger() && (version.getIntValue() == 4 || version.getIntValue() == 5);
}

namespace {

// qpdf's writer copies the key length from /Length and would take none at all; the reader
// already used the length these versions imply (128 bits for V 4, 256 for V 5).
void completeKeyLength(QPDF& pdf) {
    if (!lacksKeyLength(pdf)) return;
    QPDFObjectHandle encrypt = pdf.getTrailer().getKey("/Encrypt");
    encrypt.replaceKey("/Length", QPDFObjectHandle::newInteger(encrypt.getKey("/V").getIntValue() == 4 ? 128 : 256));
}

std::string pageContents(QPDFPageObjectHelper page) {
    Pl_Buffer buffer("page contents");
    page.pipeContents(&buffer);
    std::unique_ptr<Buffer> bytes(buffer.getBuffer());
    return std::string(reinterpret_cast<const char*>(bytes->getBuffer()), bytes->getSize());
}

// OUT read back must give every page the content the written document holds.
bool contentsSurvived(QPDF& written, const std::string& path) {
    try {
        std::unique_ptr<QPDF> reread = openPDF(path, written.getTrimmedUserPassword());
        std::vector<QPDFPageObjectHelper> before = QPDFPageDocumentHelper(written).getAllPages();
        std::vector<QPDFPageObjectHelper> after = QPDFPageDocumentHelper(*reread).getAllPages();
        if (before.size() != after.size()) return false;
        for (size_t i = 0; i < before.size(); ++i)
            if (pageContents(before[i]) != pageContents(after[i])) return false;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

void writePDF(QPDF& pdf, const std::string& path) {
    completeKeyLength(pdf);
    {
        QPDFWriter writer(pdf, path.c_str());
        writer.write();
    }
    if (!contentsSurvived(pdf, path)) {
        ::unlink(path.c_str());
        throw std::runtime_error("Written document does not read back");
    }
}

bool namesSameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string decimalText(long long value) {
    char buffer[32];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

std::string decimalText(unsigned long long value) {
    char buffer[32];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

std::string realText(double value) {
    if (!std::isfinite(value)) value = 0;
    value = std::clamp(value, -1e12, 1e12);
    char buffer[64];
    // Fixed notation with at most six decimals: PDF has no exponents.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    if (result.ec != std::errc()) return "0";
    std::string text(buffer, result.ptr);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
    if (text == "-0") text = "0";
    return text;
}

QPDFObjectHandle formFromPDFBytes(QPDF& target, const std::string& bytes, const char* description, bool exactlyOne) {
    QPDF source;
    source.processMemoryFile(description, bytes.data(), bytes.size());
    source.setImmediateCopyFrom(true);
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(source).getAllPages();
    if (pages.empty() || (exactlyOne && pages.size() != 1)) return QPDFObjectHandle::newNull();
    QPDFObjectHandle form = pages.front().getFormXObjectForPage(true);
    return target.copyForeignObject(form);
}

std::vector<QPDFObjectHandle> pageWidgets(QPDF& pdf) {
    std::vector<QPDFObjectHandle> widgets;
    for (QPDFObjectHandle page : pdf.getAllPages()) {
        QPDFObjectHandle annotations = page.getKey("/Annots");
        if (!annotations.isArray()) continue;
        for (QPDFObjectHandle annotation : annotations.aitems())
            if (annotation.isDictionary() && annotation.getKey("/Subtype").isNameAndEquals("/Widget"))
                widgets.push_back(annotation);
    }
    return widgets;
}

}  // namespace velvane::pdfpages
