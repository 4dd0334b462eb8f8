// Reads arbitrary bytes as delimited text into a sheet in every encoding, strict
// and lenient, and writes the sheet out again as text: only the engine's own
// failures may come back.
#include <cstddef>
#include <cstdint>

#include "adapter/XLSAdapter.h"
#include "util/UQurMessages.h"
#include "util/UTextDelim.h"

using namespace rowvault;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  // The first byte chooses the encoding, the strictness, the separator and the
  // column types; the rest is the text.
  const uint8_t how = Data[0];
  constexpr TTextEncoding encodings[] = {TTextEncoding::teAscii, TTextEncoding::teUtf8, TTextEncoding::teUtf16LE,
                                         TTextEncoding::teUtf16BE, TTextEncoding::teAnsi};
  const TTextEncoding encoding = encodings[how % 5];
  const bool strict = (how >> 3) & 1, detect = (how >> 4) & 1;
  const char16_t delim = (how >> 5) & 1 ? u';' : u',';
  const TColumnImportTypes types = (how >> 6) & 1 ? TColumnImportTypes{xct_text, xct_skip} : TColumnImportTypes{};
  TXLSAdapter adapter;
  TXLSFile file(&adapter, true);
  file.Connect();
  file.NewFile(1);
  try {
    TMemoryViewStream in(Data + 1, Size - 1);
    TTextReader reader(in, encoding, detect, strict);
    LoadFromTextDelim(reader, file, delim, types, 1, 1);
  } catch (const Exception&) {
  }
  TMemoryStream out;
  SaveAsTextDelim(out, file, delim, encoding);
  return 0;
}
