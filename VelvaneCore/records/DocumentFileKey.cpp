#include "VelvaneCore/records/DocumentFileKey.h"

#include "VelvaneCore/platform/FileDigest.h"

namespace velvane::core::digest {

bool isSHA256HexDigest(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        bool digit = c >= '0' && c <= '9';
        bool lowerHex = c >= 'a' && c <= 'f';
        if (!digit && !lowerHex) return false;
    }
    return true;
}

std::string sha256HexString(std::string_view rawDigest) { return FileDigest::hex(rawDigest); }

std::string fileKey(std::string_view fingerprint) { return FileDigest::sha256Hex(fingerprint); }

}  // namespace velvane::core::digest
