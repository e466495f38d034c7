#pragma once
// failure.json of a table worker run: the kind of failure the child met, read by the parent
// after an unsuccessful exit to pick the user's sentence.
#include <filesystem>
#include <optional>
#include <string>

#include "VelvaneCore/platform/UUID.h"

namespace velvane::core {

enum class PDFTableWorkerFailure { modelPreparation, systemOCRUnavailable, recognition };

struct PDFTableWorkerFailureReply {
    static constexpr int64_t fileLimit = 1024;
    // The sentence of the failure recorded in folder/failure.json for this nonce; nothing when the
    // file is missing, too large, not such a record or of another run. Never throws.
    static std::optional<std::string> message(const std::filesystem::path& folder, const UUID& nonce);
    static const std::string& message(PDFTableWorkerFailure failure);
};

}  // namespace velvane::core
