#pragma once
// The export's last-moment protection and its case numbering. The guards run inside the output
// writers, after the copy is complete in its staging place and before it is moved beside the
// original; a guard that throws makes the writer discard the copy.
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>

#include "VelvaneCore/analysis-state/AnalysisCheckpointKey.h"
#include "VelvaneCore/cases/BatesNumbering.h"
#include "VelvaneCore/cases/ProjectBatesLedger.h"
#include "VelvaneCore/export/CaseNumberLock.h"
#include "VelvaneCore/export/CaseNumberReservation.h"

namespace velvane::core {

struct DocumentExporter {
    static constexpr const char* sourceChangedMessage = "原檔已變動，請重新分析。";
    static constexpr const char* decisionsChangedMessage = "頁面安排或人工決定已變更，請重新匯出最新副本。";
    static constexpr const char* numberedSourceChangedMessage = "原始文件已變動，請重新開啟並分析。";

    // A writer's before-commit hook: runs last before the finished copy is moved into place.
    using BeforeCommit = std::function<void()>;

    // What the guards derive again at the last moment.
    struct GuardChecks {
        // The document's export signature now (review, revision and page plan).
        std::function<std::string()> exportSignature;
        // Verifies the export review against the case's persons; throws when they changed.
        std::function<void()> verifyCasePersons;
    };

    // Source, decisions and arrangement, case persons, then `then` (the export's own hook).
    static BeforeCommit preCommitGuard(const AnalysisCheckpointKey& key, std::string signature, GuardChecks checks,
                                       BeforeCommit then);
    // The same without the source check; for a numbered copy `then` is the reservation's commit.
    static BeforeCommit arrangementGuard(std::string signature, GuardChecks checks, BeforeCommit then);

    // Throws `message` when the key's source no longer has the key's fingerprint (or is gone).
    static void requireUnchangedSource(const AnalysisCheckpointKey& key, const char* message);

    // Holds the case's numbering lock from before the ledger is read until the body returns, and
    // runs the body with the reserved numbers; the ledger changes only if the body commits.
    template <typename Body>
    static auto withCaseNumbers(const BatesNumbering& numbering, int64_t pageCount, const std::string& fingerprint,
                                const ProjectBatesLedger& ledger, Body&& body, std::stop_token stop = {})
        -> std::invoke_result_t<Body, CaseNumberReservation&> {
        CaseNumberLock lock = CaseNumberLock::acquire(ledger.directory, stop);
        CaseNumberReservation reservation =
            CaseNumberReservation::reserve(numbering, pageCount, fingerprint, ledger, stop);
        return std::forward<Body>(body)(reservation);
    }
};

}  // namespace velvane::core
