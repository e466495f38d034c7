#pragma once
// ICU regular expressions, patterns exactly as written in ICU syntax. Matches report UTF-16 ranges.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core {

struct RegexMatch {
    TextRange range;                            // whole match, UTF-16
    std::vector<std::optional<TextRange>> groups;  // groups[0] is the whole match
    std::string text;                           // the matched text
    std::vector<std::optional<std::string>> groupTexts;
};

class Regex {
public:
    struct Options {
        bool caseInsensitive = false;
        bool multiline = false;
        bool dotAll = false;
    };
    // Throws std::invalid_argument for a pattern ICU refuses.
    explicit Regex(std::string_view pattern);
    Regex(std::string_view pattern, Options options);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    Regex(const Regex&);
    Regex& operator=(const Regex&);

    bool matches(std::string_view text) const;     // the whole text matches
    bool search(std::string_view text) const;      // some part matches
    std::optional<RegexMatch> firstMatch(std::string_view text) const;
    std::vector<RegexMatch> allMatches(std::string_view text) const;
    // Replaces every match; the template uses ICU's "$1" syntax.
    std::string replaceAll(std::string_view text, std::string_view replacement) const;
    const std::string& pattern() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velvane::core
