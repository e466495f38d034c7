#pragma once
// Copied pages on disk, content-addressed and write-once: PageTransfers/<id>/{manifest.json,
// page.pdf} and PageOutlines/<id>/outline.json, where <id> is the SHA-256 of the record's main
// file. A record is published by one rename of a complete staging folder and never changed;
// every read checks the digest, the size caps, the page PDF and that no link is on the way.
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VelvaneCore/jobs/DocumentOutline.h"
#include "VelvaneCore/records/PageTransferSnapshot.h"

namespace velvane::core {

struct PageTransferAsset {
    std::string hash;  // SHA-256 of the manifest bytes
    PageTransferSnapshot snapshot;
    std::string pdf;  // the one-page PDF

    bool operator==(const PageTransferAsset&) const = default;
};

class PageTransferStore {
public:
    static constexpr int64_t manifestLimit = 8'388'608;
    static constexpr int64_t pdfLimit = 268'435'456;
    static constexpr int64_t outlineLimit = 2'097'152;
    static constexpr const char* assetFolderName = "PageTransfers";
    static constexpr const char* outlineFolderName = "PageOutlines";

    // Touches nothing on disk.
    explicit PageTransferStore(const std::filesystem::path& root);

    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& requestedRoot() const { return requestedRoot_; }

    // Refuses a link on the requested root or any folder above it.
    void validateRoot() const;

    PageTransferAsset loadAsset(const std::string& identifier, std::stop_token stop = {}) const;
    // Always answers the record as read back from its published folder.
    PageTransferAsset saveAsset(const PageTransferSnapshot& snapshot, const std::string& pdf,
                                std::stop_token stop = {}) const;
    DocumentOutline loadOutline(const std::string& identifier) const;
    std::string saveOutline(const DocumentOutline& outline, std::stop_token stop = {}) const;

    // The record folder of an identifier (it need not exist).
    std::filesystem::path recordDirectory(const std::string& identifier, const char* kind) const;
    // Size, digest, one unlocked page, rotation and crop box of a stored page.
    static void validateAssetPDF(const std::string& pdf, const PageTransferSnapshot& snapshot);

    // The stored bytes of a snapshot and of an outline: compact canonical JSON.
    static std::string encode(const PageTransferSnapshot& snapshot);
    static std::string encode(const DocumentOutline& outline);

private:
    // Writes the files into a fresh staging folder and renames it into place; an existing
    // record of the same identifier wins.
    void publish(const std::string& identifier, const char* kind,
                 const std::vector<std::pair<const char*, std::string_view>>& files, std::stop_token stop) const;

    std::filesystem::path requestedRoot_;
    std::filesystem::path root_;
};

}  // namespace velvane::core
