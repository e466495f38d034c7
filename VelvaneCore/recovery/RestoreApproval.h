#pragma once
// An Agent approval: the user confirmed, for one exact document (content and format), which
// restore source may put its codes back. One small JSON file per document under RestoreApprovals.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace velvane::core {

struct RestoreApproval {
    int64_t version = 1;
    std::string sourceHash;
    std::string format;
    std::string candidateID;
    std::string bindingHash;
    bool revoked = false;

    RestoreApproval() = default;
    // version 1, the format in lower case, not revoked; no validation.
    RestoreApproval(std::string sourceHash, const std::string& format, std::string candidateID,
                    std::string bindingHash);
    bool operator==(const RestoreApproval&) const = default;

    static constexpr const char* invalidMessage = "還原來源確認紀錄無效，請重新確認。";
    void validate() const;
    nlohmann::json toJSON() const;
    static RestoreApproval fromJSON(const nlohmann::json& value);  // throws JSONFieldError
};

struct RestoreApprovalStore {
    static constexpr int64_t fileLimit = 4096;
    std::filesystem::path directory;

    explicit RestoreApprovalStore(std::filesystem::path folder) : directory(std::move(folder)) {}
    std::filesystem::path fileURL(const std::string& sourceHash, const std::string& format) const;
    // None when there is no file or the stored approval was revoked.
    std::optional<RestoreApproval> approval(const std::string& sourceHash, const std::string& format) const;
    void save(const RestoreApproval& approval) const;
    void revoke(const std::string& sourceHash, const std::string& format) const;
};

}  // namespace velvane::core
