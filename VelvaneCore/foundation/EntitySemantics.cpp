#include "VelvaneCore/foundation/EntitySemantics.h"

#include <algorithm>
#include <array>
#include <vector>

#include "VelvaneCore/foundation/LineBreak.h"
#include "VelvaneCore/platform/Regex.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

namespace {

struct Alias {
    std::string label;
    PIIKind kind;
};

const std::vector<Alias>& aliasTable() {
    static const std::vector<Alias> table = {
        {"姓名", PIIKind::name}, {"當事人", PIIKind::name}, {"聯絡人", PIIKind::name},
        {"申請人", PIIKind::name}, {"負責人", PIIKind::name}, {"委託人", PIIKind::name},
        {"受訪人", PIIKind::name}, {"受訪者", PIIKind::name},
        {"身分證字號", PIIKind::nationalID}, {"身份證字號", PIIKind::nationalID}, {"身分證", PIIKind::nationalID},
        {"生日", PIIKind::birthDate}, {"出生日期", PIIKind::birthDate}, {"出生年月日", PIIKind::birthDate},
        {"電話", PIIKind::phone}, {"行動電話", PIIKind::phone}, {"手機", PIIKind::phone},
        {"聯絡電話", PIIKind::phone},
        {"電子郵件", PIIKind::email}, {"email", PIIKind::email}, {"e-mail", PIIKind::email},
        {"住址", PIIKind::address}, {"地址", PIIKind::address}, {"通訊地址", PIIKind::address},
        {"戶籍地址", PIIKind::address},
        {"帳號", PIIKind::account}, {"收款帳號", PIIKind::account}, {"銀行帳號", PIIKind::account},
        {"帳戶", PIIKind::account},
    };
    return table;
}

// Longest label first; labels of equal length keep the table's order.
const std::vector<Alias>& aliasesLongestFirst() {
    static const std::vector<Alias> sorted = [] {
        std::vector<Alias> list = aliasTable();
        std::stable_sort(list.begin(), list.end(), [](const Alias& a, const Alias& b) {
            return unicode::graphemeCount(a.label) > unicode::graphemeCount(b.label);
        });
        return list;
    }();
    return sorted;
}

constexpr std::array<std::string_view, 17> genericWords = {
    "資料", "名冊", "當事人資料", "聯絡人資料", "承辦事項", "案件摘要", "案件編號", "會議時間", "爭議金額",
    "被告", "原告", "法官", "書記官", "檢察官", "審判長", "代理人", "案號"};

// ICU patterns exactly as the rules state them; one compiled set per thread.
struct Patterns {
    Regex organizationSuffix{
        R"((?:法院|檢察署|政府|警察局|分局|派出所|公所|公會|委員會|有限公司|股份有限公司|事務所|醫院|學校|大學)$)"};
    Regex addressCharacter{R"([縣市區鄉鎮路街巷弄號樓])"};
    Regex name{R"(^(?:[\p{Han}\s]{2,8}|[\p{L}][\p{L} .·．'’-]{1,60})$)"};
    Regex nationalID{R"((?i)^[A-Z][12ABCD89][0-9]{8}$)"};
    Regex phone{R"(^\+?[0-9][0-9 ()-]{5,22}[0-9]$)"};
    Regex email{R"(^[^@\s]+[ \t\u00A0\u3000]{0,3}@[ \t\u00A0\u3000]{0,3}[^@\s]+\.[^@\s]+$)"};
    Regex birthDate{
        R"(^(?:民國[ \t\u00A0\u3000]{0,3})?\d{2,4}[ \t\u00A0\u3000]{0,3}[年/.-][ \t\u00A0\u3000]{0,3}\d{1,2}[ \t\u00A0\u3000]{0,3}[月/.-][ \t\u00A0\u3000]{0,3}\d{1,2}(?!\d)(?:[ \t\u00A0\u3000]{0,3}日)?$)"};
    Regex wholeBirthDate{
        R"(\A(?:民國[ \t\u00A0\u3000]{0,3})?\d{2,4}[ \t\u00A0\u3000]{0,3}[年/.-][ \t\u00A0\u3000]{0,3}\d{1,2}[ \t\u00A0\u3000]{0,3}[月/.-][ \t\u00A0\u3000]{0,3}\d{1,2}(?!\d)(?:[ \t\u00A0\u3000]{0,3}日)?\z)"};
    Regex account{R"(^[0-9][0-9 -]{6,23}[0-9]$)"};
    Regex blankRun{R"([ \t\u00A0\u3000]{1,3})"};
    Regex addressSpacing{
        R"((?<=[0-9])[ \t\u00A0\u3000]{1,3}(?=[段巷弄號樓之])|(?<=[段巷弄號樓之])[ \t\u00A0\u3000]{1,3}(?=[0-9]))"};
};

const Patterns& patterns() {
    thread_local const Patterns compiled;
    return compiled;
}

// Removes white space, line breaks, ":" and "：" from both ends.
std::string labelTrimmed(std::string_view text) {
    std::u32string chars = unicode::toUTF32(text);
    auto strip = [](char32_t c) { return unicode::isWhiteSpace(c) || c == U':' || c == U'：'; };
    size_t first = 0, last = chars.size();
    while (first < last && strip(chars[first])) ++first;
    while (last > first && strip(chars[last - 1])) --last;
    return unicode::fromUTF32(std::u32string_view(chars).substr(first, last - first));
}

std::string labelKey(std::string_view text) { return unicode::lowercased(labelTrimmed(text)); }

bool plausibleName(std::string_view value) {
    const Patterns& p = patterns();
    if (p.organizationSuffix.search(value)) return false;
    if (value.find("資料") != std::string_view::npos || value.find("名冊") != std::string_view::npos) return false;
    if (!EntitySemantics::hasNonHanCharacter(value)) {
        std::u32string kept;
        for (char32_t c : unicode::toUTF32(value))
            if (!unicode::isWhiteSpace(c)) kept.push_back(c);
        if (unicode::graphemeCount(unicode::fromUTF32(kept)) > 5) return false;
    }
    return p.name.search(value);
}

bool plausibleAddress(std::string_view value) {
    const Patterns& p = patterns();
    return unicode::graphemeCount(value) >= 5 && !p.organizationSuffix.search(value) &&
           p.addressCharacter.search(value);
}

}  // namespace

namespace piikind {
std::optional<PIIKind> fromAlias(std::string_view label) {
    std::string key = labelKey(label);
    for (const Alias& alias : aliasTable())
        if (alias.label == key) return alias.kind;
    return std::nullopt;
}
}  // namespace piikind

bool EntitySemantics::isFieldLabel(std::string_view text) {
    if (piikind::fromAlias(text)) return true;
    std::string key = labelKey(text);
    return std::find(genericWords.begin(), genericWords.end(), key) != genericWords.end();
}

bool EntitySemantics::hasOrganizationSuffix(std::string_view text) { return patterns().organizationSuffix.search(text); }

bool EntitySemantics::hasNonHanCharacter(std::string_view text) {
    for (char32_t c : unicode::toUTF32(text)) {
        if (c == U' ' || c == U'\t' || c == U'\n') continue;
        if (c >= 0x3400 && c <= 0x9FFF) continue;
        return true;
    }
    return false;
}

bool EntitySemantics::isPlausible(std::string_view value, PIIKind kind) {
    if (isFieldLabel(value)) return false;
    const Patterns& p = patterns();
    switch (kind) {
        case PIIKind::name: return plausibleName(value);
        case PIIKind::nationalID: return p.nationalID.search(value);
        case PIIKind::address: return plausibleAddress(value);
        case PIIKind::phone: return p.phone.search(value);
        case PIIKind::email: return p.email.search(value);
        case PIIKind::birthDate: return p.birthDate.search(value);
        case PIIKind::account: return p.account.search(value);
        case PIIKind::organization:
        case PIIKind::passport:
        case PIIKind::businessID:
        case PIIKind::licensePlate:
        case PIIKind::location: return true;
    }
    return true;
}

std::string EntitySemantics::normalized(std::string_view value, PIIKind kind) {
    const Patterns& p = patterns();
    if (kind == PIIKind::address) {
        if (containsLineBreak(value)) return std::string(value);
        return p.addressSpacing.replaceAll(value, "");
    }
    if (kind == PIIKind::birthDate && p.wholeBirthDate.search(value)) return p.blankRun.replaceAll(value, "");
    return std::string(value);
}

std::string EntitySemantics::strippingLabel(std::string_view text, PIIKind kind) {
    for (const Alias& alias : aliasesLongestFirst()) {
        if (alias.kind != kind || !text.starts_with(alias.label)) continue;
        std::string rest = labelTrimmed(text.substr(alias.label.size()));
        if (isPlausible(rest, kind)) return rest;
    }
    return std::string(text);
}

}  // namespace velvane::core
