/*
 * Generates the RC4 key stream from a 256-entry permutation. Init must come first and mixes the
 * key in; Crypt and Skip then advance the same state, so each call goes on where the last one
 * ended.
 */
#include "crypto/UXlsRc4.h"

#include <utility>

#include "crypto/UXlsSecret.h"

namespace rowvault {

TRc4::~TRc4() {
  SecureWipe(FS, sizeof FS);
  FI = FJ = 0;
}

void TRc4::Init(const uint8_t* aKey, size_t aKeySize) {
  for (int i = 0; i < 256; ++i) FS[i] = static_cast<uint8_t>(i);
  uint8_t j = 0;
  for (int i = 0; i < 256; ++i) {
    // The key repeats over the 256 steps; aKeySize is a divisor and must not be 0.
    j = static_cast<uint8_t>(j + FS[i] + aKey[static_cast<size_t>(i) % aKeySize]);
    std::swap(FS[i], FS[j]);
  }
  FI = FJ = 0;
}

void TRc4::Crypt(uint8_t* aData, size_t aCount) {
  uint8_t i = FI, j = FJ;
  for (size_t k = 0; k < aCount; ++k) {
    i = static_cast<uint8_t>(i + 1);
    const uint8_t si = FS[i];
    j = static_cast<uint8_t>(j + si);
    const uint8_t sj = FS[j];
    FS[i] = sj;
    FS[j] = si;
    // The index wraps at 256: si 200 and sj 100 pick entry 44.
    aData[k] ^= FS[static_cast<uint8_t>(si + sj)];
  }
  FI = i;
  FJ = j;
}

void TRc4::Skip(size_t aCount) {
  uint8_t i = FI, j = FJ;
  for (size_t k = 0; k < aCount; ++k) {
    i = static_cast<uint8_t>(i + 1);
    j = static_cast<uint8_t>(j + FS[i]);
    std::swap(FS[i], FS[j]);
  }
  FI = i;
  FJ = j;
}

}  // namespace rowvault
