#include "support/sha256.h"

#include <gtest/gtest.h>

namespace vantory {
namespace {

TEST(Sha256, MatchesTheStandardsTestVectors) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(sha256_hex(std::string("\0\xff", 2)).size(), 64u);
}

TEST(Sha256, HexLowerWritesTheHighHalfFirst) {
  EXPECT_EQ(hex_lower(std::string("\x00\x0f\xf0\xab", 4)), "000ff0ab");
  EXPECT_EQ(hex_lower(""), "");
}

} // namespace
} // namespace vantory
