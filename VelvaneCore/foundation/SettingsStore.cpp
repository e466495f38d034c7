#include "VelvaneCore/foundation/SettingsStore.h"

#include <sys/stat.h>

#include <cerrno>

#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/LocalStateFiles.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/CanonicalJSON.h"

namespace velvane::core {

namespace fs = std::filesystem;

SettingsStore::SettingsStore(std::optional<fs::path> url)
    : url_(url ? std::move(*url) : AppPaths::sharedDataRoot() / "settings.json") {}

AppSettings SettingsStore::load() const {
    // stat follows links: a link to nothing counts as no file, like a missing one.
    struct stat info{};
    if (::stat(url_.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR)) return AppSettings::defaults();
    try {
        std::string bytes = PrivateFiles::read(url_, sizeLimit);
        AppSettings settings = AppSettings::fromJSON(CanonicalJSON::parse(bytes));
        settings.validate();
        return settings;
    } catch (const std::exception&) {
        throw RedactError("無法讀取共用設定。請在設定中重新儲存，或使用 CLI settings reset。");
    }
}

std::string SettingsStore::encode(const AppSettings& settings) {
    return CanonicalJSON::writePretty(settings.toJSON());
}

void SettingsStore::save(const AppSettings& settings) const {
    settings.validate();
    LocalStateFiles::write(encode(settings), url_);
}

}  // namespace velvane::core
