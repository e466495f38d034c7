#pragma once
// Reply objects of restore sources and restores. An agent sees identifiers, counts and flags only:
// never labels, codes, hashes or the case behind a source.
#include <nlohmann/json.hpp>

#include "VelvaneCore/export-records/ExportArchiver.h"
#include "VelvaneCore/recovery/RecoveryCatalog.h"

namespace velvane::cli {

nlohmann::json recoveryCandidateJSON(const core::RecoveryCandidate& candidate);
// "output", "containsPersonalData" and the archive completion of a restore.
nlohmann::json restoredDocumentJSON(const core::DocumentExportCompletion& completion);

}  // namespace velvane::cli
