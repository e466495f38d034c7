#pragma once
// One record file that a new document's commit writes, as the journal and the case store keep it.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velvane::core {

// One record file: its path relative to the data folder and its full content before and after
// the commit (absent: no file).
struct InitializationWrite {
    std::string path;
    std::optional<std::string> before;
    std::optional<std::string> after;

    bool operator==(const InitializationWrite&) const = default;
    nlohmann::json toJSON() const;
    static InitializationWrite fromJSON(const nlohmann::json& value);  // throws JSONFieldError
};

// A file the commit relies on: it must still hold content of this digest, or be absent when
// the digest is absent.
struct InitializationPrecondition {
    std::string path;
    std::optional<std::string> digest;
};

namespace initialization {

// The case catalog, as a journal names it.
inline constexpr const char* catalogPath = "Projects/projects.json";

std::string base64Encode(std::string_view bytes);
// Standard Base64 with padding; throws JSONFieldError for anything else.
std::string base64Decode(std::string_view text);

}  // namespace initialization
}  // namespace velvane::core
