/*
 * Hashes input in 64-byte blocks as it arrives, so memory use stays fixed whatever the length.
 * Write tops up a partly filled FBuffer first, sends whole blocks to Transform, which folds them
 * into FState, and keeps the remainder for the next call. FLength doubles as the fill position of
 * FBuffer, so the two must stay in step. GetDigest pads through Write itself, then resets the
 * object for the next message.
 */
#include "drawing/UXlsMD5.h"

#include <cstring>

namespace rowvault {

namespace {

constexpr uint32_t K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr uint8_t S[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9,  14, 20, 5, 9,
                           14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                           4, 11, 16, 23, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// n must be 1 to 31, since 0 would shift by 32, which is undefined; S holds 4 to 23.
inline uint32_t Rotl(uint32_t x, uint8_t n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

TMd5Stream::~TMd5Stream() {
  // Through volatile, the compiler may not drop these stores to an object that is about to die.
  volatile uint8_t* p = reinterpret_cast<volatile uint8_t*>(FBuffer);
  for (size_t i = 0; i < sizeof FBuffer; ++i) p[i] = 0;
  volatile uint32_t* s = FState;
  for (int i = 0; i < 4; ++i) s[i] = 0;
}

void TMd5Stream::Reset() {
  FState[0] = 0x67452301;
  FState[1] = 0xefcdab89;
  FState[2] = 0x98badcfe;
  FState[3] = 0x10325476;
  FLength = 0;
}

void TMd5Stream::Transform(const uint8_t* aBlock) {
  uint32_t m[16];
  // Built byte by byte as little-endian, so neither the host's byte order nor the alignment of
  // aBlock matters.
  for (int i = 0; i < 16; ++i)
    m[i] = uint32_t{aBlock[4 * i]} | uint32_t{aBlock[4 * i + 1]} << 8 | uint32_t{aBlock[4 * i + 2]} << 16 |
           uint32_t{aBlock[4 * i + 3]} << 24;
  uint32_t a = FState[0], b = FState[1], c = FState[2], d = FState[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    // Each 16 steps use another mixing function and word order: step 16 takes word 81 % 16 = 1,
    // step 17 word 6.
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    const uint32_t t = d;
    d = c;
    c = b;
    b = b + Rotl(a + f + K[i] + m[g], S[i]);
    a = t;
  }
  FState[0] += a;
  FState[1] += b;
  FState[2] += c;
  FState[3] += d;
}

void TMd5Stream::Write(const void* aBuffer, size_t aCount) {
  const uint8_t* p = static_cast<const uint8_t*>(aBuffer);
  size_t used = static_cast<size_t>(FLength % 64);
  FLength += aCount;
  if (used > 0) {
    // With 10 bytes held and 100 written, 54 complete the block and 46 are kept.
    const size_t n = std::min(aCount, 64 - used);
    std::memcpy(FBuffer + used, p, n);
    p += n;
    aCount -= n;
    used += n;
    if (used < 64) return;
    Transform(FBuffer);
  }
  for (; aCount >= 64; aCount -= 64, p += 64) Transform(p);
  if (aCount > 0) std::memcpy(FBuffer, p, aCount);
}

TMd5Digest TMd5Stream::GetDigest() {
  // Taken before padding, because Write adds the padding to FLength.
  const uint64_t bits = FLength * 8;
  static const uint8_t pad[64] = {0x80};
  const size_t used = static_cast<size_t>(FLength % 64);
  // Pads to 56 modulo 64, leaving room for the length: 53 bytes after 3, 60 after 60, at most 64.
  Write(pad, used < 56 ? 56 - used : 120 - used);
  uint8_t len[8];
  for (int i = 0; i < 8; ++i) len[i] = static_cast<uint8_t>(bits >> (8 * i));
  Write(len, 8);
  TMd5Digest r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r[static_cast<size_t>(4 * i + j)] = static_cast<uint8_t>(FState[i] >> (8 * j));
  Reset();
  return r;
}

std::string TMd5Stream::GetDigestString() {
  const TMd5Digest d = GetDigest();
  // The explicit size keeps zero bytes inside the digest.
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

}  // namespace rowvault
