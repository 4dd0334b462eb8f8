// The encryption layer between the compound document and the record loader:
// it follows the records of a workbook stream from the one after FILEPASS on,
// leaves their headers plain, and decrypts (or, when saving, encrypts) their
// bodies by stream position. The bodies of BOF, FILEPASS, INTERFACEHDR and the
// records of shared workbooks are never encrypted, nor a BOUNDSHEET's stream
// position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "crypto/UXlsFilePass.h"

namespace rowvault {

class TXlsRecordCrypt {
public:
  TXlsRecordCrypt(std::unique_ptr<TXlsCipher> aCipher, bool aEncrypt);

  // The next record header is at stream position aPos.
  void Start(int64_t aPos);
  bool Started() const { return FStarted; }
  // Transforms aCount bytes of the stream at aPos, which go on from the last
  // call's; bytes before the start stay as they are.
  void Process(uint8_t* aData, int64_t aPos, size_t aCount);

private:
  std::unique_ptr<TXlsCipher> FCipher;
  bool FEncrypt;
  bool FStarted = false;
  int64_t FHeaderPos = 0;  // where the record header being read begins
  int64_t FBodyEnd = 0;    // the current body ends here; its header is at FBodyEnd before Start
  int64_t FPlainEnd = 0;   // the body's plain bytes end here
  uint16_t FSize = 0;
  uint8_t FHeader[4] = {};
};

}  // namespace rowvault
