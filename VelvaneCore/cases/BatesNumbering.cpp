#include "VelvaneCore/cases/BatesNumbering.h"

#include <limits>

#include "VelvaneCore/foundation/LineBreak.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

namespace {

constexpr int64_t affixLimit = 64;

// ASCII digits after at most one leading "+", fitting a signed 64-bit integer.
std::optional<int64_t> decimalInteger(const std::string& text) {
    size_t at = (!text.empty() && text[0] == '+') ? 1 : 0;
    if (at == text.size()) return std::nullopt;
    int64_t value = 0;
    for (; at < text.size(); ++at) {
        char c = text[at];
        if (c < '0' || c > '9') return std::nullopt;
        int digit = c - '0';
        if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<PageNumberRange> parsePages(const std::string& pages) {
    std::string text = unicode::trimmed(pages);
    if (text.empty()) return std::nullopt;
    std::vector<std::string> pieces;
    size_t from = 0;
    for (;;) {
        size_t dash = text.find('-', from);
        pieces.push_back(text.substr(from, dash == std::string::npos ? std::string::npos : dash - from));
        if (dash == std::string::npos) break;
        from = dash + 1;
    }
    if (pieces.size() > 2) throw RedactError(BatesNumbering::pagesMessage);
    std::optional<int64_t> first = decimalInteger(pieces.front());
    std::optional<int64_t> last = decimalInteger(pieces.back());
    if (!first || *first < 1 || !last || *last < *first) throw RedactError(BatesNumbering::pagesMessage);
    return PageNumberRange{*first, *last};
}

void checkAffix(const std::string& text) {
    if (unicode::utf16Length(text) > affixLimit || hasControlCharacters(text))
        throw RedactError(BatesNumbering::affixMessage);
}

struct PositionRow {
    BatesNumbering::Position position;
    const char* raw;
    const char* title;
    bool bottom;
    TextAlignment column;
};

const PositionRow positionRows[] = {
    {BatesNumbering::Position::topLeft, "topLeft", "左上", false, TextAlignment::left},
    {BatesNumbering::Position::topCenter, "topCenter", "上方中央", false, TextAlignment::center},
    {BatesNumbering::Position::topRight, "topRight", "右上", false, TextAlignment::right},
    {BatesNumbering::Position::bottomLeft, "bottomLeft", "左下", true, TextAlignment::left},
    {BatesNumbering::Position::bottomCenter, "bottomCenter", "下方中央", true, TextAlignment::center},
    {BatesNumbering::Position::bottomRight, "bottomRight", "右下", true, TextAlignment::right},
};

struct FontRow {
    BatesNumbering::Font font;
    const char* raw;
    const char* title;
    const char* face;
};

const FontRow fontRows[] = {
    {BatesNumbering::Font::sans, "sans", "黑體", "Noto Sans CJK TC"},
    {BatesNumbering::Font::serif, "serif", "宋體", "Noto Serif CJK TC"},
    {BatesNumbering::Font::mono, "mono", "等寬", "Noto Sans Mono CJK TC"},
};

const PositionRow& rowOf(BatesNumbering::Position position) { return positionRows[static_cast<int>(position)]; }
const FontRow& rowOf(BatesNumbering::Font font) { return fontRows[static_cast<int>(font)]; }

}  // namespace

BatesNumbering BatesNumbering::make(const std::string& prefix, const std::string& suffix, int64_t start,
                                    bool automaticStart, int64_t digits, const std::string& pages,
                                    Position position, Font font, int64_t size) {
    int64_t effectiveStart = automaticStart ? 1 : start;
    if (effectiveStart < 0 || effectiveStart > maximumNumber || digits < 1 || digits > 9 || size < 8 || size > 36)
        throw RedactError(optionsMessage);
    checkAffix(prefix);
    checkAffix(suffix);
    BatesNumbering numbering;
    numbering.prefix = prefix;
    numbering.suffix = suffix;
    numbering.start = effectiveStart;
    numbering.digits = digits;
    numbering.size = size;
    numbering.position = position;
    numbering.font = font;
    numbering.automaticStart = automaticStart;
    numbering.range = parsePages(pages);
    return numbering;
}

std::string BatesNumbering::pagesText() const {
    if (!range) return "";
    return std::to_string(range->lower) + "-" + std::to_string(range->upper);
}

BatesNumbering BatesNumbering::withStart(int64_t newStart) const {
    return make(prefix, suffix, newStart, false, digits, pagesText(), position, font, size);
}

int64_t BatesNumbering::numberCount(int64_t pageCount) const { return range ? range->count() : pageCount; }

void BatesNumbering::checkRange(int64_t pageCount) const {
    if (pageCount < 1 || (range && range->upper > pageCount)) throw RedactError(rangeMessage);
    if (start + numberCount(pageCount) - 1 > maximumNumber) throw RedactError(lastNumberMessage);
}

std::string BatesNumbering::formatLabel(const std::string& prefix, int64_t number, int64_t digits,
                                        const std::string& suffix) {
    std::string decimal = std::to_string(number);
    int64_t padding = digits - int64_t(decimal.size());
    return prefix + std::string(size_t(padding > 0 ? padding : 0), '0') + decimal + suffix;
}

std::optional<std::string> BatesNumbering::label(int64_t page) const {
    int64_t firstPage = range ? range->lower : 1;
    if (range && (page < range->lower || page > range->upper)) return std::nullopt;
    return formatLabel(prefix, start + (page - firstPage), digits, suffix);
}

std::string BatesNumbering::firstLabel() const { return formatLabel(prefix, start, digits, suffix); }

const std::vector<BatesNumbering::Position>& BatesNumbering::allPositions() {
    static const std::vector<Position> all = {Position::topLeft,    Position::topCenter,    Position::topRight,
                                              Position::bottomLeft, Position::bottomCenter, Position::bottomRight};
    return all;
}

const std::vector<BatesNumbering::Font>& BatesNumbering::allFonts() {
    static const std::vector<Font> all = {Font::sans, Font::serif, Font::mono};
    return all;
}

std::string BatesNumbering::rawValue(Position position) { return rowOf(position).raw; }
std::string BatesNumbering::rawValue(Font font) { return rowOf(font).raw; }
std::string BatesNumbering::title(Position position) { return rowOf(position).title; }
std::string BatesNumbering::title(Font font) { return rowOf(font).title; }
bool BatesNumbering::isBottom(Position position) { return rowOf(position).bottom; }
TextAlignment BatesNumbering::column(Position position) { return rowOf(position).column; }
std::string BatesNumbering::typefaceName(Font font) { return rowOf(font).face; }

std::optional<BatesNumbering::Position> BatesNumbering::positionFromRaw(const std::string& raw) {
    for (const PositionRow& row : positionRows)
        if (raw == row.raw) return row.position;
    return std::nullopt;
}

std::optional<BatesNumbering::Font> BatesNumbering::fontFromRaw(const std::string& raw) {
    for (const FontRow& row : fontRows)
        if (raw == row.raw) return row.font;
    return std::nullopt;
}

bool hasControlCharacters(const std::string& text) {
    return unicode::containsControlOrFormat(text) || containsLineBreak(text);
}

}  // namespace velvane::core
