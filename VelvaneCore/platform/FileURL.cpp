#include "VelvaneCore/platform/FileURL.h"

#include <stdexcept>

namespace velvane::core::fileurl {

namespace {

constexpr std::string_view scheme = "file://";

bool keptAsIs(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string percentEncodePath(const std::string& path) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (unsigned char c : path) {
        if (keptAsIs(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 0xF]);
        }
    }
    return out;
}

std::string encode(const std::filesystem::path& absolutePath, bool isDirectory) {
    std::string path = absolutePath.string();
    if (path.empty() || path.front() != '/') throw std::invalid_argument("file URL of a relative path: " + path);
    if (isDirectory && path.back() != '/') path.push_back('/');
    return std::string(scheme) + percentEncodePath(path);
}

std::optional<std::filesystem::path> decode(const std::string& url) {
    if (url.compare(0, scheme.size(), scheme) != 0) return std::nullopt;
    std::string_view encoded = std::string_view(url).substr(scheme.size());
    // Only the local host (empty authority): the path must start right after "file://".
    if (encoded.empty() || encoded.front() != '/') return std::nullopt;
    std::string path;
    path.reserve(encoded.size());
    for (size_t i = 0; i < encoded.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(encoded[i]);
        if (c == '%') {
            if (i + 2 >= encoded.size()) return std::nullopt;
            int high = hexValue(encoded[i + 1]);
            int low = hexValue(encoded[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            char decoded = static_cast<char>(high << 4 | low);
            if (decoded == '\0') return std::nullopt;
            path.push_back(decoded);
            i += 2;
        } else if (c == '?' || c == '#' || c < 0x20 || c == 0x7F) {
            return std::nullopt;  // a query, a fragment or a control character is no part of a file path
        } else {
            path.push_back(static_cast<char>(c));
        }
    }
    // A folder's trailing "/" is dropped so the path compares equal to the folder's own path.
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return std::filesystem::path(path);
}

}  // namespace velvane::core::fileurl
