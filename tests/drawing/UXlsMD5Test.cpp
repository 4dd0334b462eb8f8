/*
 * Checks the MD5 stream three ways: against fixed digests, against itself when it is used twice,
 * and against the md5sum program. Digest hashes a buffer in one call, while Write followed by
 * GetDigest or GetDigestString hashes in pieces, and both routes must agree. Digests are compared
 * as lower-case hex text. The last test needs a shell with md5sum and a writable temporary
 * directory.
 */
#include "drawing/UXlsMD5.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/drawing/EscherTestUtil.h"

namespace rowvault {
namespace {

using eschertest::Hex;

TEST(Md5, TestSuiteOfTheStandard) {
  const struct {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    const std::string text = c.text;
    EXPECT_EQ(Hex(TMd5Stream::Digest(text.data(), text.size())), c.digest) << '"' << text << '"';
    // Written a byte at a time: the block boundaries fall everywhere.
    TMd5Stream s;
    for (char ch : text) s.Write(&ch, 1);
    EXPECT_EQ(Hex(s.GetDigest()), c.digest) << '"' << text << "\" byte by byte";
  }
}

TEST(Md5, DigestStartsAfreshAndTheStringHoldsTheSameBytes) {
  TMd5Stream s;
  s.Write("abc", 3);
  const TMd5Digest first = s.GetDigest();
  // The first GetDigest must have reset the state; otherwise this would hash "abcabc" and the two
  // results would differ.
  s.Write("abc", 3);
  const std::string again = s.GetDigestString();
  ASSERT_EQ(again.size(), 16u);
  EXPECT_EQ(std::string(first.begin(), first.end()), again);
  // The stream only takes data in, so a read asking for 10 bytes reports 0.
  EXPECT_EQ(s.Read(nullptr, 10), 0u);
}

// Every length around the padding boundaries, against coreutils.
TEST(Md5, AgreesWithMd5sumOnPaddingBoundariesAndARealFile) {
  std::vector<std::string> inputs;
  // Padding adds one byte and an 8-byte length: 55 + 1 + 8 = 64 just fills a block, while 56
  // spills into another. 119 and 120 are the same edge one block later.
  for (size_t n : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u}) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>((i * 7 + 3) & 0xFF);
    inputs.push_back(s);
  }
  const std::filesystem::path corpusFile = std::filesystem::path(ROWVAULT_CORPUS_DIR) / "poi-SimpleWithImages.xls";
  if (std::filesystem::exists(corpusFile)) {
    std::ifstream in(corpusFile, std::ios::binary);
    inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::filesystem::path tmp = std::filesystem::temp_directory_path() / "rowvault-md5-input";
  for (const std::string& s : inputs) {
    {
      // The inner scope closes the file, so its bytes are flushed before md5sum opens it.
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out.write(s.data(), static_cast<std::streamsize>(s.size()));
    }
    FILE* p = popen(("md5sum '" + tmp.string() + "'").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[64] = {};
    ASSERT_NE(fgets(buf, sizeof buf, p), nullptr);
    pclose(p);
    // md5sum prints the 32 hex digits first and then the file name, so only the first 32
    // characters count.
    EXPECT_EQ(Hex(TMd5Stream::Digest(s.data(), s.size())), std::string(buf, 32)) << s.size() << " bytes";
  }
  std::filesystem::remove(tmp);
}

}  // namespace
}  // namespace rowvault
