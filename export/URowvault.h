// The export library's module: the row buffer that AddRow fills, the splitting
// of the buffer into rows and of each row into fields, and the export of the rows
// as a one-sheet workbook. The C functions of the library (export/rowvault.h)
// are a thin layer over this.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace rowvault {

inline constexpr char16_t RowTerminator = u'~';
inline constexpr char16_t FieldSeparator = u'|';
inline constexpr char16_t QuoteChar = u'"';

// Cuts a text into items at a delimiter, one item per call of Next. An item
// that begins with a quote is quoted: it runs to the first quote not doubled
// (a doubled quote stands for one), delimiters inside it are plain text, and
// without a closing quote it takes the rest of the text. Text right after a
// closing quote starts the next item even without a delimiter. A delimiter at
// the very end gives a last, empty item; an empty text gives no item. Nothing
// is trimmed: spaces and control characters are ordinary characters.
//
// Works on UTF-16 code units: the delimiter and the quote are never part of a
// surrogate pair, so a pair is never cut.
class TDelimitedSplitter {
public:
  // Text must outlive the splitter.
  TDelimitedSplitter(std::u16string_view aText, char16_t aDelimiter) : FText(aText), FDelimiter(aDelimiter) {}

  // The next item into Item; false (Item untouched) when none is left.
  bool Next(std::u16string& Item);

private:
  std::u16string_view FText;
  char16_t FDelimiter;
  size_t FPos = 0;
  bool FTrailingEmpty = false;  // the text ended with a delimiter
};

// Every item of Text, in order.
std::vector<std::u16string> SplitDelimited(std::u16string_view Text, char16_t Delimiter);

// Writes Data (rows, each ended by RowTerminator) as a new one-sheet workbook
// at exactly FileName, replacing a file of that name. Field J of row I becomes
// a text cell at row I + 1, column J + 1; empty fields make no cell. Failures
// are the engine's: "Invalid Row (%d)" / "Invalid Column (%d)" before anything
// is written, or the file's; no file is left behind and an existing one is
// kept unless the save completes.
void ExportRows(std::u16string_view Data, const std::u16string& FileName);

// The process-wide row buffer ("data"): empty at load. Not synchronised; the
// host calls one function at a time.
namespace rowbuffer {
// Appends Row and RowTerminator; the buffer is unchanged if that fails.
void AddRow(std::u16string_view Row);
void ClearRows() noexcept;
// ExportRows of the buffer; the buffer is unchanged.
void Exportar(const std::u16string& FileName);
// The buffer as it stands.
std::u16string_view Data() noexcept;
}  // namespace rowbuffer

}  // namespace rowvault
