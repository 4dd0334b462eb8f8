// The export library's module: the row buffer that AddRow fills, the splitting
// of the buffer into rows and of each row into fields, and the export of the rows
// as a one-sheet workbook. The C functions of the library (export/rowvault.h)
// are a thin layer over this.
#pragma once

#include <cstddef>
#include <memory>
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
// Works on code units, UTF-16 or UTF-8: the delimiter and the quote are ASCII,
// never part of a surrogate pair or of a multi-byte sequence, so a character is
// never cut.
template <class CharT>
class TDelimitedSplitterOf {
public:
  using TView = std::basic_string_view<CharT>;
  using TString = std::basic_string<CharT>;

  // Text must outlive the splitter.
  TDelimitedSplitterOf(TView aText, CharT aDelimiter) : FText(aText), FDelimiter(aDelimiter) {}
  // Rows of fields: items end at aDelimiter, except inside a quoted field (one
  // that begins with a quote, after aFieldSeparator or at the item's start, up
  // to its closing quote), and keep their quotes for the split into fields.
  TDelimitedSplitterOf(TView aText, CharT aDelimiter, CharT aFieldSeparator)
      : FText(aText), FDelimiter(aDelimiter), FFieldSeparator(aFieldSeparator) {}

  // The next item into Item; false (Item untouched) when none is left. Item is
  // a view into the text, or into Scratch when quotes had to be undoubled; it
  // stays valid until Scratch changes.
  bool Next(TView& Item, TString& Scratch);
  // The same, copied into Item.
  bool Next(TString& Item) {
    TView v;
    if (!Next(v, Item)) return false;
    if (v.data() != Item.data()) Item.assign(v);
    return true;
  }

private:
  TView FText;
  CharT FDelimiter;
  CharT FFieldSeparator = 0;  // rows of fields when not 0
  size_t FPos = 0;
  bool FTrailingEmpty = false;  // the text ended with a delimiter

  // Next for rows of fields.
  bool NextRow(TView& Item);
};

using TDelimitedSplitter = TDelimitedSplitterOf<char16_t>;

// Every item of Text, in order.
std::vector<std::u16string> SplitDelimited(std::u16string_view Text, char16_t Delimiter);

// Writes Data (rows, each ended by RowTerminator) as a new one-sheet workbook
// at exactly FileName, replacing a file of that name. Field J of row I becomes
// a text cell at row I + 1, column J + 1; empty fields make no cell. Failures
// are the engine's: "Invalid Row (%d)" / "Invalid Column (%d)" before anything
// is written, or the file's; no file is left behind and an existing one is
// kept unless the save completes.
void ExportRows(std::u16string_view Data, const std::u16string& FileName);

// The workbook of a completed export, still in memory. Freeing a large one
// record by record takes about a tenth of the export; a caller that is about
// to end its process may hold it and leave it to the system.
class TExportedBook {
public:
  struct TParts;
  TExportedBook();
  TExportedBook(TExportedBook&&) noexcept;
  TExportedBook& operator=(TExportedBook&&) noexcept;
  ~TExportedBook();
  TParts& Parts() { return *FParts; }

private:
  std::unique_ptr<TParts> FParts;
};

// The process-wide row buffer ("data"): empty at load. Not synchronised; the
// host calls one function at a time.
namespace rowbuffer {
// Appends Row and RowTerminator; the buffer is unchanged if that fails.
void AddRow(std::u16string_view Row);
// AddRow(Utf8ToUtf16(Row)), without the detour through UTF-16 when Row is
// well-formed UTF-8.
void AddRowUtf8(std::string_view Row);
// AddRowUtf8 when Row is well-formed UTF-8; false, with nothing added, when not.
bool AddRowIfWellFormedUtf8(std::string_view Row);
// Room for about Bytes more bytes of UTF-8 rows: a hint, nothing changes.
void Reserve(size_t Bytes);
void ClearRows() noexcept;
// ExportRows of the buffer; the buffer is unchanged.
void Exportar(const std::u16string& FileName);
// Exportar, handing the written workbook to the caller instead of freeing it.
// On failure everything is freed and nothing is handed over.
TExportedBook ExportarKeepingBook(const std::u16string& FileName);
// The buffer as it stands.
std::u16string Data();
}  // namespace rowbuffer

}  // namespace rowvault
