#include "VelvaneCore/codebook/RecoveryPayload.h"

#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "VelvaneCore/foundation/PrivateFiles.h"

namespace velvane::core {

namespace {
constexpr const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

const nlohmann::json& field(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) throw std::invalid_argument(std::string("missing ") + key);
    return *it;
}

std::string stringField(const nlohmann::json& object, const char* key) {
    const auto& value = field(object, key);
    if (!value.is_string()) throw std::invalid_argument(std::string("not a string: ") + key);
    return value.get<std::string>();
}

bool isLowerHex64(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}
}  // namespace

namespace base64 {

std::string encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t n = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out.push_back(alphabet[(n >> s) & 63]);
    }
    size_t rest = bytes.size() - i;
    if (rest == 1) {
        uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
        out += {alphabet[(n >> 18) & 63], alphabet[(n >> 12) & 63], '=', '='};
    } else if (rest == 2) {
        uint32_t n = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8;
        out += {alphabet[(n >> 18) & 63], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], '='};
    }
    return out;
}

std::string decode(std::string_view text) {
    if (text.size() % 4 != 0) throw std::invalid_argument("base64 length");
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int pad = 0;
        if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
        int v[4];
        for (int k = 0; k < 4 - pad; ++k)
            if ((v[k] = sextet(text[i + size_t(k)])) < 0) throw std::invalid_argument("base64 character");
        for (int k = 4 - pad; k < 4; ++k) v[k] = 0;
        uint32_t n = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
        out.push_back(char(n >> 16));
        if (pad < 2) out.push_back(char((n >> 8) & 0xFF));
        if (pad < 1) out.push_back(char(n & 0xFF));
        // Bits below the padding must be zero, as a canonical encoder writes them.
        if ((pad == 1 && (n & 0xFF)) || (pad == 2 && (n & 0xFFFF))) throw std::invalid_argument("base64 padding");
    }
    return out;
}

}  // namespace base64

RecoveryPayload::RecoveryPayload(std::string extension, std::string originalBytes, std::string_view redacted,
                                 std::vector<RecoveryEntry> codeEntries)
    : fileExtension(std::move(extension)),
      original(std::move(originalBytes)),
      originalHash(sha256Hex(original)),
      redactedHash(sha256Hex(redacted)),
      entries(std::move(codeEntries)) {}

std::string RecoveryPayload::encoded() const {
    nlohmann::ordered_json object;
    object["version"] = version;
    object["fileExtension"] = fileExtension;
    object["original"] = base64::encode(original);
    object["originalHash"] = originalHash;
    object["redactedHash"] = redactedHash;
    auto list = nlohmann::ordered_json::array();
    for (const auto& entry : entries) {
        nlohmann::ordered_json item;
        item["token"] = entry.token;
        item["original"] = entry.original;
        list.push_back(std::move(item));
    }
    object["entries"] = std::move(list);
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
}

RecoveryPayload RecoveryPayload::decode(std::string_view json) {
    nlohmann::json object;
    try {
        object = nlohmann::json::parse(json);
    } catch (const nlohmann::json::exception& error) {
        throw std::invalid_argument(error.what());
    }
    if (!object.is_object()) throw std::invalid_argument("not an object");
    RecoveryPayload payload;
    const auto& version = field(object, "version");
    if (!version.is_number_integer()) throw std::invalid_argument("version");
    payload.version = version.get<int64_t>();
    payload.fileExtension = stringField(object, "fileExtension");
    std::string encodedOriginal = stringField(object, "original");
    // Base64 of 32 MiB is about 44.7 MB; anything longer breaks the size rule anyway.
    if (encodedOriginal.size() > size_t(originalLimit / 3 * 4 + 8)) throw std::invalid_argument("original too large");
    payload.original = base64::decode(encodedOriginal);
    payload.originalHash = stringField(object, "originalHash");
    payload.redactedHash = stringField(object, "redactedHash");
    const auto& list = field(object, "entries");
    if (!list.is_array()) throw std::invalid_argument("entries");
    for (const auto& item : list) {
        if (!item.is_object()) throw std::invalid_argument("entry");
        payload.entries.push_back({stringField(item, "token"), stringField(item, "original")});
    }
    return payload;
}

void RecoveryPayload::checkInvariants() const {
    if (version != 1) throw std::invalid_argument("version");
    if (int64_t(original.size()) > originalLimit) throw std::invalid_argument("original size");
    bool extensionValid = !fileExtension.empty() && fileExtension.size() <= 8;
    for (char c : fileExtension) extensionValid = extensionValid && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
    if (!extensionValid) throw std::invalid_argument("extension");
    if (!isLowerHex64(originalHash) || originalHash != sha256Hex(original)) throw std::invalid_argument("hash");
    std::set<std::string> tokens;
    for (const auto& entry : entries)
        if (!tokens.insert(entry.token).second) throw std::invalid_argument("duplicate token");
    for (const auto& entry : entries)
        if (entry.token.empty() || entry.original.empty()) throw std::invalid_argument("empty entry");
}

}  // namespace velvane::core
