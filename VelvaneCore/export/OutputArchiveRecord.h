#pragma once
// The export-archive record of one written output: a fresh identifier and time, the source, the
// case it belongs to, the output's hash and size.
#include <filesystem>
#include <optional>
#include <string>

#include "VelvaneCore/records/CaseProject.h"
#include "VelvaneCore/records/ExportArchiveRecord.h"

namespace velvane::core {

// Throws when the output cannot be hashed; a size the system does not report is -1.
ExportArchiveRecord outputArchiveRecord(const std::filesystem::path& source, const std::string& sourceHash,
                                        const std::optional<CaseProject>& project,
                                        const std::filesystem::path& output, const std::string& kind,
                                        const std::string& reviewStatus, const std::optional<std::string>& proof);

}  // namespace velvane::core
