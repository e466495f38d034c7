#pragma once
// Digest texts shared by the per-document files: the file key that names a document's job file,
// work lock, outline and history folder, and the form test of a fingerprint.
#include <string>
#include <string_view>

namespace velvane::core::digest {

// True when the text is exactly 64 characters, each 0-9 or a-f (lower case only).
bool isSHA256HexDigest(std::string_view text);
// Lower-case hexadecimal text of a raw digest, two digits a byte.
std::string sha256HexString(std::string_view rawDigest);
// The file key of a document: lower-case hexadecimal SHA-256 of the fingerprint's UTF-8 bytes.
std::string fileKey(std::string_view fingerprint);

}  // namespace velvane::core::digest
