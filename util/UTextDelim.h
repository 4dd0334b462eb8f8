// Delimited text (comma, semicolon, tab or any one-character separator) in and
// out of the active sheet of a workbook, through the workbook contract only.
#pragma once

#include <string>
#include <string_view>

#include "adapter/UExcelAdapter.h"
#include "util/UQurEncodings.h"
#include "util/UQurMessages.h"
#include "util/UQurStreams.h"

namespace rowvault {

// --- Writing ------------------------------------------------------------------------
//
// Each cell is written as the text its number format shows (in the user's
// locale, with the workbook's date system); a text holding the separator, a
// double quote, a line feed or a carriage return is quoted. Cells are separated
// by Delim, and every row ends with CR LF. No byte order mark is written;
// characters the encoding cannot hold are written as "?".

// S with every double quote doubled, between double quotes.
std::u16string QurQuotedStr(std::u16string_view S);

// The cells of Range (rows and columns from 1) of the active sheet.
void SaveRangeAsTextDelim(TStream& OutStream, TExcelFile& Workbook, char16_t Delim, const TXlsCellRange& Range,
                          TTextEncoding Encoding = TTextEncoding::teAscii);
// Rows 1 to MaxRow and columns 1 to MaxCol of the active sheet; a sheet
// without rows writes nothing.
void SaveAsTextDelim(TStream& OutStream, TExcelFile& Workbook, char16_t Delim,
                     TTextEncoding Encoding = TTextEncoding::teAscii);

}  // namespace rowvault
