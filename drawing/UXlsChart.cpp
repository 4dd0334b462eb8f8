#include "drawing/UXlsChart.h"

#include <algorithm>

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
  auto* ai = dynamic_cast<TChartAIRecord*>(aItem);
  if (ai == nullptr) return;
  if (aAdded) {
    FAICache.push_back(ai);
    return;
  }
  // From the back: a list is cleared from its last record.
  auto it = std::find(FAICache.rbegin(), FAICache.rend(), ai);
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
  std::vector<std::u16string> r;
  for (size_t i = 0; i < Count(); ++i)
    if (auto* ai = dynamic_cast<const TChartAIRecord*>((*this)[i]); ai != nullptr && ai->FLen > 0)
      r.push_back(ai->FormulaText(Context));
  return r;
}

}  // namespace rowvault
