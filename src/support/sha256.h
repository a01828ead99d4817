// SHA-256 digests (FIPS 180-4) and their lower-case hexadecimal form, for file names that must
// have a fixed length whatever text they stand for. Pure functions; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantory {

// The 32-byte digest of `bytes`.
std::array<std::uint8_t, 32> sha256_digest(std::string_view bytes);

// Each byte as two lower-case hexadecimal digits, high half first.
std::string hex_lower(std::string_view bytes);

// The digest of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

} // namespace vantory
