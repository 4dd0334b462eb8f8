// The in-memory workbook: the globals section and the sheet sections, cut out of
// the workbook stream when loading and written back in order after every sheet's
// stream position has been placed into its BOUNDSHEET record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "records/UXlsBaseRecordLists.h"
#include "records/UXlsWorkbookGlobals.h"
#include "sheet/UXlsSheet.h"

namespace rowvault {

// The sheets in workbook order: item i is the sheet of BOUNDSHEET record i.
// The one way to a sheet: a sheet kept as its loaded bytes (see
// TSheet::LoadedImage) gets its cells built before it is handed out, so a
// sheet saved from its bytes is one nothing has reached since it was loaded.
// Only the save reads a kept sheet, through the const Peek (for what is built
// of it), SaveSize and SaveToStream.
class TSheetList : private TBaseList<TSheet> {
 public:
  using TBaseList<TSheet>::Count;
  using TBaseList<TSheet>::Add;
  using TBaseList<TSheet>::Insert;
  using TBaseList<TSheet>::Delete;
  using TBaseList<TSheet>::Clear;
  using TBaseList<TSheet>::DeleteBlock;

  TSheet* operator[](size_t i) const { return Items(i); }
  TSheet* Items(size_t i) const {
    TSheet* s = FList.at(i).get();
    if (s != nullptr) s->LoadCells();
    return s;
  }
  const TSheet* Peek(size_t i) const { return FList.at(i).get(); }
  // How many sheets are kept as their loaded bytes.
  size_t KeptImages() const;
  // Builds the cells of every kept sheet.
  void LoadAllCells() const;
  // The bytes SaveToStream writes for sheet i: its loaded bytes when it keeps
  // them, else what its records size to.
  uint64_t SaveSize(size_t i, bool NeedsRecalc) const;
  // Prepares the sheets for a save as TSheet::FixRows; a sheet that keeps its
  // loaded bytes was prepared when it loaded.
  void FixRows() const;
  void SaveToStream(TOle2File& DataStream) const;
};

class TWorkbook {
 public:
  TWorkbook();
  ~TWorkbook();
  TWorkbook(const TWorkbook&) = delete;
  TWorkbook& operator=(const TWorkbook&) = delete;

  // Replaces the content with the workbook of the selected stream.
  // ForEdit false: for reading alone, without what edits and saves need.
  void LoadFromStream(TOle2File& DataStream, bool ForEdit = true);
  // Refused when the selected sheet is hidden ("To save this file, you must select
  // a visible sheet") or no sheet is visible ("There are not visible sheets on
  // the file").
  void SaveToStream(TOle2File& DataStream, bool NeedsRecalc);
  // The globals and CellRange of sheet SheetIndex, as a workbook of its own.
  void SaveRangeToStream(TOle2File& DataStream, int32_t SheetIndex, const TXlsCellRange& CellRange, bool NeedsRecalc);

  // aRowCount copies of rows FirstRow..LastRow of sheet SheetNo before DestRow,
  // and aColCount copies of columns FirstCol..LastCol before DestCol (only the
  // formula cells with OnlyFormulas). Formulas and names of every sheet that
  // refer to the moved cells follow. A reshape that cannot be done raises and
  // changes nothing: "Ivalid arguments to call InsertAndCopyRows" for a bad
  // block or destination, "Too many entries..." when content would leave the
  // sheet.
  void InsertAndCopyRowsAndCols(int32_t SheetNo, int32_t FirstRow, int32_t LastRow, int32_t DestRow,
                                int32_t aRowCount, int32_t FirstCol, int32_t LastCol, int32_t DestCol,
                                int32_t aColCount, bool OnlyFormulas);
  // aRowCount empty rows before aRow and aColCount empty columns before aCol,
  // checked like the copy above.
  void InsertRowsAndCols(int32_t SheetNo, int32_t aRow, int32_t aRowCount, int32_t aCol, int32_t aColCount);
  // References into deleted cells become invalid references, ranges over them
  // shrink.
  void DeleteRowsAndCols(int32_t SheetNo, int32_t aRow, int32_t aRowCount, int32_t aCol, int32_t aColCount);

  // New empty worksheets (CopyFrom -1) or copies of sheet CopyFrom, SheetCount of
  // them, before sheet InsertBefore; named from "Sheet".
  void InsertSheets(int32_t CopyFrom, int32_t InsertBefore, int32_t SheetCount);
  void DeleteSheets(int32_t SheetPos, int32_t SheetCount);
  // After column widths or row heights of sheet SheetNo changed: its shapes that
  // do not size with their cells go back to their places.
  void RestoreObjectCoords(int32_t SheetNo);

  // The active tab of the WINDOW1 record, 0 without one.
  int32_t GetActiveSheet() const { return FGlobals->GetActivesheet(); }
  // Makes Value the active and only selected sheet.
  void SetActiveSheet(int32_t Value);
  bool IsWorksheet(int32_t Index) const;
  // The sheet as a worksheet; null for other sheet kinds.
  TWorkSheet* GetWorkSheets(int32_t index) const;
  bool GetIsXltTemplate() const { return FGlobals->GetIsXltTemplate(); }
  void SetIsXltTemplate(bool Value) { FGlobals->SetIsXltTemplate(Value); }

  // The preparation steps of saving. FixBoundSheetsOffset gives the stream
  // offset of the end of the last sheet.
  uint64_t FixBoundSheetsOffset(bool NeedsRecalc);
  void FixRangeBoundSheetsOffset(int32_t SheetIndex, const TXlsCellRange& CellRange, bool NeedsRecalc);
  // In a workbook with macros, every sheet gets a code name.
  void FixCodeNames();
  void FixRows();
  // Sheets saved from their loaded bytes (see TSheet::LoadedImage) stay so only
  // while every string keeps the number it had in the file: the table as the
  // save orders it must be the loaded one. Sorts the table when they do.
  void KeepImagesWhileStringsStay();

  // Sheets of at least this many bytes in all are written on a second thread,
  // while this one writes the globals before them (where the output allows).
  static inline uint64_t ParallelSheetsFrom = uint64_t{1} << 20;
  // Whether a load keeps the worksheets that saving unchanged would write
  // exactly as read as those bytes, their cells built only when reached (see
  // TSheet::LoadedImage). For tests that compare with and without.
  static inline bool KeepLoadedSheets = true;
  // The bytes kept over all sheets of one load. A kept text cell costs its
  // 14-byte record and a string number where a built one costs an 8-byte
  // entry, so past this the sheets are built instead: that keeps a 16M-cell
  // copy within about 1.2 times its file, where keeping all would take 1.8.
  static inline size_t KeptBytesLimit = size_t{64} << 20;
  // With at least this many strings, the sheets are sized on a second thread
  // while the string table is sorted.
  static inline size_t ParallelSizingFromStrings = 16384;

  // --- Charts, read only ---
  struct TChartListing {
    bool ChartSheet;       // the sheet itself is the chart
    TClientAnchor Anchor;  // an embedded chart's cells; all zero for a chart sheet
    std::vector<std::u16string> Series;  // series formulas ("=Sheet1!$B$2:$B$10")
  };
  // The chart of a chart sheet, or the embedded charts of a worksheet. A series
  // formula the decoder cannot read raises its catalogue message.
  std::vector<TChartListing> Charts(int32_t SheetIndex);

  TWorkbookGlobals& Globals() { return *FGlobals; }
  TSheetList& Sheets() { return *FSheets; }
  int32_t SheetCount() const { return static_cast<int32_t>(FSheets->Count()); }

 private:
  // Raises "Sheet number \"%d\" invalid. Must be between %d and %d".
  void CheckSheetIndex(int32_t Index) const;
  // The context of a reshape of sheet SheetNo: the sheet lookups of the
  // references, no names.
  TSheetInfo ReshapeInfo(int32_t SheetNo);
  // Raises what the reshape would raise in any formula of any sheet, chart or
  // name, before it changes anything: rows (columns) of the changed sheet move
  // in one step each, the others follow in one.
  void CheckReshape(const TSheetInfo& SheetInfo, int32_t aRowPos, int32_t aRowCount, int32_t aColPos,
                    int32_t aColCount);
  // Every other sheet, then the names, follow a reshape of sheet SheetNo.
  void ArrangeOthers(const TSheetInfo& SheetInfo, int32_t aRowPos, int32_t aRowCount, int32_t aColPos,
                     int32_t aColCount);

  // The sheets' text cells point into the globals' string table: the sheets are
  // declared last so that they go first.
  std::unique_ptr<TWorkbookGlobals> FGlobals;
  std::unique_ptr<TSheetList> FSheets;
  // The string table's entries in file order, kept while sheets keep their
  // loaded bytes and the loaded order is the one the save writes.
  std::vector<int32_t> FLoadedStrings;
};

}  // namespace rowvault
