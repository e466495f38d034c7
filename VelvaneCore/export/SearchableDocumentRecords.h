#pragma once
// The document records behind a searchable copy of the redacted form: the job, the review as
// brought in line with its case, the page arrangement and its pasted pages, read once when the
// plan is made and checked again around the write; afterwards the case's output record and the
// history event. Also the export-archive receipt of either form.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "VelvaneCore/records/SavedDocumentReview.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/records/DocumentJob.h"
#include "VelvaneCore/output/SearchablePDFPlan.h"
#include "VelvaneCore/page-assembly/PageArrangementState.h"

namespace velvane::core {

class SearchableDocumentRecords : public SearchablePlanRecords {
public:
    static constexpr const char* missingMessage =
        "找不到這份 PDF 的遮蔽紀錄，請先開啟文件並辨識或補框。原文副本請明確選擇「原文」。";
    static constexpr const char* mismatchMessage = "文件紀錄不符或案件人物尚未指定，請回到文件檢查。";
    static constexpr const char* arrangementChangedMessage = "頁面安排已變更，請重新準備可搜尋 PDF。";

    Snapshot load(const std::filesystem::path& source, const std::string& fingerprint, int64_t pdfPageCount,
                  const std::shared_ptr<DocumentWorkLease>& lease) override;
    void validate(const std::shared_ptr<DocumentWorkLease>& lease) override;
    std::string proof() override;
    void recordOutput(const std::filesystem::path& output, const std::string& proof) override;

    // The receipt of a searchable copy for the archive: "searchable" with the review status and
    // proof when records were loaded, "original" otherwise. Never throws.
    static SearchableArchiveReceipt archiveReceipt(std::shared_ptr<const SearchableDocumentRecords> records,
                                                   const std::filesystem::path& source,
                                                   const std::string& fingerprint);

private:
    std::filesystem::path root_;
    std::filesystem::path source_;
    std::optional<DocumentJob> job_;
    std::optional<SavedDocumentReview> saved_;
    std::optional<PageArrangementState> arrangement_;
};

}  // namespace velvane::core
