#pragma once
// Which text-extraction version a document's text work uses: the one its existing records use,
// else a requested one, else the default of its format. Reads only.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VelvaneCore/records/DocumentJob.h"
#include "VelvaneCore/records/TextExtractionVersion.h"

namespace velvane::core {

class DocumentWorkLease;

struct TextCoordinateOwnership {
    static constexpr const char* identityMessage = "文字來源識別不符。";
    static constexpr const char* conflictMessage = "文件、改稿或引用使用不同文字版本；既有紀錄保留，未重新建立工作。";
    static constexpr const char* formatMessage = "文字版本與來源格式不符。";

    // With a job only the job decides; without one the document's saved text progress (read
    // under the lease when one is given) counts as well.
    static TextExtractionVersion resolve(const std::filesystem::path& source, const std::string& fingerprint,
                                         const std::optional<DocumentJob>& job, const std::filesystem::path& root,
                                         std::optional<TextExtractionVersion> requested = std::nullopt,
                                         const std::shared_ptr<DocumentWorkLease>& lease = nullptr);
    // Closes the leases from the last to the first.
    static void closeLeases(const std::vector<std::shared_ptr<DocumentWorkLease>>& leases);
};

}  // namespace velvane::core
