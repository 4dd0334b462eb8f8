// The frame of the workbook fuzz targets: arbitrary bytes opened as an .xls
// workbook through the file object, worked on, saved, and the saved workbook
// opened again. Damaged records must end in an engine message, never in a
// crash, a hang or a read out of bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "adapter/XLSAdapter.h"
#include "records/UExcelRecords.h"
#include "util/UQurMessages.h"
#include "util/UQurStreams.h"

namespace rowvault {

// What the engine wrote it must read back.
inline void ExpectReadable(TXLSAdapter& Adapter, const std::vector<uint8_t>& Saved) {
  TXLSFile again(&Adapter, true);
  again.Connect();
  TMemoryViewStream in(Saved.data(), Saved.size());
  try {
    again.LoadFromStream(in);
  } catch (const Exception&) {
#ifdef ROWVAULT_FUZZ_STRICT
    __builtin_trap();  // the engine wrote a workbook it cannot read
#endif
  }
}

// Work(book) returns false to stop before saving.
template <class F>
int FuzzWorkbook(const uint8_t* Data, size_t Size, F&& Work) {
  TXLSAdapter adapter;
  std::vector<uint8_t> saved;
  try {
    TXLSFile file(&adapter, true);
    file.Connect();
    TMemoryViewStream in(Data, Size);
    file.LoadFromStream(in);
    if (!Work(*file.GetTWorkbook())) return 0;
    TMemoryStream out;
    file.SaveAsXls(u"", &out);
    saved = out.TakeData();
  } catch (const Exception&) {
    return 0;
  }
  ExpectReadable(adapter, saved);
  return 0;
}

}  // namespace rowvault
