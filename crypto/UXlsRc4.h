// The RC4 stream cipher of both RC4 encryption schemes of a workbook.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rowvault {

class TRc4 {
public:
  TRc4() = default;
  ~TRc4();  // the state is key material
  TRc4(const TRc4&) = delete;
  TRc4& operator=(const TRc4&) = delete;

  void Init(const uint8_t* aKey, size_t aKeySize);
  // XORs the next aCount bytes of the key stream into aData (encrypts and decrypts alike).
  void Crypt(uint8_t* aData, size_t aCount);
  // Moves aCount bytes along the key stream.
  void Skip(size_t aCount);

private:
  uint8_t FS[256] = {};
  uint8_t FI = 0, FJ = 0;
};

}  // namespace rowvault
