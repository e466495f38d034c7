#include "VelvaneCore/comparison/ComparisonHistory.h"

#include <filesystem>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core {

namespace jf = jsonfields;
using nlohmann::json;

ComparisonHistoryEntry::ComparisonHistoryEntry(const ComparisonSession& s)
    : id(s.id),
      createdAt(s.createdAt),
      mode(s.mode),
      beforeName(std::filesystem::path(s.before.originalPath).filename().string()),
      afterName(std::filesystem::path(s.after.originalPath).filename().string()),
      beforePages(s.before.pages),
      afterPages(s.after.pages) {}

void ComparisonHistoryEntry::validate() const {
    bool ok = version == 1 && isLowerCaseUUID(id) && isCanonicalTimestamp(createdAt) &&
              (mode == "text" || mode == "visual") && beforePages >= 1 && beforePages <= 5000 && afterPages >= 1 &&
              afterPages <= 5000 && isPlainName(beforeName) && isPlainName(afterName);
    if (!ok) throw RedactError("比較歷史摘要無效。");
}

json ComparisonHistoryEntry::toJSON() const {
    return json{{"version", version},       {"id", id},
                {"createdAt", createdAt},   {"mode", mode},
                {"beforeName", beforeName}, {"afterName", afterName},
                {"beforePages", beforePages}, {"afterPages", afterPages}};
}

ComparisonHistoryEntry ComparisonHistoryEntry::fromJSON(const json& v) {
    ComparisonHistoryEntry e;
    e.version = jf::requireInt(v, "version");
    e.id = jf::requireString(v, "id");
    e.createdAt = jf::requireString(v, "createdAt");
    e.mode = jf::requireString(v, "mode");
    e.beforeName = jf::requireString(v, "beforeName");
    e.afterName = jf::requireString(v, "afterName");
    e.beforePages = jf::requireInt(v, "beforePages");
    e.afterPages = jf::requireInt(v, "afterPages");
    return e;
}

}  // namespace velvane::core
