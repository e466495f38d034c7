#include "VelvaneCore/records/ReadableLabel.h"

#include <algorithm>

#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core::readablelabel {

const std::vector<std::string>& compoundSurnames() {
    static const std::vector<std::string> names = {
        "歐陽", "司馬", "上官", "諸葛", "司徒", "司空", "夏侯", "東方", "皇甫",
        "尉遲", "公孫", "慕容", "令狐", "長孫", "宇文", "獨孤", "南宮", "西門"};
    return names;
}

namespace {
int64_t surnameLengthOf(const std::vector<std::string>& characters) {
    if (characters.size() < 3) return 1;
    const std::string firstTwo = characters[0] + characters[1];
    const auto& names = compoundSurnames();
    return std::find(names.begin(), names.end(), firstTwo) != names.end() ? 2 : 1;
}
}  // namespace

int64_t surnameLength(std::string_view name) { return surnameLengthOf(unicode::graphemes(name)); }

std::string maskedName(std::string_view name) {
    const auto characters = unicode::graphemes(name);
    const int64_t kept = std::min<int64_t>(surnameLengthOf(characters), int64_t(characters.size()));
    std::string result;
    for (int64_t i = 0; i < kept; ++i) result += characters[size_t(i)];
    const int64_t circles = std::max<int64_t>(1, int64_t(characters.size()) - kept);
    for (int64_t i = 0; i < circles; ++i) result += "○";
    return result;
}

std::string numberMark(int64_t number) {
    if (number >= 1 && number <= 20) {
        // U+2460 CIRCLED DIGIT ONE onwards: E2 91 A0 + (number - 1).
        const unsigned code = 0x2460u + unsigned(number - 1);
        std::string mark;
        mark += char(0xE0 | (code >> 12));
        mark += char(0x80 | ((code >> 6) & 0x3F));
        mark += char(0x80 | (code & 0x3F));
        return mark;
    }
    return "〔" + std::to_string(number) + "〕";
}

std::string label(std::string_view name, int64_t number) { return maskedName(name) + numberMark(number); }

}  // namespace velvane::core::readablelabel
