#pragma once
// Case numbering options: a prefix, a zero-padded running number and a suffix stamped on the
// output pages of a redacted PDF. A value type; every refusal is a RedactError.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velvane::core {

// Horizontal placement of a line of text in a page band (also the page markings' alignment).
enum class TextAlignment { left, center, right };

struct PageNumberRange {
    int64_t lower = 1;
    int64_t upper = 1;
    int64_t count() const { return upper - lower + 1; }
    bool operator==(const PageNumberRange&) const = default;
};

struct BatesNumbering {
    static constexpr int64_t maximumNumber = 999'999'999;
    static constexpr const char* optionsMessage = "起號須為 0–999999999，位數為 1–9，字級為 8–36。";
    static constexpr const char* pagesMessage = "請輸入輸出頁次，例如 2 或 2-5。";
    static constexpr const char* affixMessage = "編號前後綴各限 64 字元，請使用單行文字。";
    static constexpr const char* rangeMessage = "編號範圍超過保留的輸出頁數。";
    static constexpr const char* lastNumberMessage = "最後一個卷證編號超出上限。";

    enum class Position { topLeft, topCenter, topRight, bottomLeft, bottomCenter, bottomRight };
    enum class Font { sans, serif, mono };

    std::string prefix;
    std::string suffix;
    int64_t start = 1;
    int64_t digits = 4;
    int64_t size = 12;
    Position position = Position::bottomRight;
    Font font = Font::sans;
    bool automaticStart = false;
    std::optional<PageNumberRange> range;

    bool operator==(const BatesNumbering&) const = default;

    // Validates the user's entries; `pages` is the page-range text as typed.
    static BatesNumbering make(const std::string& prefix, const std::string& suffix, int64_t start,
                               bool automaticStart, int64_t digits, const std::string& pages,
                               Position position, Font font, int64_t size);
    // The same options validated again with a fixed start.
    BatesNumbering withStart(int64_t start) const;
    // Refuses options that do not fit an output of pageCount pages.
    void checkRange(int64_t pageCount) const;
    // The label of an output page (counted from 1); nullopt outside the range.
    std::optional<std::string> label(int64_t page) const;
    std::string firstLabel() const;
    // How many numbers an output of pageCount pages uses.
    int64_t numberCount(int64_t pageCount) const;
    // The page-range text as make reads it back ("" without a range).
    std::string pagesText() const;

    // prefix + number padded with "0" to digits + suffix; longer numbers are written whole.
    static std::string formatLabel(const std::string& prefix, int64_t number, int64_t digits,
                                   const std::string& suffix);

    static const std::vector<Position>& allPositions();
    static const std::vector<Font>& allFonts();
    static std::string rawValue(Position position);
    static std::string rawValue(Font font);
    static std::optional<Position> positionFromRaw(const std::string& raw);
    static std::optional<Font> fontFromRaw(const std::string& raw);
    static std::string title(Position position);
    static std::string title(Font font);
    static bool isBottom(Position position);
    static TextAlignment column(Position position);
    // The installed face that draws the font (the CJK faces of this platform).
    static std::string typefaceName(Font font);
};

// True when any scalar is a control or format character or a line break (or the bytes are not UTF-8).
bool hasControlCharacters(const std::string& text);

}  // namespace velvane::core
