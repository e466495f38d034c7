#pragma once
// Throws away all saved work on a document so that it can be converted again from scratch.
// Everything is keyed by the content fingerprint, so every copy of the same content is reset.
// The source, exported files, the case's persons and the PDF content editor's drafts stay.
#include <filesystem>

namespace velvane::core {

struct DocumentRestart {
    static constexpr const char* warning =
        "將刪除這份文件的辨識結果、人工標記、公開機構保留名單、頁面移除設定、確認狀態、復原紀錄、轉換歷史、PDF表格框選草稿與搜尋進度，並依目前設定從頭轉換。此操作無法復原。同內容檔案即使改名或搬移，也會一併重設。原始文件、已匯出檔案及案件共用人物對照會保留。PDF文字與圖片編輯草稿及其復原紀錄亦會保留；重新辨識不會放棄內容編輯。";
    static constexpr const char* unsupportedMessage = "不支援此文件格式。";

    // Holds the document's work lease and its table-state lease throughout; DocumentWorkBusy
    // when another window, worker or command-line run holds the document.
    static void restart(const std::filesystem::path& source, const std::filesystem::path& dataRoot);
};

}  // namespace velvane::core
