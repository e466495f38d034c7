#include "VelvaneCore/comparison/ComparisonInline.h"

#include <algorithm>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/JSONFields.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

namespace jf = jsonfields;
using nlohmann::json;

namespace {

struct Token {
    std::string key;
    int64_t location = 0;
    int64_t length = 0;
    bool isBreak = false;
};

std::vector<Token> tokens(const std::string& text, const ComparisonCheckpoint& check) {
    std::vector<Token> out;
    std::u16string units = unicode::toUTF16(text);
    int64_t offset = 0;
    for (const auto& range : unicode::graphemeRanges(text)) {
        check();
        std::u16string piece = units.substr(static_cast<size_t>(range.location), static_cast<size_t>(range.length));
        Token t;
        t.key = unicode::nfc(unicode::fromUTF16(piece));
        t.location = offset;
        t.length = range.length;
        t.isBreak = piece.find(u'\n') != std::u16string::npos || piece.find(u'\r') != std::u16string::npos;
        out.push_back(std::move(t));
        offset += range.length;
    }
    return out;
}

std::vector<ComparisonInlineRange> ranges(const std::vector<Token>& list, const std::vector<char>& changed) {
    std::vector<ComparisonInlineRange> out;
    for (size_t i = 0; i < list.size(); ++i) {
        if (!changed[i]) continue;
        if (!out.empty() && out.back().end() == list[i].location)
            out.back().length += list[i].length;
        else
            out.push_back({list[i].location, list[i].length});
    }
    return out;
}

std::vector<ComparisonInlineRange> wholeText(const std::string& text) {
    int64_t n = unicode::utf16Length(text);
    if (n == 0) return {};
    return {{0, n}};
}

bool anyChangedBreak(const std::vector<Token>& list, const std::vector<char>& changed) {
    for (size_t i = 0; i < list.size(); ++i)
        if (changed[i] && list[i].isBreak) return true;
    return false;
}

}  // namespace

json ComparisonInlineRange::toJSON() const { return json{{"location", location}, {"length", length}}; }

ComparisonInlineRange ComparisonInlineRange::fromJSON(const json& value) {
    return {jf::requireInt(value, "location"), jf::requireInt(value, "length")};
}

json ComparisonInlineResult::toJSON() const {
    json b = json::array(), a = json::array();
    for (const auto& r : before) b.push_back(r.toJSON());
    for (const auto& r : after) a.push_back(r.toJSON());
    return json{{"before", b}, {"after", a}, {"coarse", coarse}, {"lineBreakChanged", lineBreakChanged}};
}

ComparisonInlineResult ComparisonInlineResult::fromJSON(const json& value) {
    ComparisonInlineResult r;
    for (const auto& v : jf::require(value, "before")) r.before.push_back(ComparisonInlineRange::fromJSON(v));
    for (const auto& v : jf::require(value, "after")) r.after.push_back(ComparisonInlineRange::fromJSON(v));
    r.coarse = jf::requireBool(value, "coarse");
    r.lineBreakChanged = jf::requireBool(value, "lineBreakChanged");
    return r;
}

bool ComparisonInline::containsLineBreak(const std::string& text) {
    return text.find('\n') != std::string::npos || text.find('\r') != std::string::npos;
}

std::string ComparisonInline::joinedText(const std::vector<ComparisonUnit>& units) {
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        if (i > 0) out += '\n';
        out += units[i].text;
    }
    return out;
}

ComparisonInlineResult ComparisonInline::compare(const std::string& before, const std::string& after, int64_t limit,
                                                 const ComparisonCheckpoint& checkpoint) {
    auto check = [&] {
        if (checkpoint) checkpoint();
    };
    check();
    if (limit < 0 || limit > maximumLimit) throw RedactError("細比上限無效。");
    ComparisonInlineResult result;
    if (before == after) return result;
    if (unicode::utf16Length(before) > maximumAlignedText || unicode::utf16Length(after) > maximumAlignedText) {
        result.before = wholeText(before);
        result.after = wholeText(after);
        result.coarse = true;
        return result;
    }
    std::vector<Token> a = tokens(before, check);
    std::vector<Token> b = tokens(after, check);
    std::vector<char> ca(a.size(), 1), cb(b.size(), 1);
    size_t p = 0;
    while (p < a.size() && p < b.size() && a[p].key == b[p].key) {
        check();
        ca[p] = cb[p] = 0;
        ++p;
    }
    size_t ea = a.size(), eb = b.size();
    while (ea > p && eb > p && a[ea - 1].key == b[eb - 1].key) {
        check();
        ca[--ea] = 0;
        cb[--eb] = 0;
    }
    int64_t m = static_cast<int64_t>(ea - p), n = static_cast<int64_t>(eb - p);
    if (m >= 1 && n >= 1) {
        int64_t cells = (m + 1) * (n + 1);
        if (cells > limit) {
            result.coarse = true;
        } else {
            std::vector<int64_t> t(static_cast<size_t>(cells), 0);
            auto at = [&](int64_t r, int64_t c) -> int64_t& { return t[static_cast<size_t>(r * (n + 1) + c)]; };
            for (int64_t r = m - 1; r >= 0; --r) {
                check();
                for (int64_t c = n - 1; c >= 0; --c)
                    at(r, c) = a[p + r].key == b[p + c].key ? at(r + 1, c + 1) + 1 : std::max(at(r + 1, c), at(r, c + 1));
            }
            int64_t r = 0, c = 0;
            while (r < m && c < n) {
                check();
                if (a[p + r].key == b[p + c].key) {
                    ca[p + r] = cb[p + c] = 0;
                    ++r;
                    ++c;
                } else if (at(r + 1, c) < at(r, c + 1)) {
                    ++c;
                } else {
                    ++r;
                }
            }
        }
    }
    result.before = ranges(a, ca);
    result.after = ranges(b, cb);
    result.lineBreakChanged = anyChangedBreak(a, ca) || anyChangedBreak(b, cb);
    return result;
}

ComparisonInlinePage ComparisonInline::page(const std::vector<ComparisonUnit>& units, int64_t page,
                                            const std::vector<ComparisonInlineRange>& ranges, int64_t limit) {
    ComparisonInlinePage out;
    int64_t length = 0;  // UTF-16 length of out.text
    int64_t offset = 0;
    size_t cursor = 0;
    bool appended = false;
    for (const auto& unit : units) {
        int64_t n = unicode::utf16Length(unit.text);
        if (unit.page != page) {
            offset += n + 1;
            continue;
        }
        if (appended) {
            if (length >= limit) {
                out.truncated = true;
                break;
            }
            out.text += '\n';
            ++length;
        }
        int64_t lineStart = length;
        int64_t a = 0;
        std::u16string u16 = unicode::toUTF16(unit.text);
        for (const auto& g : unicode::graphemeRanges(unit.text)) {
            if (length + g.length > limit) {
                out.truncated = true;
                break;
            }
            out.text += unicode::fromUTF16(u16.substr(static_cast<size_t>(g.location), static_cast<size_t>(g.length)));
            length += g.length;
            a += g.length;
        }
        while (cursor < ranges.size() && ranges[cursor].end() <= offset) ++cursor;
        for (size_t i = cursor; i < ranges.size() && ranges[i].location < offset + a; ++i) {
            int64_t s = std::max(ranges[i].location, offset);
            int64_t e = std::min(ranges[i].end(), offset + a);
            if (e > s) out.ranges.push_back({lineStart + s - offset, e - s});
        }
        if (out.truncated) break;
        offset += n + 1;
        appended = true;
    }
    return out;
}

}  // namespace velvane::core
