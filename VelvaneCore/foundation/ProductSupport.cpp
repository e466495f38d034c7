#include "VelvaneCore/foundation/ProductSupport.h"

#include <map>
#include <vector>

#include <nlohmann/json.hpp>

#include "VelvaneCore/foundation/BundleResources.h"
#include "VelvaneCore/platform/SafeFiles.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

namespace {

std::optional<std::string> resourceBytes(std::string_view name, std::string_view extension, uint64_t limit) {
    try {
        return files::readFile(BundleResources::path(name, extension), limit);
    } catch (...) {
        return std::nullopt;
    }
}

std::string firstCharacters(std::string_view text, size_t count) {
    std::string result;
    size_t taken = 0;
    for (const std::string& cluster : unicode::graphemes(text)) {
        if (taken++ == count) break;
        result += cluster;
    }
    return result;
}

std::string withoutLineBreaks(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

// Percent-encoding of a query name or value; "&", "=" and "#" are encoded, "+" is left for the
// caller to replace.
std::string queryEncoded(std::string_view text) {
    static const std::string_view allowed = "-._~!$'()*,;:@/?+";
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            allowed.find(char(c)) != std::string_view::npos) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace

const std::string& Branding::productName() {
    static const std::string text = "Ostrell";
    return text;
}

const std::string& Branding::tagline() {
    static const std::string text = "Ostrell｜離線個資遮蔽軟體";
    return text;
}

const std::string& Branding::secondLine() {
    static const std::string text = "文件留在本機，可隨時另存與繼續補遮";
    return text;
}

std::optional<std::string> Branding::icon() {
    auto bytes = resourceBytes("redaction-icon", "png", 16 * 1024 * 1024);
    if (!bytes || !bytes->starts_with("\x89PNG\r\n\x1a\n")) return std::nullopt;
    return bytes;
}

const std::string& ProductSupport::publisher() {
    static const std::string text = "Ostrell 軟體有限公司";
    return text;
}

const std::string& ProductSupport::rightsNotice() {
    static const std::string text = "© 2025 Ostrell 軟體有限公司。保留所有權利。";
    return text;
}

const std::string& ProductSupport::website() {
    static const std::string text = "https://ostrell.example";
    return text;
}

const std::string& ProductSupport::supportEmail() {
    static const std::string text = "support@ostrell.example";
    return text;
}

const std::string& ProductSupport::unclassifiedErrorMessage() {
    static const std::string text = "發生未分類錯誤。完整訊息已複製；請檢查是否含個資後貼入。";
    return text;
}

const std::set<std::string>& ProductSupport::knownSupportErrors() {
    static const std::set<std::string> known = [] {
        std::set<std::string> messages;
        auto bytes = resourceBytes("support-errors", "json", 4 * 1024 * 1024);
        if (!bytes) return messages;
        try {
            auto list = nlohmann::json::parse(*bytes);
            if (!list.is_array()) return messages;
            for (const auto& item : list) {
                if (!item.is_string()) return std::set<std::string>();
                messages.insert(item.get<std::string>());
            }
        } catch (...) {
            return std::set<std::string>();
        }
        return messages;
    }();
    return known;
}

std::string ProductSupport::noticesText() {
    auto bytes = resourceBytes("ThirdPartyNotices", "txt", 16 * 1024 * 1024);
    if (!bytes || !unicode::isValidUTF8(*bytes)) return "無法讀取第三方授權資訊。請聯絡 " + supportEmail() + "。";
    return *bytes;
}

std::string ProductSupport::publicErrorMessage(const std::optional<std::string>& message) {
    if (!message || message->empty()) return "";
    if (knownSupportErrors().count(*message)) return *message;
    return unclassifiedErrorMessage();
}

std::string ProductSupport::reportURL(std::string_view version, std::string_view system, std::string_view plan,
                                      std::string_view details, const std::optional<std::string>& error) {
    std::map<std::string, std::string> pairs{
        {"version", withoutLineBreaks(firstCharacters(version, 120))},
        {"system", withoutLineBreaks(firstCharacters(system, 120))},
        {"plan", withoutLineBreaks(firstCharacters(plan, 120))},
        {"details", firstCharacters(details, 2000)},
    };
    if (error && !error->empty()) {
        pairs["summary"] = "Ostrell 操作失敗";
        pairs["error"] = publicErrorMessage(error);
    }
    std::string query;
    for (const auto& [name, value] : pairs) {
        if (!query.empty()) query += '&';
        query += queryEncoded(name) + "=" + queryEncoded(value);
    }
    std::string fragment;
    for (char c : query) fragment += c == '+' ? std::string("%2B") : std::string(1, c);
    return website() + "/support#" + fragment;
}

}  // namespace velvane::core
