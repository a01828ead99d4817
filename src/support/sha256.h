// SHA-256 digests and their hexadecimal form, for identifiers derived from paths and for checks
// of downloaded files. Pure functions; safe from any thread.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace vantory {

using Sha256Digest = std::array<unsigned char, 32>;

// The SHA-256 digest of `bytes`. Never fails.
Sha256Digest sha256_digest(std::string_view bytes);

// `bytes` as lower-case hexadecimal text, two digits per byte.
std::string hex_lower(std::span<const unsigned char> bytes);

// The digest of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// A digest computed piece by piece, for bytes that stream past (a download).
class Sha256Hasher {
public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;

  void update(std::string_view bytes);
  // The digest of everything given so far, as 64 lower-case hexadecimal digits; once only.
  std::string finish_hex();

private:
  void* m_context;
};

} // namespace vantory
