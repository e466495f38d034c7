#pragma once
// The hidden staging file of an output: created new and owner-only beside its target, written
// and read back through the descriptor that created it, removed unless it was moved into place.
#include <filesystem>
#include <string>
#include <string_view>

#include "VelvaneCore/pdf/PDFDocument.h"
#include "VelvaneCore/platform/SafeFiles.h"

namespace velvane::core {

class OutputStaging {
public:
    // folder/prefix + UUID + ".pdf"; a failure to create it throws RedactError(failureMessage).
    OutputStaging(const std::filesystem::path& folder, std::string_view prefix, const std::string& failureMessage);
    ~OutputStaging();
    OutputStaging(const OutputStaging&) = delete;
    OutputStaging& operator=(const OutputStaging&) = delete;

    int fd() const { return fd_.get(); }
    const std::filesystem::path& path() const { return path_; }
    // The whole file as written, read through the descriptor; nullopt when it cannot be read.
    std::optional<std::string> readBack() const;
    // Moves the file to target without replacing anything there; EEXIST when target exists.
    void commit(const std::filesystem::path& target);

private:
    std::filesystem::path path_;
    files::FileDescriptor fd_;
    bool committed_ = false;
};

// True when the page carries an annotation, as Poppler or the page dictionary sees it.
bool pageHasAnnotations(const PDFPage& page);

}  // namespace velvane::core
