#pragma once
// UUIDs: version 4 from OpenSSL random bytes; canonical 8-4-4-4-12 text, upper-case by default.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velvane::core {

class UUID {
public:
    UUID() = default;  // the nil UUID
    static UUID random();
    // Accepts either case; nullopt for anything that is not the canonical 36-character form.
    static std::optional<UUID> parse(std::string_view text);
    std::string uuidString() const;     // upper case
    std::string lowercaseString() const;
    const std::array<uint8_t, 16>& bytes() const { return bytes_; }
    bool operator==(const UUID&) const = default;
    auto operator<=>(const UUID&) const = default;

private:
    std::array<uint8_t, 16> bytes_{};
};

// Random bytes from OpenSSL; throws std::runtime_error when the generator fails.
std::string secureRandomBytes(size_t count);

}  // namespace velvane::core

template <>
struct std::hash<velvane::core::UUID> {
    size_t operator()(const velvane::core::UUID& u) const noexcept;
};
