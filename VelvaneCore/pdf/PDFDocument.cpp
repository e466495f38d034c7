#include "VelvaneCore/pdf/PDFDocument.h"

#include <poppler.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <vector>

#include "VelvaneCore/platform/SafeFiles.h"

namespace velvane::core {

struct PDFDocument::Impl {
    std::string bytes;  // both readers work on this buffer, so it outlives them
    PopplerDocument* doc = nullptr;
    bool structureRead = false;
    std::unique_ptr<QPDF> qpdf;
    std::vector<QPDFObjectHandle> pages;

    ~Impl() {
        pages.clear();
        qpdf.reset();
        if (doc) g_object_unref(doc);
    }

    void readStructure() {
        if (structureRead) return;
        structureRead = true;
        try {
            auto q = std::make_unique<QPDF>();
            q->setSuppressWarnings(true);
            q->processMemoryFile("document", bytes.data(), bytes.size());
            auto all = QPDFPageDocumentHelper(*q).getAllPages();
            if (int(all.size()) != poppler_document_get_n_pages(doc)) return;
            for (auto& page : all) pages.push_back(page.getObjectHandle());
            qpdf = std::move(q);
        } catch (const std::exception&) {
            pages.clear();
        }
    }
};

PDFDocument PDFDocument::open(const std::filesystem::path& path) {
    std::string bytes;
    try {
        bytes = files::readFile(path);
    } catch (const std::exception&) {
        throw OpenError(OpenFailure::unreadable);
    }
    return openData(std::move(bytes));
}

PDFDocument PDFDocument::openData(std::string bytes) {
    auto impl = std::make_shared<Impl>();
    impl->bytes = std::move(bytes);
    GBytes* data = g_bytes_new_static(impl->bytes.data(), impl->bytes.size());
    GError* error = nullptr;
    impl->doc = poppler_document_new_from_bytes(data, nullptr, &error);
    g_bytes_unref(data);
    if (!impl->doc) {
        bool encrypted = error && error->domain == POPPLER_ERROR && error->code == POPPLER_ERROR_ENCRYPTED;
        if (error) g_error_free(error);
        throw OpenError(encrypted ? OpenFailure::encrypted : OpenFailure::damaged);
    }
    return PDFDocument(std::move(impl));
}

int PDFDocument::pageCount() const { return poppler_document_get_n_pages(impl_->doc); }

std::optional<PDFPage> PDFDocument::page(int index) const {
    if (index < 0 || index >= pageCount()) return std::nullopt;
    PopplerPage* page = poppler_document_get_page(impl_->doc, index);
    if (!page) return std::nullopt;
    return PDFPage(impl_, index, page);
}

bool PDFDocument::allowsCopying() const {
    return (poppler_document_get_permissions(impl_->doc) & POPPLER_PERMISSIONS_OK_TO_COPY) != 0;
}

std::string PDFDocument::producer() const {
    gchar* text = poppler_document_get_producer(impl_->doc);
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

const std::string& PDFDocument::bytes() const { return impl_->bytes; }

QPDF* PDFDocument::structure() const {
    impl_->readStructure();
    return impl_->qpdf.get();
}

PDFPage::PDFPage(std::shared_ptr<PDFDocument::Impl> doc, int index, _PopplerPage* page)
    : doc_(std::move(doc)), index_(index), page_(page) {}

PDFPage::PDFPage(const PDFPage& other) : doc_(other.doc_), index_(other.index_), page_(other.page_) {
    if (page_) g_object_ref(page_);
}

PDFPage& PDFPage::operator=(const PDFPage& other) {
    if (this != &other) {
        PDFPage copy(other);
        *this = std::move(copy);
    }
    return *this;
}

PDFPage::PDFPage(PDFPage&& other) noexcept
    : doc_(std::move(other.doc_)), index_(other.index_), page_(other.page_) {
    other.page_ = nullptr;
}

PDFPage& PDFPage::operator=(PDFPage&& other) noexcept {
    if (this != &other) {
        if (page_) g_object_unref(page_);
        page_ = other.page_;
        other.page_ = nullptr;
        index_ = other.index_;
        doc_ = std::move(other.doc_);
    }
    return *this;
}

PDFPage::~PDFPage() {
    if (page_) g_object_unref(page_);
}

bool PDFPage::hasPageObject() const {
    doc_->readStructure();
    return doc_->qpdf && index_ < int(doc_->pages.size());
}

QPDFObjectHandle PDFPage::pageObject() const {
    doc_->readStructure();
    return doc_->pages.at(size_t(index_));
}

}  // namespace velvane::core
