// Finding the one unit a citation points at, through the case search over that one document.
#include "VelvaneCore/case-search/CaseSearchIndex.h"
#include "VelvaneCore/records/DocumentFileKey.h"

namespace velvane::core {

CaseReferenceUnit CaseSearchIndex::locateUnit(const UUID& project, const std::string& fingerprint, int64_t position,
                                              const std::optional<std::string>& sourceKey,
                                              std::stop_token stop) const {
    if (!digest::isSHA256HexDigest(fingerprint) || position < 0) throw RedactError(badPlaceMessage);
    std::optional<CaseReferenceUnit> picked;
    int64_t found = 0;
    auto picker = [&](const std::string& documentFingerprint, const std::string& source, const CaseSearchCache& index,
                      TextExtractionVersion version) {
        for (const CaseSearchUnit& unit : index.units) {
            const bool wanted = sourceKey ? unit.sourceKey == sourceKey : unit.position == position;
            if (!wanted) continue;
            ++found;
            picked = CaseReferenceUnit{documentFingerprint, source,        index.kind, unit.location, unit.text,
                                       unit.position,       unit.sourceKey, std::nullopt, false,       version};
        }
    };
    CaseSearchResult result = run(project, std::nullopt, 1, false, nullptr, fingerprint, picker, stop);
    if (result.documents.empty()) throw RedactError(notInCaseMessage);
    const CaseSearchCoverage& coverage = result.documents.front();
    if ((coverage.status == "ready" || coverage.status == "partial") && found == 1) return *picked;
    throw RedactError("無法定位引用：" + coverage.message + " 頁面可能已移除或尚無可用文字，請核對原件。");
}

}  // namespace velvane::core
