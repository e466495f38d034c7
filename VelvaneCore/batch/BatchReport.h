#pragma once
// The HTML work report of one case's batch queue, and the wording the batch window shares with
// it: the queue summary, the state texts and next steps, and the queue's scope signature.
// Pure functions; only existingReport looks at the disk.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "VelvaneCore/batch/BatchSnapshot.h"

namespace velvane::core::BatchReport {

// Fingerprint → file path of an earlier exported copy of that document.
using ExportHistory = std::map<std::string, std::string>;

std::filesystem::path reportURL(const std::filesystem::path& directory, const UUID& project);
// The automatic report when it is a regular file and not a symbolic link.
std::optional<std::filesystem::path> existingReport(const std::filesystem::path& directory, const UUID& project);
std::string scopeSignature(const BatchSnapshot& snapshot);
// The page at the given time (Unix seconds).
std::string render(const BatchSnapshot& snapshot, const std::string& projectName, const ExportHistory& history,
                   double unixNow);
std::string render(const BatchSnapshot& snapshot, const std::string& projectName, const ExportHistory& history);
std::string summary(const std::vector<BatchItem>& items);
std::string stateText(const BatchItem& item);
std::string nextStep(const BatchItem& item);
std::string stateTitle(BatchState state);
std::string row(int64_t position, const BatchItem& item, const ExportHistory& history);
std::string escape(const std::string& text);

}  // namespace velvane::core::BatchReport
