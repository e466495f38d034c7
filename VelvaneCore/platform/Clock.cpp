#include "VelvaneCore/platform/Clock.h"

#include <time.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace velvane::core::clock {

namespace {

double seconds(clockid_t id) {
    timespec ts{};
    ::clock_gettime(id, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysInMonth(int64_t y, unsigned m) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

class Reader {
public:
    explicit Reader(const std::string& text) : text_(text) {}
    bool digits(size_t count, int64_t& value) {
        if (pos_ + count > text_.size()) return false;
        value = 0;
        for (size_t i = 0; i < count; ++i) {
            char c = text_[pos_ + i];
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        pos_ += count;
        return true;
    }
    bool literal(char c) {
        if (pos_ >= text_.size() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }
    bool atEnd() const { return pos_ == text_.size(); }
    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    size_t position() const { return pos_; }
    void advance(size_t n) { pos_ += n; }
    const std::string& text() const { return text_; }

private:
    const std::string& text_;
    size_t pos_ = 0;
};

}  // namespace

double continuousSeconds() { return seconds(CLOCK_BOOTTIME); }

double uptimeSeconds() { return seconds(CLOCK_MONOTONIC); }

double referenceDateNow() { return unixToReference(seconds(CLOCK_REALTIME)); }

double unixToReference(double unixSeconds) { return unixSeconds - referenceDateOffset; }

double referenceToUnix(double referenceSeconds) { return referenceSeconds + referenceDateOffset; }

std::string iso8601(double unixSeconds, bool fractionalSeconds) {
    if (!std::isfinite(unixSeconds) || std::fabs(unixSeconds) > 1e14)
        throw std::invalid_argument("iso8601: time out of range");
    int64_t millis = fractionalSeconds ? static_cast<int64_t>(std::llround(unixSeconds * 1000.0))
                                       : static_cast<int64_t>(std::floor(unixSeconds)) * 1000;
    const int64_t totalSeconds = floorDiv(millis, 1000);
    const int64_t milliPart = millis - totalSeconds * 1000;
    const int64_t days = floorDiv(totalSeconds, 86400);
    const int64_t secondOfDay = totalSeconds - days * 86400;
    int64_t year;
    unsigned month, day;
    civilFromDays(days, year, month, day);
    char buffer[64];
    int length = std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lld",
                               static_cast<long long>(year), month, day, static_cast<long long>(secondOfDay / 3600),
                               static_cast<long long>(secondOfDay / 60 % 60), static_cast<long long>(secondOfDay % 60));
    std::string text(buffer, static_cast<size_t>(length));
    if (fractionalSeconds) {
        std::snprintf(buffer, sizeof buffer, ".%03lld", static_cast<long long>(milliPart));
        text += buffer;
    }
    text += 'Z';
    return text;
}

double parseISO8601(const std::string& text) {
    const double invalid = std::numeric_limits<double>::quiet_NaN();
    Reader r(text);
    int64_t year, month, day, hour, minute, second;
    if (!r.digits(4, year) || !r.literal('-') || !r.digits(2, month) || !r.literal('-') || !r.digits(2, day) ||
        !r.literal('T') || !r.digits(2, hour) || !r.literal(':') || !r.digits(2, minute) || !r.literal(':') ||
        !r.digits(2, second))
        return invalid;
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, static_cast<unsigned>(month)) || hour > 23 ||
        minute > 59 || second > 59)
        return invalid;
    double fraction = 0;
    if (r.literal('.')) {
        size_t start = r.position() - 1;  // include the "." so from_chars reads ".123" as "0.123"
        size_t end = r.position();
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        if (end == r.position()) return invalid;
        std::string digits = "0" + text.substr(start, end - start);
        std::from_chars(digits.data(), digits.data() + digits.size(), fraction);
        r.advance(end - r.position());
    }
    int64_t offsetSeconds = 0;
    if (r.literal('Z')) {
    } else if (r.peek() == '+' || r.peek() == '-') {
        const int sign = r.peek() == '-' ? -1 : 1;
        r.advance(1);
        int64_t offsetHours, offsetMinutes;
        if (!r.digits(2, offsetHours)) return invalid;
        r.literal(':');
        if (!r.digits(2, offsetMinutes) || offsetHours > 23 || offsetMinutes > 59) return invalid;
        offsetSeconds = sign * (offsetHours * 3600 + offsetMinutes * 60);
    } else {
        return invalid;
    }
    if (!r.atEnd()) return invalid;
    const int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    const int64_t whole = days * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds;
    return static_cast<double>(whole) + fraction;
}

}  // namespace velvane::core::clock
