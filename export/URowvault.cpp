#include "export/URowvault.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "adapter/UQuireImport.h"
#include "adapter/XLSAdapter.h"
#include "records/UExcelRecords.h"
#include "records/UXlsWorkbookGlobals.h"
#include "sheet/UXlsSheet.h"
#include "styles/UXlsSST.h"
#include "util/UQurMessages.h"
#include "util/UQurThreads.h"
#include "util/UQurVariant.h"
#include "util/XlsMessages.h"

namespace rowvault {

template <class CharT>
bool TDelimitedSplitterOf<CharT>::Next(TView& Item, TString& Scratch) {
  constexpr CharT Quote = static_cast<CharT>(QuoteChar);
  if (FTrailingEmpty) {
    FTrailingEmpty = false;
    Item = TView();
    return true;
  }
  const size_t n = FText.size();
  if (FPos >= n) return false;
  if (FFieldSeparator != 0) return NextRow(Item);
  if (FText[FPos] == Quote) {
    size_t p = FPos + 1;
    size_t q = FText.find(Quote, p);
    if (q == TView::npos || q + 1 >= n || FText[q + 1] != Quote) {
      // No doubled quote: the item is a plain piece of the text. Unclosed, it
      // is the rest of the text, delimiters included.
      Item = q == TView::npos ? FText.substr(p) : FText.substr(p, q - p);
      p = q == TView::npos ? n : q + 1;
    } else {
      Scratch.clear();
      for (;;) {
        if (q == TView::npos) {
          Scratch.append(FText.substr(p));
          p = n;
          break;
        }
        Scratch.append(FText.substr(p, q - p));
        if (q + 1 < n && FText[q + 1] == Quote) {
          Scratch.push_back(Quote);
          p = q + 2;
          q = FText.find(Quote, p);
          continue;
        }
        p = q + 1;
        break;
      }
      Item = Scratch;
    }
    FPos = p;
  } else {
    // Most items: up to the delimiter, which is stepped over here.
    const CharT* b = FText.data() + FPos;
    const CharT* d = std::char_traits<CharT>::find(b, n - FPos, FDelimiter);
    if (d == nullptr) {
      Item = TView(b, n - FPos);
      FPos = n;
      return true;
    }
    Item = TView(b, static_cast<size_t>(d - b));
    FPos = static_cast<size_t>(d - FText.data()) + 1;
    if (FPos == n) FTrailingEmpty = true;
    return true;
  }
  // After a closing quote the cursor may stand on any character: then the
  // next item starts right there.
  if (FPos < n && FText[FPos] == FDelimiter) {
    if (FPos + 1 == n) FTrailingEmpty = true;
    ++FPos;
  }
  return true;
}

template <class CharT>
bool TDelimitedSplitterOf<CharT>::NextRow(TView& Item) {
  constexpr CharT Quote = static_cast<CharT>(QuoteChar);
  const size_t n = FText.size();
  const CharT* text = FText.data();
  const size_t start = FPos;
  // Most rows hold no quote: up to the delimiter at once.
  const CharT* d = std::char_traits<CharT>::find(text + start, n - start, FDelimiter);
  size_t end = d == nullptr ? n : static_cast<size_t>(d - text);
  if (std::char_traits<CharT>::find(text + start, end - start, Quote) != nullptr) {
    size_t p = start;
    bool fieldStart = true;
    for (;;) {
      if (p >= n) {
        end = n;
        break;
      }
      const CharT c = text[p];
      if (fieldStart && c == Quote) {
        // To the closing quote; a doubled one stands for a quote. Unclosed, the
        // quote protects nothing: the row ends at the next delimiter, so that
        // it cannot take the rows after it.
        const size_t open = p++;
        for (;;) {
          const CharT* q = std::char_traits<CharT>::find(text + p, n - p, Quote);
          if (q == nullptr) {
            const CharT* e = std::char_traits<CharT>::find(text + open, n - open, FDelimiter);
            p = e == nullptr ? n : static_cast<size_t>(e - text);
            break;
          }
          p = static_cast<size_t>(q - text) + 1;
          if (p < n && text[p] == Quote) {
            ++p;
            continue;
          }
          break;
        }
        fieldStart = false;
        continue;
      }
      if (c == FDelimiter) {
        end = p;
        break;
      }
      fieldStart = c == FFieldSeparator;
      ++p;
    }
  }
  Item = TView(text + start, end - start);
  if (end >= n) {
    FPos = n;
  } else {
    FPos = end + 1;
    if (FPos == n) FTrailingEmpty = true;
  }
  return true;
}

template class TDelimitedSplitterOf<char>;
template class TDelimitedSplitterOf<char16_t>;

std::vector<std::u16string> SplitDelimited(std::u16string_view Text, char16_t Delimiter) {
  std::vector<std::u16string> items;
  TDelimitedSplitter splitter(Text, Delimiter);
  std::u16string item;
  while (splitter.Next(item)) items.push_back(item);
  return items;
}

namespace {

// The row buffer's own UTF-8: a surrogate that is not half of a pair gets its
// own 3-byte sequence, so every UTF-16 text comes back unchanged. Writes at
// most 3 bytes per code unit at p; returns the end.
char* EncodeUnits(std::u16string_view s, char* p) {
  const size_t n = s.size();
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = s[i];
    if (c < 0x80) {
      *p++ = static_cast<char>(c);
      continue;
    }
    if (c < 0x800) {
      *p++ = static_cast<char>(0xC0 | (c >> 6));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
      continue;
    }
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00u);
      *p++ = static_cast<char>(0xF0 | (c >> 18));
      *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
      continue;
    }
    *p++ = static_cast<char>(0xE0 | (c >> 12));
    *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return p;
}

// What EncodeUnits writes for s, in bytes.
size_t EncodedSize(std::u16string_view s) {
  const size_t n = s.size();
  size_t bytes = n;
  for (size_t i = 0; i < n; ++i) {
    const char16_t c = s[i];
    if (c < 0x80) continue;
    if (c < 0x800) {
      bytes += 1;
    } else if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      bytes += 2;  // four bytes for the two units of a pair
      ++i;
    } else {
      bytes += 2;
    }
  }
  return bytes;
}

constexpr uint64_t HighBits = 0x8080808080808080ull;

// Four bytes, as they stand in memory, as four 16-bit values (little-endian).
inline uint64_t Widen4(uint32_t x) {
  uint64_t w = x;
  w = (w | (w << 16)) & 0x0000FFFF0000FFFFull;
  return (w | (w << 8)) & 0x00FF00FF00FF00FFull;
}

// Four ASCII bytes at p as four code units at o.
inline void Widen4At(const unsigned char* p, char16_t* o) {
  if constexpr (std::endian::native == std::endian::little) {
    const uint64_t w = Widen4(Load32(p));
    std::memcpy(o, &w, 8);
  } else {
    for (int k = 0; k < 4; ++k) o[k] = static_cast<char16_t>(p[k]);
  }
}

// Eight ASCII bytes at p as eight code units at o.
inline void Widen8At(const unsigned char* p, char16_t* o) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(v, _mm_setzero_si128()));
#else
  Widen4At(p, o);
  Widen4At(p + 4, o + 4);
#endif
}

// Back to UTF-16. The buffer only ever holds what EncodeUnits wrote, but a
// sequence cut short still ends inside the text.
// Writes the units of s at o0, which has room for s.size(); gives their count.
size_t DecodeUnitsInto(std::string_view s, char16_t* const o0) {
  const size_t n = s.size();
  const auto* const b = reinterpret_cast<const unsigned char*>(s.data());
  // Most fields are all ASCII: whole blocks, then the last block again where
  // it overlaps, instead of the tail byte by byte. The overlap is only taken
  // when every byte before it was ASCII too, so each byte is its own unit.
  size_t i = 0;
  if (n >= 8) {
    for (; i + 8 <= n; i += 8) {
      if (Load64(b + i) & HighBits) break;
      Widen8At(b + i, o0 + i);
    }
    if (i + 8 > n) {
      if (i == n) return n;
      if ((Load64(b + n - 8) & HighBits) == 0) {
        Widen8At(b + n - 8, o0 + n - 8);
        return n;
      }
    }
  } else if (n >= 4) {
    if (((Load32(b) | Load32(b + n - 4)) & 0x80808080u) == 0) {
      Widen4At(b, o0);
      Widen4At(b + n - 4, o0 + n - 4);
      return n;
    }
  }
  char16_t* o = o0 + i;
  const unsigned char* p = b + i;
  const unsigned char* const e = b + n;
  while (p < e) {
    // Runs of ASCII, eight bytes at a time.
    while (e - p >= 8) {
      if (Load64(p) & HighBits) break;
      Widen8At(p, o);
      o += 8;
      p += 8;
    }
    if (p == e) break;
    const uint32_t c = *p;
    if (c < 0x80) {
      *o++ = static_cast<char16_t>(c);
      ++p;
    } else if (c < 0xE0 && e - p >= 2) {
      *o++ = static_cast<char16_t>(((c & 0x1F) << 6) | (p[1] & 0x3F));
      p += 2;
    } else if (c < 0xF0 && e - p >= 3) {
      *o++ = static_cast<char16_t>(((c & 0x0F) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3F));
      p += 3;
    } else if (e - p >= 4) {
      const uint32_t cp = (((c & 0x07) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3F)) - 0x10000;
      *o++ = static_cast<char16_t>(0xD800 + ((cp >> 10) & 0x3FF));
      *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
      p += 4;
    } else {
      *o++ = u'\uFFFD';
      ++p;
    }
  }
  return static_cast<size_t>(o - o0);
}

void DecodeUnits(std::string_view s, std::u16string& Out) {
  Out.resize(s.size());
  Out.resize(DecodeUnitsInto(s, Out.data()));
}

// The units of Text at o, which has room for Text.size(); gives their count.
size_t PutUnits(std::u16string_view Text, char16_t* o) {
  std::copy(Text.begin(), Text.end(), o);
  return Text.size();
}
size_t PutUnits(std::string_view Text, char16_t* o) { return DecodeUnitsInto(Text, o); }

// A cell on its way from the buffer to the workbook: its text lies in the
// batch's characters.
struct TFieldRef {
  int32_t Row = 0, Col = 0;
  uint32_t Hash = 0;  // TSST::TextHash of the text, when it has one
  int32_t Entry = -1;  // the text's string table entry, once interned
  size_t Ofs = 0, Len = 0;
};

// Cells in the order of the buffer, a batch at a time, their texts end to end:
// a batch is read front to back in a few contiguous blocks.
struct TFieldBatch {
  static constexpr size_t Capacity = 1024;
  std::array<TFieldRef, Capacity> Cells;
  size_t Count = 0;
  size_t Interned = 0;  // Cells[0, Interned) have their Entry
  std::unique_ptr<char16_t[]> Chars;
  size_t CharsUsed = 0, CharsRoom = 0;

  // Room for Units more characters; what was there stays.
  char16_t* MakeRoom(size_t Units) {
    if (CharsRoom - CharsUsed < Units) {
      const size_t room = std::max(CharsUsed + Units, std::max<size_t>(CharsRoom * 2, 16 * 1024));
      auto grown = std::make_unique_for_overwrite<char16_t[]>(room);
      std::copy(Chars.get(), Chars.get() + CharsUsed, grown.get());
      Chars = std::move(grown);
      CharsRoom = room;
    }
    return Chars.get() + CharsUsed;
  }
  std::u16string_view Text(const TFieldRef& c) const { return {Chars.get() + c.Ofs, c.Len}; }
};

// Splits the rows into fields, decodes and hashes them; touches nothing of
// the workbook, so it may run on a thread of its own.
template <class CharT>
class TFieldSource {
public:
  explicit TFieldSource(std::basic_string_view<CharT> Data)
      // The rows keep their quotes: a quoted field is the fields' to read.
      : FRows(Data, static_cast<CharT>(RowTerminator), static_cast<CharT>(FieldSeparator)),
        FFields({}, static_cast<CharT>(FieldSeparator)) {}

  // The next cells into Batch; false when none were left.
  bool Fill(TFieldBatch& Batch) {
    Batch.Count = 0;
    Batch.Interned = 0;
    Batch.CharsUsed = 0;
    // Capped only so that the counts cannot overflow: a capped index is out of
    // range all the same.
    constexpr size_t maxIndex = std::numeric_limits<int32_t>::max() - 1;
    std::basic_string_view<CharT> field;
    while (Batch.Count < TFieldBatch::Capacity) {
      if (!FInRow || !FFields.Next(field, FFieldScratch)) {
        std::basic_string_view<CharT> row;
        if (!FRows.Next(row, FRowScratch)) break;
        FInRow = true;
        FRow = static_cast<int32_t>(std::min(FRowIndex++, maxIndex) + 1);
        FFields = TDelimitedSplitterOf<CharT>(row, static_cast<CharT>(FieldSeparator));
        FCol = 0;
        continue;
      }
      // Empty fields too: they make no cell, but one beyond the last column fails.
      TFieldRef& c = Batch.Cells[Batch.Count++];
      c.Row = FRow;
      c.Col = static_cast<int32_t>(std::min(FCol++, maxIndex) + 1);
      c.Ofs = Batch.CharsUsed;
      c.Len = PutUnits(field, Batch.MakeRoom(field.size()));
      Batch.CharsUsed += c.Len;
      c.Hash = c.Len == 0 ? 0 : TSST::TextHash(Batch.Text(c));
    }
    return Batch.Count > 0;
  }

private:
  TDelimitedSplitterOf<CharT> FRows, FFields;
  std::basic_string<CharT> FRowScratch, FFieldScratch;
  size_t FRowIndex = 0, FCol = 0;
  int32_t FRow = 0;
  bool FInRow = false;
};

// Runs a batch's texts Cells[From, Count) through the string table a few
// cells ahead of Visit(k): the table fetches the index slot each lookup will
// probe, and a little later the entry in it, two cache misses per cell that
// would otherwise stall the lookups.
template <class TVisit>
void WithTableHints(TSST* SST, const TFieldBatch& Batch, size_t From, TVisit&& Visit) {
  constexpr size_t SlotAhead = 8, EntryAhead = 4;
  const size_t n = Batch.Count;
  auto hint = [&](size_t k) {
    const TFieldRef& c = Batch.Cells[k];
    if (c.Len > 0) SST->PrefetchHashed(c.Hash, c.Len);
  };
  if (SST != nullptr)
    for (size_t k = From; k < std::min(n, From + SlotAhead); ++k) hint(k);
  for (size_t k = From; k < n; ++k) {
    // The batch was written on another core: its lines are fetched ahead too,
    // the cells' places first, then their characters.
    if (k + 4 * SlotAhead < n) Prefetch(&Batch.Cells[k + 4 * SlotAhead]);
    if (k + 2 * SlotAhead < n) Prefetch(Batch.Chars.get() + Batch.Cells[k + 2 * SlotAhead].Ofs);
    if (SST != nullptr) {
      if (k + SlotAhead < n) hint(k + SlotAhead);
      if (k + EntryAhead < n && Batch.Cells[k + EntryAhead].Len > 0) SST->PrefetchEntry(Batch.Cells[k + EntryAhead].Hash);
    }
    Visit(k);
  }
}

// Stores a batch's cells Cells[From, Count) in order, through one value, each
// text looked up in the string table on this thread.
void StoreBatch(TQuireImport& Import, TSST* SST, const TFieldBatch& Batch, TVariant& Value, size_t From = 0) {
  WithTableHints(SST, Batch, From, [&](size_t k) {
    const TFieldRef& c = Batch.Cells[k];
    Value.TextToFill().assign(Batch.Text(c));
    Import.SetCellValue(c.Row, c.Col, Value);
  });
}

// Finds or adds the batch's texts in the string table, each with the reference
// of its cell to be; Interned counts the cells done, also when one fails.
void InternBatch(TSST& SST, TFieldBatch& Batch) {
  WithTableHints(&SST, Batch, 0, [&](size_t k) {
    TFieldRef& c = Batch.Cells[k];
    if (c.Len > 0) c.Entry = SST.AddStringEntry(Batch.Text(c));
    Batch.Interned = k + 1;
  });
}

// Stores the interned cells of a batch, Cells[0, Interned), without touching
// the string table: each text cell takes over its entry's reference. Empty
// fields go through the facade, which only checks their place.
void StoreInterned(TQuireImport& Import, TCellList& Cells, const TFieldBatch& Batch, TVariant& Empty) {
  for (size_t k = 0; k < Batch.Interned; ++k) {
    const TFieldRef& c = Batch.Cells[k];
    if (c.Len > 0) Cells.AdoptTextEntry(c.Row - 1, c.Col - 1, c.Entry);
    else Import.SetCellValue(c.Row, c.Col, Empty);
  }
}

}  // namespace

// The facade is released first: closing its workbook needs nothing of the
// adapter, and nothing is left pointing at a released adapter.
struct TExportedBook::TParts {
  TXLSAdapter Adapter;
  TQuireImport Import;
};

TExportedBook::TExportedBook() : FParts(std::make_unique<TParts>()) {}
TExportedBook::TExportedBook(TExportedBook&&) noexcept = default;
TExportedBook& TExportedBook::operator=(TExportedBook&&) noexcept = default;
TExportedBook::~TExportedBook() = default;

namespace {

template <class CharT>
TExportedBook ExportRowsOf(std::basic_string_view<CharT> Data, const std::u16string& FileName) {
  TExportedBook book;
  TXLSAdapter& adapter = book.Parts().Adapter;
  TQuireImport& import = book.Parts().Import;
  // Before the file object exists: it takes the adapter's setting when made.
  adapter.AllowOverwritingFiles = true;
  import.SetAdapter(&adapter);
  import.NewFile(1);

  // The workbook's string table and the sheet's cells.
  TXLSFile* file = dynamic_cast<TXLSFile*>(import.GetWorkbook());
  TWorkbook* workbook = file != nullptr ? file->GetTWorkbook() : nullptr;
  TSST* sst = workbook != nullptr ? &workbook->Globals().SST() : nullptr;
  TWorkSheet* sheet = workbook != nullptr ? workbook->GetWorkSheets(0) : nullptr;

  TFieldSource<CharT> source(Data);
  TVariant value(std::u16string{});
  // Below this much text a second thread costs more than it saves.
  constexpr size_t ThreadFrom = 64 * 1024;
  constexpr size_t Ring = 8;
  std::unique_ptr<TFieldBatch[]> batches;
  TProgress produced, interned, consumed;
  TWorkerThread producer, interner;
  bool threaded = false;
  if (Data.size() >= ThreadFrom) {
    batches = std::make_unique<TFieldBatch[]>(Ring);
    threaded = producer.Start([&] {
      // Splitting runs ahead of storing by up to Ring batches; when the ring is
      // full it waits until half of it is free again.
      try {
        uint64_t free = Ring;
        for (uint64_t b = 0;; ++b) {
          if (b >= free) {
            const uint64_t done = consumed.WaitFor(b - Ring / 2 + 1);
            if (done + Ring <= b) break;  // stopped: the store failed
            free = done + Ring;
          }
          if (!source.Fill(batches[b % Ring])) break;
          produced.Advance(b + 1);
        }
      } catch (...) {
        produced.Stop();
        throw;
      }
      produced.Stop();
    });
  }
  // A third stage between the two: finding each text in the string table
  // costs about as much as storing its cell, so a thread of its own for it
  // halves the work left on the storing thread. Only this thread touches the
  // table until it ends; the store binds cells to the entries it hands on.
  // When it fails, it stops where it failed and the store goes on by itself,
  // so that the first failing cell in input order still decides the message.
  bool interning = false;
  if (threaded && sst != nullptr && sheet != nullptr) {
    bool ready = true;
    try {
      // A text takes at least one character and its separator.
      sst->PrepareAdds(sst->Count() + std::min<size_t>(Data.size() / 2 + 1, size_t{Max_Rows + 1} * (Max_Columns + 1)));
    } catch (...) {
      ready = false;  // the store looks its texts up itself
    }
    interning = ready && interner.Start([&] {
      for (uint64_t b = 0; produced.WaitFor(b + 1) > b; ++b) {
        TFieldBatch& batch = batches[b % Ring];
        bool failed = false;
        try {
          InternBatch(*sst, batch);
        } catch (...) {
          failed = true;
        }
        interned.Advance(b + 1);
        if (failed || consumed.Stopped()) break;
      }
      interned.Stop();
    });
  }
  if (!threaded) {
    if (!batches) batches = std::make_unique<TFieldBatch[]>(1);
    while (source.Fill(batches[0])) StoreBatch(import, sst, batches[0], value);
  } else {
    try {
      TVariant empty(std::u16string{});
      for (uint64_t c = 0; (interning ? interned : produced).WaitFor(c + 1) > c; ++c) {
        TFieldBatch& batch = batches[c % Ring];
        size_t from = 0;
        if (interning) {
          StoreInterned(import, sheet->Cells(), batch, empty);
          from = batch.Interned;
          if (from < batch.Count) {
            // The table is this thread's from here on.
            interner.Join();
            interning = false;
          }
        }
        if (from < batch.Count) StoreBatch(import, sst, batch, value, from);
        consumed.Advance(c + 1);
      }
      if (file != nullptr) file->IsFileModified = true;
    } catch (...) {
      consumed.Stop();
      producer.Join();
      interner.Join();
      throw;
    }
    producer.Join();
    interner.Join();
    // The cells split before the failure are stored: a store failure among
    // them comes first.
    if (std::exception_ptr e = producer.TakeError()) std::rethrow_exception(e);
  }
  // The batches' memory serves the save.
  batches.reset();
  import.Save(FileName);
  return book;
}

}  // namespace

void ExportRows(std::u16string_view Data, const std::u16string& FileName) { ExportRowsOf(Data, FileName); }

namespace rowbuffer {
namespace {
// Every row added since the load or the last ClearRows, each ended by "~": in
// data8 (the UTF-8 of EncodeUnits, half the size of UTF-16 for most text)
// until that would take more room than UTF-16, then in data16 until cleared.
std::string data8;
std::u16string data16;
bool wide = false;
size_t units8 = 0;  // UTF-16 length of data8

// Room for Extra more, grown geometrically so that many small rows stay linear
// whatever the library's reserve does.
template <class S>
void Grow(S& s, size_t Extra) {
  const size_t need = s.size() + Extra;
  if (need > s.capacity()) s.reserve(std::max(need, s.capacity() * 2));
}

void SwitchToUtf16IfSmaller() noexcept {
  if (data8.size() <= 2 * units8) return;
  try {
    std::u16string w;
    DecodeUnits(data8, w);
    data16 = std::move(w);
    std::string().swap(data8);
    units8 = 0;
    wide = true;
  } catch (const std::bad_alloc&) {
    // Staying in UTF-8 costs only room.
  }
}
}  // namespace

void AddRow(std::u16string_view Row) {
  if (wide) {
    Grow(data16, Row.size() + 1);
    data16.append(Row);
    data16.push_back(RowTerminator);
    return;
  }
  // Room first, so that a failure leaves no half row; exactly the room, so that
  // one long row does not leave pages touched beyond it.
  const size_t old = data8.size();
  const size_t bytes = EncodedSize(Row);
  Grow(data8, bytes + 1);
  data8.resize(old + bytes + 1);
  char* end = EncodeUnits(Row, data8.data() + old);
  *end = static_cast<char>(RowTerminator);
  units8 += Row.size() + 1;
  SwitchToUtf16IfSmaller();
}

bool AddRowIfWellFormedUtf8(std::string_view Row) {
  size_t units = 0;
  if (!IsWellFormedUtf8(Row, units)) return false;
  if (wide) {
    AddRow(Utf8ToUtf16(Row));
    return true;
  }
  // Well-formed UTF-8 is exactly what EncodeUnits makes of its UTF-16.
  Grow(data8, Row.size() + 1);
  data8.append(Row);
  data8.push_back(static_cast<char>(RowTerminator));
  units8 += units + 1;
  SwitchToUtf16IfSmaller();
  return true;
}

void AddRowUtf8(std::string_view Row) {
  if (!AddRowIfWellFormedUtf8(Row)) AddRow(Utf8ToUtf16(Row));
}

void Reserve(size_t Bytes) {
  if (!wide) Grow(data8, Bytes);
}

void ClearRows() noexcept {
  std::string().swap(data8);
  std::u16string().swap(data16);
  wide = false;
  units8 = 0;
}

void Exportar(const std::u16string& FileName) { ExportarKeepingBook(FileName); }

TExportedBook ExportarKeepingBook(const std::u16string& FileName) {
  if (wide) return ExportRowsOf(std::u16string_view(data16), FileName);
  return ExportRowsOf(std::string_view(data8), FileName);
}

std::u16string Data() {
  if (wide) return data16;
  std::u16string s;
  DecodeUnits(data8, s);
  return s;
}

}  // namespace rowbuffer
}  // namespace rowvault
