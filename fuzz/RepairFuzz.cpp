// Opens arbitrary bytes the way --repair does: whatever the damage, the
// outcome is a workbook that loads (and saves) or an engine message, never a
// crash, a hang or a read out of bounds.
#include <cstdint>
#include <string>
#include <vector>

#include "ole2/UOle2Impl.h"
#include "records/UExcelRecords.h"
#include "repair/UXlsRepair.h"
#include "util/UQurMessages.h"

using namespace rowvault;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  try {
    TMemoryViewStream in(Data, Size);
    std::vector<std::u16string> report;
    const std::vector<uint8_t> doc = WorkbookDocument(RepairWorkbookStream(in, report));
    TMemoryViewStream docIn(doc.data(), doc.size());
    TOle2File ole(&docIn);
    ole.SelectStream(u"Workbook");
    TWorkbook book;
    book.LoadFromStream(ole);
  } catch (const Exception&) {
  }
  return 0;
}
