#include "VelvaneCore/page-assembly/PageRangeText.h"

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core::PDFPageOrganizer {

namespace {

constexpr int64_t textLimit = 20'000;

std::string replacedAll(std::string text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::vector<std::string> pieces(const std::string& text, char separator) {
    std::vector<std::string> result;
    size_t start = 0;
    for (size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, start)) {
        result.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    result.push_back(text.substr(start));
    return result;
}

// An optional "+" and decimal digits that fit a signed 64-bit integer.
std::optional<int64_t> decimal(const std::string& text) {
    size_t at = text.size() > 0 && text[0] == '+' ? 1 : 0;
    if (at == text.size()) return std::nullopt;
    int64_t value = 0;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9') return std::nullopt;
        const int digit = text[at] - '0';
        if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

std::set<int64_t> parse(std::string_view text, int64_t pageCount) {
    if (pageCount < 1 || unicode::graphemeCount(text) > textLimit) throw RedactError("頁碼格式無效。");
    const RedactError invalid("請輸入有效頁碼，例如 1-3,5,8-10；頁碼需在 1～" + std::to_string(pageCount) + " 內。");
    std::string normalised = replacedAll(replacedAll(replacedAll(std::string(text), "，", ","), "～", "-"), "~", "-");
    std::set<int64_t> pages;
    for (const std::string& item : pieces(normalised, ',')) {
        std::vector<std::string> bounds = pieces(item, '-');
        if (bounds.size() > 2) throw invalid;
        for (std::string& bound : bounds) bound = unicode::trimmed(bound);
        const std::optional<int64_t> first = decimal(bounds.front());
        const std::optional<int64_t> last = decimal(bounds.back());
        if (!first || !last || *first < 1 || *first > pageCount || *last < *first || *last > pageCount) throw invalid;
        for (int64_t page = *first; page <= *last; ++page) pages.insert(page - 1);
    }
    return pages;
}

}  // namespace velvane::core::PDFPageOrganizer
