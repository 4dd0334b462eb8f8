// MD5 digests: the identifier under which a picture is stored in the workbook's
// picture store, so that equal pictures are recognised and kept once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace rowvault {

using TMd5Digest = std::array<uint8_t, 16>;

// A write-only stream that digests what is written to it.
class TMd5Stream {
public:
  TMd5Stream() { Reset(); }
  // Also the hash of passwords (encrypted workbooks): nothing of the input stays behind.
  ~TMd5Stream();
  TMd5Stream(const TMd5Stream&) = default;
  TMd5Stream& operator=(const TMd5Stream&) = default;
  void Write(const void* aBuffer, size_t aCount);
  // The digest of everything written since the last digest; starts afresh.
  TMd5Digest GetDigest();
  // The same 16 bytes, as a string of bytes.
  std::string GetDigestString();
  // Nothing can be read back.
  size_t Read(void* /*aBuffer*/, size_t /*aCount*/) { return 0; }

  static TMd5Digest Digest(const void* aBuffer, size_t aCount) {
    TMd5Stream s;
    s.Write(aBuffer, aCount);
    return s.GetDigest();
  }

private:
  void Reset();
  void Transform(const uint8_t* aBlock);

  uint32_t FState[4];
  uint64_t FLength;  // bytes written
  uint8_t FBuffer[64];
};

}  // namespace rowvault
