#pragma once
// The small PDF object writer under our own PDF outputs: numbered objects appended to a byte
// sink, the offset of each remembered, a classic cross-reference table at the end. Every line
// ends in a single line feed; reals are written "%.6f" whatever the locale.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velvane::core {

// Where the bytes of a PDF go. offset() is the number of bytes accepted so far.
class PDFByteSink {
public:
    virtual ~PDFByteSink() = default;
    virtual void write(std::string_view bytes) = 0;
    virtual uint64_t offset() const = 0;
    // Pushes everything written to storage; a no-op for sinks without storage.
    virtual void flush() {}
};

// Appends to an open file descriptor (not owned) through a small buffer; errors throw
// std::system_error. The offset counts from where the descriptor stood at creation.
class PDFFileSink : public PDFByteSink {
public:
    explicit PDFFileSink(int fd);
    void write(std::string_view bytes) override;
    uint64_t offset() const override { return written_ + buffer_.size(); }
    // Writes the buffer out and synchronises the file.
    void flush() override;

private:
    void drain();
    int fd_;
    uint64_t written_ = 0;
    std::string buffer_;
};

// Keeps nothing: only counts the bytes, for size estimates.
class PDFCountingSink : public PDFByteSink {
public:
    void write(std::string_view bytes) override { count_ += bytes.size(); }
    uint64_t offset() const override { return count_; }

private:
    uint64_t count_ = 0;
};

// Appends into a string held in memory (tests and small files).
class PDFStringSink : public PDFByteSink {
public:
    void write(std::string_view bytes) override { bytes_.append(bytes); }
    uint64_t offset() const override { return bytes_.size(); }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

class PDFObjectWriter {
public:
    explicit PDFObjectWriter(PDFByteSink& sink) : sink_(sink) {}

    void write(std::string_view text) { sink_.write(text); }
    // Records the sink's offset for object n (growing the table with zero entries) and writes
    // "n 0 obj\n".
    void beginObject(int64_t n);
    // A whole stream object: "<< " + dictionary + " /Length L >>\nstream\n" + data +
    // "\nendstream\nendobj\n".
    void writeStream(int64_t n, std::string_view dictionary, std::string_view data);
    // Object 1, the catalog, and object 2, the one-level page tree of the given page objects.
    void writeCatalogAndPages(const std::vector<int64_t>& pages);
    // The cross-reference table of every numbered entry and the trailer with /Size and the
    // given entries (for example "/Root 1 0 R"); then flushes the sink.
    void finish(std::string_view trailerEntries);

    PDFByteSink& sink() { return sink_; }
    std::vector<uint64_t>& offsets() { return offsets_; }
    const std::vector<uint64_t>& offsets() const { return offsets_; }

    // "%.6f" with a point and no grouping.
    static std::string real(double value);

private:
    PDFByteSink& sink_;
    std::vector<uint64_t> offsets_ = std::vector<uint64_t>(3, 0);
};

}  // namespace velvane::core
