#pragma once
// The catalog of on-device models (the resource "models.json") and the OCR character
// dictionaries ("<name>-characters.json"), both among the core library's resources.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velvane::core {

struct ModelFile {
    std::string name;
    int64_t size = 0;
    std::string sha256;  // 64 lower-case hexadecimal characters
    bool operator==(const ModelFile&) const = default;
    nlohmann::json toJSON() const;
    static ModelFile fromJSON(const nlohmann::json& value);  // throws JSONFieldError
};

struct ModelSpec {
    std::string id;
    std::string repo;
    std::string revision;
    std::vector<ModelFile> files;
    bool operator==(const ModelSpec&) const = default;
    int64_t totalBytes() const;
    nlohmann::json toJSON() const;
    static ModelSpec fromJSON(const nlohmann::json& value);  // throws JSONFieldError
};

struct ModelCatalog {
    // Every entry in file order. "缺少模型清單。" when the resource is missing; read and
    // decoding errors as they come.
    static std::vector<ModelSpec> all();
    // The first entry with this id; "找不到模型設定：" + id when there is none.
    static ModelSpec spec(const std::string& id);
    // The dictionary's strings in index order; "缺少 OCR 字典。" when the resource is missing.
    static std::vector<std::string> ocrCharacters(const std::string& name);
};

}  // namespace velvane::core
