#include "VelvaneCore/cases/CasePersonTokens.h"

#include "VelvaneCore/codebook/ReadableCodebook.h"
#include "VelvaneCore/codebook/RecoveryTokens.h"

namespace velvane::core::casetokens {

std::string shortToken(std::string_view scope, std::string_view value) {
    return RecoveryTokens::shortToken(scope, value);
}

std::string readableToken(std::string_view kind, std::string_view original, const std::set<std::string>& used,
                          const std::vector<std::string>& avoid, bool retainNameEnding) {
    return ReadableIdentities::allocateToken(kind, original, used, avoid, retainNameEnding);
}

}  // namespace velvane::core::casetokens
