#pragma once
// The reset record of a document's PDF table work, PDFTableState/<fingerprint>.json: a new
// random generation written at every restart. Table drafts and searches carry the generation
// they were made under; work of an older generation is stale.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VelvaneCore/jobs/DocumentWorkLease.h"
#include "VelvaneCore/tables/TableExtractionWorkflow.h"

namespace velvane::core {

struct PDFTableStateStore {
    static constexpr int64_t recordLimit = 4'096;
    static constexpr int64_t resetItemLimit = 10'010;
    static constexpr const char* fingerprintMessage = "PDF表格工作識別無效。";
    static constexpr const char* rootMessage = "工作目錄不可用。";
    static constexpr const char* invalidRecordMessage = "PDF表格重設紀錄無效，未沿用舊工作。";
    static constexpr const char* staleMessage = "這份文件已重新處理，請關閉並重新開啟表格視窗；未保存舊結果。";
    static constexpr const char* tooManyItemsMessage = "PDF表格重設項目過多。";

    TableExtractionWorkflow flow;

    explicit PDFTableStateStore(const std::filesystem::path& root) : flow(root) {}

    std::filesystem::path resetRecordURL(const std::string& fingerprint) const;
    // Absent for a document that was never restarted.
    std::optional<std::string> currentGeneration(const std::string& fingerprint) const;
    void requireCurrent(const std::string& fingerprint, const std::optional<std::string>& generation) const;
    static bool isValidGeneration(const std::optional<std::string>& generation);
    // Adds what exists at location (contents before their folder) to items; refuses more than
    // resetItemLimit in all.
    void collectResetItems(const std::filesystem::path& location, int64_t& count,
                           std::vector<std::filesystem::path>& items) const;
    // Writes a record with a new generation and returns it.
    std::string writeNewGeneration(const std::string& fingerprint) const;

    // Runs body under the table-state lease ("pdf-table-state-" + fingerprint) of the root.
    template <typename Body>
    auto withTableLock(const std::string& fingerprint, Body&& body) const {
        resetRecordURL(fingerprint);
        std::shared_ptr<DocumentWorkLease> lease = DocumentWorkLease::open("pdf-table-state-" + fingerprint, flow.root);
        struct Closer {
            DocumentWorkLease* lease;
            ~Closer() { lease->close(); }
        } closer{lease.get()};
        return std::forward<Body>(body)(lease);
    }
};

}  // namespace velvane::core
