// Random bytes from the system: every byte is written, and two draws differ.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "util/UQurRandom.h"

namespace rowvault {
namespace {

TEST(SystemRandomTest, FillsEveryByteAndDrawsDiffer) {
  // Larger than one getrandom call gives on some kernels.
  std::vector<uint8_t> a(70000, 0), b(70000, 0);
  SystemRandom(a.data(), a.size());
  SystemRandom(b.data(), b.size());
  EXPECT_NE(a, b);
  // A run of 64 zero bytes would mean a part was left unwritten.
  const std::vector<uint8_t> zeros(64, 0);
  EXPECT_EQ(std::search(a.begin(), a.end(), zeros.begin(), zeros.end()), a.end());
  SystemRandom(nullptr, 0);
}

}  // namespace
}  // namespace rowvault
