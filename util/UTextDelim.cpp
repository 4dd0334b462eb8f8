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

// The number format text of each cell format, read once: building a format
// description for every cell would cost more than rendering it.
class TFormatCache {
public:
  explicit TFormatCache(TExcelFile& aWorkbook)
      : FWorkbook(aWorkbook), FTexts(static_cast<size_t>(std::max(aWorkbook.FormatListCount(), 0))) {}

  std::u16string_view Get(int32_t XF) {
    if (XF < 0 || static_cast<size_t>(XF) >= FTexts.size()) XF = 0;
    if (FTexts.empty()) return std::u16string_view();
    std::optional<std::u16string>& text = FTexts[static_cast<size_t>(XF)];
    if (!text) text = FWorkbook.GetFormatList(XF).Format;
    return *text;
  }

private:
  TExcelFile& FWorkbook;
  std::vector<std::optional<std::u16string>> FTexts;
};

bool NeedsQuotes(std::u16string_view s, char16_t Delim) {
  for (const char16_t c : s)
    if (c == Delim || c == u'"' || c == u'\n' || c == u'\r') return true;
  return false;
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
      const TVariant value = Workbook.GetCellValue(r, c);
      if (value.IsEmpty() || value.IsNull()) continue;
      uint32_t color = 0;
      const std::u16string text =
          XlsFormatValue1904(value, formats.Get(Workbook.GetCellFormat(r, c)), dates1904, color);
      if (NeedsQuotes(text, Delim)) line += QurQuotedStr(text);
      else line += text;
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
