#include "command-line/encoders/RecoveryEncoders.h"

namespace velvane::cli {

nlohmann::json recoveryCandidateJSON(const core::RecoveryCandidate& candidate) {
    return {{"id", candidate.id()},
            {"matched", candidate.matched},
            {"total", candidate.total},
            {"complete", candidate.isComplete()},
            {"available", candidate.available},
            {"encrypted", candidate.record.encrypted}};
}

nlohmann::json restoredDocumentJSON(const core::DocumentExportCompletion& completion) {
    return {{"output", completion.output.string()},
            {"containsPersonalData", true},
            {"archive", completion.archive.toJSON()}};
}

}  // namespace velvane::cli
