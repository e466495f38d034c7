#pragma once
// Writes the restored form of a returned document (the unchanged de-identified output, or a copy
// an AI edited) as a new file, by default beside it; records it in the export archive and
// registers the restore file it used. Never changes the document, the restore file or any
// existing file.
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "VelvaneCore/export-records/ExportArchiver.h"
#include "VelvaneCore/recovery/RecoveryCatalog.h"

namespace velvane::core {

struct RecoveryExporter {
    enum class Mode { exact, edited, automatic };
    static constexpr const char* restoredSuffix = "_已還原含個資";
    static constexpr const char* catalogWarning = "已儲存還原文件，但還原來源清單未能更新。";

    std::filesystem::path root;  // the data folder: settings, archive, pending archive

    explicit RecoveryExporter(std::filesystem::path dataRoot) : root(std::move(dataRoot)) {}

    DocumentExportCompletion exportDocument(const std::filesystem::path& document,
                                            const std::optional<std::filesystem::path>& restoreFile,
                                            const std::optional<std::string>& candidate, std::string_view password,
                                            Mode mode, const std::optional<std::filesystem::path>& output,
                                            const RecoveryCatalog& catalog, std::stop_token stop = {},
                                            const std::function<void()>& beforeWrite = {}) const;

    // The catalog of a data folder ("RecoveryIndex"), reading the history store for labels and scans.
    static RecoveryCatalog catalog(const std::filesystem::path& dataRoot);
    static std::optional<Mode> modeNamed(std::string_view name);
};

}  // namespace velvane::core
