#include "VelvaneCore/updates/ModelCatalog.h"

#include <filesystem>

#include "VelvaneCore/foundation/BundleResources.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/JSONFields.h"
#include "VelvaneCore/platform/SafeFiles.h"

namespace velvane::core {

namespace {

constexpr uint64_t kResourceLimit = 64ull << 20;

nlohmann::json readResource(const std::string& name, const char* missingMessage) {
    std::filesystem::path path = BundleResources::path(name, "json");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) throw RedactError(missingMessage);
    return nlohmann::json::parse(files::readFile(path, kResourceLimit));
}

}  // namespace

nlohmann::json ModelFile::toJSON() const { return {{"name", name}, {"size", size}, {"sha256", sha256}}; }

ModelFile ModelFile::fromJSON(const nlohmann::json& value) {
    if (!value.is_object()) throw JSONFieldError("model file is not an object");
    return ModelFile{jsonfields::requireString(value, "name"), jsonfields::requireInt(value, "size"),
                     jsonfields::requireString(value, "sha256")};
}

int64_t ModelSpec::totalBytes() const {
    int64_t total = 0;
    for (const auto& f : files) total += f.size;
    return total;
}

nlohmann::json ModelSpec::toJSON() const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& f : files) list.push_back(f.toJSON());
    return {{"id", id}, {"repo", repo}, {"revision", revision}, {"files", list}};
}

ModelSpec ModelSpec::fromJSON(const nlohmann::json& value) {
    if (!value.is_object()) throw JSONFieldError("model spec is not an object");
    ModelSpec spec;
    spec.id = jsonfields::requireString(value, "id");
    spec.repo = jsonfields::requireString(value, "repo");
    spec.revision = jsonfields::requireString(value, "revision");
    const auto& list = jsonfields::require(value, "files");
    if (!list.is_array()) throw JSONFieldError("files is not an array");
    for (const auto& f : list) spec.files.push_back(ModelFile::fromJSON(f));
    return spec;
}

std::vector<ModelSpec> ModelCatalog::all() {
    nlohmann::json catalog = readResource("models", "缺少模型清單。");
    if (!catalog.is_array()) throw JSONFieldError("the model catalog is not an array");
    std::vector<ModelSpec> specs;
    for (const auto& entry : catalog) specs.push_back(ModelSpec::fromJSON(entry));
    return specs;
}

ModelSpec ModelCatalog::spec(const std::string& id) {
    for (auto& s : all())
        if (s.id == id) return s;
    throw RedactError("找不到模型設定：" + id);
}

std::vector<std::string> ModelCatalog::ocrCharacters(const std::string& name) {
    nlohmann::json list = readResource(name + "-characters", "缺少 OCR 字典。");
    return list.get<std::vector<std::string>>();
}

}  // namespace velvane::core
