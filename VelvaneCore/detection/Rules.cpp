#include "VelvaneCore/detection/Rules.h"

#include "VelvaneCore/detection/SpanMask.h"
#include "VelvaneCore/foundation/EntitySemantics.h"
#include "VelvaneCore/platform/Regex.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core::Rules {

const std::vector<PatternRule>& patternRules() {
    static const std::vector<PatternRule> rows = {
        {PIIKind::organization,
         R"((?:^|[：:\s，,。；;])((?:(?:臺灣|台灣)[\p{Han}]{0,8}(?:法院|檢察署)|最高法院|最高行政法院|司法院|法務部))(?=$|[\s，,。；;）)]))",
         1},
        {PIIKind::passport, R"((?:護照(?:號碼|號)?|passport)\s*[:：]?\s*([A-Z0-9]{7,10})(?![A-Z0-9]))", 1},
        {PIIKind::businessID, R"((?:統一編號|統編)\s*[:：]?\s*([0-9]{8})(?!\d))", 1},
        {PIIKind::licensePlate, R"((?:車牌(?:號碼)?|牌照)\s*[:：]?\s*([A-Z0-9]{2,4}-[A-Z0-9]{2,4})(?![A-Z0-9]))", 1},
        {PIIKind::nationalID, R"((?i)(?<![A-Z0-9])[A-Z][12ABCD89][0-9]{8}(?![A-Z0-9]))", 0},
        {PIIKind::phone,
         R"((?<!\d)(?:(?:\+?886[\s-]?[9]?|0)9?\d{2}[\s-]?\d{3}[\s-]?\d{3}|0[2-8][\s-]?\d{3,4}[\s-]?\d{4})(?!\d))", 0},
        {PIIKind::email, R"([A-Za-z0-9._%+\-]+[ \t\u00A0\u3000]{0,3}@[ \t\u00A0\u3000]{0,3}[A-Za-z0-9.\-]+\.[A-Za-z]{2,})", 0},
        {PIIKind::address,
         R"([\p{Han}]{2,3}[縣市][\p{Han}0-9一二三四五六七八九十之\-\s]*?[0-9一二三四五六七八九十百]+\s*號(?:之[0-9]+)?(?:\s*[0-9一二三四五六七八九十]+[ \t\u00A0\u3000]{0,3}樓)?)",
         0},
        {PIIKind::name,
         R"((?:姓名|申請人|當事人|被告|原告|受任人|委任人|委託人|受訪人|受訪者|聯絡人|負責人)\s*[:：]?\s*([\p{Han}·．]{2,5})(?=$|[\s，,。；;、（）()]))",
         1},
        {PIIKind::birthDate,
         R"((?:生日|出生(?:日期|年月日)?|生於)[ \t\u00A0\u3000]{0,3}[:：]?[ \t\u00A0\u3000]{0,3}((?:民國[ \t\u00A0\u3000]{0,3})?\d{2,4}[ \t\u00A0\u3000]{0,3}[年/.-][ \t\u00A0\u3000]{0,3}\d{1,2}[ \t\u00A0\u3000]{0,3}[月/.-][ \t\u00A0\u3000]{0,3}\d{1,2}(?!\d)(?:[ \t\u00A0\u3000]{0,3}日)?))",
         1},
        {PIIKind::account, R"((?:帳號|帳戶|卡號)\s*[:：]?\s*([0-9][0-9 -]{6,23}[0-9]))", 1},
        {PIIKind::account, R"((?<!\d)(?:\d{4}[ -]){3}\d{4}(?!\d))", 0},
    };
    return rows;
}

std::vector<Finding> findings(const TextRegion& region, const std::set<PIIKind>& kinds) {
    std::vector<Finding> found;
    const std::string& text = region.text;
    const std::optional<PIIKind> labelled =
        region.fieldLabel ? piikind::fromAlias(*region.fieldLabel) : std::optional<PIIKind>();
    if (labelled && kinds.contains(*labelled) && EntitySemantics::isPlausible(text, *labelled))
        found.push_back(Finding{*labelled, TextRange{0, unicode::utf16Length(text)}, "欄位規則"});
    if (kinds.empty()) return found;
    const bool labelFits = labelled && EntitySemantics::isPlausible(text, *labelled);
    for (const auto& row : patternRules()) {
        if (!kinds.contains(row.kind)) continue;
        if (labelFits && *labelled != row.kind) continue;
        const Regex pattern(row.pattern);  // compiled per call; nothing is cached between regions
        for (const auto& match : pattern.allMatches(text)) {
            if (size_t(row.group) >= match.groups.size() || !match.groups[size_t(row.group)]) continue;
            const auto& value = match.groupTexts[size_t(row.group)];
            if (value && EntitySemantics::isPlausible(*value, row.kind))
                found.push_back(Finding{row.kind, *match.groups[size_t(row.group)], "規則"});
        }
    }
    return found;
}

std::vector<Mask> masks(const TextRegion& region, const std::set<PIIKind>& kinds) {
    std::vector<Mask> result;
    for (const auto& finding : findings(region, kinds))
        result.push_back(SpanMask::masks(region, finding.range, finding.kind, finding.reason));
    return result;
}

std::vector<Mask> masks(const std::vector<TextRegion>& regions, const std::set<PIIKind>& kinds) {
    std::vector<Mask> result;
    for (const auto& region : regions) {
        auto found = masks(region, kinds);
        result.insert(result.end(), found.begin(), found.end());
    }
    return result;
}

}  // namespace velvane::core::Rules
