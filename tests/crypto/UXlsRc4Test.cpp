// RC4 against published key streams; skipping is the same as crypting and dropping.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/UXlsRc4.h"

namespace rowvault {
namespace {

TEST(Rc4Test, PublishedVectorsAndSkip) {
  const struct {
    const char* Key;
    const char* Plain;
    std::vector<uint8_t> Cipher;
  } cases[] = {
      {"Key", "Plaintext", {0xBB, 0xF3, 0x16, 0xE8, 0xD9, 0x40, 0xAF, 0x0A, 0xD3}},
      {"Wiki", "pedia", {0x10, 0x21, 0xBF, 0x04, 0x20}},
      {"Secret", "Attack at dawn", {0x45, 0xA0, 0x1F, 0x64, 0x5F, 0xC3, 0x5B, 0x38, 0x35, 0x52, 0x54, 0x4B, 0x9B, 0xF5}},
  };
  for (const auto& c : cases) {
    // The length comes from strlen, so the closing zero of the literal is not crypted.
    std::vector<uint8_t> data(c.Plain, c.Plain + std::strlen(c.Plain));
    TRc4 rc4;
    rc4.Init(reinterpret_cast<const uint8_t*>(c.Key), std::strlen(c.Key));
    // Crypt works in place and moves the key stream on, which is why the skip check starts again
    // with a fresh object and the same key.
    rc4.Crypt(data.data(), data.size());
    EXPECT_EQ(data, c.Cipher) << c.Key;
    // The tail alone, after skipping the head.
    TRc4 skip;
    skip.Init(reinterpret_cast<const uint8_t*>(c.Key), std::strlen(c.Key));
    // Dropping three key stream bytes lines the cipher up with index 3: for "pedia" only "ia" is
    // crypted and must give 0x04, 0x20.
    skip.Skip(3);
    std::vector<uint8_t> tail(c.Plain + 3, c.Plain + std::strlen(c.Plain));
    skip.Crypt(tail.data(), tail.size());
    EXPECT_EQ(tail, std::vector<uint8_t>(c.Cipher.begin() + 3, c.Cipher.end())) << c.Key;
  }
}

}  // namespace
}  // namespace rowvault
