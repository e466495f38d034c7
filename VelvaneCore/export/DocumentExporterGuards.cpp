#include <system_error>

#include "VelvaneCore/export/DocumentExporter.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/FileDigest.h"

namespace velvane::core {

void DocumentExporter::requireUnchangedSource(const AnalysisCheckpointKey& key, const char* message) {
    std::optional<std::filesystem::path> source = key.sourcePath();
    if (!source) throw RedactError(message);
    std::string fingerprint;
    try {
        fingerprint = FileDigest::sha256(*source);
    } catch (const std::system_error&) {
        throw RedactError(message);
    }
    if (fingerprint != key.fingerprint) throw RedactError(message);
}

DocumentExporter::BeforeCommit DocumentExporter::arrangementGuard(std::string signature, GuardChecks checks,
                                                                  BeforeCommit then) {
    return [signature = std::move(signature), checks = std::move(checks), then = std::move(then)] {
        if (checks.exportSignature() != signature) throw RedactError(decisionsChangedMessage);
        if (checks.verifyCasePersons) checks.verifyCasePersons();
        if (then) then();
    };
}

DocumentExporter::BeforeCommit DocumentExporter::preCommitGuard(const AnalysisCheckpointKey& key,
                                                                std::string signature, GuardChecks checks,
                                                                BeforeCommit then) {
    BeforeCommit rest = arrangementGuard(std::move(signature), std::move(checks), std::move(then));
    return [key, rest = std::move(rest)] {
        requireUnchangedSource(key, sourceChangedMessage);
        rest();
    };
}

}  // namespace velvane::core
