#include "VelvaneCore/updates/ModelStore.h"

#include <sys/stat.h>

#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/BundleResources.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/platform/FileDigest.h"

namespace velvane::core {

namespace fs = std::filesystem;

ModelNotInstalled::ModelNotInstalled(const std::string& id)
    : RedactError("找不到模型「" + id + "」的檔案，請先安裝此模型。") {}

namespace {

enum class Survey { absent, verified, damaged };

void checkStop(const std::stop_token& stop) {
    if (stop.stop_requested()) throw OperationCancelled();
}

// Whether the folder holds every file of the catalog entry with the right size and digest.
Survey survey(const fs::path& folder, const ModelSpec& spec, const std::stop_token& stop) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return Survey::absent;
    if (!S_ISDIR(st.st_mode)) throw RedactError("模型快取不可使用連結目錄。");
    bool anyPresent = false, allVerified = true;
    for (const auto& file : spec.files) {
        checkStop(stop);
        fs::path path = folder / file.name;
        struct stat fst {};
        if (::lstat(path.c_str(), &fst) != 0) {
            allVerified = false;
            continue;
        }
        anyPresent = true;
        if (!S_ISREG(fst.st_mode) || int64_t(fst.st_size) != file.size) {
            allVerified = false;
            continue;
        }
        try {
            if (FileDigest::sha256(path) != file.sha256) allVerified = false;
        } catch (const std::exception&) {
            allVerified = false;
        }
    }
    if (allVerified && !spec.files.empty()) return Survey::verified;
    return anyPresent ? Survey::damaged : Survey::absent;
}

}  // namespace

ModelStore::ModelStore(std::optional<fs::path> root, std::optional<std::vector<fs::path>> bundled)
    : root_(root ? *root : AppPaths::sharedDataRoot() / "Models"),
      bundled_(bundled ? *bundled : std::vector<fs::path>{BundleResources::directory().parent_path() / "Models"}) {}

ModelStore& ModelStore::shared() {
    static ModelStore store;
    return store;
}

fs::path ModelStore::folderFor(const ModelSpec& spec) const {
    return root_ / (spec.id + "-" + spec.revision.substr(0, std::min<size_t>(12, spec.revision.size())));
}

fs::path ModelStore::prepare(const ModelSpec& spec, const ModelProgress& progress, std::stop_token stop) {
    checkStop(stop);
    for (const auto& file : spec.files)
        if (file.name.empty() || file.name.find('/') != std::string::npos || file.name.find("..") != std::string::npos)
            throw RedactError("模型清單路徑無效。");
    std::vector<fs::path> candidates{folderFor(spec)};
    for (const auto& b : bundled_) candidates.push_back(b / spec.id);
    bool damaged = false;
    for (const auto& folder : candidates) {
        Survey s = survey(folder, spec, stop);
        if (s == Survey::verified) {
            checkStop(stop);
            if (progress) progress(spec.id + " 已就緒", 1.0);
            return folder;
        }
        damaged = damaged || s == Survey::damaged;
    }
    if (damaged) throw RedactError("模型下載不完整或雜湊驗證失敗，請重試。");
    throw ModelNotInstalled(spec.id);
}

}  // namespace velvane::core
