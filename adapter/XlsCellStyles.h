// Cell formats, dates and shown values of a file object's active worksheet, as
// the command line, the C functions and Python use them: a style is applied to
// a range through the style language, read back in it, and a cell's value is
// read as its format shows it. Rows and columns count from 1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "adapter/XLSAdapter.h"
#include "styles/UXlsDates.h"
#include "styles/UXlsStyleText.h"

namespace rowvault {

// The most cell formats (XF records) and fonts a BIFF8 file may hold.
inline constexpr int32_t MaxCellFormats = 4050;
inline constexpr int32_t MaxFonts = 511;

// Applies Style to every cell of the range (corners in any order), making
// formatted blank cells where there are none. Each distinct format of the range
// is turned into its new format once, and equal formats share one XF. A style
// that needs more cell formats, fonts or colours than the file holds is refused
// and the workbook stays as it was.
void SetCellStyle(TXLSFile& File, int32_t Row1, int32_t Col1, int32_t Row2, int32_t Col2, const TCellStyle& Style);
void SetCellStyle(TXLSFile& File, int32_t Row1, int32_t Col1, int32_t Row2, int32_t Col2, std::u16string_view Style);

// The style words of the cell's format where it differs from the default cell
// format (XF 15).
std::u16string GetCellStyle(TXLSFile& File, int32_t Row, int32_t Col);
// The style words of cell format XF.
std::u16string CellFormatStyle(TXLSFile& File, int32_t XF);

// The cell's value as its number format shows it ("" for no value).
std::u16string GetCellText(TXLSFile& File, int32_t Row, int32_t Col);

// Writes a date, a date and time, or a time alone (year, month and day 0) as
// its serial in the workbook's date system, with Format as the cell's number
// format: by default yyyy-mm-dd, yyyy-mm-dd hh:mm:ss with a time, hh:mm:ss for
// a time alone. An impossible date is refused with "Invalid date".
void SetCellDate(TXLSFile& File, int32_t Row, int32_t Col, const TDateParts& Parts, bool HasTime,
                 std::u16string_view Format);
// What the cell's format shows of its number, and the date and time of it
// (a time format of a serial below 1 gives the time alone, year, month and
// day 0); dkNone (and Parts all 0) for a cell that holds no number or whose
// format is no date or time format.
TDateKind GetCellDate(TXLSFile& File, int32_t Row, int32_t Col, TDateParts& Parts);

}  // namespace rowvault
