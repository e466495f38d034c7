#include "VelvaneCore/cases/CasePersonTokens.h"

#include <map>

#include "VelvaneCore/codebook/RecoveryTokens.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/Regex.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core::casetokens {

namespace {

constexpr int64_t maximumAttempts = 1'000'000;

bool isSingleHan(const std::string& character) {
    static const Regex pattern("^[\\u3400-\\u4DBF\\u4E00-\\u9FFF\\uF900-\\uFAFF]$");
    return pattern.matches(character);
}

const std::string& prefix(std::string_view kind) {
    static const std::map<std::string, std::string, std::less<>> table{
        {"nationalID", "證"}, {"phone", "電"},        {"email", "郵"}, {"account", "帳"},
        {"address", "址"},    {"birthDate", "生"},    {"organization", "機"},
        {"sheet", "表"},      {"manual", "文"}};
    static const std::string other = "文";
    auto it = table.find(kind);
    return it == table.end() ? other : it->second;
}

}  // namespace

std::string shortToken(std::string_view scope, std::string_view value) {
    return RecoveryTokens::shortToken(scope, value);
}

std::string readableToken(std::string_view kind, std::string_view original, const std::set<std::string>& used,
                          const std::vector<std::string>& avoid, bool retainNameEnding) {
    if (original.empty()) throw RedactError("原文不可空白。");
    std::string base;
    bool firstWithoutNumber = false;
    if (kind == "name") {
        auto characters = unicode::graphemes(original);
        bool allHan = characters.size() >= 2 && characters.size() <= 6;
        for (const auto& c : characters) allHan = allHan && isSingleHan(c);
        if (allHan && retainNameEnding && characters.size() != 2) {
            base = characters.front() + "○" + characters.back();
            firstWithoutNumber = true;
        } else if (allHan) {
            base = characters.front() + "○";
        } else {
            base = "人○";
        }
    } else {
        base = prefix(kind) + "○";
    }
    for (int64_t attempt = 1; attempt <= maximumAttempts; ++attempt) {
        std::string candidate = (attempt == 1 && firstWithoutNumber) ? base : base + std::to_string(attempt);
        if (used.count(candidate)) continue;
        bool occurs = false;
        for (const auto& text : avoid)
            if (text.find(candidate) != std::string::npos) {
                occurs = true;
                break;
            }
        if (!occurs) return candidate;
    }
    throw RedactError("無法配置不衝突的可讀代號。");
}

}  // namespace velvane::core::casetokens
