#include "VelvaneCore/records/InitializationWrite.h"

#include <openssl/evp.h>

#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core {

namespace {

std::optional<std::string> optionalBytes(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw JSONFieldError(std::string(key) + " is not text");
    return initialization::base64Decode(it->get<std::string>());
}

}  // namespace

nlohmann::json InitializationWrite::toJSON() const {
    nlohmann::json object = {{"path", path}};
    if (before) object["before"] = initialization::base64Encode(*before);
    if (after) object["after"] = initialization::base64Encode(*after);
    return object;
}

InitializationWrite InitializationWrite::fromJSON(const nlohmann::json& value) {
    if (!value.is_object()) throw JSONFieldError("journal record is not an object");
    InitializationWrite write;
    write.path = jsonfields::requireString(value, "path");
    write.before = optionalBytes(value, "before");
    write.after = optionalBytes(value, "after");
    return write;
}

namespace initialization {

std::string base64Encode(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                 reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(length));
    return out;
}

std::string base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) throw JSONFieldError("Base64 length");
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '/';
        bool padding = c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '=');
        if (!alphabet && !padding) throw JSONFieldError("Base64 character");
    }
    if (text.empty()) return "";
    std::string out(3 * (text.size() / 4) + 1, '\0');
    int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                 reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (length < 0) throw JSONFieldError("Base64 text");
    size_t padding = 0;
    if (text.back() == '=') ++padding;
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
    out.resize(static_cast<size_t>(length) - padding);
    return out;
}

}  // namespace initialization
}  // namespace velvane::core
