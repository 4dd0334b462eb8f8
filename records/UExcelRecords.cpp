#include "records/UExcelRecords.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "formula/UXlsTokenArray.h"
#include "sheet/UXlsRowColEntries.h"
#include "util/UQurMessages.h"
#include "util/UQurThreads.h"
#include "util/XlsMessages.h"

namespace rowvault {

void TSheetList::SaveToStream(TOle2File& DataStream) const {
  for (const std::unique_ptr<TSheet>& s : FList) {
    if (!s) continue;
    const TSheetBytes& image = s->LoadedImage();
    if (image.Size() != 0) DataStream.WriteMem(image.Data(), static_cast<int64_t>(image.Size()));
    else s->SaveToStream(DataStream);
  }
}

size_t TSheetList::KeptImages() const {
  size_t n = 0;
  for (const std::unique_ptr<TSheet>& s : FList)
    if (s && s->HasLoadedImage()) ++n;
  return n;
}

void TSheetList::LoadAllCells() const {
  for (const std::unique_ptr<TSheet>& s : FList)
    if (s) s->LoadCells();
}

uint64_t TSheetList::SaveSize(size_t i, bool NeedsRecalc) const {
  TSheet* s = FList.at(i).get();
  if (s->HasLoadedImage()) return s->LoadedImage().Size();
  return s->FixTotalSize(NeedsRecalc);
}

void TSheetList::FixRows() const {
  for (const std::unique_ptr<TSheet>& s : FList)
    if (s && !s->HasLoadedImage()) s->FixRows();
}

TWorkbook::TWorkbook() : FGlobals(std::make_unique<TWorkbookGlobals>()), FSheets(std::make_unique<TSheetList>()) {}

TWorkbook::~TWorkbook() {
  // Every cell goes with the workbook: emptying the string table first spares
  // each text cell a visit to its entry (a cache miss apiece) to drop a count.
  FGlobals->SST().Clear();
  FSheets.reset();
}

void TWorkbook::CheckSheetIndex(int32_t Index) const {
  const int32_t count = SheetCount();
  if (Index < 0 || Index >= count) {
    RaiseMsg(msg::ErrInvalidSheetNo, {int64_t{Index}, int64_t{0}, int64_t{count} - 1});
  }
}

// --- Loading ------------------------------------------------------------------------

void TWorkbook::LoadFromStream(TOle2File& DataStream, bool ForEdit) {
  FSheets->Clear();
  FGlobals->Clear();
  FLoadedStrings.clear();

  uint8_t h[4];
  DataStream.ReadMem(h, 4);
  TRecordHeader RecordHeader{GetWord(h, 0), GetWord(h, 2)};
  TSST* SST = &FGlobals->SST();
  // Worksheets keep their bytes as read when saving them unchanged would write
  // them again (see TSheet::LoadedImage).
  const bool keepImages = ForEdit && KeepLoadedSheets;
  size_t keepBudget = KeptBytesLimit;
  size_t fileStrings = 0;  // the string table's entries as the globals hold them
  // A load that is never saved has no use for the strings' reference counts.
  SST->SetCountLoadedRefs(ForEdit);
  // Zero bytes after the last section end the workbook.
  while (!DataStream.NextEof(3) && RecordHeader.Id != 0) {
    std::unique_ptr<TBaseRecord> R = LoadRecords(DataStream, RecordHeader);
    if (R->Id == xlr_EOF) continue;  // between sections
    auto* bof = dynamic_cast<TBOFRecord*>(R.get());
    if (bof == nullptr) RaiseMsg(msg::ErrExcelInvalid);
    std::unique_ptr<TBOFRecord> First(bof);
    R.release();

    const uint16_t type = First->GetBOFType();
    if (type == xlb_Globals) {
      // A second globals section would drop the strings the loaded sheets use.
      if (FGlobals->FBOF) RaiseMsg(msg::ErrExcelInvalid);
      FGlobals->LoadFromStream(DataStream, RecordHeader, std::move(First), SST);
      fileStrings = SST->Count();
    } else {
      std::unique_ptr<TSheet> sheet;
      if (type == xlb_Worksheet)
        sheet = std::make_unique<TWorkSheet>(FGlobals.get());
      else if (type == xlb_Chart)
        sheet = std::make_unique<TQurChart>(FGlobals.get());
      else
        sheet = std::make_unique<TQurUnsupportedSheet>(FGlobals.get());
      TSheet* s = sheet.get();
      FSheets->Add(std::move(sheet));
      // Other writers start a worksheet with INDEX, which the save drops.
      // A sheet the positions show larger than what may still be kept is not
      // read into bytes first (they would double it while it loads).
      auto fitsBudget = [&] {
        const int64_t at = DataStream.Position();
        int64_t end = DataStream.Length();
        const TBoundSheetRecordList& bs = FGlobals->BoundSheets().BoundSheets();
        for (size_t i = 0; i < bs.Count(); ++i) {
          const int64_t o = bs[i]->GetOffset();
          if (o >= at && o < end) end = o;
        }
        return static_cast<uint64_t>(end - at) <= keepBudget;
      };
      if (keepImages && type == xlb_Worksheet && RecordHeader.Id != xlr_INDEX && !DataStream.ReadDecrypts() &&
          fitsBudget()) {
        // The strings in file order, by which kept sheets' text cells find
        // theirs; taken once a sheet may be kept, while no cell has changed it.
        if (FLoadedStrings.size() != fileStrings) {
          FLoadedStrings.resize(fileStrings);
          for (size_t i = 0; i < fileStrings; ++i) FLoadedStrings[i] = SST->Items(i);
        }
        static_cast<TWorkSheet*>(s)->LoadKept(DataStream, RecordHeader, std::move(First), SST, FLoadedStrings, keepBudget);
      } else
        s->LoadFromStream(DataStream, RecordHeader, std::move(First), SST);
    }
    const int32_t declared = FGlobals->GetSheetCount();
    if (declared > 0 && SheetCount() >= declared) break;  // nothing after the last sheet is read
  }
  // Entry order serves adds and saves, which would sort by themselves anyway.
  if (!ForEdit) return;
  FGlobals->SST().Sort();
  KeepImagesWhileStringsStay();
}

void TWorkbook::KeepImagesWhileStringsStay() {
  TSST& strings = FGlobals->SST();
  if (FSheets->KeptImages() == 0) {
    std::vector<int32_t>().swap(FLoadedStrings);
    return;
  }
  strings.Sort();
  bool same = strings.Count() == FLoadedStrings.size();
  for (size_t i = 0; same && i < FLoadedStrings.size(); ++i) same = strings.Items(i) == FLoadedStrings[i];
  if (same) return;
  FSheets->LoadAllCells();
  std::vector<int32_t>().swap(FLoadedStrings);
}

// --- Saving ---------------------------------------------------------------------------

void TWorkbook::FixCodeNames() {
  if (!FGlobals->HasMacro()) return;
  // Sheets without a BOUNDSHEET record (a damaged file) have no name to build on.
  if (FGlobals->GetSheetCount() != SheetCount()) RaiseMsg(msg::ErrExcelInvalid);
  std::set<std::u16string> used;  // upper-cased
  if (!FGlobals->CodeName().empty()) used.insert(WideUpperCase98(FGlobals->CodeName()));
  for (size_t i = 0; i < FSheets->Count(); ++i) {
    const std::u16string c = FSheets->Peek(i)->GetCodeName();
    if (!c.empty()) used.insert(WideUpperCase98(c));
  }
  for (size_t i = 0; i < FSheets->Count(); ++i) {
    if (!FSheets->Peek(i)->GetCodeName().empty()) continue;
    TSheet* s = (*FSheets)[i];
    const std::u16string name = FGlobals->GetSheetName(static_cast<int32_t>(i));
    size_t cut = name.size();
    while (cut > 0 && name[cut - 1] >= u'0' && name[cut - 1] <= u'9') --cut;
    const std::u16string prefix = name.substr(0, cut);
    const std::u16string upperPrefix = WideUpperCase98(prefix);
    std::u16string suffix = name.substr(cut);
    uint64_t n = 0;
    for (char16_t c : suffix) n = n < 100000000000000000ull ? n * 10 + static_cast<uint64_t>(c - u'0') : n;
    std::u16string candidate = upperPrefix + suffix;
    while (used.count(candidate) != 0) {
      ++n;
      suffix.clear();
      for (char c : std::to_string(n)) suffix += static_cast<char16_t>(c);
      candidate = upperPrefix + suffix;
    }
    s->SetCodeName(prefix + suffix);
    used.insert(std::move(candidate));
  }
}

void TWorkbook::FixRows() { FSheets->FixRows(); }

uint64_t TWorkbook::FixBoundSheetsOffset(bool NeedsRecalc) {
  // Dropping unused strings changes the size of the globals.
  FGlobals->SST().FixRefs();
  KeepImagesWhileStringsStay();
  // Sizing the globals sorts the string table, and sizing the sheets walks
  // every cell: with many strings the sheets are sized on a second thread
  // meanwhile. A sheet's size depends on its own records only.
  const size_t n = static_cast<size_t>(SheetCount());
  std::vector<uint64_t> Sizes(n);
  auto SizeSheets = [&] {
    for (size_t i = 0; i < n; ++i) Sizes[i] = FSheets->SaveSize(i, NeedsRecalc);
  };
  TWorkerThread Sizer;
  const bool Parallel = n > 0 && FGlobals->SST().Count() >= ParallelSizingFromStrings && Sizer.Start(SizeSheets);
  uint64_t Offset;
  try {
    Offset = FGlobals->TotalSize();
  } catch (...) {
    Sizer.Join();
    throw;
  }
  if (Parallel) {
    Sizer.Join();
    if (std::exception_ptr e = Sizer.TakeError()) std::rethrow_exception(e);
  }
  if (FGlobals->GetSheetCount() != SheetCount()) RaiseMsg(msg::ErrExcelInvalid);
  if (!Parallel) SizeSheets();
  for (size_t i = 0; i < n; ++i) {
    FGlobals->SheetSetOffset(static_cast<int32_t>(i), static_cast<uint32_t>(Offset));
    Offset += Sizes[i];
  }
  return Offset;
}

void TWorkbook::FixRangeBoundSheetsOffset(int32_t SheetIndex, const TXlsCellRange& CellRange, bool NeedsRecalc) {
  FGlobals->SST().FixRefs();
  const uint64_t Offset = FGlobals->TotalRangeSize(SheetIndex, CellRange);
  if (FGlobals->GetSheetCount() != SheetCount()) RaiseMsg(msg::ErrExcelInvalid);
  (*FSheets)[static_cast<size_t>(SheetIndex)]->FixTotalSize(NeedsRecalc);
  FGlobals->SheetSetOffset(SheetIndex, static_cast<uint32_t>(Offset));
}

void TWorkbook::SaveToStream(TOle2File& DataStream, bool NeedsRecalc) {
  // Encryption works record by record.
  if (DataStream.WritesEncrypted()) FSheets->LoadAllCells();
  FixCodeNames();
  FixRows();
  const int64_t Base = DataStream.Position();
  const uint64_t SheetsEnd = FixBoundSheetsOffset(NeedsRecalc);
  const uint64_t SheetsBegin = FGlobals->TotalSize();

  int32_t firstVisible = -1;
  for (int32_t i = SheetCount() - 1; i >= 0; --i) {
    if (FGlobals->GetSheetVisible(i) == sv_Visible)
      firstVisible = i;
    else if (FSheets->Peek(static_cast<size_t>(i))->GetSelected())
      RaiseMsg(msg::ErrNoVisibleSelected);
  }
  if (firstVisible < 0) RaiseMsg(msg::ErrNoVisibleSheets);
  FGlobals->SetFirstSheetVisible(firstVisible);

  // Large sheets go on a second thread straight to their place after the
  // globals, which this thread writes meanwhile. The two halves share no
  // state that either changes: the string table is sorted and numbered above,
  // and the cells only read their strings' numbers.
  std::unique_ptr<TOle2File> Range;
  TWorkerThread Writer;
  if (SheetsEnd - SheetsBegin >= ParallelSheetsFrom) Range = DataStream.RangeWriter(Base + static_cast<int64_t>(SheetsBegin));
  if (Range && !Writer.Start([&] { FSheets->SaveToStream(*Range); })) Range.reset();
  if (!Range) {
    FGlobals->SaveToStream(DataStream);
    FSheets->SaveToStream(DataStream);
    return;
  }
  try {
    FGlobals->SaveToStream(DataStream);
  } catch (...) {
    Writer.Join();
    throw;
  }
  Writer.Join();
  if (std::exception_ptr e = Writer.TakeError()) std::rethrow_exception(e);
  // Each half must end exactly where its size said, or the halves would
  // overlap or leave a gap.
  if (DataStream.Position() != Base + static_cast<int64_t>(SheetsBegin) ||
      Range->Position() != Base + static_cast<int64_t>(SheetsEnd))
    RaiseMsg(msg::ErrNewStreamIo);
  DataStream.AdoptRange(*Range);
}

void TWorkbook::SaveRangeToStream(TOle2File& DataStream, int32_t SheetIndex, const TXlsCellRange& CellRange,
                                  bool NeedsRecalc) {
  CheckSheetIndex(SheetIndex);
  FixCodeNames();
  FixRows();
  FixRangeBoundSheetsOffset(SheetIndex, CellRange, NeedsRecalc);
  FGlobals->SaveRangeToStream(DataStream, SheetIndex, CellRange);
  (*FSheets)[static_cast<size_t>(SheetIndex)]->SaveRangeToStream(DataStream, SheetIndex, CellRange);
}

// --- Rows and columns ------------------------------------------------------------------

namespace {
// A block First..Last copied Count times before Dest, inside 0..Max.
bool ValidCopyBlock(int32_t First, int32_t Last, int32_t Dest, int32_t Count, int32_t Max) {
  if (Last < First || First < 0 || Last > Max || Dest < 0 || Count < 0) return false;
  if (First < Dest && Dest <= Last) return false;
  return int64_t{Dest} + int64_t{Count} * (int64_t{Last} - First + 1) <= Max;
}
}  // namespace

TSheetInfo TWorkbook::ReshapeInfo(int32_t SheetNo) {
  TSheetInfo si;
  si.InsSheet = si.FormulaSheet = SheetNo;
  TReferences& refs = FGlobals->References();
  si.GetSheet = [&refs](int32_t SheetRef) { return refs.GetSheet(SheetRef); };
  si.SetSheet = [&refs](int32_t Sheet) { return refs.SetSheet(Sheet); };
  return si;
}

void TWorkbook::CheckReshape(const TSheetInfo& SheetInfo, int32_t aRowPos, int32_t aRowCount, int32_t aColPos,
                             int32_t aColCount) {
  TSheet* sheet = (*FSheets)[static_cast<size_t>(SheetInfo.InsSheet)];
  if (aRowCount != 0) sheet->CheckArrange(aRowPos, aRowCount, 0, 0, SheetInfo);
  if (aColCount != 0) sheet->CheckArrange(0, 0, aColPos, aColCount, SheetInfo);
  TSheetInfo other = SheetInfo;
  for (int32_t i = 0; i < SheetCount(); ++i) {
    if (i == SheetInfo.InsSheet) continue;
    other.FormulaSheet = i;
    (*FSheets)[static_cast<size_t>(i)]->CheckArrange(aRowPos, aRowCount, aColPos, aColCount, other);
  }
  TTokenWalkCheck check;
  FGlobals->Names().ArrangeInsertRowsAndCols(aRowPos, aRowCount, aColPos, aColCount, SheetInfo);
}

void TWorkbook::ArrangeOthers(const TSheetInfo& SheetInfo, int32_t aRowPos, int32_t aRowCount, int32_t aColPos,
                              int32_t aColCount) {
  TSheetInfo other = SheetInfo;
  for (int32_t i = 0; i < SheetCount(); ++i) {
    if (i == SheetInfo.InsSheet) continue;
    other.FormulaSheet = i;
    (*FSheets)[static_cast<size_t>(i)]->ArrangeInsertRowsAndCols(aRowPos, aRowCount, aColPos, aColCount, other);
  }
  FGlobals->Names().ArrangeInsertRowsAndCols(aRowPos, aRowCount, aColPos, aColCount, SheetInfo);
}

void TWorkbook::InsertAndCopyRowsAndCols(int32_t SheetNo, int32_t FirstRow, int32_t LastRow, int32_t DestRow,
                                         int32_t aRowCount, int32_t FirstCol, int32_t LastCol, int32_t DestCol,
                                         int32_t aColCount, bool OnlyFormulas) {
  if (!ValidCopyBlock(FirstRow, LastRow, DestRow, aRowCount, Max_Rows) ||
      !ValidCopyBlock(FirstCol, LastCol, DestCol, aColCount, Max_Columns))
    RaiseMsg(msg::ErrBadCopyRows);
  CheckSheetIndex(SheetNo);
  const int32_t rows = aRowCount * (LastRow - FirstRow + 1);
  const int32_t cols = aColCount * (LastCol - FirstCol + 1);
  TSheet* sheet = (*FSheets)[static_cast<size_t>(SheetNo)];
  sheet->CheckInsertRowsAndCols(DestRow, rows, DestCol, cols);
  const TSheetInfo si = ReshapeInfo(SheetNo);
  CheckReshape(si, DestRow, rows, DestCol, cols);
  sheet->CheckDrawingReshape(FirstRow, LastRow, aRowCount, FirstCol, LastCol, aColCount, false);
  sheet->CheckCopyCells(FirstRow, LastRow, DestRow, aRowCount, false, si);
  sheet->CheckCopyCells(FirstCol, LastCol, DestCol, aColCount, true, si);
  sheet->InsertAndCopyRowsAndCols(FirstRow, LastRow, DestRow, aRowCount, FirstCol, LastCol, DestCol, aColCount, si,
                                  OnlyFormulas);
  ArrangeOthers(si, DestRow, rows, DestCol, cols);
}

void TWorkbook::InsertRowsAndCols(int32_t SheetNo, int32_t aRow, int32_t aRowCount, int32_t aCol,
                                  int32_t aColCount) {
  // As a copy of a block of aRowCount rows (aColCount columns) at the place.
  if (aRowCount < 0 || aColCount < 0 ||
      !ValidCopyBlock(aRow, aRow + std::max(aRowCount, 1) - 1, aRow, aRowCount > 0 ? 1 : 0, Max_Rows) ||
      !ValidCopyBlock(aCol, aCol + std::max(aColCount, 1) - 1, aCol, aColCount > 0 ? 1 : 0, Max_Columns))
    RaiseMsg(msg::ErrBadCopyRows);
  CheckSheetIndex(SheetNo);
  TSheet* sheet = (*FSheets)[static_cast<size_t>(SheetNo)];
  sheet->CheckInsertRowsAndCols(aRow, aRowCount, aCol, aColCount);
  const TSheetInfo si = ReshapeInfo(SheetNo);
  CheckReshape(si, aRow, aRowCount, aCol, aColCount);
  sheet->InsertRowsAndCols(aRow, aRowCount, aCol, aColCount, si);
  ArrangeOthers(si, aRow, aRowCount, aCol, aColCount);
}

void TWorkbook::DeleteRowsAndCols(int32_t SheetNo, int32_t aRow, int32_t aRowCount, int32_t aCol,
                                  int32_t aColCount) {
  CheckSheetIndex(SheetNo);
  if (aRow < 0 || aRowCount < 0 || aCol < 0 || aColCount < 0) RaiseMsg(msg::ErrBadCopyRows);
  const TSheetInfo si = ReshapeInfo(SheetNo);
  CheckReshape(si, aRow, -aRowCount, aCol, -aColCount);
  (*FSheets)[static_cast<size_t>(SheetNo)]->CheckDrawingReshape(aRow, aRow + aRowCount - 1, aRowCount, aCol,
                                                                aCol + aColCount - 1, aColCount, true);
  (*FSheets)[static_cast<size_t>(SheetNo)]->DeleteRowsAndCols(aRow, aRowCount, aCol, aColCount, si);
  ArrangeOthers(si, aRow, -aRowCount, aCol, -aColCount);
}

// --- Sheets ---------------------------------------------------------------------------

void TWorkbook::InsertSheets(int32_t CopyFrom, int32_t InsertBefore, int32_t SheetCount) {
  const int32_t count = this->SheetCount();
  if (CopyFrom < -1 || CopyFrom >= count) {
    RaiseMsg(msg::ErrInvalidSheetNo, {int64_t{CopyFrom}, int64_t{-1}, int64_t{count} - 1});
  }
  if (InsertBefore < 0 || InsertBefore > count) {
    RaiseMsg(msg::ErrInvalidSheetNo, {int64_t{InsertBefore}, int64_t{0}, int64_t{count}});
  }
  if (SheetCount <= 0) return;
  // Sheet records and sheets must pair up for the new ones to find their places.
  if (FGlobals->GetSheetCount() != count) RaiseMsg(msg::ErrExcelInvalid);
  // The source object: its position moves when copies go in before it.
  const TSheet* source = CopyFrom >= 0 ? (*FSheets)[static_cast<size_t>(CopyFrom)] : nullptr;
  const uint16_t options = source != nullptr ? FGlobals->GetSheetOptionFlags(CopyFrom) : 0;
  // The sheets are made first: a sheet that cannot be copied leaves the workbook as it was.
  std::vector<std::unique_ptr<TSheet>> made;
  try {
    for (int32_t i = 0; i < SheetCount; ++i) {
      if (source != nullptr) {
        made.push_back(source->CopyTo());
        // A copy of the shown sheet would be selected beside it.
        made.back()->SetSelected(false);
      } else {
        made.push_back(TWorkSheet::CreateFromData(FGlobals.get(), &FGlobals->SST()));
        // The template's sheet is selected; several selected sheets open grouped.
        made.back()->SetSelected(false);
      }
    }
  } catch (...) {
    for (auto& s : made)
      if (TWorkSheet* w = s->AsWorkSheet()) w->FDrawing.ReleaseFromGroup();
    throw;
  }
  FGlobals->InsertSheets(InsertBefore, SheetCount, msg::SheetStemName, options);

  // The copies' references to their source sheet (now at its shifted place)
  // are made to point at themselves.
  TSheetInfo si = ReshapeInfo(-1);
  si.Names = &FGlobals->Names();
  si.FormulaSheet = CopyFrom < InsertBefore ? CopyFrom : CopyFrom + SheetCount;
  // Names first: the copies' formulas are pointed at the names local to them.
  FGlobals->Names().InsertSheets(source != nullptr ? si.FormulaSheet : -1, InsertBefore, SheetCount, si);
  // Each new sheet goes in at InsertBefore, so the one made first ends up last.
  int32_t inserted = 0;
  try {
    for (; inserted < SheetCount; ++inserted) {
      std::unique_ptr<TSheet> sheet = std::move(made[static_cast<size_t>(inserted)]);
      if (source != nullptr) {
        si.InsSheet = InsertBefore + SheetCount - inserted - 1;
        sheet->ArrangeCopySheet(si);
      }
      FSheets->Insert(static_cast<size_t>(InsertBefore), std::move(sheet));
    }
  } catch (...) {
    // A copy that cannot retarget its formulas or charts: the workbook goes back
    // to its sheets, rather than keeping sheet records without sheets; the
    // copies' drawings give their pictures and ids back.
    for (int32_t i = 0; i < inserted; ++i)
      if (TWorkSheet* w = (*FSheets)[static_cast<size_t>(InsertBefore + i)]->AsWorkSheet()) w->FDrawing.ReleaseFromGroup();
    for (auto& s : made)
      if (s != nullptr)
        if (TWorkSheet* w = s->AsWorkSheet()) w->FDrawing.ReleaseFromGroup();
    FSheets->DeleteBlock(static_cast<size_t>(InsertBefore), static_cast<size_t>(InsertBefore + inserted));
    FGlobals->UndoInsertSheets(InsertBefore, SheetCount);
    throw;
  }
}

void TWorkbook::DeleteSheets(int32_t SheetPos, int32_t SheetCount) {
  if (FGlobals->GetSheetCount() != this->SheetCount()) RaiseMsg(msg::ErrExcelInvalid);
  const int32_t count = this->SheetCount();
  if (SheetPos < 0 || SheetPos > count) {
    RaiseMsg(msg::ErrInvalidSheetNo, {int64_t{SheetPos}, int64_t{0}, int64_t{count}});
  }
  FGlobals->DeleteSheets(SheetPos, SheetCount);
  while (SheetCount > 0 && SheetPos < this->SheetCount()) {
    TSheet* s = (*FSheets)[static_cast<size_t>(SheetPos)];
    // Its pictures, shape ids and drawing id go back to the drawing group.
    if (TWorkSheet* w = s->AsWorkSheet()) w->FDrawing.ReleaseFromGroup();
    if (dynamic_cast<TWorkSheet*>(s) != nullptr) s->Clear();
    FSheets->Delete(static_cast<size_t>(SheetPos));
    --SheetCount;
  }
}

void TWorkbook::RestoreObjectCoords(int32_t SheetNo) {
  CheckSheetIndex(SheetNo);
  if (TWorkSheet* w = GetWorkSheets(SheetNo)) w->RestoreObjectCoords();
}

void TWorkbook::SetActiveSheet(int32_t Value) {
  CheckSheetIndex(Value);
  for (size_t i = 0; i < FSheets->Count(); ++i) (*FSheets)[i]->SetSelected(false);
  FGlobals->SetActiveSheet(Value);
  (*FSheets)[static_cast<size_t>(Value)]->SetSelected(true);
}

bool TWorkbook::IsWorksheet(int32_t Index) const { return GetWorkSheets(Index) != nullptr; }

TWorkSheet* TWorkbook::GetWorkSheets(int32_t index) const {
  CheckSheetIndex(index);
  TSheet* sheet = (*FSheets)[static_cast<size_t>(index)];
  return sheet != nullptr ? sheet->AsWorkSheet() : nullptr;
}

// --- Charts, read only -------------------------------------------------------------

std::vector<TWorkbook::TChartListing> TWorkbook::Charts(int32_t SheetIndex) {
  CheckSheetIndex(SheetIndex);
  TSheetFormulaContext context(*FGlobals, SheetIndex, nullptr);
  std::vector<TChartListing> r;
  TSheet* sheet = (*FSheets)[static_cast<size_t>(SheetIndex)];
  if (auto* chart = dynamic_cast<TQurChart*>(sheet)) {
    r.push_back({true, {}, chart->FChartRecords.SeriesFormulas(context)});
  } else if (TWorkSheet* w = sheet->AsWorkSheet()) {
    for (const TWorkSheet::TEmbeddedChart& c : w->EmbeddedCharts())
      r.push_back({false, c.Anchor, c.Records->SeriesFormulas(context)});
  }
  return r;
}

}  // namespace rowvault
