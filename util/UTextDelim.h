// Delimited text (comma, semicolon, tab or any one-character separator) in and
// out of the active sheet of a workbook, through the workbook contract only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/UExcelAdapter.h"
#include "util/UQurEncodings.h"
#include "util/UQurMessages.h"
#include "util/UQurStreams.h"

namespace rowvault {

// --- Reading ------------------------------------------------------------------

// How the text of a column is stored.
enum XLSColumnImportTypes : uint8_t {
  xct_general = 0,  // recognised as SetCellString does: number, percentage, currency, boolean, date or text
  xct_text = 1,     // stored as text
  xct_skip = 2,     // not stored
};
// Per column from the first column on; columns beyond the list are xct_general.
using TColumnImportTypes = std::vector<XLSColumnImportTypes>;

// Reads the text into the active sheet from row FirstRow, column FirstCol
// (counted from 1). A field that begins with a double quote runs to the next
// quote not doubled ("" stands for one) and may hold separators and line
// breaks; text right after its closing quote belongs to the same field. LF, CR
// LF and a lone CR end a row. Empty fields store nothing. A quoted field never
// closed takes the rest of the text. A cell beyond the sheet's limits fails,
// leaving what was read before it.
void LoadFromTextDelim(TTextReader& Reader, TExcelFile& Workbook, char16_t Delim,
                       const TColumnImportTypes& ColumnFormats, int32_t FirstCol, int32_t FirstRow);
// The stream read in Encoding (ASCII when none), with the byte order mark
// detection of TTextReader when DetectBOM.
void LoadFromTextDelim(TStream& InStream, TExcelFile& Workbook, char16_t Delim, bool DetectBOM,
                       std::optional<TTextEncoding> Encoding, const TColumnImportTypes& ColumnFormats,
                       int32_t FirstCol, int32_t FirstRow);
// ASCII, no byte order mark detection.
void LoadFromTextDelim(TStream& InStream, TExcelFile& Workbook, char16_t Delim,
                       const TColumnImportTypes& ColumnFormats, int32_t FirstCol, int32_t FirstRow);

// --- Writing ------------------------------------------------------------------------
//
// Each cell is written as the text its number format shows (in the user's
// locale, with the workbook's date system); a text holding the separator, a
// double quote, a line feed or a carriage return is quoted. Cells are separated
// by Delim, and every row ends with CR LF. No byte order mark is written;
// characters the encoding cannot hold are written as "?".

// S with every double quote doubled, between double quotes.
std::u16string QurQuotedStr(std::u16string_view S);

// Told the rows written so far and the rows in all, after each block of rows.
using TTextDelimProgress = std::function<void(int64_t RowsWritten, int64_t Rows)>;

// The cells of Range (rows and columns from 1) of the active sheet.
void SaveRangeAsTextDelim(TStream& OutStream, TExcelFile& Workbook, char16_t Delim, const TXlsCellRange& Range,
                          TTextEncoding Encoding = TTextEncoding::teAscii, const TTextDelimProgress& OnProgress = {});
// Rows 1 to MaxRow and columns 1 to MaxCol of the active sheet; a sheet
// without rows writes nothing.
void SaveAsTextDelim(TStream& OutStream, TExcelFile& Workbook, char16_t Delim,
                     TTextEncoding Encoding = TTextEncoding::teAscii, const TTextDelimProgress& OnProgress = {});

}  // namespace rowvault
