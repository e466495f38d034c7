#pragma once
// Where on-device models live. This build ships no downloader: a model is served from a folder
// placed beforehand, either "<id>-<first 12 characters of the revision>" under the store's root
// (the shared data folder's "Models") or "<id>" in the bundle's Models folder, and only after
// every file of its catalog entry has been checked against its size and SHA-256.
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/updates/ModelCatalog.h"

namespace velvane::core {

using ModelProgress = std::function<void(const std::string& message, double fraction)>;

// No verified copy of the model is present anywhere the store looks.
struct ModelNotInstalled : RedactError {
    explicit ModelNotInstalled(const std::string& id);
};

class ModelStore {
public:
    // root: where model folders live (default: the shared data folder's "Models").
    // bundled: folders of models shipped with the program (default: the bundle's Models).
    explicit ModelStore(std::optional<std::filesystem::path> root = std::nullopt,
                        std::optional<std::vector<std::filesystem::path>> bundled = std::nullopt);
    static ModelStore& shared();

    const std::filesystem::path& root() const { return root_; }
    // The folder of the model's name under root.
    std::filesystem::path folderFor(const ModelSpec& spec) const;

    // The folder holding every file of the catalog entry, verified. Reports "<id> 已就緒" with 1.0 on
    // success. Throws ModelNotInstalled when no folder has the files, "模型快取不可使用連結目錄。"
    // for a linked model folder, "模型下載不完整或雜湊驗證失敗，請重試。" when the files are
    // there but do not verify, "模型清單路徑無效。" for a catalog name that leaves the folder,
    // and OperationCancelled.
    std::filesystem::path prepare(const ModelSpec& spec, const ModelProgress& progress, std::stop_token stop = {});
    std::filesystem::path install(const ModelSpec& spec, const ModelProgress& progress, std::stop_token stop = {}) {
        return prepare(spec, progress, stop);
    }

private:
    std::filesystem::path root_;
    std::vector<std::filesystem::path> bundled_;
};

}  // namespace velvane::core
