#pragma once
// The first page of a PDF opened with Poppler (glib), for tests that read annotations and form
// fields the way a viewer sees them.
#include <poppler.h>

#include <filesystem>
#include <functional>

namespace velvane::testsupport {

// Calls read with the first page; does nothing when the file does not open.
inline void withPopplerFirstPage(const std::filesystem::path& path, const std::function<void(PopplerPage*)>& read) {
    gchar* uri = g_filename_to_uri(std::filesystem::absolute(path).c_str(), nullptr, nullptr);
    PopplerDocument* document = poppler_document_new_from_file(uri, nullptr, nullptr);
    g_free(uri);
    if (!document) return;
    PopplerPage* page = poppler_document_get_page(document, 0);
    if (page) read(page);
    if (page) g_object_unref(page);
    g_object_unref(document);
}

}  // namespace velvane::testsupport
