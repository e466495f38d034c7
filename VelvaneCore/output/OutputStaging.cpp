#include "VelvaneCore/output/OutputStaging.h"

#include <poppler.h>
#include <qpdf/QPDFObjectHandle.hh>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "VelvaneCore/foundation/BatchWorkerLifetime.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/UUID.h"

namespace velvane::core {

namespace fs = std::filesystem;

OutputStaging::OutputStaging(const fs::path& folder, std::string_view prefix, const std::string& failureMessage) {
    path_ = folder / (std::string(prefix) + UUID::random().uuidString() + ".pdf");
    // Held before it exists, so that a worker losing its parent now leaves nothing behind.
    BatchWorkerLifetime::shared().holdOutput(path_);
    try {
        fd_ = files::openNoFollow(path_, files::OpenMode::createExclusive, 0600);
    } catch (const std::system_error&) {
        BatchWorkerLifetime::shared().releaseOutput(path_);
        throw RedactError(failureMessage);
    }
}

OutputStaging::~OutputStaging() {
    if (!committed_) {
        fd_.reset();
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    BatchWorkerLifetime::shared().releaseOutput(path_);
}

std::optional<std::string> OutputStaging::readBack() const {
    struct stat st {};
    if (fstat(fd_.get(), &st) != 0) return std::nullopt;
    std::string bytes(size_t(st.st_size), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = pread(fd_.get(), bytes.data() + done, bytes.size() - done, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        done += size_t(n);
    }
    return bytes;
}

void OutputStaging::commit(const fs::path& target) {
    if (!files::renameNoReplace(path_, target))
        throw std::system_error(std::make_error_code(std::errc::file_exists), target.string());
    committed_ = true;
    fd_.reset();
}

bool pageHasAnnotations(const PDFPage& page) {
    GList* annotations = poppler_page_get_annot_mapping(page.poppler());
    bool annotated = annotations != nullptr;
    poppler_page_free_annot_mapping(annotations);
    return annotated || (page.hasPageObject() && page.pageObject().hasKey("/Annots"));
}

}  // namespace velvane::core
