#include "VelvaneCore/codebook/RecoveryVault.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Key bytes that are overwritten with zeros however the scope is left.
struct WipedKey {
    std::string bytes;
    ~WipedKey() {
        if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    }
};

bool secureRandom(unsigned char* buffer, size_t size) { return RAND_bytes(buffer, int(size)) == 1; }

struct Unreadable : std::runtime_error {
    Unreadable() : std::runtime_error("unreadable") {}
};

std::string gcmSeal(const std::string& key, const std::string& nonce, std::string_view aad, std::string_view plain) {
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    auto check = [](int ok) {
        if (ok != 1) throw RedactError("無法完成加密。");
    };
    if (!context) throw RedactError("無法完成加密。");
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    const auto* n = reinterpret_cast<const unsigned char*>(nonce.data());
    check(EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr));
    check(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, int(nonce.size()), nullptr));
    check(EVP_EncryptInit_ex(context.get(), nullptr, nullptr, k, n));
    int length = 0;
    check(EVP_EncryptUpdate(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(aad.data()),
                            int(aad.size())));
    std::string out(plain.size() + RecoveryVault::tagSize, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    check(EVP_EncryptUpdate(context.get(), o, &length, reinterpret_cast<const unsigned char*>(plain.data()),
                            int(plain.size())));
    int written = length;
    check(EVP_EncryptFinal_ex(context.get(), o + written, &length));
    written += length;
    check(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, int(RecoveryVault::tagSize), o + written));
    out.resize(size_t(written) + RecoveryVault::tagSize);
    return out;
}

std::string gcmOpen(const std::string& key, std::string_view combined, std::string_view aad) {
    if (combined.size() < RecoveryVault::nonceSize + RecoveryVault::tagSize) throw Unreadable();
    std::string_view nonce = combined.substr(0, RecoveryVault::nonceSize);
    std::string_view cipher =
        combined.substr(RecoveryVault::nonceSize, combined.size() - RecoveryVault::nonceSize - RecoveryVault::tagSize);
    std::string tag(combined.substr(combined.size() - RecoveryVault::tagSize));
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    auto check = [](int ok) {
        if (ok != 1) throw Unreadable();
    };
    if (!context) throw Unreadable();
    check(EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr));
    check(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, int(nonce.size()), nullptr));
    check(EVP_DecryptInit_ex(context.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                             reinterpret_cast<const unsigned char*>(nonce.data())));
    int length = 0;
    check(EVP_DecryptUpdate(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(aad.data()),
                            int(aad.size())));
    std::string plain(cipher.size(), '\0');
    auto* p = reinterpret_cast<unsigned char*>(plain.data());
    check(EVP_DecryptUpdate(context.get(), p, &length, reinterpret_cast<const unsigned char*>(cipher.data()),
                            int(cipher.size())));
    int written = length;
    check(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, int(tag.size()), tag.data()));
    check(EVP_DecryptFinal_ex(context.get(), p + written, &length));
    plain.resize(size_t(written + length));
    return plain;
}

RecoveryPayload readPayload(std::string_view json) {
    RecoveryPayload payload = RecoveryPayload::decode(json);
    payload.checkInvariants();
    return payload;
}

}  // namespace

const std::string& RecoveryVault::header() {
    static const std::string bytes = "VELVN-RESTORE-1\n";
    return bytes;
}

bool RecoveryVault::isSealed(std::string_view data) { return data.substr(0, header().size()) == header(); }

void RecoveryVault::checkPassword(std::string_view password) {
    if (unicode::graphemeCount(password) < passwordCharacterMinimum) throw RedactError(shortPasswordMessage);
    if (password.size() > passwordByteLimit) throw RedactError("還原密碼過長。");
}

std::string RecoveryVault::seal(const RecoveryPayload& payload, std::string_view password, const RandomSource& random) {
    if (password.empty()) return payload.encoded();
    if (unicode::graphemeCount(password) < passwordCharacterMinimum) throw RedactError(shortPasswordMessage);
    const RandomSource& draw = random ? random : RandomSource(secureRandom);
    std::string salt(saltSize, '\0');
    if (!draw(reinterpret_cast<unsigned char*>(salt.data()), salt.size())) throw RedactError("無法取得安全亂數。");
    std::string prefix = header() + salt;
    std::string json = payload.encoded();
    WipedKey key{deriveKey(password, salt)};
    std::string nonce(nonceSize, '\0');
    if (!draw(reinterpret_cast<unsigned char*>(nonce.data()), nonce.size())) throw RedactError("無法取得安全亂數。");
    std::string box = gcmSeal(key.bytes, nonce, prefix, json);
    OPENSSL_cleanse(json.data(), json.size());
    return prefix + nonce + box;
}

std::string RecoveryVault::deriveKey(std::string_view password, std::string_view salt) {
    if (password.size() > passwordByteLimit) throw RedactError("還原密碼過長。");
    std::string key(32, '\0');
    int ok = PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), reinterpret_cast<const unsigned char*>(salt.data()),
                               int(salt.size()), iterations, EVP_sha256(), int(key.size()),
                               reinterpret_cast<unsigned char*>(key.data()));
    if (ok != 1) {
        OPENSSL_cleanse(key.data(), key.size());
        throw RedactError("無法建立加密金鑰。");
    }
    return key;
}

RecoveryPayload RecoveryVault::open(std::string_view data, std::string_view password) {
    if (int64_t(data.size()) > fileLimit) throw RedactError("還原檔過大。");
    try {
        if (!isSealed(data)) return readPayload(data);
        if (data.size() <= header().size() + saltSize + nonceSize + tagSize) throw Unreadable();
        std::string_view prefix = data.substr(0, header().size() + saltSize);
        std::string_view salt = data.substr(header().size(), saltSize);
        WipedKey key{deriveKey(password, salt)};
        std::string plain = gcmOpen(key.bytes, data.substr(prefix.size()), prefix);
        RecoveryPayload payload = readPayload(plain);
        OPENSSL_cleanse(plain.data(), plain.size());
        return payload;
    } catch (const std::exception&) {
        throw RedactError(unreadableMessage);
    }
}

const std::string& RecoveryVault::exactOriginal(const RecoveryPayload& payload, std::string_view document) {
    if (sha256Hex(document) != payload.redactedHash)
        throw RedactError("這份文件與還原檔不符。完整原檔還原須選擇當時匯出的去識別化文件。");
    return payload.original;
}

}  // namespace velvane::core
