#include "command-line/commands/CaseStorageRoots.h"

#include <cstdlib>
#include <string>

#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/foundation/StoreRootCheck.h"

namespace velvane::cli {

namespace fs = std::filesystem;
using core::RedactError;

namespace {

fs::path resolved(const fs::path& folder) {
    return core::storeroot::resolvedLinks(core::storeroot::standardized(folder));
}

bool inside(const std::string& inner, const std::string& outer) {
    return inner.size() > outer.size() + 1 && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/';
}

}  // namespace

CaseStorageRoots resolveCaseStorageRoots() {
    fs::path data = core::AppPaths::dataRoot();
    fs::path shared = core::AppPaths::sharedDataRoot();
    bool sharedWork = resolved(data) == resolved(shared);
    const char* variable = std::getenv("VELVANE_CASE_ROOT");
    std::optional<std::string> value = variable ? std::optional<std::string>(variable) : std::nullopt;
    if (sharedWork) {
        if (!value) return {data, std::nullopt};
        if (!value->starts_with("/")) throw RedactError("案件保管範圍必須是絕對路徑。");
        return {data, fs::path(*value)};
    }
    if (!value || !value->starts_with("/"))
        throw RedactError("私有文件工作缺少 VELVANE_CASE_ROOT，未改用共用儲存位置。");
    std::string c = resolved(*value).string();
    std::string s = resolved(shared).string();
    std::error_code ec;
    bool unusable = c == "/" || c == s || inside(c, s) || inside(s, c) || !fs::is_directory(data, ec) ||
                    !fs::is_directory(shared, ec);
    if (unusable) throw RedactError("案件工作或共用資源目錄不可用，未建立替代儲存位置。");
    return {data, fs::path(*value)};
}

}  // namespace velvane::cli
