/*
 * Loads, saves, measures and moves conditional formats, each a set of rectangles with a bounding
 * box and the conditions that apply to them. Loading takes the head and the ranges from the
 * CONDFMT record, then pulls the CF records from the stream. Saving runs through SaveLines, and
 * the size methods have to count the same records it writes. Row and column edits change the
 * ranges and the box, while each CF record shifts the references in its own formulas.
 */
#include "sheet/UXlsCondFmt.h"

#include <algorithm>

#include "formula/UXlsTokenArray.h"
#include "util/UQurMessages.h"

namespace rowvault {

void TCFRecord::ArrangeInsertRowsAndCols(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount,
                                         const TSheetInfo& SheetInfo) {
  const int32_t size = DataSize();
  const int32_t cce1 = Cce1(), cce2 = Cce2();
  if (Continue() != nullptr || size < 6 || cce1 + cce2 > size - 6) return;
  const std::span<uint8_t> data(Data.data(), static_cast<size_t>(size));
  try {
    // The formulas are found by counting back from the end of the body: with 30 bytes, cce1 5 and
    // cce2 7, the first takes bytes 18 to 22 and the second 23 to 29.
    const int32_t at1 = size - cce1 - cce2;
    UXlsTokenArray_ArrangeInsertRowsAndCols(data, at1, at1 + cce1, aRowPos, aRowCount, 0, aColPos, aColCount, 0,
                                            SheetInfo, true);
    UXlsTokenArray_ArrangeInsertRowsAndCols(data, size - cce2, size, aRowPos, aRowCount, 0, aColPos, aColCount, 0,
                                            SheetInfo, true);
  } catch (const ETokenException& e) {
    RaiseMsg(msg::ErrBadCF, {int64_t{e.Token}});
  }
}

// --- TCondFmt ---------------------------------------------------------------------

void TCondFmt::LoadFromStream(TOle2File& DataStream, TRecordHeader& RecordHeader, const TBaseRecord& First) {
  const TBaseRecord* r = &First;
  int32_t pos = 0;
  uint8_t head[HeadSize];
  ReadMem(r, pos, HeadSize, head);
  const int32_t cfCount = GetWord(head, 0);
  Flag = GetWord(head, 2);
  AllRange = TExcelRange{GetWord(head, 4), GetWord(head, 6), GetWord(head, 8), GetWord(head, 10)};
  RangeValuesList.Load(&First, HeadSize);
  for (int32_t i = 0; i < cfCount; ++i) {
    std::unique_ptr<TBaseRecord> cf = LoadRecords(DataStream, RecordHeader);
    // A record of another type fails the cast and raises here, before it can enter the list, whose
    // operator[] casts without a test.
    if (dynamic_cast<TCFRecord*>(cf.get()) == nullptr) RaiseMsg(msg::ErrInvalidCF);
    CFs.Add(std::unique_ptr<TCFRecord>(static_cast<TCFRecord*>(cf.release())));
  }
}

void TCondFmt::WriteHead(TOle2File& DataStream, int32_t Line, int32_t aCount) {
  DataStream.WriteHeader(xlr_CONDFMT, static_cast<uint16_t>(RangeValuesList.RecordSizeR(Line, aCount)));
  uint8_t head[HeadSize];
  SetWord(head, 0, static_cast<uint16_t>(CFs.Count()));
  SetWord(head, 2, Flag);
  SetWord(head, 4, AllRange.R1);
  SetWord(head, 6, AllRange.R2);
  SetWord(head, 8, AllRange.C1);
  SetWord(head, 10, AllRange.C2);
  // The range count follows, written with the ranges.
  DataStream.WriteMem(head, HeadSize);
}

// aCount has to match the ranges really written, because it sets the number of CONDFMT records and
// the size in each header. Each head names CFs.Count() conditions, so all of them must follow it:
// 600 ranges with 2 conditions give two CONDFMT and four CF records.
void TCondFmt::SaveLines(TOle2File& DataStream, int32_t aCount, const TXlsCellRange* Inside) {
  if (aCount == 0) return;
  for (int32_t line = 0; line < RangeValuesList.RepeatCountR(aCount); ++line) {
    WriteHead(DataStream, line, aCount);
    if (Inside != nullptr) RangeValuesList.SaveRangeToStreamR(DataStream, line, aCount, *Inside);
    else RangeValuesList.SaveToStreamR(DataStream, line);
    CFs.SaveToStream(DataStream);
  }
}

void TCondFmt::SaveToStream(TOle2File& DataStream) {
  SaveLines(DataStream, static_cast<int32_t>(RangeValuesList.Count()), nullptr);
}

void TCondFmt::SaveRangeToStream(TOle2File& DataStream, const TXlsCellRange& aRange) {
  SaveLines(DataStream, RangeValuesList.CountRangeRecords(aRange), &aRange);
}

// Mirrors SaveLines: the conditions count once per CONDFMT record, and a format without ranges
// takes no bytes.
int64_t TCondFmt::TotalSize() {
  const int32_t count = static_cast<int32_t>(RangeValuesList.Count());
  if (count == 0) return 0;
  return RangeValuesList.TotalSizeR(count) + RangeValuesList.RepeatCountR(count) * CFs.GetTotalSize();
}

int64_t TCondFmt::TotalRangeSize(const TXlsCellRange& aRange) {
  const int32_t count = RangeValuesList.CountRangeRecords(aRange);
  if (count == 0) return 0;
  return RangeValuesList.TotalSizeR(count) + RangeValuesList.RepeatCountR(count) * CFs.GetTotalSize();
}

void TCondFmt::Clear() {
  RangeValuesList.Clear();
  CFs.Clear();
}

std::unique_ptr<TRangeEntry> TCondFmt::DoCopyTo() const {
  std::unique_ptr<TRangeEntry> r = TRangeEntry::DoCopyTo();
  auto* c = static_cast<TCondFmt*>(r.get());
  c->Flag = Flag;
  c->AllRange = AllRange;
  c->CFs.CopyFrom(&CFs);
  return r;
}

void TCondFmt::ArrangeInsertRowsAndCols(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount,
                                        const TSheetInfo& SheetInfo) {
  if (aRowCount == 0 && aColCount == 0) return;
  if (AllRange.R2 >= aRowPos || AllRange.C2 >= aColPos) {
    RangeValuesList.ArrangeInsertRowsAndCols(aRowPos, aRowCount, aColPos, aColCount);
    // A list of one range moves the box by the same rules as the ranges themselves.
    TRangeValuesList box(1, 0);
    box.Add(AllRange);
    box.ArrangeInsertRowsAndCols(aRowPos, aRowCount, aColPos, aColCount);
    AllRange = box[0];
  }
  // Runs even when the box lies before the insertion, since a formula may refer to cells outside
  // it.
  for (size_t i = 0; i < CFs.Count(); ++i)
    if (TCFRecord* cf = CFs[i]) cf->ArrangeInsertRowsAndCols(aRowPos, aRowCount, aColPos, aColCount, SheetInfo);
}

void TCondFmt::InsertAndCopyRowsOrCols(int32_t First, int32_t Last, bool UseCols, const TSheetInfo& SheetInfo,
                                       int32_t aCount, int32_t Dest) {
  if (aCount <= 0 || Last < First) return;
  uint16_t& lo = UseCols ? AllRange.C1 : AllRange.R1;
  uint16_t& hi = UseCols ? AllRange.C2 : AllRange.R2;
  // Tested before the base call, while the box still has the numbering of First and Last. lo and
  // hi are references into AllRange, so reading them afterwards picks up what that call did to the
  // box.
  const bool overlaps = First <= hi && Last >= lo;
  TRangeEntry::InsertAndCopyRowsOrCols(First, Last, UseCols, SheetInfo, aCount, Dest);
  if (!overlaps) return;
  int32_t minR1 = lo, maxR2 = hi;
  RangeValuesList.CopyRowsInclusive(First, Last, UseCols, maxR2, minR1, aCount, Dest);
  lo = static_cast<uint16_t>(minR1);
  hi = static_cast<uint16_t>(maxR2);
}

void TCondFmt::DeleteRowsOrCols(int32_t aRow, int32_t aCount, bool UseCols, const TSheetInfo& SheetInfo) {
  // Comes before the base call because aRow and aCount are in the numbering from before the
  // deletion.
  RangeValuesList.DeleteRows(aRow, aCount, UseCols, true);
  TRangeEntry::DeleteRowsOrCols(aRow, aCount, UseCols, SheetInfo);
}

}  // namespace rowvault
