#pragma once
// Unredacted copies (such as a fillable form built from an original) are kept only in a private
// folder of the data folder, and appear under their final name only when complete and checked.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace velvane::core {

using LocalCopyWriter = std::function<void(const std::filesystem::path& destination)>;

// Saves the copy that write produces as <source stem><suffix>.pdf (or _2, _3, ...) in
// <data folder>/<folder>; the source must still have the given fingerprint before and after
// writing and the copy must be a PDF of pageCount pages. Returns the saved copy's location.
std::filesystem::path saveLocalOriginalCopy(const std::filesystem::path& source, std::string_view fingerprint,
                                            int64_t pageCount, std::string_view folder, std::string_view suffix,
                                            const LocalCopyWriter& write);

// Removes a file or folder and ignores any failure.
void removeQuietly(const std::filesystem::path& path);

// The page count of a PDF file; throws when it cannot be opened as a PDF.
int64_t pdfPageCount(const std::filesystem::path& path);

}  // namespace velvane::core
