#include "VelvaneCore/jobs/OutlineSuggestions.h"

#include <unicode/uchar.h>

#include <optional>
#include <unordered_set>

#include "VelvaneCore/platform/JSONFields.h"
#include "VelvaneCore/platform/Regex.h"
#include "VelvaneCore/platform/UUID.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

using nlohmann::json;

namespace {

// The five patterns, matched against a whole white-space-free line (ICU syntax).
struct Patterns {
    Regex court{R"(^(?:(?:[臺台]灣|福建)[\p{Han}]{2,20}(?:法院|檢察署)(?:[\p{Han}]{2,4}分(?:院|署))?|最高(?:行政法院|法院|檢察署)|智慧財產及商業法院|(?:[臺台]北|[臺台]中|高雄)高等行政法院)(?:檢察官)?$)"};
    Regex documentType{R"(^(?:(?:檢察官)?(?:起訴書|不起訴處分書|緩起訴處分書|聲請簡易判決處刑書)|民事起訴狀|刑事告訴狀|民事準備書狀|刑事答辯狀|答辯狀|準備書狀|起訴狀|民事判決|刑事判決|行政判決|判決|民事裁定|刑事裁定|裁定|訊問筆錄|詢問筆錄|調查筆錄|警詢筆錄|偵訊筆錄|勘驗筆錄|搜索扣押筆錄|準備程序筆錄|言詞辯論筆錄|筆錄|鑑定報告書|鑑定報告|鑑定書|調解筆錄|和解筆錄|陳報狀|上訴狀|抗告狀)$)"};
    Regex documentTitle{R"(^(?:(?:[臺台]灣|福建)[\p{Han}]{2,20}(?:法院|檢察署)(?:[\p{Han}]{2,4}分(?:院|署))?|最高(?:行政法院|法院|檢察署)|智慧財產及商業法院|(?:[臺台]北|[臺台]中|高雄)高等行政法院)?(?:(?:檢察官)?(?:起訴書|不起訴處分書|緩起訴處分書|聲請簡易判決處刑書)|民事起訴狀|刑事告訴狀|民事準備書狀|刑事答辯狀|答辯狀|準備書狀|起訴狀|民事判決|刑事判決|行政判決|判決|民事裁定|刑事裁定|裁定|訊問筆錄|詢問筆錄|調查筆錄|警詢筆錄|偵訊筆錄|勘驗筆錄|搜索扣押筆錄|準備程序筆錄|言詞辯論筆錄|筆錄|鑑定報告書|鑑定報告|鑑定書|調解筆錄|和解筆錄|陳報狀|上訴狀|抗告狀)$)"};
    Regex exhibit{R"(^(?:原證|被證|告證|證物|附件|附表)(?:第)?[0-9０-９一二三四五六七八九十百]+(?:號)?(?:[：:、.．-].{1,50})?$)"};
    Regex chapter{R"(^[壹貳參肆伍陸柒捌玖拾一二三四五六七八九十]+[、．.].{1,40}$)"};
};

const Patterns& patterns() {
    static const Patterns compiled;  // a pattern that fails to compile is a programming error
    return compiled;
}

bool isLineEnd(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

std::vector<std::string> splitLines(std::string_view text) {
    std::u32string chars = unicode::toUTF32(text);
    std::u32string joined;
    joined.reserve(chars.size());
    for (size_t i = 0; i < chars.size(); ++i) {
        if (chars[i] == U'\r' && i + 1 < chars.size() && chars[i + 1] == U'\n') continue;
        joined.push_back(chars[i]);
    }
    std::vector<std::string> lines;
    std::u32string current;
    for (char32_t c : joined) {
        if (isLineEnd(c)) {
            lines.push_back(unicode::fromUTF32(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    lines.push_back(unicode::fromUTF32(current));
    return lines;
}

bool holdsControlCharacter(const std::string& text) {
    for (char32_t c : unicode::toUTF32(text)) {
        int8_t type = u_charType(static_cast<UChar32>(c));
        if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) return true;
    }
    return false;
}

std::string keyOf(const std::string& line) {
    std::u32string kept;
    for (char32_t c : unicode::toUTF32(line)) {
        if (!unicode::isWhiteSpace(c)) kept.push_back(c);
    }
    return unicode::fromUTF32(kept);
}

struct HeldCourt {
    std::string line;
    std::string key;
};

}  // namespace

json OutlineCandidate::toJSON() const { return json{{"item", item.toJSON()}, {"reason", reason}}; }

OutlineCandidate OutlineCandidate::fromJSON(const json& value) {
    return OutlineCandidate{OutlineItem::fromJSON(jsonfields::require(value, "item")),
                            jsonfields::requireString(value, "reason")};
}

std::vector<OutlineCandidate> OutlineSuggestions::candidates(std::string_view text, int64_t page,
                                                             int64_t limit) {
    std::vector<OutlineCandidate> found;
    if (page < 0 || limit < 1) return found;
    const int64_t cap = std::min(limit, maximumCandidates);
    const Patterns& p = patterns();

    std::optional<HeldCourt> held;
    std::unordered_set<std::string> takenKeys;
    for (const std::string& raw : splitLines(text)) {
        std::string line = unicode::trimmed(raw);
        if (line.empty() || unicode::utf16Length(line) > 200 || holdsControlCharacter(line)) {
            held.reset();
            continue;
        }
        std::string key = keyOf(line);
        if (p.court.matches(key)) {
            held = HeldCourt{line, key};
            continue;
        }

        std::string title = line;
        if (held && unicode::utf16Length(held->line) + unicode::utf16Length(line) <= 200 &&
            p.documentType.matches(key) && p.documentTitle.matches(held->key + key)) {
            title = held->line + line;
            key = held->key + key;
        }
        held.reset();

        int64_t level = 0;
        const char* reason = nullptr;
        if (p.documentTitle.matches(key)) {
            level = 1;
            reason = OutlineCandidate::documentTitleReason;
        } else if (p.exhibit.matches(key)) {
            level = 2;
            reason = OutlineCandidate::exhibitReason;
        } else if (p.chapter.matches(key)) {
            level = 2;
            reason = OutlineCandidate::chapterReason;
        } else {
            continue;
        }
        if (!takenKeys.insert(key).second) continue;
        found.push_back(OutlineCandidate{OutlineItem{UUID::random().uuidString(), title, page, level}, reason});
        if (int64_t(found.size()) >= cap) break;
    }
    return found;
}

}  // namespace velvane::core
