#pragma once
// The shared settings file settings.json: read afresh on every load, replaced atomically on save.
#include <filesystem>
#include <optional>

#include "VelvaneCore/foundation/AppSettings.h"

namespace velvane::core {

class SettingsStore {
public:
    static constexpr int64_t sizeLimit = 65536;

    // Without a location: settings.json in the shared data folder.
    explicit SettingsStore(std::optional<std::filesystem::path> url = std::nullopt);

    const std::filesystem::path& url() const { return url_; }
    // The stored settings, or the defaults when there is no file. Every other failure is
    // "無法讀取共用設定。請在設定中重新儲存，或使用 CLI settings reset。".
    AppSettings load() const;
    // Validates (its message passed on) and replaces the file: pretty JSON with sorted keys.
    void save(const AppSettings& settings) const;

    // The bytes save writes for a record.
    static std::string encode(const AppSettings& settings);

private:
    std::filesystem::path url_;
};

}  // namespace velvane::core
