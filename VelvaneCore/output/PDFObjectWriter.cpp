#include "VelvaneCore/output/PDFObjectWriter.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "VelvaneCore/platform/SafeFiles.h"

namespace velvane::core {

namespace {
constexpr size_t bufferLimit = 1 << 20;
}

PDFFileSink::PDFFileSink(int fd) : fd_(fd) { buffer_.reserve(bufferLimit); }

void PDFFileSink::write(std::string_view bytes) {
    if (buffer_.size() + bytes.size() > bufferLimit) drain();
    if (bytes.size() >= bufferLimit) {
        files::writeAll(fd_, bytes);
        written_ += bytes.size();
        return;
    }
    buffer_.append(bytes);
}

void PDFFileSink::drain() {
    if (buffer_.empty()) return;
    files::writeAll(fd_, buffer_);
    written_ += buffer_.size();
    buffer_.clear();
}

void PDFFileSink::flush() {
    drain();
    files::syncFile(fd_);
}

void PDFObjectWriter::beginObject(int64_t n) {
    if (n <= 0) throw std::invalid_argument("PDF object numbers start at 1");
    if (offsets_.size() <= size_t(n)) offsets_.resize(size_t(n) + 1, 0);
    offsets_[size_t(n)] = sink_.offset();
    write(std::to_string(n));
    write(" 0 obj\n");
}

void PDFObjectWriter::writeStream(int64_t n, std::string_view dictionary, std::string_view data) {
    beginObject(n);
    write("<< ");
    write(dictionary);
    write(" /Length ");
    write(std::to_string(data.size()));
    write(" >>\nstream\n");
    write(data);
    write("\nendstream\nendobj\n");
}

void PDFObjectWriter::writeCatalogAndPages(const std::vector<int64_t>& pages) {
    beginObject(1);
    write("<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
    beginObject(2);
    std::string kids;
    for (size_t i = 0; i < pages.size(); ++i) kids += (i ? " " : "") + std::to_string(pages[i]) + " 0 R";
    write("<< /Type /Pages /Count " + std::to_string(pages.size()) + " /Kids [" + kids + "] >>\nendobj\n");
}

void PDFObjectWriter::finish(std::string_view trailerEntries) {
    uint64_t xref = sink_.offset();
    std::string table = "xref\n0 " + std::to_string(offsets_.size()) + "\n0000000000 65535 f \n";
    char line[32];
    for (size_t n = 1; n < offsets_.size(); ++n) {
        std::snprintf(line, sizeof line, "%010llu 00000 n \n", static_cast<unsigned long long>(offsets_[n]));
        table += line;
        if (table.size() > bufferLimit) {
            write(table);
            table.clear();
        }
    }
    table += "trailer\n<< /Size " + std::to_string(offsets_.size()) + " ";
    table += trailerEntries;
    table += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    write(table);
    sink_.flush();
}

std::string PDFObjectWriter::real(double value) {
    if (!std::isfinite(value)) value = 0;
    char text[64];
    auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    if (result.ec != std::errc()) return "0.000000";
    return std::string(text, result.ptr);
}

}  // namespace velvane::core
