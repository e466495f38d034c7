#include "VelvaneCore/output/SearchablePDFPlan.h"

#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/foundation/SettingsStore.h"
#include "VelvaneCore/pdf/PDFService.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

namespace fs = std::filesystem;

std::string searchablePDFModeValue(SearchablePDFMode mode) {
    return mode == SearchablePDFMode::redacted ? "redacted" : "original";
}

std::optional<SearchablePDFMode> searchablePDFMode(const std::string& value) {
    if (value == "redacted") return SearchablePDFMode::redacted;
    if (value == "original") return SearchablePDFMode::original;
    return std::nullopt;
}

std::string searchablePDFModeTitle(SearchablePDFMode mode) {
    return mode == SearchablePDFMode::redacted ? "套用既有遮蔽" : "原文副本（未去識別化）";
}

SearchablePDFPlan SearchablePDFPlan::make(const fs::path& source, SearchablePDFMode mode,
                                          std::shared_ptr<SearchablePlanRecords> records) {
    if (unicode::lowercased(source.extension().string()) != ".pdf") throw RedactError("請選擇 PDF 文件。");
    SearchablePDFPlan plan;
    plan.source_ = source;
    plan.fingerprint_ = FileDigest::sha256(source);
    plan.mode_ = mode;
    auto lease = DocumentWorkLease::open(plan.fingerprint_, AppPaths::dataRoot());
    const int64_t pages = PDFService::loadDocument(source).pageCount();
    if (mode == SearchablePDFMode::original) {
        plan.pageCount_ = pages;
        return plan;
    }
    if (!records) throw std::invalid_argument("a redacted searchable plan needs the document's records");
    plan.records_ = std::move(records);
    plan.snapshot_ = plan.records_->load(source, plan.fingerprint_, pages, lease);
    plan.pageCount_ = plan.snapshot_->pageCount;
    return plan;
}

void SearchablePDFPlan::validate(const std::shared_ptr<DocumentWorkLease>& lease) const {
    if (!lease) throw RedactError(DocumentWorkLease::staleLeaseMessage);
    lease->commit(fingerprint_, AppPaths::dataRoot(), [&](const std::shared_ptr<DocumentWorkLease>& held) {
        if (FileDigest::sha256(source_) != fingerprint_) throw RedactError("原檔已變動，請重新開啟。");
        if (records_) records_->validate(held);
    });
}

SearchablePDFResult SearchablePDFPlan::exportSearchable(std::shared_ptr<OCREngine> ocr,
                                                        std::shared_ptr<DocumentWorkLease> lease,
                                                        std::function<void(int64_t, int64_t)> progress,
                                                        const SearchableArchiveReceipt& archive,
                                                        std::stop_token stop) const {
    if (!lease) lease = DocumentWorkLease::open(fingerprint_, AppPaths::dataRoot());  // released on return
    validate(lease);
    const bool archiving = SettingsStore().load().archiveExports.value_or(true);
    std::optional<std::string> proof;
    if (records_) proof = records_->proof();

    PDFSearchable::Request request;
    request.source = source_;
    request.fingerprint = fingerprint_;
    request.layer.ocr = std::move(ocr);
    request.progress = std::move(progress);
    request.stop = stop;
    if (snapshot_) {
        request.redacted = true;
        request.masks = snapshot_->masks;
        request.removedPages = snapshot_->removedPages;
        request.arrangement = snapshot_->arrangement;
    }
    SearchablePDFResult result = PDFSearchable::exportSearchable(request);
    try {
        validate(lease);
        if (records_) {
            if (records_->proof() != *proof) throw RedactError("頁面安排或人工決定已變更，請重新匯出最新副本。");
            records_->recordOutput(result.output, *proof);
        }
    } catch (...) {
        std::error_code ignored;
        fs::remove(result.output, ignored);
        throw;
    }
    if (!archiving) {
        result.archive = nlohmann::json{{"status", "disabled"}};
    } else if (archive) {
        result.archive = archive(result.output, proof);
    }
    return result;
}

}  // namespace velvane::core
