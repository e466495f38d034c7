#include "VelvaneCore/platform/Regex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <stdexcept>

namespace velvane::core {

namespace {

icu::UnicodeString toICU(std::string_view utf8) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string fromICU(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

uint32_t flagsFor(const Regex::Options& options) {
    uint32_t flags = 0;
    if (options.caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
    if (options.multiline) flags |= UREGEX_MULTILINE;
    if (options.dotAll) flags |= UREGEX_DOTALL;
    return flags;
}

}  // namespace

// The compiled pattern is immutable; each call makes its own matcher, so one Regex may be used
// from several threads.
struct Regex::Impl {
    std::string source;
    Options options;
    std::unique_ptr<icu::RegexPattern> compiled;

    Impl(std::string_view pattern, Options opts) : source(pattern), options(opts) {
        UParseError parseError{};
        UErrorCode status = U_ZERO_ERROR;
        compiled.reset(icu::RegexPattern::compile(toICU(pattern), flagsFor(options), parseError, status));
        if (U_FAILURE(status) || !compiled)
            throw std::invalid_argument("invalid regular expression (" + std::string(u_errorName(status)) +
                                        ") at offset " + std::to_string(parseError.offset) + ": " + source);
    }

    std::unique_ptr<icu::RegexMatcher> matcher(const icu::UnicodeString& input) const {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> m(compiled->matcher(input, status));
        if (U_FAILURE(status) || !m) throw std::runtime_error("regular expression matcher could not be made");
        return m;
    }
};

namespace {

RegexMatch matchFrom(icu::RegexMatcher& m, const icu::UnicodeString& input) {
    RegexMatch match;
    const int32_t count = m.groupCount();
    for (int32_t g = 0; g <= count; ++g) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t start = m.start(g, status);
        int32_t end = m.end(g, status);
        if (U_FAILURE(status) || start < 0) {
            match.groups.push_back(std::nullopt);
            match.groupTexts.push_back(std::nullopt);
            continue;
        }
        match.groups.push_back(TextRange{start, end - start});
        match.groupTexts.push_back(fromICU(icu::UnicodeString(input, start, end - start)));
    }
    match.range = *match.groups[0];
    match.text = *match.groupTexts[0];
    return match;
}

}  // namespace

Regex::Regex(std::string_view pattern) : Regex(pattern, Options{}) {}

Regex::Regex(std::string_view pattern, Options options) : impl_(std::make_unique<Impl>(pattern, options)) {}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

Regex::Regex(const Regex& other) : impl_(std::make_unique<Impl>(other.impl_->source, other.impl_->options)) {}

Regex& Regex::operator=(const Regex& other) {
    if (this != &other) impl_ = std::make_unique<Impl>(other.impl_->source, other.impl_->options);
    return *this;
}

bool Regex::matches(std::string_view text) const {
    icu::UnicodeString input = toICU(text);
    auto m = impl_->matcher(input);
    UErrorCode status = U_ZERO_ERROR;
    bool result = m->matches(status);
    if (U_FAILURE(status)) throw std::runtime_error("regular expression failed: " + std::string(u_errorName(status)));
    return result;
}

bool Regex::search(std::string_view text) const { return firstMatch(text).has_value(); }

std::optional<RegexMatch> Regex::firstMatch(std::string_view text) const {
    icu::UnicodeString input = toICU(text);
    auto m = impl_->matcher(input);
    UErrorCode status = U_ZERO_ERROR;
    bool found = m->find(status);
    if (U_FAILURE(status)) throw std::runtime_error("regular expression failed: " + std::string(u_errorName(status)));
    if (!found) return std::nullopt;
    return matchFrom(*m, input);
}

std::vector<RegexMatch> Regex::allMatches(std::string_view text) const {
    icu::UnicodeString input = toICU(text);
    auto m = impl_->matcher(input);
    std::vector<RegexMatch> matches;
    while (true) {
        UErrorCode status = U_ZERO_ERROR;
        bool found = m->find(status);
        if (U_FAILURE(status)) throw std::runtime_error("regular expression failed: " + std::string(u_errorName(status)));
        if (!found) break;
        matches.push_back(matchFrom(*m, input));
    }
    return matches;
}

std::string Regex::replaceAll(std::string_view text, std::string_view replacement) const {
    icu::UnicodeString input = toICU(text);
    auto m = impl_->matcher(input);
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString result = m->replaceAll(toICU(replacement), status);
    if (U_FAILURE(status))
        throw std::invalid_argument("regular expression replacement failed (" + std::string(u_errorName(status)) + ")");
    return fromICU(result);
}

const std::string& Regex::pattern() const { return impl_->source; }

}  // namespace velvane::core
