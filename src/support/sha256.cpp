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

// As for the one-shot digest, the calls below fail only when the library cannot allocate.
Sha256Hasher::Sha256Hasher() : m_context(EVP_MD_CTX_new()) {
  if (!m_context || !EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(m_context), EVP_sha256(), nullptr))
    std::abort();
}

Sha256Hasher::~Sha256Hasher() {
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_context));
}

void Sha256Hasher::update(std::string_view bytes) {
  if (!EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(m_context), bytes.data(), bytes.size()))
    std::abort();
}

std::string Sha256Hasher::finish_hex() {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (!EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(m_context), digest.data(), &length))
    std::abort();
  return hex_lower(digest);
}

} // namespace vantory
