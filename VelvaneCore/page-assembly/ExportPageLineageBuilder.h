#pragma once
// The page lineage of an arranged export, read from the copied pages the page-transfer store holds.
#include <filesystem>
#include <stop_token>

#include "VelvaneCore/page-transfer/PageTransferStore.h"
#include "VelvaneCore/records/ExportPageLineage.h"
#include "VelvaneCore/records/PDFPageArrangement.h"

namespace velvane::core::ExportPageLineageBuilder {

// The lineage of an arranged export of the document: each stored copied page read once.
// Throws the plan's, the store's and the validation's errors, "同一來源的頁數紀錄不一致。"
// and OperationCancelled.
ExportPageLineage build(const std::filesystem::path& document, const PDFPageArrangement& arrangement,
                        const PageTransferStore& store, std::stop_token stop = {});

}  // namespace velvane::core::ExportPageLineageBuilder
