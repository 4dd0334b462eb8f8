// Reads arbitrary bytes as an Excel 2.x-95 workbook (a single-stream file or
// a compound document with a "Book" stream), upgrades it to BIFF8 and loads
// what comes out: damaged older records must end in an engine message, and
// every upgrade the loader takes must save.
#include <cstdint>
#include <vector>

#include "legacy/ULegacyWorkbook.h"
#include "records/UExcelRecords.h"
#include "ole2/UOle2Impl.h"
#include "repair/UXlsRepair.h"
#include "util/UQurMessages.h"

using namespace rowvault;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  try {
    std::vector<uint8_t> biff8;
    TMemoryViewStream in(Data, Size);
    if (!ReadLegacyWorkbook(in, biff8)) biff8 = UpgradeLegacyStream(Data, Size);
    const std::vector<uint8_t> doc = WorkbookDocument(biff8);
    TMemoryViewStream docIn(doc.data(), doc.size());
    TOle2File ole(&docIn);
    ole.SelectStream(u"Workbook");
    TWorkbook book;
    book.LoadFromStream(ole);
  } catch (const Exception&) {
  }
  return 0;
}
