#pragma once
// Chosen pages of a reviewed PDF written as permanently redacted copies into a new folder:
// "選取頁面.pdf" and, for a split, "其餘頁面.pdf". The outputs are staged in a hidden folder
// beside the target, the document is compared with the state read at the start around every
// output, a record is stored, and one no-replace rename delivers the folder. Any failure leaves
// no folder, no staging folder and no record.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>

#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/jobs/DocumentWorkLease.h"
#include "VelvaneCore/output/PDFWorkspaceSelection.h"

namespace velvane::core {

struct PDFWorkspaceExport {
    static constexpr const char* folderMessage = "請指定尚未存在的輸出資料夾。";
    static constexpr const char* sourceMismatchMessage = "來源與選取頁面不符。";
    static constexpr const char* missingRecordsMessage = "請先開啟並辨識 PDF，再擷取目前的遮蔽結果。";
    static constexpr const char* pageCountMessage = "來源頁數與工作紀錄不符。";
    static constexpr const char* changedMessage = "文件或人工決定已變更，未交付拆分結果。";
    static constexpr const char* stagingPrefix = ".ostrell-split-";

    struct Request {
        std::filesystem::path source;
        PDFWorkspaceSelection selection;
        bool includeRemaining = false;
        std::filesystem::path folder;
        std::shared_ptr<OCREngine> ocrEngine;     // present: searchable redacted outputs
        std::shared_ptr<DocumentWorkLease> lease;  // the caller's, left open; none: one taken here
        std::function<void(int64_t done, int64_t total)> progress;
        std::function<void(int64_t finished, int64_t count)> afterOutput;
        std::stop_token stop;
    };

    // Throws RedactError, DocumentWorkBusy, OperationCancelled or the error of what it calls.
    static PDFWorkspaceExportResult exportPages(const Request& request);
};

}  // namespace velvane::core
