#include "support/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace vantory {

Sha256Digest sha256_digest(std::string_view bytes) {
  Sha256Digest digest{};
  unsigned int length = 0;
  // The one-shot digest fails only when the library cannot allocate its context; there is no
  // sensible digest to return then.
  if (!EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr))
    std::abort();
  return digest;
}

std::string hex_lower(std::span<const unsigned char> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 0x0F];
  }
  return text;
}

std::string sha256_hex(std::string_view bytes) {
  return hex_lower(sha256_digest(bytes));
}

} // namespace vantory
