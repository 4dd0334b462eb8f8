/*
 * Computes SHA-1 over input given in pieces of any size. Update gathers bytes in FBuffer and
 * passes 64-byte blocks to Transform, which folds them into FState. Final pads through Update,
 * reads the state out and resets it for the next message. FLength also tells how full the buffer
 * is, as its remainder modulo 64.
 */
#include "crypto/UXlsSha1.h"

#include <cstring>

#include "crypto/UXlsSecret.h"

namespace rowvault {

namespace {
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
}  // namespace

TSha1::~TSha1() {
  SecureWipe(FState, sizeof FState);
  SecureWipe(FBuffer, sizeof FBuffer);
}

void TSha1::Reset() {
  FState[0] = 0x67452301;
  FState[1] = 0xEFCDAB89;
  FState[2] = 0x98BADCFE;
  FState[3] = 0x10325476;
  FState[4] = 0xC3D2E1F0;
  FLength = 0;
}

void TSha1::Transform(const uint8_t* aBlock) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i)
    w[i] = uint32_t{aBlock[4 * i]} << 24 | uint32_t{aBlock[4 * i + 1]} << 16 | uint32_t{aBlock[4 * i + 2]} << 8 |
           uint32_t{aBlock[4 * i + 3]};
  for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = FState[0], b = FState[1], c = FState[2], d = FState[3], e = FState[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    // The unsigned sum wraps modulo 2^32, as SHA-1 requires.
    const uint32_t t = Rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = t;
  }
  FState[0] += a;
  FState[1] += b;
  FState[2] += c;
  FState[3] += d;
  FState[4] += e;
  // The schedule begins with a copy of the message block, which may be key material.
  SecureWipe(w, sizeof w);
}

void TSha1::Update(const void* aData, size_t aCount) {
  const auto* p = static_cast<const uint8_t*>(aData);
  size_t used = static_cast<size_t>(FLength & 63);
  FLength += aCount;
  if (used > 0) {
    const size_t n = std::min(aCount, 64 - used);
    std::memcpy(FBuffer + used, p, n);
    p += n;
    aCount -= n;
    used += n;
    // The input is used up here and the block is still incomplete, so it waits for the next call.
    if (used < 64) return;
    Transform(FBuffer);
  }
  // Whole blocks are hashed straight from the caller's memory; only the tail is buffered.
  for (; aCount >= 64; p += 64, aCount -= 64) Transform(p);
  if (aCount > 0) std::memcpy(FBuffer, p, aCount);
}

TSha1Digest TSha1::Final() {
  // Taken before the padding, which also goes through Update and raises FLength.
  const uint64_t bits = FLength * 8;
  // After a 3-byte message this makes 4 bytes, 52 zeros reach 56, and the length fills the block
  // to 64.
  const uint8_t pad = 0x80;
  Update(&pad, 1);
  const uint8_t zero = 0;
  while ((FLength & 63) != 56) Update(&zero, 1);
  uint8_t len[8];
  for (int i = 0; i < 8; ++i) len[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  Update(len, 8);
  TSha1Digest out;
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 4; ++j) out[static_cast<size_t>(4 * i + j)] = static_cast<uint8_t>(FState[i] >> (24 - 8 * j));
  Reset();
  return out;
}

}  // namespace rowvault
