// SHA-1 digests: the hash of the RC4 CryptoAPI key derivation and its password verifier.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace rowvault {

using TSha1Digest = std::array<uint8_t, 20>;

class TSha1 {
public:
  TSha1() { Reset(); }
  ~TSha1();  // the state may hold key material
  TSha1(const TSha1&) = delete;
  TSha1& operator=(const TSha1&) = delete;

  void Update(const void* aData, size_t aCount);
  // The digest of everything given since the last one; starts afresh.
  TSha1Digest Final();

  static TSha1Digest Digest(const void* aData, size_t aCount) {
    TSha1 s;
    s.Update(aData, aCount);
    return s.Final();
  }

private:
  void Reset();
  void Transform(const uint8_t* aBlock);

  uint32_t FState[5];
  uint64_t FLength;  // bytes given
  uint8_t FBuffer[64];
};

}  // namespace rowvault
