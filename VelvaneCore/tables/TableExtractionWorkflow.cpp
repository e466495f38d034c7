#include "VelvaneCore/tables/TableExtractionWorkflow.h"

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/foundation/StoreRootCheck.h"

namespace velvane::core {

namespace fs = std::filesystem;

TableExtractionWorkflow::TableExtractionWorkflow(fs::path rootFolder, fs::path settings)
    : root(std::move(rootFolder)), settingsURL(settings.empty() ? root / "settings.json" : std::move(settings)) {}

void TableExtractionWorkflow::checkedPath(const fs::path& path) const {
    if (path.empty() || !path.is_absolute()) throw RedactError(invalidPathMessage);
    storeroot::validate(storeroot::standardized(path));
}

void TableExtractionWorkflow::requireRoot() const {
    checkedPath(root);
    std::error_code ec;
    if (!fs::is_directory(root, ec)) throw RedactError(missingRootMessage);
}

}  // namespace velvane::core
