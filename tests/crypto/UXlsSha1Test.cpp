// SHA-1 against the published test vectors, in one piece and in odd pieces.
#include <gtest/gtest.h>

#include <string>

#include "crypto/UXlsSha1.h"

namespace rowvault {
namespace {

std::string Hex(const TSha1Digest& d) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : d) {
    // The high half of the byte goes first, so 0xda becomes "da" as in the published digests.
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

TEST(Sha1Test, PublishedVectorsWholeAndInPieces) {
  const struct {
    std::string Text;
    const char* Digest;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(TSha1::Digest(c.Text.data(), c.Text.size())), c.Digest) << c.Text.size();
    TSha1 s;
    // The step runs 1, 4, 13, 40, 24, 73 and so on; the remainder plus one keeps it between 1 and
    // 97, so the loop always advances. For the empty text it never runs, and Final is tested
    // without an Update.
    for (size_t at = 0, step = 1; at < c.Text.size(); at += step, step = step * 3 % 97 + 1)
      s.Update(c.Text.data() + at, std::min(step, c.Text.size() - at));
    EXPECT_EQ(Hex(s.Final()), c.Digest) << c.Text.size();
  }
}

}  // namespace
}  // namespace rowvault
