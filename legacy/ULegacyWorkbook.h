// Workbooks of Excel 2.x-4.0 (BIFF2-BIFF4 single-stream files) and Excel
// 5.0/95 (BIFF5/BIFF7 in a "Book" or "Workbook" stream) upgraded to the BIFF8
// records that the engine reads: byte strings through the file's code page,
// the strings of cells gathered into a shared string table, fonts, formats,
// XFs and styles in their BIFF8 layouts, formula tokens rewritten, and 3-D
// references through EXTERNSHEET and an internal SUPBOOK.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/UQurStreams.h"

namespace rowvault {

// The BIFF version (2, 3, 4, 5 or 8) a BOF record tells; 0 for any other record.
int LegacyBiffVersion(uint16_t Id, const uint8_t* Body, size_t Len);

// The BIFF8 workbook stream of the older records in Data. A BIFF8 stream
// comes back as it is. Fails with "Error reading Excel records. File invalid"
// when the records cannot be read.
std::vector<uint8_t> UpgradeLegacyStream(const uint8_t* Data, size_t Size);

// Reads Source from its position on. True, with Biff8 set to the BIFF8
// workbook stream, when it holds an older workbook: a single-stream file, or a
// compound document whose workbook is a "Book" stream or BIFF5 records in
// "Workbook". False, with Source where it was, for anything else.
bool ReadLegacyWorkbook(TStream& Source, std::vector<uint8_t>& Biff8);

}  // namespace rowvault
