#include "VelvaneCore/analysis-state/AgentHandoffStatus.h"

#include "VelvaneCore/foundation/RedactError.h"

namespace velvane::core {

bool AgentHandoffStatus::isBlocked() const {
    if (retainedUnits == 0) return true;
    int64_t needed = retainedUnits - blankUnits;
    if (analyzedUnits != needed || reviewedUnits != needed) return true;
    if (pendingIssues > 0) return true;
    return pendingIdentities > 0;
}

void AgentHandoffStatus::validate() const {
    if (retainedUnits < 1) throw RedactError("沒有保留任何頁面，不能交付 AI。");
    if (pendingIdentities != 0)
        throw RedactError("還有 " + std::to_string(pendingIdentities) +
                          " 組人物需要明確指定案件對應，不能交付 AI；可以先另存本機副本。");
    if (pendingIssues != 0)
        throw RedactError("還有 " + std::to_string(pendingIssues) +
                          " 處辨識問題需人工確認，不能交付 AI；可以先另存本機副本。");
    int64_t needed = retainedUnits - blankUnits;
    if (analyzedUnits == needed && reviewedUnits == needed) return;
    throw RedactError("請完成所有保留頁面的辨識與人工確認，再交付 AI；可以先另存本機副本。");
}

}  // namespace velvane::core
