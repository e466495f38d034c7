#include "VelvaneCore/codebook/RecoveryTokens.h"

#include "VelvaneCore/records/ReadableIdentities.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/Regex.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core::RecoveryTokens {

const char* const pattern = "〔(?:VV-[A-Fa-f0-9]{8}-[0-9]+|R[A-Za-z0-9]{8})〕";
const char* const anyCodePattern =
    "(?:〔(?:VV-[A-Fa-f0-9]{8}-[0-9]+|R[A-Za-z0-9]{8})〕|[\\u3400-\\u4DBF\\u4E00-\\u9FFF\\uF900-\\uFAFF]○(?:[\\u3400-"
    "\\u4DBF\\u4E00-\\u9FFF\\uF900-\\uFAFF](?:[1-9][0-9]*)?|[1-9][0-9]*)(?![A-Za-z0-9]))";

namespace {
constexpr const char* base62 = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr const char* splitMessage = "代號可能被換行或定位字元切開，請核對完整代號後再還原；未產生部分還原文件。";

bool isBreak(char16_t unit) { return unit >= 0x09 && unit <= 0x0D; }
}  // namespace

bool containsCode(std::string_view text) {
    std::string folded = unicode::uppercased(unicode::nfkc(text));
    for (const char* marker : {"VV-", "〔VV", "〔R", "[R"})
        if (folded.find(marker) != std::string::npos) return true;
    static const Regex bare("R[A-Z0-9]{8}〕");
    return bare.search(folded);
}

std::string tokenPattern(const std::vector<std::string>& readable) {
    for (const std::string& token : readable)
        if (ReadableIdentities::containsCode(token)) return anyCodePattern;
    return pattern;
}

std::string shortToken(std::string_view scope, std::string_view value) {
    std::string input(scope);
    input.push_back('\0');
    input.append(value);
    std::string digest = FileDigest::sha256Raw(input);
    uint64_t n = 0;
    for (int i = 0; i < 8; ++i) n = (n << 8) | uint8_t(digest[size_t(i)]);
    constexpr uint64_t modulus = 218'340'105'584'896ULL;  // 62^8
    n %= modulus;
    std::string digits(8, '0');
    for (int i = 7; i >= 0; --i) {
        digits[size_t(i)] = base62[n % 62];
        n /= 62;
    }
    return "〔R" + digits + "〕";
}

void rejectSplitCodes(std::string_view text) {
    std::u16string units = unicode::toUTF16(text);
    bool anyBreak = false;
    for (char16_t unit : units) anyBreak = anyBreak || isBreak(unit);
    if (!anyBreak) return;
    std::u16string stripped;
    std::vector<int64_t> cuts;
    for (char16_t unit : units) {
        if (isBreak(unit))
            cuts.push_back(int64_t(stripped.size()));
        else
            stripped.push_back(unit);
    }
    static const Regex any(anyCodePattern);
    size_t next = 0;
    for (const RegexMatch& match : any.allMatches(unicode::fromUTF16(stripped))) {
        while (next < cuts.size() && cuts[next] <= match.range.location) ++next;
        if (next < cuts.size() && cuts[next] < match.range.location + match.range.length)
            throw RedactError(splitMessage);
    }
}

}  // namespace velvane::core::RecoveryTokens
