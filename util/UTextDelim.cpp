#include "util/UTextDelim.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/UQurNumberFormat.h"
#include "util/UQurThreads.h"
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

namespace {

// A stretch of rows: their cells as read, then their text.
struct TBlock {
  int32_t Rows = 0;
  std::vector<TXlsCellValue> Cells;
  std::vector<const TFormatCache::TEntry*> Formats;
  std::u16string Text;
  // Writing UTF-8: per cell, a text the workbook converts itself (null:
  // none), and the block's text as bytes.
  std::vector<const void*> Texts;
  std::string Bytes;
};

bool NeedsQuotesUtf8(std::string_view text, char Delim) {
  for (const char c : text)
    if (c == Delim || c == '"' || c == '\n' || c == '\r') return true;
  return false;
}

void AppendFieldUtf8(std::string& line, std::string_view text, char Delim) {
  if (!NeedsQuotesUtf8(text, Delim)) {
    line += text;
    return;
  }
  line += '"';
  for (const char c : text) {
    if (c == '"') line += '"';
    line += c;
  }
  line += '"';
}

struct TSheetText {
  TExcelFile& Workbook;
  TFormatCache Formats;
  TXlsCellRange Range;
  int32_t Cols;
  char16_t Delim;
  bool Dates1904;
  // The output is UTF-8 and the separator one byte of it: texts kept in
  // UTF-8 are copied as bytes, and the block is rendered as bytes.
  bool Utf8 = false;

  // Reads through the contract: on the calling thread only.
  void Read(TBlock& b, int32_t Top, int32_t Rows) {
    b.Rows = Rows;
    b.Cells.resize(static_cast<size_t>(Rows) * static_cast<size_t>(Cols));
    b.Formats.resize(b.Cells.size());
    if (Utf8) b.Texts.assign(b.Cells.size(), nullptr);
    size_t k = 0;
    for (int32_t r = Top; r < Top + Rows; ++r) {
      for (int32_t c = Range.Left; c <= Range.Right; ++c, ++k) {
        // Value and format in one look-up of the cell.
        if (Utf8) {
          const void* text;
          if (Workbook.GetCellTextRef(r, c, b.Cells[k], text)) {
            b.Formats[k] = &Formats.Get(b.Cells[k].XF);
            // Only a General format shows a text as it is; others need the text itself.
            if (b.Formats[k]->General) {
              b.Texts[k] = text;
              continue;
            }
            b.Cells[k] = Workbook.GetCellValueX(r, c);
          }
        } else {
          b.Cells[k] = Workbook.GetCellValueX(r, c);
        }
        b.Formats[k] = &Formats.Get(b.Cells[k].XF);
      }
    }
  }

  // Touches nothing but the block, the format texts it points to and the
  // workbook's texts it names (which only AppendTextUtf8 and TextOf read).
  void Render(TBlock& b) const {
    if (Utf8) {
      RenderUtf8(b);
      return;
    }
    b.Text.clear();
    size_t k = 0;
    for (int32_t r = 0; r < b.Rows; ++r) {
      for (int32_t c = 0; c < Cols; ++c, ++k) {
        if (c > 0) b.Text += Delim;
        const TVariant& value = b.Cells[k].Value;
        if (value.IsEmpty() || value.IsNull()) continue;
        const TFormatCache::TEntry& format = *b.Formats[k];
        // What rendering gives a text in a General format: the text itself.
        if (format.General && value.IsText()) {
          AppendField(b.Text, value.AsText(), Delim);
          continue;
        }
        uint32_t color = 0;
        AppendField(b.Text, XlsFormatValue1904(value, format.Text, Dates1904, color), Delim);
      }
      b.Text += u"\r\n";
    }
  }

  // As Render, into b.Bytes: fields are converted one by one, which gives the
  // bytes the whole text would (a character pair never spans two fields).
  void RenderUtf8(TBlock& b) const {
    b.Bytes.clear();
    const char delim = static_cast<char>(Delim);
    // Cells name their texts in any order: each is a cache miss unless fetched a few cells ahead.
    constexpr size_t Ahead = 16;
    const size_t cells = b.Texts.size();
    for (size_t i = 0; i < std::min(Ahead, cells); ++i) __builtin_prefetch(b.Texts[i]);
    size_t k = 0;
    for (int32_t r = 0; r < b.Rows; ++r) {
      for (int32_t c = 0; c < Cols; ++c, ++k) {
        if (c > 0) b.Bytes += delim;
        if (k + Ahead < cells) __builtin_prefetch(b.Texts[k + Ahead]);
        if (const void* text = b.Texts[k]) {
          const size_t at = b.Bytes.size();
          if (Workbook.AppendTextUtf8(text, b.Bytes)) {
            if (NeedsQuotesUtf8(std::string_view(b.Bytes).substr(at), delim)) {
              const std::string field = b.Bytes.substr(at);
              b.Bytes.resize(at);
              AppendFieldUtf8(b.Bytes, field, delim);
            }
          } else {
            b.Text.clear();
            AppendField(b.Text, Workbook.TextOf(text), Delim);
            EncodeText(b.Text, TTextEncoding::teUtf8, b.Bytes);
          }
          continue;
        }
        const TVariant& value = b.Cells[k].Value;
        if (value.IsEmpty() || value.IsNull()) continue;
        const TFormatCache::TEntry& format = *b.Formats[k];
        b.Text.clear();
        if (format.General && value.IsText()) {
          AppendField(b.Text, value.AsText(), Delim);
        } else {
          uint32_t color = 0;
          AppendField(b.Text, XlsFormatValue1904(value, format.Text, Dates1904, color), Delim);
        }
        EncodeText(b.Text, TTextEncoding::teUtf8, b.Bytes);
      }
      b.Bytes += "\r\n";
    }
  }

  void Write(TTextWriter& Writer, const TBlock& b) const {
    if (Utf8) Writer.WriteEncoded(b.Bytes);
    else Writer.Write(b.Text);
  }
};

// Rendering costs several times what reading a cell does, so on a large sheet
// it runs on worker threads: this thread reads blocks of rows into a ring and
// writes their texts in order, worker w renders blocks w, w + Workers, ...
// (1,048,576 cells: about 3 times faster than rendering them here.)
constexpr int Workers = 3;
constexpr int Slots = 2 * Workers;
constexpr size_t BlockCells = 8192;
constexpr int64_t ThreadedCells = 200000;

void WriteThreaded(TSheetText& sheet, TTextWriter& writer, int32_t BlockRows, int64_t BlockCount,
                   const TTextDelimProgress& OnProgress) {
  std::vector<TBlock> ring(Slots);
  TProgress read;                    // blocks read
  std::vector<std::unique_ptr<TProgress>> rendered;  // per worker: its blocks rendered
  std::vector<std::unique_ptr<TWorkerThread>> threads;
  for (int w = 0; w < Workers; ++w) rendered.push_back(std::make_unique<TProgress>());
  struct TStopper {
    TProgress& Read;
    std::vector<std::unique_ptr<TWorkerThread>>& Threads;
    ~TStopper() {
      Read.Stop();
      for (auto& t : Threads) t->Join();
    }
  } stopper{read, threads};
  for (int w = 0; w < Workers; ++w) {
    threads.push_back(std::make_unique<TWorkerThread>());
    TProgress& done = *rendered[static_cast<size_t>(w)];
    const bool started = threads.back()->Start([&sheet, &ring, &read, &done, w, BlockCount] {
      try {
        uint64_t n = 0;
        for (int64_t b = w; b < BlockCount; b += Workers) {
          if (read.WaitFor(static_cast<uint64_t>(b) + 1) < static_cast<uint64_t>(b) + 1) break;
          sheet.Render(ring[static_cast<size_t>(b % Slots)]);
          done.Advance(++n);
        }
      } catch (...) {
        done.Stop();
        throw;
      }
    });
    if (!started) done.Stop();
  }
  int64_t written = 0;
  auto writeNext = [&] {
    const int w = static_cast<int>(written % Workers);
    const uint64_t target = static_cast<uint64_t>(written / Workers) + 1;
    TProgress& done = *rendered[static_cast<size_t>(w)];
    TBlock& block = ring[static_cast<size_t>(written % Slots)];
    if (done.WaitFor(target) < target) {
      // The worker failed or never started: its failure, or the work here.
      threads[static_cast<size_t>(w)]->Join();
      if (std::exception_ptr e = threads[static_cast<size_t>(w)]->TakeError()) std::rethrow_exception(e);
      sheet.Render(block);
    }
    sheet.Write(writer, block);
    ++written;
    if (OnProgress) OnProgress(std::min(written * BlockRows, int64_t{sheet.Range.Bottom} - sheet.Range.Top + 1),
                               int64_t{sheet.Range.Bottom} - sheet.Range.Top + 1);
  };
  for (int64_t b = 0; b < BlockCount; ++b) {
    if (b >= Slots) writeNext();  // frees the slot block b goes to
    const int32_t top = sheet.Range.Top + static_cast<int32_t>(b) * BlockRows;
    sheet.Read(ring[static_cast<size_t>(b % Slots)], top, std::min(BlockRows, sheet.Range.Bottom - top + 1));
    read.Advance(static_cast<uint64_t>(b) + 1);
  }
  while (written < BlockCount) writeNext();
}

}  // namespace

void SaveRangeAsTextDelim(TStream& OutStream, TExcelFile& Workbook, char16_t Delim, const TXlsCellRange& Range,
                          TTextEncoding Encoding, const TTextDelimProgress& OnProgress) {
  TTextWriter writer(OutStream, Encoding);
  if (Range.Bottom < Range.Top) return;
  TSheetText sheet{Workbook, TFormatCache(Workbook), Range, std::max(Range.Right - Range.Left + 1, 0), Delim,
                   Workbook.GetOptions1904Dates()};
  sheet.Utf8 = Encoding == TTextEncoding::teUtf8 && Delim < 0x80;
  GetDefaultLocaleFormatSettings();  // read once, here, before any worker needs them
  const int64_t rows = int64_t{Range.Bottom} - Range.Top + 1;
  const auto blockRows = static_cast<int32_t>(std::max<size_t>(1, BlockCells / std::max(sheet.Cols, 1)));
  const int64_t blocks = (rows + blockRows - 1) / blockRows;
  if (rows * sheet.Cols >= ThreadedCells && blocks > Slots) {
    WriteThreaded(sheet, writer, blockRows, blocks, OnProgress);
  } else {
    TBlock block;
    for (int32_t top = Range.Top; top <= Range.Bottom; top += blockRows) {
      sheet.Read(block, top, std::min(blockRows, Range.Bottom - top + 1));
      sheet.Render(block);
      sheet.Write(writer, block);
      if (OnProgress) OnProgress(std::min(int64_t{top} + blockRows, int64_t{Range.Bottom} + 1) - Range.Top, rows);
    }
  }
  writer.Flush();
}

void SaveAsTextDelim(TStream& OutStream, TExcelFile& Workbook, char16_t Delim, TTextEncoding Encoding,
                     const TTextDelimProgress& OnProgress) {
  const int32_t rows = Workbook.MaxRow();
  if (rows <= 0) return;
  SaveRangeAsTextDelim(OutStream, Workbook, Delim, TXlsCellRange{1, 1, Workbook.MaxCol(), rows}, Encoding,
                       OnProgress);
}

}  // namespace rowvault
