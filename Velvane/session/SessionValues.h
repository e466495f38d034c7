#pragma once
// Plain values the session model trades with the windows: what to open and how, where to look
// once a document is open, and what neighbouring tools hand over.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "VelvaneCore/records/BatchConversion.h"
#include "VelvaneCore/cases/BatesNumbering.h"
#include "VelvaneCore/output/PDFCompression.h"
#include "VelvaneCore/output/PDFPageMarkings.h"
#include "VelvaneCore/platform/UUID.h"
#include "VelvaneCore/records/CaseSearchHit.h"
#include "VelvaneCore/records/WorkspacePageTarget.h"

namespace velvane::app {

using core::UUID;

// A located hit in a case document, as the case search and the reading windows make it.
using core::CaseSearchHit;

// A text document open in the main window's text workspace; its identity is its file.
struct TextSource {
    std::filesystem::path url;
    std::optional<CaseSearchHit> focus;
    bool operator==(const TextSource& other) const { return url == other.url; }
};

// A page of a given document that the main window is asked to show once that document is open.
using core::WorkspacePageTarget;

// The edited copy a PDF content editor exported.
struct PDFContentExport {
    std::string output;  // the copy's path
    std::string fingerprint;
    std::string sourceFingerprint;
    std::optional<UUID> projectID;
    bool operator==(const PDFContentExport&) const = default;
};

// The editable working copy made of a vault document in a vault-review session.
struct VaultContentCopy {
    std::filesystem::path source;
    std::string fingerprint;
    bool operator==(const VaultContentCopy&) const = default;
};

// The arguments of opening a file in the session.
struct OpenRequest {
    OpenRequest() = default;
    explicit OpenRequest(std::filesystem::path file) : url(std::move(file)) {}

    std::filesystem::path url;
    std::optional<CaseSearchHit> focus;
    std::optional<std::string> expectedFingerprint;
    bool preferActiveCase = true;
    std::optional<WorkspacePageTarget> pageTarget;
    bool resolveOfficeCopy = true;
    // Run once the saved work of a PDF or image has been loaded.
    std::function<void()> completion;
};

// What one save of the de-identified copy asks for; every member may be absent.
struct ExportOptions {
    std::optional<std::string> password;
    std::optional<std::filesystem::path> restoreLocation;
    std::optional<core::BatesNumbering> bates;
    std::optional<core::PDFPageMarkings> markings;
    std::optional<core::PDFCompression> compression;
    std::optional<std::string> compressionProof;
    std::optional<core::PDFTranscriptFormat> format;
};

// A point in normalised page coordinates (0 to 1 on both axes, the space of mask bounds).
struct PagePoint {
    double x = 0;
    double y = 0;
};

}  // namespace velvane::app
