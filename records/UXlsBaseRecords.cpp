/*
 * Holds the bodies of BIFF records, loads them from the workbook stream, and writes them back.
 * LoadRecords reads a body, has CreateRecordById pick the class for its id, and hangs the CONTINUE
 * records that follow onto it as a chain. The chain hangs on the heap block of the preceding
 * record's TRecordData, so copying, sizing and saving walk it link by link. ReadMem and ReadStr
 * carry a record and position cursor across that chain. Setting records edit their bodies in place
 * at fixed offsets, so their constructors check a minimum size first.
 */
#include "records/UXlsBaseRecords.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "drawing/UXlsChart.h"
#include "formula/UXlsFormula.h"
#include "records/UXlsBaseRecordLists.h"
#include "records/UXlsOtherRecords.h"
#include "records/UXlsReferences.h"
#include "sheet/UXlsCellRecords.h"
#include "sheet/UXlsCondFmt.h"
#include "sheet/UXlsDataValidation.h"
#include "sheet/UXlsHyperLink.h"
#include "sheet/UXlsPageBreaks.h"
#include "sheet/UXlsRangeRecords.h"
#include "styles/UXlsPalette.h"
#include "styles/UXlsSST.h"
#include "styles/UXlsXF.h"

namespace rowvault {

// --- TRecordData --------------------------------------------------------------

namespace {
// A body never outgrows the 16-bit size of its header.
void CheckBodySize(size_t aSize) {
  if (aSize > 0xFFFF) RaiseMsg(msg::ErrLogical);
}
}  // namespace

// Puts the body on the heap even when it would fit inline. FHeap is overwritten without being
// freed, so the object must not own a block yet.
void TRecordData::NewZeroedHeap(size_t aSize) {
  CheckBodySize(aSize);
  FHeap = NewBlock(aSize, true);
  // FSize doubles as a tag: HeapMark means that the real size stands in the head of the block,
  // while another value is the length of the inline body.
  FSize = HeapMark;
}

// Copies the bytes, so the caller keeps its buffer. A short body goes inline with the unused tail
// zeroed; a longer one gets a block of its own, with no chain.
TRecordData::TRecordData(const uint8_t* aData, size_t aSize) : FSize(0) {
  CheckBodySize(aSize);
  if (aSize > InlineSize) {
    FHeap = NewBlock(aSize, false);
    std::memcpy(FHeap + sizeof(THeapHead), aData, aSize);
    FSize = HeapMark;
  } else {
    std::memset(FInline, 0, InlineSize);
    if (aSize > 0) std::memcpy(FInline, aData, aSize);
    FSize = static_cast<uint16_t>(aSize);
  }
}

// Takes over o's body and leaves o empty. A CONTINUE chain already on this object survives when o
// has none; if o brings a chain, the old one is freed and o's takes its place. A caller that
// replaces the body and wants the old chain gone must therefore call SetContinue as well.
TRecordData& TRecordData::operator=(TRecordData&& o) noexcept {
  if (this == &o) return *this;
  if (Continue() != nullptr && o.Continue() == nullptr) {
    // The chain stays: it goes into o's block, or o's inline body into ours.
    if (o.FSize == HeapMark) {
      // The chain pointer moves before our block is freed, because it is stored in that block.
      // FreeBlock does not touch the chain.
      o.Head().Chain = std::exchange(Head().Chain, nullptr);
      FreeBlock(FHeap);
      FHeap = o.FHeap;
    } else {
      // An inline body always fits here, since NewBlock gives each block room for at least
      // InlineSize bytes. The block stays in use for a small body because the chain needs its
      // head.
      if (o.FSize > 0) std::memcpy(FHeap + sizeof(THeapHead), o.FInline, o.FSize);
      Head().Size = o.FSize;
    }
    // Marks o as an empty inline body, so that it does not free the block this object may now own.
    o.FSize = 0;
    return *this;
  }
  if (FSize == HeapMark) ReleaseHeap();
  // FHeap shares its storage with FInline, so copying the inline bytes also carries over the
  // pointer of a heap body, and with it the chain in its head.
  std::memcpy(FInline, o.FInline, InlineSize);
  FSize = o.FSize;
  o.FSize = 0;
  return *this;
}

// Keeps the first min(old, new) bytes, zeroes what is added, and keeps the chain. There are three
// ways: in place within the block's capacity, back to inline when the body is small and has no
// chain, or into a new block.
void TRecordData::Resize(size_t aSize) {
  CheckBodySize(aSize);
  const size_t old = size();
  if (aSize == old) return;
  const size_t keep = std::min(aSize, old);
  TContinueRecord* chain = Continue();
  if (FSize == HeapMark && aSize > InlineSize && aSize <= Head().Capacity) {
    // The block may still hold bytes from before an earlier shrink, so growing within its capacity
    // has to clear them.
    if (aSize > keep) std::memset(data() + keep, 0, aSize - keep);
    Head().Size = static_cast<uint32_t>(aSize);
    return;
  }
  if (aSize <= InlineSize && chain == nullptr) {
    // Goes through a local buffer because data() may point into the block that ReleaseHeap frees,
    // and FInline overlaps the pointer to that block.
    uint8_t body[InlineSize] = {};
    std::memcpy(body, data(), keep);
    if (FSize == HeapMark) ReleaseHeap();
    std::memcpy(FInline, body, InlineSize);
    FSize = static_cast<uint16_t>(aSize);
    return;
  }
  uint8_t* block = NewBlock(aSize, false);
  uint8_t* body = block + sizeof(THeapHead);
  std::memcpy(body, data(), keep);
  // Clears at least up to InlineSize, since NewBlock was asked for unzeroed memory. keep cannot
  // exceed aSize, so the length is never negative.
  std::memset(body + keep, 0, std::max(aSize, InlineSize) - keep);
  reinterpret_cast<THeapHead*>(block)->Chain = chain;
  // FreeBlock and not ReleaseHeap: the chain now belongs to the new block, and ReleaseHeap would
  // destroy it.
  if (FSize == HeapMark) FreeBlock(FHeap);
  FHeap = block;
  FSize = HeapMark;
}

// Hands the chain over to the caller, or returns null when there is none. An inline body has no
// head and so cannot have a chain.
std::unique_ptr<TContinueRecord> TRecordData::TakeContinue() noexcept {
  if (FSize != HeapMark) return nullptr;
  std::unique_ptr<TContinueRecord> r(Head().Chain);
  Head().Chain = nullptr;
  // A small body may be on the heap just to carry the chain; with the chain detached it can go
  // back inline.
  Compact();
  return r;
}

// Replaces the whole chain and frees the old one; null just drops it. Unlike
// TBaseRecord::AddContinue, it does not object to an existing chain.
void TRecordData::SetContinue(std::unique_ptr<TContinueRecord> aContinue) {
  if (aContinue == nullptr) {
    FreeChain(TakeContinue().release());
    return;
  }
  // The chain pointer lives in a block head, so an inline body has to move to the heap first,
  // however small it is.
  if (FSize != HeapMark) {
    uint8_t* block = NewBlock(FSize, false);
    // FHeap may be set only after this copy, because it overlays the inline bytes being copied.
    std::memcpy(block + sizeof(THeapHead), FInline, InlineSize);
    FHeap = block;
    FSize = HeapMark;
  }
  TContinueRecord* old = Head().Chain;
  Head().Chain = aContinue.release();
  FreeChain(old);
}

// Makes a block of head plus body, with the capacity rounded up to a multiple of 16: a body of 100
// bytes, if above InlineSize, gets 112. Unless aZeroed is set, the body bytes are undefined and
// the caller must fill them.
uint8_t* TRecordData::NewBlock(size_t aSize, bool aZeroed) {
  const size_t capacity = (std::max(aSize, InlineSize) + 15) & ~size_t{15};
  const size_t n = sizeof(THeapHead) + capacity;
  // Small blocks (the bodies of formula cells, most of them) come from the
  // record pool like the records themselves: a sheet of formulas would
  // otherwise make and free one malloc block per cell.
  auto* block = static_cast<uint8_t*>(TRecordPool::Allocate(n));
  if (aZeroed) std::memset(block, 0, n);
  auto* head = reinterpret_cast<THeapHead*>(block);
  head->Chain = nullptr;
  head->Size = static_cast<uint32_t>(aSize);
  head->Capacity = static_cast<uint32_t>(capacity);
  return block;
}

// Gives the pool the same byte count that NewBlock asked for, worked out from Capacity. Capacity
// must therefore stay as NewBlock set it; a resize in place changes Size alone.
void TRecordData::FreeBlock(uint8_t* aBlock) noexcept {
  TRecordPool::Free(aBlock, sizeof(THeapHead) + reinterpret_cast<THeapHead*>(aBlock)->Capacity);
}

// Frees the links in a loop. Each link is cut from its successor before it is destroyed, so a long
// chain does not turn into equally deep nested destructor calls.
void TRecordData::FreeChain(TContinueRecord* aChain) noexcept {
  while (aChain != nullptr) {
    std::unique_ptr<TContinueRecord> c(aChain);
    aChain = c->Data.FSize == HeapMark ? std::exchange(c->Data.Head().Chain, nullptr) : nullptr;
  }
}

void TRecordData::ReleaseHeap() noexcept {
  // Read before the block goes, since the pointer is stored in its head.
  TContinueRecord* chain = Head().Chain;
  FreeBlock(FHeap);
  FSize = 0;
  FreeChain(chain);
}

// Moves a heap body back inline if it has no chain and fits; otherwise it does nothing.
void TRecordData::Compact() noexcept {
  if (FSize != HeapMark || Head().Chain != nullptr || Head().Size > InlineSize) return;
  // The pointer is saved first, because clearing FInline wipes FHeap, which shares its storage.
  uint8_t* block = FHeap;
  const auto n = static_cast<uint16_t>(reinterpret_cast<THeapHead*>(block)->Size);
  std::memset(FInline, 0, InlineSize);
  std::memcpy(FInline, block + sizeof(THeapHead), n);
  FSize = n;
  FreeBlock(block);
}

// --- TBaseRecord ----------------------------------------------------------------

std::unique_ptr<TContinueRecord> TBaseRecord::TakeContinue() noexcept { return Data.TakeContinue(); }

void TBaseRecord::SetContinue(std::unique_ptr<TContinueRecord> aContinue) { Data.SetContinue(std::move(aContinue)); }

// Guards the fixed offsets that the record classes read and write. The check is a minimum, so
// longer bodies pass; the error names the record id.
void TBaseRecord::RequireDataSize(size_t aMinSize) const {
  if (DataSize() < aMinSize) RaiseMsg(msg::ErrInvalidRecordId, {int64_t{Id}});
}

// Makes a record of the same class around a given body. Derived classes override it so that
// DoCopyTo yields their own type; a class that did not would be copied as its base.
std::unique_ptr<TBaseRecord> TBaseRecord::CreateSame(uint16_t aId, TRecordData aData) const {
  return std::make_unique<TBaseRecord>(aId, std::move(aData));
}

// Deep copy: the body is cloned into CreateSame, then each CONTINUE record is cloned and hung on
// the one copied before it. Fields that a class keeps outside the body are not covered, which is
// why TGutsRecord extends this method.
std::unique_ptr<TBaseRecord> TBaseRecord::DoCopyTo() const {
  std::unique_ptr<TBaseRecord> r = CreateSame(Id, Data.Clone());
  TBaseRecord* tail = r.get();
  for (const TContinueRecord* c = Continue(); c != nullptr; c = c->Continue()) {
    auto n = std::make_unique<TContinueRecord>(c->Id, c->Data.Clone());
    // The raw pointer is kept because n gives up ownership on the next line, and the following
    // link has to be attached to this one.
    TContinueRecord* next = n.get();
    tail->SetContinue(std::move(n));
    tail = next;
  }
  return r;
}

void TBaseRecord::SaveToStream(TOle2File& Workbook) { SaveDataToStream(Workbook, Data.data()); }

// Writes the record with aData as its body, then the CONTINUE records from their own data. aData
// must hold DataSize() bytes, as that size is written whatever buffer is passed.
void TBaseRecord::SaveDataAndChain(TOle2File& Workbook, const uint8_t* aData) {
  Workbook.WriteRecord(Id, DataSize(), aData);
  for (const TContinueRecord* c = Continue(); c != nullptr; c = c->Continue())
    Workbook.WriteRecord(c->Id, c->DataSize(), c->Data.data());
}

// Counts the bytes on disk, with 4 header bytes for each record. A body of 10 with one CONTINUE of
// 6 gives 14 + 10 = 24, where TotalSizeNoHeaders gives 16.
int64_t TBaseRecord::TotalSize() {
  int64_t r = int64_t{DataSize()} + 4;
  for (const TContinueRecord* c = Continue(); c != nullptr; c = c->Continue()) r += int64_t{c->DataSize()} + 4;
  return r;
}

int64_t TBaseRecord::TotalSizeNoHeaders() {
  int64_t r = DataSize();
  for (const TContinueRecord* c = Continue(); c != nullptr; c = c->Continue()) r += c->DataSize();
  return r;
}

// Attaches the first link and raises if there is one already, so a loader has to append to the
// last link and not to the master record.
void TBaseRecord::AddContinue(std::unique_ptr<TContinueRecord> aContinue) {
  if (Continue() != nullptr) RaiseMsg(msg::ErrDoubleContinue);
  Data.SetContinue(std::move(aContinue));
}

std::unique_ptr<TBaseRecord> TContinueRecord::CreateSame(uint16_t aId, TRecordData aData) const {
  return std::make_unique<TContinueRecord>(aId, std::move(aData));
}

std::unique_ptr<TBaseRecord> TIgnoreRecord::CreateSame(uint16_t aId, TRecordData aData) const {
  return std::make_unique<TIgnoreRecord>(aId, std::move(aData));
}

// Writes nothing, and TotalSize returns 0 to match, so sizes summed before saving agree with what
// is written.
void TIgnoreRecord::SaveToStream(TOle2File& /*Workbook*/) {}

int64_t TIgnoreRecord::TotalSize() { return 0; }

// The copy starts without a sub list, which SaveToStream accepts and writes as nothing.
std::unique_ptr<TBaseRecord> TSubListRecord::DoCopyTo() const { return std::make_unique<TSubListRecord>(nullptr); }

void TSubListRecord::SaveToStream(TOle2File& Workbook) {
  if (FSubList != nullptr) FSubList->SaveToStream(Workbook);
}

// The bytes that SaveToStream writes through the sub list are not counted here.
int64_t TSubListRecord::TotalSize() { return 0; }

// --- Row and column records -----------------------------------------------------

TBaseRowColRecord::TBaseRowColRecord(uint16_t aId, TRecordData aData) : TBaseRecord(aId, std::move(aData)) {
  // The row word at offset 0 and the column word at offset 2 are changed straight in the body, so
  // both must exist.
  RequireDataSize(4);
}

std::unique_ptr<TBaseRecord> TBaseRowColRecord::CreateSame(uint16_t aId, TRecordData aData) const {
  return std::make_unique<TBaseRowColRecord>(aId, std::move(aData));
}

// Shifts the record when rows or columns are inserted on its own sheet; for another sheet, or a
// negative InsSheet, it stays put. Positions at or past the insertion point move: with aRowPos 3
// and aRowCount 2, row 5 becomes 7 and row 2 stays. Max_Rows and Max_Columns are the limits passed
// to IncWord.
void TBaseRowColRecord::ArrangeInsertRowsAndCols(int32_t aRowPos, int32_t aRowCount, int32_t aColPos,
                                                 int32_t aColCount, const TSheetInfo& SheetInfo) {
  RequireDataSize(4);
  if (SheetInfo.InsSheet < 0 || SheetInfo.FormulaSheet != SheetInfo.InsSheet) return;
  // A count of 0 moves nothing: a ROW record's first-column word may be 0xFFFF
  // (a row without cells), which is no column to check.
  if (aRowCount != 0 && GetRow() >= aRowPos) IncWord(Data.data(), 0, aRowCount, Max_Rows);
  if (aColCount != 0 && GetColumn() >= aColPos) IncWord(Data.data(), 2, aColCount, Max_Columns);
}

// Moves the record by the offsets, which may be negative. The sums must stay within 16 bits,
// because the casts would wrap them.
void TBaseRowColRecord::ArrangeCopyRowsAndCols(int32_t RowOffset, int32_t ColOffset) {
  RequireDataSize(4);
  SetRow(static_cast<uint16_t>(GetRow() + RowOffset));
  SetColumn(static_cast<uint16_t>(GetColumn() + ColOffset));
}

int64_t TBaseRowColRecord::FixTotalSize(bool /*NeedsRecalc*/) { return TotalSize(); }

TCellRecord::TCellRecord(uint16_t aId, TRecordData aData) : TBaseRowColRecord(aId, std::move(aData)) {
  // Cells need one more word after row and column.
  RequireDataSize(6);
}

std::unique_ptr<TBaseRecord> TCellRecord::CreateSame(uint16_t aId, TRecordData aData) const {
  return std::make_unique<TCellRecord>(aId, std::move(aData));
}

// Defaults for a cell that is not merged with its neighbours into one multi-cell record: it
// refuses to join and saves itself whole. SaveMidMul and SaveLastMul write nothing, so a class
// that lets CanJoinNext return true has to supply the save and size methods too.
bool TCellRecord::CanJoinNext(TCellRecord* /*NextRecord*/, int32_t /*MaxCol*/) { return false; }
void TCellRecord::SaveFirstMul(TOle2File& Workbook, int64_t /*JoinedRecordSize*/) { SaveToStream(Workbook); }
void TCellRecord::SaveMidMul(TOle2File& /*Workbook*/) {}
void TCellRecord::SaveLastMul(TOle2File& /*Workbook*/) {}
int64_t TCellRecord::TotalSizeFirst() { return TotalSize(); }
int64_t TCellRecord::TotalSizeMid() { return TotalSize(); }
int64_t TCellRecord::TotalSizeLast() { return TotalSize(); }

TRowRecord::TRowRecord(uint16_t aId, TRecordData aData) : TRecordOf(aId, std::move(aData)) {
  RequireDataSize(16);
  // The word at offset 8 is dropped on load, so whatever the file held there is not written back.
  SetWord(Data.data(), 8, 0);
}

TRowRecord::TRowRecord(uint16_t aRow) : TRecordOf(xlr_ROW, TRecordData(16)) {
  SetRow(aRow);
  SetHeight(StandardHeight);
  // The same bit that SetXF sets in byte 13. The 0x80 flag in byte 12 stays off, so the new row
  // has no format of its own yet.
  Data[13] = 1;
  // Low byte of the XF word at offset 14, which gives XF index 15.
  Data[14] = 15;
}

// Stores the XF index together with the 0x80 flag in byte 12, which tells the reader that the row
// has its own format; without the flag the index would not count.
void TRowRecord::SetXF(uint16_t Value) {
  Data[12] |= 0x80;
  Data[13] |= 0x01;
  SetWord(Data.data(), 14, Value);
}

// Saves the row with its column bounds cut to aMinCol..aMaxCol. The stored maximum is one past the
// last column while aMaxCol is inclusive, hence the + 1: a row with bounds 2 and 10, saved for
// columns 3 to 7, goes out with 3 and 8.
void TRowRecord::SaveRangeToStream(TOle2File& DataStream, int32_t aMinCol, int32_t aMaxCol) {
  const uint16_t minCol = GetMinCol();
  const uint16_t maxCol = GetMaxCol();
  // Nearly always the range covers the row.
  if (minCol >= aMinCol && maxCol <= aMaxCol + 1) {
    SaveToStream(DataStream);
    return;
  }
  if (minCol < aMinCol) SetMinCol(static_cast<uint16_t>(aMinCol));
  if (maxCol > aMaxCol + 1) SetMaxCol(static_cast<uint16_t>(aMaxCol + 1));
  try {
    SaveToStream(DataStream);
  } catch (...) {
    // The cut bounds are for the stream alone, so the record gets its real ones back even when
    // saving fails.
    SetMinCol(minCol);
    SetMaxCol(maxCol);
    throw;
  }
  SetMinCol(minCol);
  SetMaxCol(maxCol);
}

// --- Reading across CONTINUE records --------------------------------------------

void ReadMem(const TBaseRecord*& aRecord, int32_t& aPos, int32_t aSize, void* pResult) {
  uint8_t* dest = static_cast<uint8_t*>(pResult);
  if (aSize < 0 || aPos < 0) RaiseMsg(msg::ErrReadingRecord);
  while (aSize > 0) {
    if (aPos > aRecord->DataSize()) RaiseMsg(msg::ErrReadingRecord);
    if (aPos == aRecord->DataSize()) {
      if (aRecord->Continue() == nullptr) RaiseMsg(msg::ErrReadingRecord);
      aRecord = aRecord->Continue();
      aPos = 0;
      // Goes round again rather than reading at once, so an empty CONTINUE record is passed over.
      continue;
    }
    const int32_t n = std::min<int32_t>(aSize, aRecord->DataSize() - aPos);
    if (dest != nullptr) {
      std::memcpy(dest, aRecord->Data.data() + aPos, static_cast<size_t>(n));
      dest += n;
    }
    aPos += n;
    aSize -= n;
  }
  if (aPos > aRecord->DataSize()) RaiseMsg(msg::ErrReadingRecord);
}

// Reads characters until DestPos reaches StrLen; both count characters, not bytes.
// ActualOptionFlags describes the current segment and OptionFlags the whole string. On return, bit
// 0 of OptionFlags tells which buffer holds the text: WideData if set, otherwise ShortData. The
// buffers may be longer than StrLen, as they are grown but not cut.
void ReadStr(const TBaseRecord*& aRecord, int32_t& aPos, std::string& ShortData, int32_t StrLen, int32_t& DestPos,
             uint8_t& ActualOptionFlags, uint8_t& OptionFlags, std::u16string& WideData) {
  if (StrLen < 0 || DestPos < 0 || aPos < 0) RaiseMsg(msg::ErrReadingRecord);
  const size_t len = static_cast<size_t>(StrLen);
  if (ShortData.size() < len) ShortData.resize(len);
  if (WideData.size() < len) WideData.resize(len);
  while (DestPos < StrLen) {
    if (aPos > aRecord->DataSize()) RaiseMsg(msg::ErrReadingRecord);
    if (aPos == aRecord->DataSize()) {
      // A new segment starts with its own flags byte: only bit 0 counts.
      if (aRecord->Continue() == nullptr || aRecord->Continue()->DataSize() == 0) RaiseMsg(msg::ErrReadingRecord);
      aRecord = aRecord->Continue();
      ActualOptionFlags = aRecord->Data[0];
      aPos = 1;
      // First wide segment after narrow ones: the characters read so far are widened into
      // WideData. After "abc" in one byte each, a segment with flag 1 and two more characters
      // leaves all five in WideData. Later narrow segments are widened as they are read, so the
      // string does not switch back.
      if ((ActualOptionFlags & 1) != 0 && (OptionFlags & 1) == 0) {
        for (int32_t i = 0; i < DestPos; ++i) WideData[static_cast<size_t>(i)] = static_cast<uint8_t>(ShortData[static_cast<size_t>(i)]);
        OptionFlags |= 1;
      }
      continue;
    }
    const uint8_t* p = aRecord->Data.data() + aPos;
    const int32_t remaining = aRecord->DataSize() - aPos;
    if ((ActualOptionFlags & 1) != 0) {
      // A character split between two records cannot be read.
      const int32_t n = std::min(remaining / 2, StrLen - DestPos);
      // With 5 bytes left and 4 characters wanted, the first pass takes 2 characters; the next
      // finds a single byte, gets n = 0 and raises instead of looping forever.
      if (n == 0) RaiseMsg(msg::ErrReadingRecord);
      for (int32_t i = 0; i < n; ++i) WideData[static_cast<size_t>(DestPos + i)] = static_cast<char16_t>(GetWord(p, 2 * static_cast<size_t>(i)));
      aPos += 2 * n;
      DestPos += n;
    } else {
      const int32_t n = std::min(remaining, StrLen - DestPos);
      if ((OptionFlags & 1) != 0) {
        for (int32_t i = 0; i < n; ++i) WideData[static_cast<size_t>(DestPos + i)] = p[i];
      } else {
        std::memcpy(ShortData.data() + DestPos, p, static_cast<size_t>(n));
      }
      aPos += n;
      DestPos += n;
    }
  }
}

// --- Texts of the setting records -----------------------------------------------

size_t BiffStringSize(std::u16string_view s, int LenBytes) {
  const size_t maxLen = LenBytes == 1 ? 0xFF : 0xFFFF;
  if (s.size() > maxLen) RaiseMsg(msg::ErrInvalidStringRecord);
  return static_cast<size_t>(LenBytes) + 1 + s.size() * (IsWide(s) ? 2 : 1);
}

// Writes the string at p, which must have room for BiffStringSize bytes, and returns that count.
// The size call comes first so that a text that is too long raises before a byte is written.
// IsWide decides both size and layout, so the two agree.
size_t WriteBiffString(uint8_t* p, std::u16string_view s, int LenBytes) {
  const size_t size = BiffStringSize(s, LenBytes);
  size_t pos = 0;
  if (LenBytes == 1) {
    p[pos++] = static_cast<uint8_t>(s.size());
  } else {
    SetWord(p, pos, static_cast<uint16_t>(s.size()));
    pos += 2;
  }
  const bool wide = IsWide(s);
  p[pos++] = wide ? 1 : 0;
  if (wide) {
    for (char16_t c : s) {
      SetWord(p, pos, c);
      pos += 2;
    }
  } else {
    CompressBestUnicode(s, p, pos);
  }
  return size;
}

// Parses within this one body; a CONTINUE chain hanging on aData is not followed. The size that
// GetSimpleString reports is dropped.
std::u16string ReadBiffString(const TRecordData& aData, size_t aPos, int LenBytes) {
  std::u16string s;
  int64_t size = 0;
  GetSimpleString(LenBytes == 2, aData.data(), aData.size(), aPos, false, 0, s, size);
  return s;
}

// --- Setting records ------------------------------------------------------------

namespace {
// A record body must fit one record; longer data would need CONTINUE records
// that these records do not write.
void CheckFitsOneRecord(size_t aSize) {
  if (aSize > static_cast<size_t>(MaxRecordDataSize) + 1) RaiseMsg(msg::ErrInvalidStringRecord);
}
}  // namespace

TWindow1Record::TWindow1Record(uint16_t aId, TRecordData aData) : TRecordOf(aId, std::move(aData)) {
  RequireDataSize(16);
}

// Besides the active tab, it sets the first visible tab to 0 and the number of selected tabs to 1,
// so an earlier multiple selection does not remain.
void TWindow1Record::SetActiveSheet(uint16_t Value) {
  SetWord(Data.data(), 10, Value);
  SetWord(Data.data(), 12, 0);
  SetWord(Data.data(), 14, 1);
}

void TWindow1Record::SaveToStream(TOle2File& Workbook) {
  // A window width or height of 0 is raised to 1 in the body itself, so the record stays changed
  // after saving.
  if (GetWord(Data.data(), 4) == 0) SetWord(Data.data(), 4, 1);
  if (GetWord(Data.data(), 6) == 0) SetWord(Data.data(), 6, 1);
  TRecordOf::SaveToStream(Workbook);
}

TWindow2Record::TWindow2Record(uint16_t aId, TRecordData aData) : TRecordOf(aId, std::move(aData)) {
  RequireDataSize(10);
}

// The zoom word ends at byte 14. Shorter bodies lack it, so they read as 100 percent and
// SetSheetZoom leaves them alone.
int32_t TWindow2Record::GetSheetZoom() const { return DataSize() >= 14 ? GetWord(Data.data(), 12) : 100; }

void TWindow2Record::SetSheetZoom(int32_t Value) {
  if (DataSize() >= 14) SetWord(Data.data(), 12, static_cast<uint16_t>(std::clamp(Value, 10, 400)));
}

// A copied sheet starts out unselected; otherwise it would share the selection with its source.
std::unique_ptr<TBaseRecord> TWindow2Record::DoCopyTo() const {
  std::unique_ptr<TBaseRecord> r = TRecordOf::DoCopyTo();
  static_cast<TWindow2Record&>(*r).SetSelected(false);
  return r;
}

TSCLRecord::TSCLRecord(uint16_t aId, TRecordData aData) : TRecordOf(aId, std::move(aData)) { RequireDataSize(4); }

TSCLRecord::TSCLRecord(int32_t aZoom) : TRecordOf(xlr_SCL, TRecordData(4)) { SetZoom(aZoom); }

// The zoom is stored as a fraction and returned as a rounded percentage: 3/4 gives 75 and 1/3
// gives 33. A zero denominator counts as 100 percent.
int32_t TSCLRecord::GetZoom() const {
  const uint16_t den = GetWord(Data.data(), 2);
  if (den == 0) return 100;
  return static_cast<int32_t>(std::lround(GetWord(Data.data(), 0) * 100.0 / den));
}

// Limits the value to 10..400 and stores it over 100, so 500 becomes 400/100.
void TSCLRecord::SetZoom(int32_t Value) {
  SetWord(Data.data(), 0, static_cast<uint16_t>(std::clamp(Value, 10, 400)));
  SetWord(Data.data(), 2, 100);
}

TPaneRecord::TPaneRecord(uint16_t aId, TRecordData aData) : TRecordOf(aId, std::move(aData)) { RequireDataSize(10); }

// Moves the active pane to one that exists under the current splits. Pane 0 is bottom right, 1 top
// right, 2 bottom left and 3 top left, so 0 needs both splits, 1 a column split and 2 a row split.
// With a column split alone, pane 0 becomes 1 and pane 2 becomes 3.
void TPaneRecord::EnsureSelectedVisible() {
  const bool cols = Get_ColSplit() > 0;
  const bool rows = Get_RowSplit() > 0;
  uint16_t pane = Get_ActivePane();
  switch (pane) {
    case 0:
      if (!(cols && rows)) pane = cols ? 1 : (rows ? 2 : 3);
      break;
    case 1:
      if (!cols) pane = 3;
      break;
    case 2:
      if (!rows) pane = 3;
      break;
    default:
      break;
  }
  Set_ActivePane(pane);
}

TGutsRecord::TGutsRecord(uint16_t aId, TRecordData aData) : TRecordOf(aId, std::move(aData)) { RequireDataSize(8); }

std::unique_ptr<TBaseRecord> TGutsRecord::DoCopyTo() const {
  std::unique_ptr<TBaseRecord> r = TRecordOf::DoCopyTo();
  // RecalcNeeded is a member outside the body, so cloning the data does not bring it along.
  static_cast<TGutsRecord&>(*r).RecalcNeeded = RecalcNeeded;
  return r;
}

// Writes the gutter size at Ofs and the level count at Ofs + 4, so Ofs is 0 or 2 in the 8-byte
// body. Level 3 gives 3 * 12 + 29 = 65 and a count of 4. Levels above 7 get the values of level 7,
// 113 and 8; zero or less clears both.
void TGutsRecord::SetLevel(size_t Ofs, int32_t Value) {
  uint16_t gutter = 0;
  uint16_t level = 0;
  if (Value > 7) {
    gutter = 113;
    level = 8;
  } else if (Value > 0) {
    gutter = static_cast<uint16_t>(Value * 12 + 29);
    level = static_cast<uint16_t>(Value + 1);
  }
  SetWord(Data.data(), Ofs, gutter);
  SetWord(Data.data(), Ofs + 4, level);
}

void TDefColWidthRecord::SaveToStream(TOle2File& Workbook) {
  // Widths of 256 and above are cut to 255 in the record itself just before it is written.
  if (GetWidth() >= 256) SetWidth(255);
  TWordRecord::SaveToStream(Workbook);
}

TDefRowHeightRecord::TDefRowHeightRecord(uint16_t aId, TRecordData aData) : TRecordOf(aId, std::move(aData)) {
  RequireDataSize(4);
}

std::u16string TPageHeaderFooterRecord::GetText() const {
  // Some writers leave a bare zero count without its flags byte.
  if (DataSize() < 2 || GetWord(Data.data(), 0) == 0) return std::u16string();
  return ReadBiffString(Data, 0, 2);
}

// The length checks and the new body come first, so a text that is too long raises and leaves the
// old one in place. An empty text is stored as a zero count and a flags byte, which GetText reads
// as empty.
void TPageHeaderFooterRecord::SetText(std::u16string_view Value) {
  const size_t size = BiffStringSize(Value, 2);
  CheckFitsOneRecord(size);
  TRecordData d(size);
  WriteBiffString(d.data(), Value, 2);
  Data = std::move(d);
}

TMarginRecord::TMarginRecord(uint16_t aId, TRecordData aData) : TRecordOf(aId, std::move(aData)) { RequireDataSize(8); }

void TMarginRecord::SetValue(double v) {
  // The constructor also lets longer bodies through for reading, but writing insists on exactly 8
  // bytes.
  if (DataSize() != 8) throw Exception(u"Error in Margin Record");
  SetDouble(Data.data(), 0, v);
}

TSetupRecord::TSetupRecord(uint16_t aId, TRecordData aData) : TRecordOf(aId, std::move(aData)) {
  RequireDataSize(SetupSize);
}

// Decodes the body into a plain struct. The offsets must match those in SetValue, with the two
// margins as 8-byte doubles at 16 and 24 among 16-bit words.
TSetupRec TSetupRecord::GetValue() const {
  const uint8_t* p = Data.data();
  TSetupRec r;
  r.PaperSize = GetWord(p, 0);
  r.Scale = GetWord(p, 2);
  r.PageStart = GetWord(p, 4);
  r.FitWidth = GetWord(p, 6);
  r.FitHeight = GetWord(p, 8);
  r.GrBit = GetWord(p, 10);
  r.Resolution = GetWord(p, 12);
  r.VResolution = GetWord(p, 14);
  r.HeaderMargin = GetDouble(p, 16);
  r.FooterMargin = GetDouble(p, 24);
  r.Copies = GetWord(p, 32);
  return r;
}

void TSetupRecord::SetValue(const TSetupRec& Value) {
  // Stricter than the constructor: a body longer than SetupSize can be read but not overwritten.
  if (DataSize() != SetupSize) throw Exception(u"Error in Setup Record");
  uint8_t* p = Data.data();
  SetWord(p, 0, Value.PaperSize);
  SetWord(p, 2, Value.Scale);
  SetWord(p, 4, Value.PageStart);
  SetWord(p, 6, Value.FitWidth);
  SetWord(p, 8, Value.FitHeight);
  SetWord(p, 10, Value.GrBit);
  SetWord(p, 12, Value.Resolution);
  SetWord(p, 14, Value.VResolution);
  SetDouble(p, 16, Value.HeaderMargin);
  SetDouble(p, 24, Value.FooterMargin);
  SetWord(p, 32, Value.Copies);
}

// While fpo_NoPls is set in the options word, the printer fields count as not filled in. Setting
// one of them therefore clears the flag, or the new value would be ignored.
void TSetupRecord::SetPrinterField(size_t Ofs, uint16_t v) {
  SetWord(Data.data(), 10, static_cast<uint16_t>(GetWord(Data.data(), 10) & ~fpo_NoPls));
  SetWord(Data.data(), Ofs, v);
}

TPlsRecord::TPlsRecord(uint16_t aId, TRecordData aData) : TRecordOf(aId, std::move(aData)) { RequireDataSize(2); }

TPlsRecord::TPlsRecord(const TPrinterDriverSettings& aPrinterData) : TRecordOf(xlr_PLS, TRecordData(2)) {
  SetPrinterDriverSettings(aPrinterData);
}

// Returns the leading word and joins the driver bytes from the body and its CONTINUE records into
// one buffer. The total is worked out first so that a single ReadMem call can fill it.
TPrinterDriverSettings TPlsRecord::GetPrinterDriverSettings() const {
  TPrinterDriverSettings r;
  r.OperatingEnviroment = GetWord(Data.data(), 0);
  // Cannot wrap below zero, because the constructor requires at least the 2 bytes of the leading
  // word.
  size_t total = DataSize() - size_t{2};
  for (const TContinueRecord* c = Continue(); c != nullptr; c = c->Continue()) total += c->DataSize();
  r.Data.resize(total);
  const TBaseRecord* rec = this;
  int32_t pos = 2;
  ReadMem(rec, pos, static_cast<int32_t>(total), r.Data.data());
  return r;
}

void TPlsRecord::SetPrinterDriverSettings(const TPrinterDriverSettings& Value) {
  // The driver's bytes go on in CONTINUE records past the first full record, as
  // Excel writes them; one oversized record would make the file unreadable.
  constexpr size_t MaxBody = static_cast<size_t>(MaxRecordDataSize) + 1;
  const size_t total = 2 + Value.Data.size();
  const size_t first = std::min(total, MaxBody);
  TRecordData d(first);
  SetWord(d.data(), 0, Value.OperatingEnviroment);
  if (first > 2) std::memcpy(d.data() + 2, Value.Data.data(), first - 2);
  std::unique_ptr<TContinueRecord> chain;
  TContinueRecord* tail = nullptr;
  // pos counts driver bytes, and the leading word took 2 bytes of the first record, hence first -
  // 2. With Value.Data of exactly MaxBody bytes, the first record takes MaxBody - 2 and one
  // CONTINUE record the last 2.
  for (size_t pos = first - 2; pos < Value.Data.size();) {
    const size_t n = std::min(MaxBody, Value.Data.size() - pos);
    auto c = std::make_unique<TContinueRecord>(xlr_CONTINUE, TRecordData(Value.Data.data() + pos, n));
    // Kept raw because ownership passes to chain or to the previous link, while the next round
    // still has to append to this one.
    TContinueRecord* p = c.get();
    if (tail == nullptr) chain = std::move(c);
    else tail->SetContinue(std::move(c));
    tail = p;
    pos += n;
  }
  Data = std::move(d);
  // Called even when chain is null: the move assignment above keeps an old chain, and its bytes
  // would otherwise be read as part of the new settings.
  SetContinue(std::move(chain));
}

TStringRecord::TStringRecord(uint16_t aId, TRecordData aData) : TRecordOf(aId, std::move(aData)) { RequireDataSize(3); }

// Decodes the string through the ReadMem and ReadStr cursor, so the text may run on into CONTINUE
// records. The header gives the length in characters and the flags; the record itself is not
// changed.
std::u16string TStringRecord::Value() const {
  const TBaseRecord* rec = this;
  int32_t pos = 0;
  uint8_t head[3];
  ReadMem(rec, pos, 3, head);
  const int32_t len = GetWord(head, 0);
  uint8_t flags = head[2];
  // Run and far-east counts come before the characters; the runs themselves
  // after them are not part of the value.
  if (flags & 0x08) ReadMem(rec, pos, 2, nullptr);
  if (flags & 0x04) ReadMem(rec, pos, 4, nullptr);
  std::string shortData;
  std::u16string wideData;
  int32_t dest = 0;
  // The first segment has the width given in the header; later ones bring their own flags byte, so
  // ReadStr needs two separate copies.
  uint8_t actual = flags;
  ReadStr(rec, pos, shortData, len, dest, actual, flags, wideData);
  if (flags & 1) {
    wideData.resize(static_cast<size_t>(len));
    return wideData;
  }
  return StringToWideStringNoCodePage(std::string_view(shortData.data(), static_cast<size_t>(len)));
}

// The record is not written from here, and TotalSize reports 0 to match.
void TStringRecord::SaveToStream(TOle2File& /*Workbook*/) {}

int64_t TStringRecord::TotalSize() { return 0; }

// --- Loader ---------------------------------------------------------------------

void ReadNextHeader(TOle2File& DataStream, TRecordHeader& RecordHeader) {
  if (DataStream.NextEof(3)) {
    RecordHeader.Id = xlr_EOF;
    RecordHeader.Size = 0;
    return;
  }
  uint8_t h[4];
  DataStream.ReadMem(h, 4);
  RecordHeader.Id = GetWord(h, 0);
  RecordHeader.Size = GetWord(h, 2);
}

// Picks the class for a record id and moves the body into it. Constructors may raise on a body
// that is too short, so a damaged record fails here and not at its first use.
std::unique_ptr<TBaseRecord> CreateRecordById(uint16_t aId, TRecordData aData) {
  switch (aId) {
    case xlr_EOF: return std::make_unique<TEOFRecord>(aId, std::move(aData));
    case xlr_BOF: return std::make_unique<TBOFRecord>(aId, std::move(aData));
    case xlr_FILEPASS: return std::make_unique<TFilePassRecord>(aId, std::move(aData));
    case xlr_CONTINUE: return std::make_unique<TContinueRecord>(aId, std::move(aData));

    // Workbook globals.
    case xlr_BOUNDSHEET: return std::make_unique<TBoundSheetRecord>(aId, std::move(aData));
    case xlr_CODENAME: return std::make_unique<TCodeNameRecord>(aId, std::move(aData));
    case xlr_TEMPLATE: return std::make_unique<TTemplateRecord>(aId, std::move(aData));
    case xlr_OBPROJ: return std::make_unique<TObProjRecord>(aId, std::move(aData));
    case xlr_WINDOW1: return std::make_unique<TWindow1Record>(aId, std::move(aData));
    case xlr_1904: return std::make_unique<T1904Record>(aId, std::move(aData));
    case xlr_PRECISION: return std::make_unique<TPrecisionRecord>(aId, std::move(aData));
    case xlr_BOOKBOOL: return std::make_unique<TBookBoolRecord>(aId, std::move(aData));
    case xlr_NAME: return std::make_unique<TNameRecord>(aId, std::move(aData));

    // Sheet settings.
    case xlr_WINDOW2: return std::make_unique<TWindow2Record>(aId, std::move(aData));
    case xlr_SCL: return std::make_unique<TSCLRecord>(aId, std::move(aData));
    case xlr_PANE: return std::make_unique<TPaneRecord>(aId, std::move(aData));
    case xlr_GUTS: return std::make_unique<TGutsRecord>(aId, std::move(aData));
    case xlr_DEFCOLWIDTH: return std::make_unique<TDefColWidthRecord>(aId, std::move(aData));
    case xlr_STANDARDWIDTH: return std::make_unique<TStandardWidthRecord>(aId, std::move(aData));
    case xlr_DEFAULTROWHEIGHT: return std::make_unique<TDefRowHeightRecord>(aId, std::move(aData));
    case xlr_HEADER: return std::make_unique<TPageHeaderRecord>(aId, std::move(aData));
    case xlr_FOOTER: return std::make_unique<TPageFooterRecord>(aId, std::move(aData));
    case xlr_PRINTGRIDLINES: return std::make_unique<TPrintGridLinesRecord>(aId, std::move(aData));
    case xlr_HCENTER:
    case xlr_VCENTER: return std::make_unique<TPrintCenteredRecord>(aId, std::move(aData));
    case xlr_REFMODE: return std::make_unique<TRefModeRecord>(aId, std::move(aData));
    case xlr_LEFTMARGIN:
    case xlr_RIGHTMARGIN:
    case xlr_TOPMARGIN:
    case xlr_BOTTOMMARGIN: return std::make_unique<TMarginRecord>(aId, std::move(aData));
    case xlr_SETUP: return std::make_unique<TSetupRecord>(aId, std::move(aData));
    case xlr_WSBOOL: return std::make_unique<TWsBoolRecord>(aId, std::move(aData));
    case xlr_PLS: return std::make_unique<TPlsRecord>(aId, std::move(aData));
    case xlr_AUTOFILTERINFO: return std::make_unique<TAutoFilterInfoRecord>(aId, std::move(aData));
    case xlr_ROW: return std::make_unique<TRowRecord>(aId, std::move(aData));
    case xlr_DIMENSIONS: return std::make_unique<TDimensionsRecord>(aId, std::move(aData));

    // Rebuilt on save (INDEX, DBCELL, EXTSST) or dropped: never written back.
    case xlr_INDEX:
    case xlr_DBCELL:
    case xlr_EXTSST:
    case xlr_TABID:
    case xlr_RECALCID:
    case xlr_MSODRAWINGSELECTION:
    case xlr_ChartFbi: return std::make_unique<TIgnoreRecord>(aId, std::move(aData));

    // Formulas and the records that follow them.
    case xlr_FORMULA:
    // The older FORMULA4 id is replaced, so both kinds are held as FORMULA from here on.
    case xlr_FORMULA4: return std::make_unique<TFormulaRecord>(xlr_FORMULA, std::move(aData));
    case xlr_STRING: return std::make_unique<TStringRecord>(aId, std::move(aData));
    case xlr_ARRAY: return std::make_unique<TArrayRecord>(aId, std::move(aData));
    case xlr_TABLE: return std::make_unique<TTableRecord>(aId, std::move(aData));
    case xlr_SHRFMLA: return std::make_unique<TShrFmlaRecord>(aId, std::move(aData));

    // Cells and the shared string table.
    case xlr_SST: return std::make_unique<TSSTRecord>(aId, std::move(aData));
    case xlr_LABELSST: return std::make_unique<TLabelSSTRecord>(aId, std::move(aData));
    case xlr_LABEL: return std::make_unique<TLabelRecord>(aId, std::move(aData));
    case xlr_RSTRING: return std::make_unique<TRStringRecord>(aId, std::move(aData));
    case xlr_BLANK: return std::make_unique<TBlankRecord>(aId, std::move(aData));
    case xlr_NUMBER: return std::make_unique<TNumberRecord>(aId, std::move(aData));
    case xlr_RK: return std::make_unique<TRKRecord>(aId, std::move(aData));
    case xlr_BOOLERR: return std::make_unique<TBoolErrRecord>(aId, std::move(aData));
    case xlr_MULRK: return std::make_unique<TMulRKRecord>(aId, std::move(aData));
    case xlr_MULBLANK: return std::make_unique<TMulBlankRecord>(aId, std::move(aData));

    // Workbook globals: styles and external references.
    case xlr_FONT: return std::make_unique<TFontRecord>(aId, std::move(aData));
    case xlr_XF: return std::make_unique<TXFRecord>(aId, std::move(aData));
    case xlr_FORMAT: return std::make_unique<TFormatRecord>(aId, std::move(aData));
    case xlr_STYLE: return std::make_unique<TStyleRecord>(aId, std::move(aData));
    case xlr_PALETTE: return std::make_unique<TPaletteRecord>(aId, std::move(aData));
    case xlr_EXTERNSHEET: return std::make_unique<TExternSheetRecord>(aId, std::move(aData));
    case xlr_SUPBOOK: return std::make_unique<TSupBookRecord>(aId, std::move(aData));
    case xlr_EXTERNNAME:
    case xlr_EXTERNNAME2: return std::make_unique<TExternNameRecord>(aId, std::move(aData));

    // The worksheet's range blocks, page breaks and hyperlinks.
    case xlr_HORIZONTALPAGEBREAKS: return std::make_unique<THPageBreakRecord>(aId, std::move(aData));
    case xlr_VERTICALPAGEBREAKS: return std::make_unique<TVPageBreakRecord>(aId, std::move(aData));
    case xlr_CELLMERGING: return std::make_unique<TCellMergingRecord>(aId, std::move(aData));
    case xlr_CONDFMT: return std::make_unique<TCondFmtRecord>(aId, std::move(aData));
    case xlr_CF: return std::make_unique<TCFRecord>(aId, std::move(aData));
    case xlr_HLINK: return std::make_unique<THLinkRecord>(aId, std::move(aData));
    case xlr_SCREENTIP: return std::make_unique<TScreenTipRecord>(aId, std::move(aData));
    case xlr_DV: return std::make_unique<TDVRecord>(aId, std::move(aData));

    // Charts: nested blocks and series links.
    case xlr_BEGIN: return std::make_unique<TBeginRecord>(aId, std::move(aData));
    case xlr_END: return std::make_unique<TEndRecord>(aId, std::move(aData));
    case xlr_ChartAI: return std::make_unique<TChartAIRecord>(aId, std::move(aData));

    // Plain records on purpose: the units that own them read their bodies, so a
    // class of their own would add nothing. COLINFO becomes the column list's
    // entries, NOTE a TNoteRecord of the note list; MSODRAWING and
    // MSODRAWINGGROUP are parsed into the Escher trees and written anew from
    // them; OBJ and TXO belong to the shapes' client data, which reads and
    // writes their bodies; DVAL is saved unchanged (the sheet keeps its count
    // of DV records).
    case xlr_COLINFO:
    case xlr_NOTE:
    case xlr_OBJ:
    case xlr_TXO:
    case xlr_DVAL:
    case xlr_MSODRAWINGGROUP:
    case xlr_MSODRAWING:
      return std::make_unique<TBaseRecord>(aId, std::move(aData));

    // An unknown id keeps its body as read, so TBaseRecord can write it back unchanged.
    default: return std::make_unique<TBaseRecord>(aId, std::move(aData));
  }
}

// Expects the header already read and its body still ahead in the stream. On return RecordHeader
// holds the first header that is not a CONTINUE.
void LoadContinues(TOle2File& DataStream, TBaseRecord& Master, TRecordHeader& RecordHeader) {
  TBaseRecord* master = &Master;
  while (RecordHeader.Id == xlr_CONTINUE) {
    TRecordData body(RecordHeader.Size);
    DataStream.ReadMem(body.data(), RecordHeader.Size);
    auto c = std::make_unique<TContinueRecord>(xlr_CONTINUE, std::move(body));
    TContinueRecord* next = c.get();
    master->AddContinue(std::move(c));
    ReadNextHeader(DataStream, RecordHeader);
    // The next record hangs on this one; adding it to the same master again would raise in
    // AddContinue.
    master = next;
  }
}

// Loads one record with its CONTINUE chain. On entry RecordHeader describes the record whose body
// comes next in the stream; on return it describes the one after, so calls can follow each other
// directly.
std::unique_ptr<TBaseRecord> LoadRecords(TOle2File& DataStream, TRecordHeader& RecordHeader) {
  TRecordData body(RecordHeader.Size);
  DataStream.ReadMem(body.data(), RecordHeader.Size);
  // The records after FILEPASS are encrypted; a wrong password stops here.
  if (RecordHeader.Id == xlr_FILEPASS) DataStream.StartDecryption(body.data(), body.size());
  std::unique_ptr<TBaseRecord> R = CreateRecordById(RecordHeader.Id, std::move(body));
  ReadNextHeader(DataStream, RecordHeader);
  if (RecordHeader.Id == xlr_CONTINUE) LoadContinues(DataStream, *R, RecordHeader);
  if (RecordHeader.Id == xlr_SCREENTIP) {
    // A screen tip belongs to the hyperlink right before it.
    auto* link = dynamic_cast<THLinkRecord*>(R.get());
    if (link == nullptr) RaiseMsg(msg::ErrExcelInvalid);
    // The recursive call reads the tip and moves RecordHeader past it. Were a second tip to follow
    // at once, that inner call would find a tip and not a hyperlink before it, and raise.
    std::unique_ptr<TBaseRecord> tip = LoadRecords(DataStream, RecordHeader);
    // The cast relies on CreateRecordById making a TScreenTipRecord for this id.
    link->AddHint(std::unique_ptr<TScreenTipRecord>(static_cast<TScreenTipRecord*>(tip.release())));
  }
  // The records that belong to a formula (ARRAY, TABLE, SHRFMLA, STRING) are
  // taken by the worksheet loader, which knows the formula before them.
  return R;
}

// --- FILEPASS ----------------------------------------------------------------------

void TFilePassRecord::SaveToStream(TOle2File& Workbook) {
  TBaseRecord::SaveToStream(Workbook);
  // Started after the record is written, so FILEPASS itself goes out before encryption begins; a
  // reader needs it to decrypt the rest.
  Workbook.StartEncryption();
}

}  // namespace rowvault
