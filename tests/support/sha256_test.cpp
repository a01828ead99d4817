#include "support/sha256.h"

#include <gtest/gtest.h>

namespace vantory {
namespace {

TEST(Sha256, DigestsMatchTheStandardVectors) {
  struct Case {
    std::string input;
    std::string hex;
  };
  const std::vector<Case> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.input);
    EXPECT_EQ(hex_lower(sha256_digest(test.input)), test.hex);
    EXPECT_EQ(sha256_hex(test.input), test.hex);
  }
}

TEST(Sha256, HexIsLowerCaseWithTwoDigitsPerByte) {
  const unsigned char bytes[] = {0x00, 0x0F, 0xA0, 0xFF};
  EXPECT_EQ(hex_lower(bytes), "000fa0ff");
  EXPECT_EQ(hex_lower({}), "");
}

} // namespace
} // namespace vantory
