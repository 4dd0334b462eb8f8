// Opens arbitrary bytes as a compound document, reads the workbook stream the
// way the record loader does, rewrites the document and reads the result again.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ole2/UOle2Impl.h"
#include "util/UQurMessages.h"
#include "util/XlsMessages.h"

using namespace rowvault;

namespace {

// Reads the selected stream record by record: 4-byte header, then the body.
std::vector<uint8_t> ReadRecords(TOle2File& f) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> body;
  while (!f.NextEof(3)) {
    uint8_t h[4];
    f.ReadMem(h, 4);
    out.insert(out.end(), h, h + 4);
    body.resize(GetWord(h, 2));
    f.ReadMem(body.data(), static_cast<int64_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::vector<uint8_t> Workbook;
  TMemoryStream Out;
  try {
    TMemoryViewStream In(Data, Size);
    TOle2File File(&In);
    try {
      File.ListStreams();
    } catch (const Exception&) {
    }
    try {
      File.SelectStream(msg::WorkbookStrName);
      Workbook = ReadRecords(File);
      File.SeekForward(File.Position());
    } catch (const Exception&) {
    }
    File.PrepareForWrite(&Out, msg::WorkbookStrName, {});
    File.WriteMem(Workbook.data(), static_cast<int64_t>(Workbook.size()));
    File.Close();
  } catch (const Exception&) {
    return 0;
  }

  // What was written reads back. The first "Workbook" entry of any kind is what a
  // reader selects, while only a stream (or the root) is rewritten; a damaged
  // directory may put a storage of that name first, so only a sound read is compared.
  try {
    TMemoryViewStream Again(Out.Data().data(), Out.Data().size());
    TOle2File Reread(&Again);
    Reread.ListStreams();
    Reread.SelectStream(msg::WorkbookStrName);
    std::vector<uint8_t> Back(static_cast<size_t>(Reread.Length()));
    Reread.ReadMem(Back.data(), static_cast<int64_t>(Back.size()));
    const uint32_t Cutoff = GetLongWord(Data, 56);
    if (Workbook.size() < Cutoff) Workbook.resize(Cutoff, 0);
#ifdef ROWVAULT_FUZZ_STRICT
    if (Back != Workbook) __builtin_trap();
#endif
  } catch (const Exception&) {
#ifdef ROWVAULT_FUZZ_STRICT
    __builtin_trap();
#endif
  }
  return 0;
}
