#pragma once
// The readable codes of one scope ("王○明", "電○1"): allocation without collisions, the validity
// rules of a codebook, assignment for a list of requests, roles, and the restore of a text.
// Pure functions; texts compare under canonical equivalence.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velvane::core {

struct ReadableRequest {
    std::string id;
    std::string kind;  // raw kind name, "manual" or "sheet"
    std::string original;
    bool operator==(const ReadableRequest&) const = default;
};

struct ReadableIdentity {
    std::string id;
    std::string kind;
    std::string original;
    std::string token;
    std::optional<std::string> role;
    bool operator==(const ReadableIdentity&) const = default;
};

struct ReadableCodebook {
    static constexpr int64_t entryLimit = 100'000;
    int64_t version = 1;
    std::string scope;
    std::vector<ReadableIdentity> entries;  // in order of assignment
    bool operator==(const ReadableCodebook&) const = default;
};

namespace ReadableIdentities {

constexpr const char* invalidCodebookMessage = "可讀對照資料無效，停止還原。";

// The first code for the kind and text that is not in `used` and occurs in none of the `avoid`
// texts. Throws "原文不可空白。" or "無法配置不衝突的可讀代號。".
std::string allocateToken(std::string_view kind, std::string_view original, const std::set<std::string>& used,
                          const std::vector<std::string>& avoid, bool retainNameEnding);
void validate(const ReadableCodebook& codebook);
// New identifiers get new codes; known ones must keep their kind and original.
void assign(const std::vector<ReadableRequest>& requests, const std::vector<std::string>& texts,
            bool retainNameEnding, ReadableCodebook& codebook);
ReadableIdentity assignOne(const std::string& id, const std::string& kind, const std::string& original,
                           const std::vector<std::string>& texts, bool retainNameEnding, ReadableCodebook& codebook);
void setRole(const std::string& id, const std::optional<std::string>& role, ReadableCodebook& codebook);
// The caller has already taken the recognised codes out of `text`.
bool hasDamagedCode(std::string_view text, const std::vector<std::string>& tokens);
// Every readable code of the text replaced by its original; all or nothing.
std::string restore(std::string_view text, std::string_view scope, const ReadableCodebook& codebook);

}  // namespace ReadableIdentities
}  // namespace velvane::core
