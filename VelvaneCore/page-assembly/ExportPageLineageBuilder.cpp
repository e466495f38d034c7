// Building the lineage of an arranged export from its plan and the stored copied pages.
#include <unordered_map>

#include "VelvaneCore/page-assembly/ExportPageLineageBuilder.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/records/PDFPageArrangement.h"
#include "VelvaneCore/page-transfer/PageTransferStore.h"

namespace velvane::core {

ExportPageLineage ExportPageLineageBuilder::build(const std::filesystem::path& document, const PDFPageArrangement& arrangement,
                                           const PageTransferStore& store, std::stop_token stop) {
    arrangement.validate();
    ExportPageLineage lineage;
    lineage.sources.push_back(ExportPageLineage::Source{arrangement.fingerprint, document.filename().string(), arrangement.pageCount});
    std::unordered_map<std::string, int64_t> sourceIndex{{arrangement.fingerprint, 0}};
    std::unordered_map<std::string, PageTransferSnapshot> snapshots;
    for (const auto& item : arrangement.pages) {
        if (stop.stop_requested()) throw OperationCancelled();
        if (item.copied) {
            const CopiedPDFPage& copied = *item.copied;
            auto cached = snapshots.find(copied.snapshot);
            if (cached == snapshots.end())
                cached = snapshots.emplace(copied.snapshot, store.loadAsset(copied.snapshot, stop).snapshot).first;
            const PageTransferSnapshot& snapshot = cached->second;
            auto [found, fresh] = sourceIndex.emplace(snapshot.sourceFingerprint, int64_t(lineage.sources.size()));
            if (fresh)
                lineage.sources.push_back(
                    ExportPageLineage::Source{snapshot.sourceFingerprint, snapshot.sourceName, snapshot.sourcePageCount});
            else if (lineage.sources[size_t(found->second)].pageCount != snapshot.sourcePageCount)
                throw RedactError("同一來源的頁數紀錄不一致。");
            lineage.pages.push_back(ExportPageLineage::Page{"copied", found->second, snapshot.sourcePage, item.clockwiseDegrees,
                                         copied.snapshot, copied.occurrence});
        } else if (!item.blank) {
            lineage.pages.push_back(
                ExportPageLineage::Page{"original", 0, item.sourcePage, item.clockwiseDegrees, std::nullopt, std::nullopt});
        } else {
            lineage.pages.push_back(
                ExportPageLineage::Page{"blank", std::nullopt, std::nullopt, item.clockwiseDegrees, std::nullopt, std::nullopt});
        }
    }
    lineage.validate(arrangement.fingerprint);
    return lineage;
}

}  // namespace velvane::core
