#pragma once
// The one door out of the system for de-identified copies, with its last-moment protection and
// its case numbering. The guards run inside the output writers, after the copy is complete in its
// staging place and before it is moved beside the original; a guard that throws makes the writer
// discard the copy.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <functional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>

#include "VelvaneCore/records/AnalysisCheckpointKey.h"
#include "VelvaneCore/cases/BatesNumbering.h"
#include "VelvaneCore/cases/ProjectBatesLedger.h"
#include "VelvaneCore/export/CaseNumberLock.h"
#include "VelvaneCore/export/CaseNumberReservation.h"
#include "VelvaneCore/export-records/ExportArchiver.h"
#include "VelvaneCore/records/DocumentJob.h"
#include "VelvaneCore/records/SavedDocumentReview.h"
#include "VelvaneCore/output/PDFCompression.h"
#include "VelvaneCore/output/PDFPageMarkings.h"

namespace velvane::core {

class DocumentWorkLease;

// What one export is given: the job, the review the user confirmed, and the output's options.
struct DocumentExportRequest {
    DocumentJob job;
    SavedDocumentReview review;
    std::optional<BatesNumbering> numbering;
    std::optional<PDFCompression> compression;
    // Header, footer and watermark; their lines are drawn with the case-number band faces.
    std::shared_ptr<const PDFPageMarkings> markings;
    // The document's work lock when the caller already holds it (left open).
    std::shared_ptr<DocumentWorkLease> lease;
    // Runs last before the copy is moved into place (tests change decisions from here).
    std::function<void()> beforeCommit;
    std::function<void(int64_t done, int64_t total)> progress;
    // A reversible copy is asked for: refused for PDFs and images. A text document's mode follows
    // its review, its case and its recovery setting.
    bool reversible = false;
    // Where the private restore file of a reversible text copy outside a case goes, and the
    // password that seals it (empty: the file is written unsealed).
    std::optional<std::filesystem::path> restoreFile;
    std::string password;
    // Runs once the restore file is written (tests fail the export from here).
    std::function<void()> afterRestoreFile;
    // The batch worker's export: every page analysed and no pending issue, but no page needs the
    // user's confirmation.
    bool unattended = false;
    // The user's own "export the current result" before the review is finished: the page record
    // must be consistent, but unconfirmed pages and open issues stay for later.
    bool partialReview = false;
    std::stop_token stop;
};

struct DocumentExporter {
    static constexpr const char* sourceChangedMessage = "原檔已變動，請重新分析。";
    static constexpr const char* decisionsChangedMessage = "頁面安排或人工決定已變更，請重新匯出最新副本。";
    static constexpr const char* numberedSourceChangedMessage = "原始文件已變動，請重新開啟並分析。";
    static constexpr const char* pdfOptionsMessage = "頁面標示與卷證編號適用於 PDF 遮蔽副本。";
    static constexpr const char* bindingMessage = "請先指定同名人物所屬的案件人物，再確認文件。";
    static constexpr const char* keyMismatchMessage = "人工確認與文件設定不符。";
    static constexpr const char* removedPagesMessage = "只有 PDF 可以移除頁面。";
    static constexpr const char* notInCaseMessage = "文件不屬於專案。";
    static constexpr const char* textOutputMessage = "此版本尚不能匯出文字文件的去識別化副本，請先匯出 PDF 或圖片。";
    static constexpr const char* textSourceChangedMessage = "原檔已變動。";
    static constexpr const char* restoreFileMessage = "請選擇私有還原檔位置；若啟用加密，密碼至少 12 字元。";
    static constexpr const char* restoreCatalogWarning = "已儲存文件與還原檔，但還原來源清單未能更新。";

    // Locks the document, checks review, case persons, arrangement and source again, has the
    // writer put the copy beside the original, checks again at the last moment and records the
    // export. Throws RedactError, DocumentWorkBusy or OperationCancelled; a refusal leaves nothing.
    static DocumentExportCompletion exportDocument(const DocumentExportRequest& request);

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
