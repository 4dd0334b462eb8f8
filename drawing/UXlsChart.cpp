/*
 * Keeps the records of a chart and rewrites the parts of them that depend on their surroundings:
 * the cell references in series links, and the ids in the chart's own drawing. A link record reads
 * its formula length once, when it is built, and checks it against the body before the tokens are
 * changed or turned into text. The list collects its link records through Notify, so row, column
 * and sheet changes reach them without a scan. TakeNewDrawingIds works on the bytes of the
 * MSODRAWING records instead, and goes through all of them before it changes one.
 */
#include "drawing/UXlsChart.h"

#include <algorithm>
#include <unordered_map>

#include "drawing/UEscherRecords.h"
#include "formula/UXlsFormulaParser.h"
#include "formula/UXlsTokenArray.h"
#include "util/UQurMessages.h"

namespace rowvault {

std::unique_ptr<TBaseRecord> TChartRecord::CreateSame(uint16_t aId, TRecordData aData) const {
  return std::make_unique<TChartRecord>(aId, std::move(aData));
}

std::unique_ptr<TBaseRecord> TBeginRecord::CreateSame(uint16_t aId, TRecordData aData) const {
  return std::make_unique<TBeginRecord>(aId, std::move(aData));
}

std::unique_ptr<TBaseRecord> TEndRecord::CreateSame(uint16_t aId, TRecordData aData) const {
  return std::make_unique<TEndRecord>(aId, std::move(aData));
}

// --- TChartAIRecord ------------------------------------------------------------------

TChartAIRecord::TChartAIRecord(uint16_t aId, TRecordData aData) : TChartRecord(aId, std::move(aData)) {
  // A short body leaves these fields at 0. The length at offset 6 is read only when the whole
  // 8-byte header is there, so FLen 0 means "no formula" to the methods below.
  if (DataSize() >= 2) Flags = GetWord(Data.data(), 0);
  if (DataSize() >= FormulaOffset) FLen = GetWord(Data.data(), 6);
}

std::unique_ptr<TBaseRecord> TChartAIRecord::CreateSame(uint16_t aId, TRecordData aData) const {
  return std::make_unique<TChartAIRecord>(aId, std::move(aData));
}

template <class F>
void TChartAIRecord::WalkTokens(F&& Walk) {
  if (FLen == 0) return;
  const int32_t end = FormulaOffset + FLen;
  CheckLength();
  try {
    // Walk gets the whole body and two offsets into it: with FLen 7 the tokens take bytes 8 to 14
    // and end is 15.
    Walk(std::span<uint8_t>(Data.data(), DataSize()), FormulaOffset, end);
  } catch (const ETokenException& e) {
    RaiseMsg(msg::ErrBadChartFormula, {int64_t{e.Token}});
  }
}

void TChartAIRecord::ArrangeInsertRowsAndCols(int32_t aRowPos, int32_t aRowCount, int32_t aColPos,
                                              int32_t aColCount, const TSheetInfo& SheetInfo) {
  WalkTokens([&](std::span<uint8_t> d, int32_t at, int32_t af) {
    UXlsTokenArray_ArrangeInsertRowsAndCols(d, at, af, aRowPos, aRowCount, 0, aColPos, aColCount, 0, SheetInfo,
                                            false);
  });
}

void TChartAIRecord::ArrangeCopyRowsAndCols(int32_t RowOffset, int32_t ColOffset) {
  // A copy uses the same token routine as an insert, with the insert counts at 0 and the offsets
  // filled in, so no sheet needs naming.
  static const TSheetInfo NoSheet{};
  WalkTokens([&](std::span<uint8_t> d, int32_t at, int32_t af) {
    UXlsTokenArray_ArrangeInsertRowsAndCols(d, at, af, 0, 0, RowOffset, 0, 0, ColOffset, NoSheet, false);
  });
}

void TChartAIRecord::ArrangeCopySheet(const TSheetInfo& SheetInfo) {
  WalkTokens([&](std::span<uint8_t> d, int32_t at, int32_t af) {
    UXlsTokenArray_ArrangeInsertSheets(d, at, af, SheetInfo);
  });
}

// The sum is made in 32 bits and cannot wrap. A 10-byte body with FLen 3 is refused, as 11 > 10;
// the message carries the first token byte, or 0 when the body ends with its header.
void TChartAIRecord::CheckLength() const {
  // Refused before any token changes, as a cell formula is.
  if (FormulaOffset + FLen > DataSize())
    RaiseMsg(msg::ErrBadChartFormula, {int64_t{DataSize() > FormulaOffset ? Data[FormulaOffset] : 0}});
}

std::u16string TChartAIRecord::FormulaText(TFormulaContext& Context) const {
  if (FLen == 0) return {};
  CheckLength();
  return RPNToString(std::span<const uint8_t>(Data.data(), DataSize()), FormulaOffset, Context);
}

// --- TChartRecordList ----------------------------------------------------------------

void TChartRecordList::Notify(TBaseRecord* aItem, bool aAdded) {
  TBaseRecordList::Notify(aItem, aAdded);
  if (aItem == nullptr || aItem->Id != xlr_ChartAI) return;
  auto* ai = dynamic_cast<TChartAIRecord*>(aItem);
  if (ai == nullptr) return;
  if (aAdded) {
    FAICache.push_back(ai);
    return;
  }
  // From the back: a list is cleared from its last record.
  auto it = std::find(FAICache.rbegin(), FAICache.rend(), ai);
  // A reverse iterator's base() is the element after the one it names, so std::next comes first to
  // erase the link itself.
  if (it != FAICache.rend()) FAICache.erase(std::next(it).base());
}

void TChartRecordList::ArrangeInsertRowsAndCols(int32_t aRowPos, int32_t aRowCount, int32_t aColPos,
                                                int32_t aColCount, const TSheetInfo& SheetInfo) {
  for (TChartAIRecord* r : FAICache) r->ArrangeInsertRowsAndCols(aRowPos, aRowCount, aColPos, aColCount, SheetInfo);
}

void TChartRecordList::ArrangeCopyRowsAndCols(int32_t RowOffset, int32_t ColOffset) {
  for (TChartAIRecord* r : FAICache) r->ArrangeCopyRowsAndCols(RowOffset, ColOffset);
}

void TChartRecordList::ArrangeCopySheet(const TSheetInfo& SheetInfo) {
  for (TChartAIRecord* r : FAICache) r->ArrangeCopySheet(SheetInfo);
}

std::vector<std::u16string> TChartRecordList::SeriesFormulas(TFormulaContext& Context) const {
  // Goes through the list and not FAICache, because the cache promises no order.
  std::vector<std::u16string> r;
  for (size_t i = 0; i < Count(); ++i)
    if (auto* ai = dynamic_cast<const TChartAIRecord*>((*this)[i]); ai != nullptr && ai->FLen > 0)
      r.push_back(ai->FormulaText(Context));
  return r;
}

// --- The drawing of a copied chart -----------------------------------------------------

namespace {

// The bytes of a chart's drawing records as one run: the Escher records in them
// may be cut anywhere by the record boundaries.
class TEscherBytes {
public:
  void Add(TBaseRecord& R) {
    // Only pointers into the records' data are kept, so the records must stay alive and keep their
    // size while this object is used.
    for (TBaseRecord* r = &R; r != nullptr; r = r->Continue()) {
      if (r->DataSize() == 0) continue;
      FStarts.push_back(FSize);
      FParts.push_back(r->Data.data());
      FSize += r->DataSize();
    }
  }
  size_t Size() const { return FSize; }
  // Little-endian, byte by byte, so that a value cut by a record boundary still reads whole. Bytes
  // may be at most 4.
  uint32_t Get(size_t Pos, size_t Bytes) const {
    uint32_t v = 0;
    for (size_t i = 0; i < Bytes; ++i) v |= uint32_t{*At(Pos + i)} << (8 * i);
    return v;
  }
  void Set(size_t Pos, size_t Bytes, uint32_t Value) {
    for (size_t i = 0; i < Bytes; ++i) *At(Pos + i) = static_cast<uint8_t>(Value >> (8 * i));
  }

private:
  uint8_t* At(size_t Pos) const {
    // With parts of 10 and 6 bytes the starts are 0 and 10, so Pos 12 gives k = 1 and byte 2 of
    // the second part. Pos must be below Size().
    const size_t k = static_cast<size_t>(std::upper_bound(FStarts.begin(), FStarts.end(), Pos) - FStarts.begin()) - 1;
    return FParts[k] + (Pos - FStarts[k]);
  }
  std::vector<uint8_t*> FParts;
  std::vector<size_t> FStarts;
  size_t FSize = 0;
};

}  // namespace

void TChartRecordList::TakeNewDrawingIds(TEscherDggRecord& Dgg) {
  TEscherBytes b;
  for (size_t i = 0; i < Count(); ++i)
    if (TBaseRecord* r = (*this)[i]; r != nullptr && r->Id == xlr_MSODRAWING) b.Add(*r);
  // Where the ids are: the drawing record, the shapes, the rules between shapes.
  size_t dg = 0;
  int32_t dgCount = 0;
  std::vector<size_t> shapes, rules;
  size_t pos = 0;
  while (pos + 8 <= b.Size()) {
    const uint32_t verInst = b.Get(pos, 2), type = b.Get(pos + 2, 2), len = b.Get(pos + 4, 4);
    if ((verInst & 0xF) == 0xF) {  // a container: its children follow
      pos += 8;
      continue;
    }
    // Written as a subtraction so that a huge length cannot overflow; the loop condition has made
    // sure of the 8 header bytes. Leaving here changes nothing, as writing starts after the walk.
    if (len > b.Size() - pos - 8) return;
    if (type == MsofbtDg) {
      if (len != 8) return;
      // The header's position, since its instance bits change too; shapes and rules hold positions
      // inside the bodies.
      dg = pos;
      ++dgCount;
    } else if (type == MsofbtSp) {
      if (len < 8) return;
      shapes.push_back(pos + 8);
    } else if (type == MsofbtConnectorRule) {
      if (len < 16) return;
      for (size_t o : {4u, 8u, 12u}) rules.push_back(pos + 8 + o);
    } else if ((type == MsofbtArcRule || type == MsofbtCalloutRule) && len >= 8) {
      rules.push_back(pos + 12);
    }
    pos += 8 + len;
  }
  if (pos != b.Size() || dgCount != 1 || shapes.empty() || !Dgg.Valid()) return;

  uint32_t dgId = 0;
  uint32_t last = Dgg.GetNewDgIdAndCluster(dgId) + 1;
  std::unordered_map<uint32_t, uint32_t> ids;
  for (size_t at : shapes) {
    last = Dgg.AddImage(dgId, last);
    // The old id is read before it is overwritten. Rules are translated through this map
    // afterwards, and an id that no shape here had stays as it is.
    ids.emplace(b.Get(at, 4), last);
    b.Set(at, 4, last);
  }
  for (size_t at : rules)
    if (auto it = ids.find(b.Get(at, 4)); it != ids.end()) b.Set(at, 4, it->second);
  // The low 4 version bits stay and the drawing id goes into the 12 bits above them: id 5 gives
  // 0x0050 plus the version.
  b.Set(dg, 2, (b.Get(dg, 2) & 0xF) | ((dgId & 0xFFF) << 4));
  b.Set(dg + 12, 4, last);
}

}  // namespace rowvault
