#include "export/URowvault.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

#include "adapter/UQuireImport.h"
#include "adapter/XLSAdapter.h"
#include "util/UQurVariant.h"

namespace rowvault {

bool TDelimitedSplitter::Next(std::u16string& Item) {
  if (FTrailingEmpty) {
    FTrailingEmpty = false;
    Item.clear();
    return true;
  }
  const size_t n = FText.size();
  if (FPos >= n) return false;
  if (FText[FPos] == QuoteChar) {
    Item.clear();
    size_t p = FPos + 1;
    for (;;) {
      const size_t q = FText.find(QuoteChar, p);
      if (q == std::u16string_view::npos) {
        // Unclosed: the rest of the text, delimiters included.
        Item.append(FText.substr(p));
        p = n;
        break;
      }
      Item.append(FText.substr(p, q - p));
      if (q + 1 < n && FText[q + 1] == QuoteChar) {
        Item.push_back(QuoteChar);
        p = q + 2;
        continue;
      }
      p = q + 1;
      break;
    }
    FPos = p;
  } else {
    size_t d = FText.find(FDelimiter, FPos);
    if (d == std::u16string_view::npos) d = n;
    Item.assign(FText.substr(FPos, d - FPos));
    FPos = d;
  }
  // After a closing quote the cursor may stand on any character: then the
  // next item starts right there.
  if (FPos < n && FText[FPos] == FDelimiter) {
    if (FPos + 1 == n) FTrailingEmpty = true;
    ++FPos;
  }
  return true;
}

std::vector<std::u16string> SplitDelimited(std::u16string_view Text, char16_t Delimiter) {
  std::vector<std::u16string> items;
  TDelimitedSplitter splitter(Text, Delimiter);
  std::u16string item;
  while (splitter.Next(item)) items.push_back(item);
  return items;
}

void ExportRows(std::u16string_view Data, const std::u16string& FileName) {
  // The facade is released first: closing its workbook needs nothing of the
  // adapter, and nothing is left pointing at a released adapter.
  TXLSAdapter adapter;
  TQuireImport import;
  // Before the file object exists: it takes the adapter's setting when made.
  adapter.AllowOverwritingFiles = true;
  import.SetAdapter(&adapter);
  import.NewFile(1);

  // Rows and fields are cut one at a time: the buffer is never copied whole.
  TDelimitedSplitter rows(Data, RowTerminator);
  std::u16string row;
  std::u16string field;
  // Capped only so that the count cannot overflow: a capped index is out of
  // range all the same.
  constexpr size_t maxIndex = std::numeric_limits<int32_t>::max() - 1;
  for (size_t i = 0; rows.Next(row); ++i) {
    const auto aRow = static_cast<int32_t>(std::min(i, maxIndex) + 1);
    TDelimitedSplitter fields(row, FieldSeparator);
    for (size_t j = 0; fields.Next(field); ++j) {
      // Empty fields too: they make no cell, but one beyond the last column fails.
      import.SetCellValue(aRow, static_cast<int32_t>(std::min(j, maxIndex) + 1), TVariant(field));
    }
  }
  import.Save(FileName);
}

namespace rowbuffer {
namespace {
// Every row added since the load or the last ClearRows, each ended by "~".
std::u16string data;
}  // namespace

void AddRow(std::u16string_view Row) {
  // Room first, so that a failure leaves no half row; grown geometrically so
  // that many small rows stay linear whatever the library's reserve does.
  const size_t need = data.size() + Row.size() + 1;
  if (need > data.capacity()) data.reserve(std::max(need, data.capacity() * 2));
  data.append(Row);
  data.push_back(RowTerminator);
}

void ClearRows() noexcept { std::u16string().swap(data); }

void Exportar(const std::u16string& FileName) { ExportRows(data, FileName); }

std::u16string_view Data() noexcept { return data; }

}  // namespace rowbuffer
}  // namespace rowvault
