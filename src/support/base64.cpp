#include "support/base64.h"

#include <openssl/evp.h>

#include <algorithm>

namespace vantory {

std::string encode_base64(std::string_view bytes) {
  // OpenSSL counts in int; whole 3-byte groups per piece keep the "=" padding at the very end.
  constexpr std::size_t kPieceBytes = 3 << 24;
  std::string text((bytes.size() + 2) / 3 * 4, '\0');
  // Each piece's text ends with a NUL, which the next piece overwrites; the last one lands on
  // the string's own terminator.
  auto* out = reinterpret_cast<unsigned char*>(text.data());
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t pos = 0; pos < bytes.size(); pos += kPieceBytes) {
    const std::size_t piece = std::min(kPieceBytes, bytes.size() - pos);
    out += EVP_EncodeBlock(out, in + pos, static_cast<int>(piece));
  }
  return text;
}

} // namespace vantory
