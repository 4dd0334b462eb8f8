// What the cell commands share: cell addresses in A1 style, numbers and texts
// as one field of a tab-separated line, and opening a workbook file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "adapter/XLSAdapter.h"

namespace rowvault::cli {

// "A1" for row 0, column 0 (both counted from 0).
std::string CellAddress(int32_t Row, int32_t Col);
// Column letters and row digits, letters in either case ("b12"); false for
// anything else. Row and Col come back counted from 0 and may lie outside the
// sheet (up to a few million), so that the engine reports the row or column.
bool ParseCellAddress(std::string_view Text, int32_t& Row, int32_t& Col);
// Column letters alone, in either case ("iv"); false for anything else. Col
// comes back counted from 0, capped as above.
bool ParseColumnLetters(std::string_view Text, int32_t& Col);

// The shortest decimal text that reads back as the same double: plain digits
// from 1e-6 up to 1e21, else one digit, the rest and an exponent ("1.5e+300").
std::string FormatNumber(double Value);
// A whole decimal number without separators ("-1.5", "2e3"); false otherwise
// and for infinities and NaN.
bool ParseNumber(std::string_view Text, double& Value);

// A text as one field of a line: backslash, tab, CR and LF as \\, \t, \r, \n.
std::string EscapeField(std::u16string_view Text);
// The same for a text already in UTF-8, appended to Out.
void AppendEscaped(std::string& Out, std::string_view Utf8);

// A workbook file object with its adapter.
struct TOpenWorkbook {
  TXLSAdapter Adapter;
  std::unique_ptr<TXLSFile> File;
};
// The workbook in FileName; a new one-sheet workbook when FileName is empty.
// ReadOnly: loaded for reading alone (see TXLSFile::SetReadOnlyLoad).
std::unique_ptr<TOpenWorkbook> OpenWorkbookFile(const std::string& FileName, bool ReadOnly = false);

}  // namespace rowvault::cli
