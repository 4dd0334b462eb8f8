/*
 * Walks a workbook stream record by record, wherever the caller's chunks cut it. Start sets the
 * position of the first header; Process then gathers four header bytes, derives where the body and
 * its plain part end, and hands the remainder to the cipher. This state stays in the fields
 * between calls, so chunks must follow each other without a gap.
 */
#include "crypto/UXlsRecordCrypt.h"

#include <algorithm>

#include "util/UQurMessages.h"

namespace rowvault {

namespace {

constexpr uint16_t IdBof = 0x0809;
constexpr uint16_t IdFilePass = 0x002F;
constexpr uint16_t IdInterfaceHdr = 0x00E1;
constexpr uint16_t IdUsrExcl = 0x0194;
constexpr uint16_t IdFileLock = 0x0195;
constexpr uint16_t IdRrdInfo = 0x0196;
constexpr uint16_t IdRrdHead = 0x0138;
constexpr uint16_t IdBoundSheet = 0x0085;

// Bytes at the start of a body that stay plain.
int64_t PlainBytes(uint16_t aId, uint16_t aSize) {
  switch (aId) {
    case IdBof:
    case IdFilePass:
    case IdInterfaceHdr:
    case IdUsrExcl:
    case IdFileLock:
    case IdRrdInfo:
    case IdRrdHead: return aSize;
    case IdBoundSheet: return std::min<int64_t>(4, aSize);  // the sheet's stream position
    default: return 0;
  }
}

}  // namespace

TXlsRecordCrypt::TXlsRecordCrypt(std::unique_ptr<TXlsCipher> aCipher, bool aEncrypt)
    : FCipher(std::move(aCipher)), FEncrypt(aEncrypt) {}

void TXlsRecordCrypt::Start(int64_t aPos) {
  FStarted = true;
  // With all three at aPos, the first byte processed counts as a header byte.
  FHeaderPos = FBodyEnd = FPlainEnd = aPos;
  FSize = 0;
}

void TXlsRecordCrypt::Process(uint8_t* aData, int64_t aPos, size_t aCount) {
  if (!FStarted) return;
  while (aCount > 0) {
    if (aPos < FBodyEnd) {
      const int64_t n = std::min<int64_t>(static_cast<int64_t>(aCount), FBodyEnd - aPos);
      // For a body at 100 with four plain bytes FPlainEnd is 104: a chunk from 102 leaves two
      // bytes plain, one from 110 clamps to 0.
      const int64_t plain = std::clamp<int64_t>(FPlainEnd - aPos, 0, n);
      if (n > plain) {
        uint8_t* p = aData + plain;
        const size_t m = static_cast<size_t>(n - plain);
        if (FEncrypt) FCipher->Encrypt(p, m, aPos + plain, FSize);
        else FCipher->Decrypt(p, m, aPos + plain, FSize);
      }
      aData += n;
      aPos += n;
      aCount -= static_cast<size_t>(n);
      continue;
    }
    // Inside the header at FHeaderPos, which starts where the last body ended.
    if (aPos < FHeaderPos) RaiseMsg(msg::ErrNewStreamIo);  // not in stream order
    const int64_t at = aPos - FHeaderPos;
    if (at >= 4) RaiseMsg(msg::ErrNewStreamIo);
    // Stored byte by byte, as a chunk may end inside the header.
    FHeader[at] = *aData;
    ++aData;
    ++aPos;
    --aCount;
    if (at == 3) {
      const uint16_t id = static_cast<uint16_t>(FHeader[0] | (FHeader[1] << 8));
      FSize = static_cast<uint16_t>(FHeader[2] | (FHeader[3] << 8));
      FPlainEnd = aPos + PlainBytes(id, FSize);
      // With FSize 0 the body ends at once and the next byte begins another header.
      FBodyEnd = aPos + FSize;
      FHeaderPos = FBodyEnd;
    }
  }
}

}  // namespace rowvault
