#include "util/UTextDelim.h"

#include <string>
#include <string_view>

#include "util/UQurVariant.h"

namespace rowvault {

// --- Reading ------------------------------------------------------------------

namespace {

constexpr char16_t Quote = u'"';

// The characters of Reader up to, not including, the first one Stop accepts,
// appended to Field; that character (or -1 at the end) is returned and consumed.
template <class TStop>
int32_t CollectUntil(TTextReader& Reader, std::u16string& Field, TStop Stop) {
  for (;;) {
    const std::u16string_view b = Reader.Buffered();
    if (b.empty()) return -1;
    size_t k = 0;
    while (k < b.size() && !Stop(b[k])) ++k;
    Field.append(b.data(), k);
    if (k < b.size()) {
      Reader.Skip(k + 1);
      return b[k];
    }
    Reader.Skip(k);
  }
}

}  // namespace

void LoadFromTextDelim(TTextReader& Reader, TExcelFile& Workbook, char16_t Delim,
                       const TColumnImportTypes& ColumnFormats, int32_t FirstCol, int32_t FirstRow) {
  int32_t r = FirstRow, c = FirstCol;
  std::u16string field;
  const std::u16string noFormat;
  // The field of cell (r, c) ends at a separator, a line break or the end.
  auto store = [&]() {
    if (field.empty()) return;
    const int64_t k = int64_t{c} - FirstCol;
    const XLSColumnImportTypes type =
        k >= 0 && k < static_cast<int64_t>(ColumnFormats.size()) ? ColumnFormats[static_cast<size_t>(k)] : xct_general;
    if (type == xct_general) Workbook.SetCellString(r, c, field, noFormat, noFormat);
    else if (type == xct_text) Workbook.SetCellValue(r, c, TVariant(field));
    field.clear();
  };
  int32_t ch = Reader.Read();
  while (ch >= 0) {
    if (ch == Quote) {
      // Quoted: up to a quote that is not doubled.
      for (;;) {
        ch = CollectUntil(Reader, field, [](char16_t x) { return x == Quote; });
        if (ch < 0) break;
        ch = Reader.Read();
        if (ch != Quote) break;
        field += Quote;
      }
    } else if (ch == Delim) {
      store();
      ++c;
      ch = Reader.Read();
    } else if (ch == u'\n' || ch == u'\r') {
      store();
      c = FirstCol;
      ++r;
      const bool cr = ch == u'\r';
      ch = Reader.Read();
      if (cr && ch == u'\n') ch = Reader.Read();
    } else {
      field += static_cast<char16_t>(ch);
      ch = CollectUntil(Reader, field, [Delim](char16_t x) { return x == Delim || x == u'\n' || x == u'\r'; });
    }
  }
  store();
}

void LoadFromTextDelim(TStream& InStream, TExcelFile& Workbook, char16_t Delim, bool DetectBOM,
                       std::optional<TTextEncoding> Encoding, const TColumnImportTypes& ColumnFormats,
                       int32_t FirstCol, int32_t FirstRow) {
  TTextReader reader(InStream, Encoding.value_or(TTextEncoding::teAscii), DetectBOM);
  LoadFromTextDelim(reader, Workbook, Delim, ColumnFormats, FirstCol, FirstRow);
}

void LoadFromTextDelim(TStream& InStream, TExcelFile& Workbook, char16_t Delim,
                       const TColumnImportTypes& ColumnFormats, int32_t FirstCol, int32_t FirstRow) {
  LoadFromTextDelim(InStream, Workbook, Delim, false, std::nullopt, ColumnFormats, FirstCol, FirstRow);
}

}  // namespace rowvault
