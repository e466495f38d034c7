#pragma once
// The two kinds of pseudonym token a new case person can receive: the plain short code formed
// from the case namespace and the person's number, or a readable code ("王○明", "王○2", "郵○1").
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velvane::core::casetokens {

// "〔R" + eight base-62 digits of SHA-256(scope, NUL, value) + "〕"; the same inputs always give
// the same code.
std::string shortToken(std::string_view scope, std::string_view value);

// The first readable code for the kind and text that is not in `used` and occurs in none of the
// `avoid` texts. Throws RedactError "原文不可空白。" or "無法配置不衝突的可讀代號。".
std::string readableToken(std::string_view kind, std::string_view original, const std::set<std::string>& used,
                          const std::vector<std::string>& avoid, bool retainNameEnding);

}  // namespace velvane::core::casetokens
