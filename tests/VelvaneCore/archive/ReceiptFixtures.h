#pragma once
// Receipts of outputs written by the tests.
#include <filesystem>
#include <optional>
#include <string>

#include "VelvaneCore/records/ExportArchiveRecord.h"

namespace archivetest {

// A valid single-source receipt of the output file as it is now.
velvane::core::ExportArchiveRecord receiptFor(const std::filesystem::path& output, const std::filesystem::path& source,
                                              const std::string& createdAt = "2026-03-01T08:15:30.250Z",
                                              std::optional<std::string> id = std::nullopt);
// A merged receipt (kind "original") of three originals.
velvane::core::ExportArchiveRecord mergedReceiptFor(const std::filesystem::path& output,
                                                    const std::filesystem::path& folder);

}  // namespace archivetest
