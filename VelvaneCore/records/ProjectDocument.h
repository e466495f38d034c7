#pragma once
// One document of a case, identified by its content fingerprint.
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace velvane::core {

struct ProjectDocument {
    std::string fingerprint;
    std::string source;                          // absolute file URL text
    std::optional<std::string> output;           // file URL text of the last output
    std::optional<std::string> outputHash;       // fingerprint of the exported copy
    std::optional<std::string> reviewSignature;  // review state the output was made from

    bool operator==(const ProjectDocument&) const = default;
    // The last path component of the source ("" for text that is no file URL).
    std::string sourceFileName() const;
    std::string sourceExtension() const;  // lower-cased
    nlohmann::json toJSON() const;
    static ProjectDocument fromJSON(const nlohmann::json& value);  // throws JSONFieldError
};

}  // namespace velvane::core
