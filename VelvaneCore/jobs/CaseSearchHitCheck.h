#pragma once
// Checks a case-search hit must pass before its place is applied in an opened source.
#include <stop_token>

#include "VelvaneCore/records/CaseSearchHit.h"

namespace velvane::core {

namespace casesearchhit {

constexpr const char* changedMessage = "搜尋後原檔已變更，請重新搜尋，不套用舊位置。";
constexpr const char* tableLocationMessage = "PDF表格來源位置無效，請重新開啟工作。";

// A table hit's own fields: a PDF page below 5,000, no text range, four finite numbers inside
// the unit square (a rounding allowance of 1e-6).
bool tableLocationIsValid(const CaseSearchHit& hit);
// Throws the table message for a bad table hit, the platform error when the source cannot be
// opened, changedMessage when its content is no longer the hit's fingerprint, OperationCancelled
// between chunks.
void verifySource(const CaseSearchHit& hit, std::stop_token stop = {});

}  // namespace casesearchhit

}  // namespace velvane::core
