#include "VelvaneCore/codebook/ReadableCodebook.h"

#include <map>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/Regex.h"
#include "VelvaneCore/platform/Unicode.h"
#include "VelvaneCore/records/ReadableIdentities.h"

namespace velvane::core::ReadableIdentities {

namespace {

constexpr int64_t maximumAttempts = 1'000'000;
constexpr const char* damagedMessage = "代號已被修改或截斷，請核對 AI 文件；不會猜測還原。";
constexpr const char* hanClass = "[\\u3400-\\u4DBF\\u4E00-\\u9FFF\\uF900-\\uFAFF]";

const Regex& codeRegex() {
    static const Regex regex(codePattern);
    return regex;
}

const Regex& wholeCodeRegex() {
    static const Regex regex("^(?:" + std::string(codePattern) + ")$");
    return regex;
}

const Regex& codeHeadRegex() {
    static const Regex regex(std::string(hanClass) + "○");
    return regex;
}

bool isSingleHan(const std::string& character) {
    static const Regex regex("^" + std::string(hanClass) + "$");
    return regex.matches(character);
}

const std::string& prefix(std::string_view kind) {
    static const std::map<std::string, std::string, std::less<>> table{
        {"nationalID", "證"}, {"phone", "電"},     {"email", "郵"},        {"account", "帳"}, {"address", "址"},
        {"birthDate", "生"},  {"organization", "機"}, {"sheet", "表"}, {"manual", "文"}};
    static const std::string other = "文";
    auto it = table.find(kind);
    return it == table.end() ? other : it->second;
}

bool containsText(std::string_view haystack, std::string_view needle) {
    return unicode::nfc(haystack).find(unicode::nfc(needle)) != std::string::npos;
}

std::string withMark(const std::string& token, std::string_view mark) {
    static const std::string circle = "○";
    std::string result;
    size_t from = 0;
    for (size_t at = token.find(circle); at != std::string::npos; at = token.find(circle, from)) {
        result.append(token, from, at - from);
        result.append(mark);
        from = at + circle.size();
    }
    result.append(token, from, std::string::npos);
    return result;
}

constexpr const char* lookalikes[] = {"O", "Ｏ", "◯", "〇"};

}  // namespace

std::string allocateToken(std::string_view kind, std::string_view original, const std::set<std::string>& used,
                          const std::vector<std::string>& avoid, bool retainNameEnding) {
    if (original.empty()) throw RedactError("原文不可空白。");
    std::string base;
    bool firstWithoutNumber = false;
    if (kind == "name") {
        auto characters = unicode::graphemes(unicode::nfc(original));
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
    std::vector<std::string> normalisedAvoid;
    normalisedAvoid.reserve(avoid.size());
    for (const auto& text : avoid) normalisedAvoid.push_back(unicode::nfc(text));
    for (int64_t attempt = 1; attempt <= maximumAttempts; ++attempt) {
        std::string candidate = (attempt == 1 && firstWithoutNumber) ? base : base + std::to_string(attempt);
        if (used.count(candidate)) continue;
        bool occurs = false;
        for (const auto& text : normalisedAvoid)
            if (text.find(candidate) != std::string::npos) {
                occurs = true;
                break;
            }
        if (!occurs) return candidate;
    }
    throw RedactError("無法配置不衝突的可讀代號。");
}

void validate(const ReadableCodebook& codebook) {
    auto fail = [] { throw RedactError(invalidCodebookMessage); };
    if (codebook.version != 1 || codebook.scope.empty()) fail();
    if (int64_t(codebook.entries.size()) > ReadableCodebook::entryLimit) fail();
    std::set<std::string> ids, tokens;
    for (const auto& entry : codebook.entries)
        if (!ids.insert(unicode::nfc(entry.id)).second) fail();
    for (const auto& entry : codebook.entries)
        if (!tokens.insert(unicode::nfc(entry.token)).second) fail();
    for (const auto& entry : codebook.entries)
        if (entry.id.empty() || entry.original.empty() || !wholeCodeRegex().matches(entry.token)) fail();
}

void assign(const std::vector<ReadableRequest>& requests, const std::vector<std::string>& texts,
            bool retainNameEnding, ReadableCodebook& codebook) {
    validate(codebook);
    std::map<std::string, size_t> byID;
    std::set<std::string> used;
    for (size_t i = 0; i < codebook.entries.size(); ++i) {
        byID.emplace(unicode::nfc(codebook.entries[i].id), i);
        used.insert(codebook.entries[i].token);
    }
    for (const auto& request : requests) {
        auto known = byID.find(unicode::nfc(request.id));
        if (known != byID.end()) {
            const auto& entry = codebook.entries[known->second];
            if (!unicode::canonicallyEqual(entry.kind, request.kind) ||
                !unicode::canonicallyEqual(entry.original, request.original))
                throw RedactError("人物身分與原文不符，請明確設定別名。");
            continue;
        }
        if (request.id.empty() || int64_t(codebook.entries.size()) >= ReadableCodebook::entryLimit)
            throw RedactError("可讀對照資料超過限制。");
        std::string token = allocateToken(request.kind, request.original, used, texts, retainNameEnding);
        codebook.entries.push_back({request.id, request.kind, request.original, token, std::nullopt});
        byID.emplace(unicode::nfc(request.id), codebook.entries.size() - 1);
        used.insert(token);
    }
}

ReadableIdentity assignOne(const std::string& id, const std::string& kind, const std::string& original,
                           const std::vector<std::string>& texts, bool retainNameEnding, ReadableCodebook& codebook) {
    assign({{id, kind, original}}, texts, retainNameEnding, codebook);
    for (const auto& entry : codebook.entries)
        if (unicode::canonicallyEqual(entry.id, id)) return entry;
    throw RedactError(invalidCodebookMessage);
}

void setRole(const std::string& id, const std::optional<std::string>& role, ReadableCodebook& codebook) {
    for (auto& entry : codebook.entries) {
        if (!unicode::canonicallyEqual(entry.id, id)) continue;
        if (!role) {
            entry.role.reset();
            return;
        }
        if (unicode::graphemeCount(*role) > 80) throw RedactError("角色設定無效。");
        entry.role = unicode::trimmed(*role);
        return;
    }
    throw RedactError("角色設定無效。");
}

bool hasDamagedCode(std::string_view text, const std::vector<std::string>& tokens) {
    std::string normalised = unicode::nfc(text);
    if (codeHeadRegex().search(normalised)) return true;
    for (const std::string& token : tokens) {
        if (!codeRegex().search(token)) continue;
        for (const char* mark : lookalikes)
            if (containsText(normalised, withMark(token, mark))) return true;
    }
    return false;
}

std::string restore(std::string_view text, std::string_view scope, const ReadableCodebook& codebook) {
    validate(codebook);
    if (!unicode::canonicallyEqual(scope, codebook.scope))
        throw RedactError("請選擇這份文件所屬案件的對照，不能跨案猜測還原。");
    std::map<std::string, std::string> originals;
    for (const auto& entry : codebook.entries) originals.emplace(unicode::nfc(entry.token), entry.original);
    std::vector<RegexMatch> matches = codeRegex().allMatches(text);
    std::u16string units = unicode::toUTF16(text);
    std::u16string remainder;
    int64_t at = 0;
    for (const auto& match : matches) {
        remainder.append(units, size_t(at), size_t(match.range.location - at));
        at = match.range.end();
    }
    remainder.append(units, size_t(at), std::u16string::npos);
    std::string rest = unicode::fromUTF16(remainder);
    if (codeHeadRegex().search(rest)) throw RedactError(damagedMessage);
    for (const auto& entry : codebook.entries) {
        if (!codeRegex().search(entry.token)) continue;
        for (const char* mark : lookalikes)
            if (containsText(rest, withMark(entry.token, mark))) throw RedactError(damagedMessage);
    }
    if (matches.empty()) throw RedactError("沒有完整可還原的代號，未產生文件。");
    for (auto match = matches.rbegin(); match != matches.rend(); ++match) {
        auto found = originals.find(unicode::nfc(match->text));
        if (found == originals.end()) throw RedactError("含有本案件未登錄的代號，未產生還原文件。");
        units.replace(size_t(match->range.location), size_t(match->range.length), unicode::toUTF16(found->second));
    }
    return unicode::fromUTF16(units);
}

}  // namespace velvane::core::ReadableIdentities
