#pragma once
// An opened PDF: Poppler reads, renders and extracts text; qpdf sees the same bytes as objects.
// Documents and pages are handles that share one opened file; a document or page must not be
// used by two threads at once.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

struct _PopplerPage;
class QPDF;
class QPDFObjectHandle;

namespace velvane::core {

class PDFPage;

class PDFDocument {
public:
    enum class OpenFailure { unreadable, damaged, encrypted };
    struct OpenError : std::exception {
        explicit OpenError(OpenFailure f) : failure(f) {}
        OpenFailure failure;
        const char* what() const noexcept override { return "PDF cannot be opened"; }
    };

    // Opens without judging the content (no page-count or permission checks); throws OpenError.
    static PDFDocument open(const std::filesystem::path& path);
    static PDFDocument openData(std::string bytes);

    int pageCount() const;
    std::optional<PDFPage> page(int index) const;  // nullopt outside 0 ..< pageCount
    bool allowsCopying() const;
    std::string producer() const;  // the Info dictionary's Producer, UTF-8; empty when absent
    const std::string& bytes() const;

    // The object view of the same bytes, parsed on first use; nullptr when qpdf cannot read
    // the file or sees another page tree than the renderer.
    QPDF* structure() const;

    struct Impl;

private:
    explicit PDFDocument(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
    friend class PDFPage;
};

class PDFPage {
public:
    PDFPage(const PDFPage& other);
    PDFPage& operator=(const PDFPage& other);
    PDFPage(PDFPage&& other) noexcept;
    PDFPage& operator=(PDFPage&& other) noexcept;
    ~PDFPage();

    int index() const { return index_; }
    PDFDocument document() const { return PDFDocument(doc_); }
    _PopplerPage* poppler() const { return page_; }

    // The page dictionary in the object view; false when there is none.
    bool hasPageObject() const;
    QPDFObjectHandle pageObject() const;  // only when hasPageObject()

private:
    PDFPage(std::shared_ptr<PDFDocument::Impl> doc, int index, _PopplerPage* page);
    std::shared_ptr<PDFDocument::Impl> doc_;
    int index_ = 0;
    _PopplerPage* page_ = nullptr;
    friend class PDFDocument;
};

}  // namespace velvane::core
