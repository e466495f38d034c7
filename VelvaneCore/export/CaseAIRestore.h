#pragma once
// Puts a case's persons back into a document an AI tool wrote from the case's AI folder: every
// pseudonym code is replaced by the person's full text, the result is written as a new file
// "<name>_已還原含個資[_n].<ext>" beside the returned document, and the restoration is archived
// like an export. The returned document and the case are never changed.
#include <filesystem>
#include <optional>
#include <stop_token>

#include "VelvaneCore/export-records/ExportArchiver.h"
#include "VelvaneCore/platform/UUID.h"

namespace velvane::core {

class ProjectStore;

struct CaseAIRestore {
    static constexpr const char* restoredSuffix = "_已還原含個資";
    static constexpr int64_t documentLimit = 33'554'432;  // 32 MiB
    static constexpr const char* readableLabelMessage =
        "AI 文件仍含匿名姓名，請依 AI 資料夾的代號說明改為完整代號後再回填。";
    static constexpr const char* sourceChangedMessage = "來源已變更，請重新還原。";

    // Archiving: on, off, or (nullopt) as the settings say.
    static DocumentExportCompletion restoreFromAI(const ProjectStore& projects, const UUID& project,
                                                  const std::filesystem::path& returned,
                                                  std::optional<bool> archive = std::nullopt,
                                                  std::stop_token stop = {});
    // The same with the archive mode of the settings, giving only the restored file.
    static std::filesystem::path restoreFromAI(const ProjectStore& projects, const UUID& project,
                                               const std::filesystem::path& returned);
};

}  // namespace velvane::core
