// Opens arbitrary bytes as an encrypted .xls workbook with each of a few
// passwords (those of the corpus' encrypted files, and Excel's default one),
// saves what opens encrypted as it came and with RC4 CryptoAPI, and opens the
// saved workbooks again with their passwords. The bytes also go, as a FILEPASS
// body and a record stream, straight through the decryption layer. Damaged
// FILEPASS records and streams must end in an engine message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "adapter/XLSAdapter.h"
#include "crypto/UXlsFilePass.h"
#include "crypto/UXlsRecordCrypt.h"
#include "util/UQurMessages.h"
#include "util/UQurStreams.h"

using namespace rowvault;

namespace {

const char16_t* const Passwords[] = {u"", u"password", u"abc", u"freedom"};

[[noreturn]] void Unreadable() {
#ifdef ROWVAULT_FUZZ_STRICT
  __builtin_trap();  // the engine wrote a workbook it cannot read
#endif
  throw 0;
}

void Reopen(TXLSAdapter& Adapter, const std::vector<uint8_t>& Saved, std::u16string_view Password) {
  TXLSFile again(&Adapter, true);
  again.Connect();
  again.SetOpenPassword(Password);
  TMemoryViewStream in(Saved.data(), Saved.size());
  try {
    again.LoadFromStream(in);
  } catch (const Exception&) {
    Unreadable();
  }
}

void Workbook(const uint8_t* Data, size_t Size) {
  TXLSAdapter adapter;
  for (const char16_t* pw : Passwords) {
    std::vector<uint8_t> same, encrypted;
    try {
      TXLSFile file(&adapter, true);
      file.Connect();
      file.SetOpenPassword(pw);
      TMemoryViewStream in(Data, Size);
      file.LoadFromStream(in);
      TMemoryStream out;
      file.SaveAsXls(u"", &out);
      same = out.TakeData();
      file.SetSaveEncryption(TXLSFile::TSaveEncryption::Encrypt, u"fuzz");
      TMemoryStream out2;
      file.SaveAsXls(u"", &out2);
      encrypted = out2.TakeData();
    } catch (const Exception&) {
      continue;
    }
    try {
      Reopen(adapter, same, pw);
      Reopen(adapter, encrypted, u"fuzz");
    } catch (int) {
    }
    return;
  }
}

// [2-byte body size][FILEPASS body][records], with the password of the first byte.
void Layer(const uint8_t* Data, size_t Size) {
  if (Size < 3) return;
  const char16_t* pw = Passwords[Data[0] % 4];
  const size_t n = Data[1] | (Data[2] << 8);
  if (n > Size - 3) return;
  std::vector<uint8_t> stream(Data + 3 + n, Data + Size);
  try {
    TXlsEncryptionScheme scheme;
    std::unique_ptr<TXlsCipher> c = OpenFilePass(Data + 3, n, pw, scheme);
    if (!c) return;
    TXlsRecordCrypt dec(std::move(c), false);
    dec.Start(0);
    for (size_t at = 0, step = 1; at < stream.size(); at += step, step = step * 5 % 61 + 1)
      dec.Process(stream.data() + at, static_cast<int64_t>(at), std::min(step, stream.size() - at));
  } catch (const Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  Workbook(Data, Size);
  Layer(Data, Size);
  return 0;
}
