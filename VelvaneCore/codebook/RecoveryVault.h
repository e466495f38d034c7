#pragma once
// Restore files: the payload JSON in the clear, or sealed with a password as
//   "VELVN-RESTORE-1\n" | salt (16) | nonce (12) | ciphertext | tag (16)
// with AES-256-GCM over the JSON, the first 32 bytes authenticated, and the key derived by
// PBKDF2-HMAC-SHA256 (600,000 iterations) from the password's UTF-8 bytes.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "VelvaneCore/codebook/RecoveryPayload.h"

namespace velvane::core {

struct RecoveryVault {
    static constexpr int64_t fileLimit = 134'217'728;
    static constexpr int iterations = 600'000;
    static constexpr size_t saltSize = 16;
    static constexpr size_t nonceSize = 12;
    static constexpr size_t tagSize = 16;
    static constexpr int64_t passwordCharacterMinimum = 12;
    static constexpr size_t passwordByteLimit = 1024;
    static constexpr const char* unreadableMessage =
        "無法讀取還原檔：密碼錯誤、格式不符或檔案已損壞，未寫出任何原文。";
    static constexpr const char* shortPasswordMessage = "還原密碼至少需要 12 個字元，請妥善保存；遺失無法找回。";

    // Fills the buffer with random bytes, returning false on failure. The default draws from
    // OpenSSL's secure generator; tests pass a fixed source to pin salt and nonce.
    using RandomSource = std::function<bool(unsigned char* buffer, size_t size)>;

    // The 16 header bytes.
    static const std::string& header();
    static bool isSealed(std::string_view data);
    // An empty password writes the plain JSON.
    static std::string seal(const RecoveryPayload& payload, std::string_view password,
                            const RandomSource& random = {});
    // Any failure but the size cap is the one unreadable message.
    static RecoveryPayload open(std::string_view data, std::string_view password);
    // 32 key bytes; the caller wipes them (OPENSSL_cleanse) when done.
    static std::string deriveKey(std::string_view password, std::string_view salt);
    // The original when the document is the de-identified output the payload was made for.
    static const std::string& exactOriginal(const RecoveryPayload& payload, std::string_view document);
    // Graphemes and bytes of a sealing password; throws the seal's messages.
    static void checkPassword(std::string_view password);
};

}  // namespace velvane::core
