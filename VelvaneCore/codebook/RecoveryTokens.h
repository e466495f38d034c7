#pragma once
// The shapes of reversible codes: short codes "〔R…〕", numbered document codes "〔VV-…〕" and
// readable codes ("王○明", "王○2"). Pure functions; the patterns are ICU syntax.
#include <string>
#include <string_view>
#include <vector>

namespace velvane::core::RecoveryTokens {

// Short and numbered codes.
extern const char* const pattern;
// Short, numbered and readable codes.
extern const char* const anyCodePattern;

// A coarse test for anything that looks like a short or numbered code (readable codes are not
// detected); errs towards yes.
bool containsCode(std::string_view text);
// The pattern that finds the codes of a payload: widened to readable codes when one token is one.
std::string tokenPattern(const std::vector<std::string>& readable);
// "〔R" + eight base-62 digits of SHA-256(scope, NUL, value) + "〕".
std::string shortToken(std::string_view scope, std::string_view value);
// Throws RedactError when a tab or line break lies strictly inside a code.
void rejectSplitCodes(std::string_view text);

}  // namespace velvane::core::RecoveryTokens
