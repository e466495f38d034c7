#include "VelvaneCore/platform/CanonicalJSON.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <vector>

namespace velvane::core {

namespace {

// Decodes one UTF-8 sequence at `i` (advancing it). Returns -1 for an ill-formed sequence
// (overlong, surrogate, out of range, truncated), consuming one byte.
int32_t decodeUTF8(std::string_view s, size_t& i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int extra = 0;
    int32_t cp = 0;
    int32_t minimum = 0;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1, cp = b0 & 0x1F, minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2, cp = b0 & 0x0F, minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3, cp = b0 & 0x07, minimum = 0x10000;
    } else {
        ++i;
        return -1;
    }
    if (i + extra >= s.size()) {
        ++i;
        return -1;
    }
    for (int k = 1; k <= extra; ++k) {
        unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return -1;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return -1;
    }
    i += extra + 1;
    return cp;
}

// A key that orders code points the way their UTF-16 code units order: supplementary
// characters (lead surrogates D800-DBFF) sort after U+D7FF and before U+E000.
int64_t utf16OrderKey(int32_t cp, unsigned char rawByte) {
    if (cp < 0) return 0x400000 + rawByte;  // ill-formed bytes last, by byte value
    if (cp < 0xE000) return cp;
    if (cp >= 0x10000) return 0xE000 + (cp - 0x10000);
    return 0x200000 + cp;
}

void writeString(std::string& out, std::string_view s) {
    out.push_back('"');
    size_t i = 0;
    while (i < s.size()) {
        size_t start = i;
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            if (decodeUTF8(s, i) < 0) throw std::invalid_argument("canonical JSON: string is not valid UTF-8");
            out.append(s.substr(start, i - start));
            continue;
        }
        ++i;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '/': out += "\\/"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    static const char digits[] = "0123456789abcdef";
                    out += "\\u00";
                    out.push_back(digits[c >> 4]);
                    out.push_back(digits[c & 0xF]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back('"');
}

void writeDouble(std::string& out, double d) {
    if (!std::isfinite(d)) throw std::invalid_argument("canonical JSON: NaN or infinity cannot be written");
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
    if (result.ec != std::errc()) throw std::invalid_argument("canonical JSON: number cannot be written");
    out.append(buffer, result.ptr);
}

template <typename Integer>
void writeInteger(std::string& out, Integer n) {
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
    out.append(buffer, result.ptr);
}

std::vector<const std::pair<const std::string, json>*> sortedMembers(const json& object) {
    std::vector<const std::pair<const std::string, json>*> members;
    const auto& map = object.get_ref<const json::object_t&>();
    members.reserve(map.size());
    for (const auto& member : map) members.push_back(&member);
    std::sort(members.begin(), members.end(),
              [](auto* a, auto* b) { return CanonicalJSON::utf16Less(a->first, b->first); });
    return members;
}

void newline(std::string& out, int indent) {
    out.push_back('\n');
    out.append(static_cast<size_t>(indent) * 2, ' ');
}

void writeValue(std::string& out, const json& value, bool pretty, int indent) {
    if (indent >= CanonicalJSON::maximumDepth && value.is_structured())
        throw std::invalid_argument("canonical JSON: value nested too deeply");
    switch (value.type()) {
        case json::value_t::null: out += "null"; return;
        case json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
        case json::value_t::number_integer: writeInteger(out, value.get<int64_t>()); return;
        case json::value_t::number_unsigned: writeInteger(out, value.get<uint64_t>()); return;
        case json::value_t::number_float: writeDouble(out, value.get<double>()); return;
        case json::value_t::string: writeString(out, value.get_ref<const std::string&>()); return;
        case json::value_t::array: {
            const auto& items = value.get_ref<const json::array_t&>();
            out.push_back('[');
            bool first = true;
            for (const auto& item : items) {
                if (!first) out.push_back(',');
                first = false;
                if (pretty) newline(out, indent + 1);
                writeValue(out, item, pretty, indent + 1);
            }
            if (pretty && !items.empty()) newline(out, indent);
            out.push_back(']');
            return;
        }
        case json::value_t::object: {
            auto members = sortedMembers(value);
            out.push_back('{');
            bool first = true;
            for (const auto* member : members) {
                if (!first) out.push_back(',');
                first = false;
                if (pretty) newline(out, indent + 1);
                writeString(out, member->first);
                out += pretty ? " : " : ":";
                writeValue(out, member->second, pretty, indent + 1);
            }
            if (pretty && !members.empty()) newline(out, indent);
            out.push_back('}');
            return;
        }
        case json::value_t::binary:
        case json::value_t::discarded:
            break;
    }
    throw std::invalid_argument("canonical JSON: value has no JSON form");
}

bool continuesNumber(char c) { return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E'; }

// Checks what the library parser lets through: nesting deeper than the limit, and a NUL byte,
// which it takes for the end of the input. Returns the text with each "-0" spelt "-0.0" (the
// library reads "-0" as the integer 0), or nullopt when the text needs no change.
std::optional<std::string> prepareForParse(std::string_view text) {
    std::optional<std::string> rewritten;
    size_t copied = 0;
    int depth = 0;
    bool inString = false, escaped = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\0') throw std::invalid_argument("canonical JSON: NUL byte in the text");
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        switch (c) {
            case '"': inString = true; break;
            case '[': case '{':
                if (++depth > CanonicalJSON::maximumDepth) throw std::invalid_argument("canonical JSON: text nested too deeply");
                break;
            case ']': case '}': --depth; break;
            case '-':
                if (i + 1 < text.size() && text[i + 1] == '0' && (i + 2 == text.size() || !continuesNumber(text[i + 2]))) {
                    if (!rewritten) rewritten.emplace();
                    rewritten->append(text.substr(copied, i + 2 - copied));
                    rewritten->append(".0");
                    copied = i + 2;
                }
                break;
            default: break;
        }
    }
    if (rewritten) rewritten->append(text.substr(copied));
    return rewritten;
}

}  // namespace

std::string CanonicalJSON::write(const json& value) {
    std::string out;
    writeValue(out, value, false, 0);
    return out;
}

std::string CanonicalJSON::writePretty(const json& value) {
    std::string out;
    writeValue(out, value, true, 0);
    return out;
}

json CanonicalJSON::parse(std::string_view text) {
    std::optional<std::string> prepared = prepareForParse(text);
    if (prepared) text = *prepared;
    try {
        return json::parse(text.begin(), text.end(), nullptr, true, false);
    } catch (const json::exception& error) {
        throw std::invalid_argument(std::string("JSON could not be read: ") + error.what());
    }
}

bool CanonicalJSON::utf16Less(const std::string& a, const std::string& b) {
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        unsigned char ra = static_cast<unsigned char>(a[i]);
        unsigned char rb = static_cast<unsigned char>(b[j]);
        int64_t ka = utf16OrderKey(decodeUTF8(a, i), ra);
        int64_t kb = utf16OrderKey(decodeUTF8(b, j), rb);
        if (ka != kb) return ka < kb;
    }
    return i == a.size() && j < b.size();
}

}  // namespace velvane::core
