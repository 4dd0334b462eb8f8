#include "util/UTextDelim.h"

#include <optional>
#include <vector>

#include "util/UQurNumberFormat.h"

namespace rowvault {

// --- Writing ------------------------------------------------------------------------

std::u16string QurQuotedStr(std::u16string_view S) {
  std::u16string result;
  result.reserve(S.size() + 2);
  result += u'"';
  for (const char16_t c : S) {
    if (c == u'"') result += u'"';
    result += c;
  }
  result += u'"';
  return result;
}

namespace {

bool NeedsQuotes(std::u16string_view s, char16_t Delim) {
  for (const char16_t c : s)
    if (c == Delim || c == u'"' || c == u'\n' || c == u'\r') return true;
  return false;
}

// The number format text of each cell format, read once: building a format
// description for every cell would cost more than rendering it.
class TFormatCache {
public:
  explicit TFormatCache(TExcelFile& aWorkbook)
      : FWorkbook(aWorkbook), FTexts(static_cast<size_t>(std::max(aWorkbook.FormatListCount(), 0))) {}

  struct TEntry {
    std::u16string Text;
    bool General = false;  // shows a text as it is
  };

  const TEntry& Get(int32_t XF) {
    if (XF < 0 || static_cast<size_t>(XF) >= FTexts.size()) XF = 0;
    if (FTexts.empty()) return FNone;
    std::optional<TEntry>& entry = FTexts[static_cast<size_t>(XF)];
    if (!entry) {
      entry.emplace();
      entry->Text = FWorkbook.GetFormatList(XF).Format;
      entry->General = entry->Text.empty() || WideUpperCase98(entry->Text) == u"GENERAL";
    }
    return *entry;
  }

private:
  TExcelFile& FWorkbook;
  std::vector<std::optional<TEntry>> FTexts;
  TEntry FNone{std::u16string(), true};
};

void AppendField(std::u16string& line, std::u16string_view text, char16_t Delim) {
  if (NeedsQuotes(text, Delim)) line += QurQuotedStr(text);
  else line += text;
}

}  // namespace

void SaveRangeAsTextDelim(TStream& OutStream, TExcelFile& Workbook, char16_t Delim, const TXlsCellRange& Range,
                          TTextEncoding Encoding) {
  TTextWriter writer(OutStream, Encoding);
  TFormatCache formats(Workbook);
  const bool dates1904 = Workbook.GetOptions1904Dates();
  std::u16string line;
  for (int32_t r = Range.Top; r <= Range.Bottom; ++r) {
    line.clear();
    for (int32_t c = Range.Left; c <= Range.Right; ++c) {
      if (c > Range.Left) line += Delim;
      // Value and format in one look-up of the cell.
      const TXlsCellValue cell = Workbook.GetCellValueX(r, c);
      if (cell.Value.IsEmpty() || cell.Value.IsNull()) continue;
      const TFormatCache::TEntry& format = formats.Get(cell.XF);
      // What rendering gives a text in a General format: the text itself.
      if (format.General && cell.Value.IsText()) {
        AppendField(line, cell.Value.AsText(), Delim);
        continue;
      }
      uint32_t color = 0;
      AppendField(line, XlsFormatValue1904(cell.Value, format.Text, dates1904, color), Delim);
    }
    line += u"\r\n";
    writer.Write(line);
  }
  writer.Flush();
}

void SaveAsTextDelim(TStream& OutStream, TExcelFile& Workbook, char16_t Delim, TTextEncoding Encoding) {
  const int32_t rows = Workbook.MaxRow();
  if (rows <= 0) return;
  SaveRangeAsTextDelim(OutStream, Workbook, Delim, TXlsCellRange{1, 1, Workbook.MaxCol(), rows}, Encoding);
}

}  // namespace rowvault
