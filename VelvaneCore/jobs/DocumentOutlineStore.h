#pragma once
// The one outline of each document, in Outlines/<file key>.json. A save must carry the revision
// of the stored copy it was edited from; saves are serialised by Outlines/.lock (never waited
// for), loads rely on the atomic replacement of the file. Both hold the new-document gate shared.
#include <filesystem>
#include <optional>
#include <string>

#include "VelvaneCore/jobs/DocumentOutline.h"

namespace velvane::core {

class DocumentOutlineStore {
public:
    static constexpr int64_t fileLimit = 2'097'152;  // 2 MiB
    static constexpr int64_t lastRevision = 2'147'483'647;

    // Without a folder: Outlines in the data folder. Touches nothing on disk.
    explicit DocumentOutlineStore(std::optional<std::filesystem::path> directory = std::nullopt);
    const std::filesystem::path& directory() const { return directory_; }

    // The stored outline, or a new empty one (revision 0) when none was saved.
    DocumentOutline load(const std::string& fingerprint, int64_t pageCount) const;
    // Stores the outline and returns it as written, its revision raised by one.
    DocumentOutline save(const DocumentOutline& outline) const;

    std::filesystem::path outlinePath(const std::string& fingerprint) const;

private:
    std::filesystem::path directory_;
};

}  // namespace velvane::core
