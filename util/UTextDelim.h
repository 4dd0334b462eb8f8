// Delimited text (comma, semicolon, tab or any one-character separator) in and
// out of the active sheet of a workbook file, through the file contract only.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "adapter/UExcelAdapter.h"
#include "util/UQurEncodings.h"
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

}  // namespace rowvault
