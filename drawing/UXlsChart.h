// The records of a chart, a chart sheet or a chart embedded in a worksheet's
// drawing: kept as read, except the series links, whose references follow the
// cells they point at when rows, columns or sheets move.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "records/UXlsBaseRecordLists.h"
#include "records/UXlsBaseRecords.h"

namespace rowvault {

class TEscherDggRecord;
class TFormulaContext;

class TChartRecord : public TBaseRecord {
public:
  using TBaseRecord::TBaseRecord;
  std::unique_ptr<TBaseRecord> CreateSame(uint16_t aId, TRecordData aData) const override;
};

// BEGIN and END bracket the nested blocks of a chart.
class TBeginRecord : public TChartRecord {
public:
  using TChartRecord::TChartRecord;
  std::unique_ptr<TBaseRecord> CreateSame(uint16_t aId, TRecordData aData) const override;
};

class TEndRecord : public TChartRecord {
public:
  using TChartRecord::TChartRecord;
  std::unique_ptr<TBaseRecord> CreateSame(uint16_t aId, TRecordData aData) const override;
};

// A series link (BRAI): what a series' names, values or categories come from,
// with the formula of a linked range. A body too short for its header holds no
// formula; one whose formula runs past the body is refused when arranged.
class TChartAIRecord : public TChartRecord {
public:
  static constexpr int32_t FormulaOffset = 8;

  TChartAIRecord(uint16_t aId, TRecordData aData);
  std::unique_ptr<TBaseRecord> CreateSame(uint16_t aId, TRecordData aData) const override;

  uint16_t Flags = 0;
  uint16_t FLen = 0;  // formula length in bytes

  // Which part of the series (0 title, 1 values, 2 categories, 3 bubble sizes)
  // and where it comes from (0 automatic, 1 text, 2 a range, 4 an error).
  uint8_t LinkId() const { return DataSize() > 0 ? Data[0] : 0; }
  uint8_t LinkType() const { return DataSize() > 1 ? Data[1] : 0; }

  void ArrangeInsertRowsAndCols(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount,
                                const TSheetInfo& SheetInfo);
  // A copied chart: every reference (absolute ones too) moves with its copy.
  void ArrangeCopyRowsAndCols(int32_t RowOffset, int32_t ColOffset);
  // A chart copied with its sheet: references to the source sheet go to the copy.
  void ArrangeCopySheet(const TSheetInfo& SheetInfo);
  // The formula as text ("=Sheet1!$B$2:$B$10"); empty without one.
  std::u16string FormulaText(TFormulaContext& Context) const;

private:
  // Raises the chart formula message when the formula runs past the body.
  void CheckLength() const;
  template <class F>
  void WalkTokens(F&& Walk);
};

// The records of one chart in file order; the series links among them are
// known without a search.
class TChartRecordList : public TBaseRecordList {
public:
  void Notify(TBaseRecord* aItem, bool aAdded) override;

  // Not owned: the series links of the list, in no particular order.
  const std::vector<TChartAIRecord*>& AICache() const { return FAICache; }

  void ArrangeInsertRowsAndCols(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount,
                                const TSheetInfo& SheetInfo);
  void ArrangeCopyRowsAndCols(int32_t RowOffset, int32_t ColOffset);
  void ArrangeCopySheet(const TSheetInfo& SheetInfo);
  // The formulas of the series links that have one, in file order.
  std::vector<std::u16string> SeriesFormulas(TFormulaContext& Context) const;
  // A copied chart's own drawing (the MSODRAWING records among its records)
  // takes a new drawing id and new shape ids from Dgg, so that ids stay unique
  // in the workbook. A drawing whose records do not add up is left as it is.
  void TakeNewDrawingIds(TEscherDggRecord& Dgg);

private:
  std::vector<TChartAIRecord*> FAICache;
};

}  // namespace rowvault
