// Opening damaged workbooks: the workbook stream taken from a compound
// document as far as its sectors can be followed, the records cut where one
// runs past the stream, each record the loader refuses dropped, and at last
// a workbook of the cells alone. Every dropped piece is one report line, as
// "sheet 2: 14 cells after byte 18,384 dropped: record runs past the stream".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/UQurStreams.h"

namespace rowvault {

// A compound document holding Stream as its "Workbook" (the empty workbook's
// other streams around it), as the loader reads workbooks.
std::vector<uint8_t> WorkbookDocument(const std::vector<uint8_t>& Stream);

// The BIFF8 workbook stream of the document in Source (read from its
// position), which the strict open refused, repaired until it loads. Report
// gets a line per dropped piece. Fails with the strict reader's message when
// nothing of a workbook is left.
std::vector<uint8_t> RepairWorkbookStream(TStream& Source, std::vector<std::u16string>& Report);

// True when the workbook in Source (from its position, which is kept) is
// encrypted (a FILEPASS record among its globals): such a file is no damaged
// one, and its own failure stands.
bool IsEncryptedWorkbook(TStream& Source);

}  // namespace rowvault
