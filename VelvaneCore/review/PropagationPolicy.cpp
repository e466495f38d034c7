#include "VelvaneCore/review/PropagationPolicy.h"

#include <algorithm>
#include <map>

#include <unicode/uchar.h>

#include "VelvaneCore/detection/SpanMask.h"
#include "VelvaneCore/detection/TextMatching.h"
#include "VelvaneCore/platform/Regex.h"
#include "VelvaneCore/platform/Unicode.h"
#include "VelvaneCore/review/MaskLocationKey.h"

namespace velvane::core::PropagationPolicy {

namespace {
const std::vector<std::string>& roleWords() {
    static const std::vector<std::string> words = {"被害人", "嫌疑人", "申請人", "當事人", "被告", "原告", "姓名"};
    return words;
}

bool matchesPattern(const std::string& text, const char* pattern) { return Regex(pattern).search(text); }

struct Counts {
    int64_t letters = 0, digits = 0, length = 0;
};

Counts count(const std::string& folded) {
    Counts c;
    for (char32_t scalar : unicode::toUTF32(folded)) {
        const auto category = U_GET_GC_MASK(UChar32(scalar));
        if (category & (U_GC_L_MASK | U_GC_M_MASK)) ++c.letters;
    }
    for (const auto& character : unicode::graphemes(folded)) {
        ++c.length;
        const auto scalars = unicode::toUTF32(character);
        if (!scalars.empty() && u_getIntPropertyValue(UChar32(scalars[0]), UCHAR_NUMERIC_TYPE) != U_NT_NONE) ++c.digits;
    }
    return c;
}

bool isSeparator(const std::u32string& character) {
    if (character.size() != 1) return false;
    const char32_t c = character[0];
    return unicode::isWhiteSpace(c) || c == U'-' || c == U'\u2010' || c == U'\u2011' || c == U'\u2013';
}

bool touches(const std::u32string& character) {
    if (character.size() != 1 || character[0] >= 0x80) return false;
    const char32_t c = character[0];
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || c == U'@' || c == U'_';
}

// Whether the first character that is not a separator, walking outwards, touches.
template <typename It>
bool sideTouches(It begin, It end) {
    for (It it = begin; it != end; ++it) {
        const auto character = unicode::toUTF32(*it);
        if (isSeparator(character)) continue;
        return touches(character);
    }
    return false;
}
}  // namespace

bool isBoundaryKind(PIIKind kind) {
    switch (kind) {
        case PIIKind::account:
        case PIIKind::phone:
        case PIIKind::nationalID:
        case PIIKind::businessID:
        case PIIKind::passport:
        case PIIKind::licensePlate:
        case PIIKind::email:
            return true;
        default:
            return false;
    }
}

bool qualifies(const std::string& value, PIIKind kind) {
    std::u32string compact;
    for (char32_t c : unicode::toUTF32(value))
        if (!unicode::isWhiteSpace(c)) compact += c;
    const std::string folded = textmatching::widthFolded(unicode::fromUTF32(compact));
    const Counts c = count(folded);
    switch (kind) {
        case PIIKind::name:
            return c.letters >= 2 && c.digits == 0 &&
                   std::none_of(roleWords().begin(), roleWords().end(),
                                [&](const std::string& word) { return folded.rfind(word, 0) == 0; });
        case PIIKind::organization:
        case PIIKind::location:
            return c.letters >= 2;
        case PIIKind::address:
            return c.letters >= 2 && c.length >= 4;
        case PIIKind::nationalID:
            return matchesPattern(folded, "(?i)^[A-Z][12ABCD89][0-9]{8}$");
        case PIIKind::businessID:
            return matchesPattern(folded, "^[0-9]{8}$");
        case PIIKind::phone:
            return c.digits >= 8 && matchesPattern(folded, "^\\+?[0-9()（）-]+$");
        case PIIKind::account:
            return c.digits >= 8 && matchesPattern(folded, "^[0-9-]+$");
        case PIIKind::passport:
            return matchesPattern(folded, "(?i)^[A-Z0-9]{7,10}$") && c.digits >= 5;
        case PIIKind::licensePlate:
            return c.digits >= 2 && c.letters >= 2 && matchesPattern(folded, "(?i)^[A-Z0-9]{2,4}-[A-Z0-9]{2,4}$");
        case PIIKind::email:
            return matchesPattern(folded, "^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$");
        case PIIKind::birthDate:
            return false;
    }
    return false;
}

bool isPropagated(const Mask& mask) {
    return mask.reason.rfind(markerPrefix + "：", 0) == 0 && mask.reason.find("；") == std::string::npos;
}

bool hasCleanBoundaries(const std::string& text, TextRange range, PIIKind kind) {
    if (!isBoundaryKind(kind)) return true;
    const size_t start = unicode::byteOffsetOfUTF16(text, range.location);
    const size_t end = unicode::byteOffsetOfUTF16(text, range.end());
    const auto before = unicode::graphemes(std::string_view(text).substr(0, start));
    if (sideTouches(before.rbegin(), before.rend())) return false;
    const auto after = unicode::graphemes(std::string_view(text).substr(end));
    return !sideTouches(after.begin(), after.end());
}

std::set<UUID> unreliableMarks(const std::vector<Mask>& masks, const std::vector<TextRegion>& regions,
                               const std::set<int64_t>& pages) {
    std::map<int64_t, std::vector<const TextRegion*>> byPage;
    for (const auto& region : regions)
        if (pages.contains(region.page)) byPage[region.page].push_back(&region);
    std::set<UUID> unreliable;
    for (const auto& mask : masks) {
        if (!mask.enabled || !pages.contains(mask.page) || !isPropagated(mask) || !mask.kind || !mask.originalText)
            continue;
        const PIIKind kind = *mask.kind;
        if (!qualifies(*mask.originalText, kind)) {
            unreliable.insert(mask.id);
            continue;
        }
        if (!isBoundaryKind(kind) || !mask.context) continue;
        const MaskLocationKey saved(mask);
        bool covered = false;
        for (const TextRegion* region : byPage[mask.page]) {
            if (region->text != *mask.context) continue;
            for (const TextRange& occurrence : textmatching::occurrences(region->text, *mask.originalText)) {
                if (hasCleanBoundaries(region->text, occurrence, kind)) continue;
                try {
                    if (MaskLocationKey(SpanMask::masks(*region, occurrence, kind, "定位")) == saved) covered = true;
                } catch (...) {
                    // An occurrence that cannot be placed does not cover the saved mark.
                }
                if (covered) break;
            }
            if (covered) break;
        }
        if (covered) unreliable.insert(mask.id);
    }
    return unreliable;
}

}  // namespace velvane::core::PropagationPolicy
