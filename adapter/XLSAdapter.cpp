/*
 * Opens, edits, recalculates and saves BIFF8 workbooks kept in OLE2 documents. Connect makes an
 * empty TWorkbook, an open call fills it, the cell and sheet calls change it, and Save or
 * CopyToClipboard writes it out. Callers count sheets, rows and columns from 1 and the engine
 * counts from 0, so the methods here mostly shift by one and pass the call on. FActiveSheet picks
 * the sheet they work on, and ActiveWorksheet gives null for a sheet that is not a worksheet.
 * IsFileModified holds both the flag for outdated formula results and the evaluator that brings
 * them up to date.
 */
#include "adapter/XLSAdapter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <typeinfo>
#include <vector>

#include "adapter/XlsEmptySheet.h"
#include "drawing/UXlsPictures.h"
#include "formula/UXlsFormula.h"
#include "formula/UXlsFormulaParser.h"
#include "legacy/ULegacyWorkbook.h"
#include "repair/UXlsRepair.h"
#include "ole2/UOle2Impl.h"
#include "records/UExcelRecords.h"
#include "sheet/UXlsAutofit.h"
#include "util/UQurFontMeasurer.h"
#include "util/UQurClipboard.h"
#include "util/UQurMessages.h"
#include "util/UQurUtils.h"
#include "util/UTextDelim.h"
#include "util/XlsMessages.h"

namespace rowvault {

// The file gets this adapter as a plain pointer and reads it again in later opens, saves and
// clipboard calls, so the adapter must still exist then. The file has no workbook yet: Connect has
// to come before an open.
std::unique_ptr<TExcelFile> TXLSAdapter::GetWorkbook() { return std::make_unique<TXLSFile>(this, AllowOverwritingFiles); }

TXLSFile::TXLSFile(TXLSAdapter* aAdapter) : TXLSFile(aAdapter, false) {}

// aAdapter may be null, as it is for the temporary file in PasteBiff8. Each use of FAdapter here
// checks for that and falls back on a default, such as XLS alone as the save format.
TXLSFile::TXLSFile(TXLSAdapter* aAdapter, bool aAllowOverwritingFiles)
    : FAdapter(aAdapter), AllowOverwritingFiles(aAllowOverwritingFiles) {}

TXLSFile::~TXLSFile() = default;

namespace {
[[noreturn]] void RaiseNoOpenFile() { RaiseMsg(msg::ErrNoOpenFile); }
// For the cell calls that pass no runs, without a vector made for each.
const TRTFRunList NoRuns;
}  // namespace

// The raising kept out of line, so that every cell call takes this inline.
inline TWorkbook& TXLSFile::Workbook() {
  if (!FWorkbook) RaiseNoOpenFile();
  return *FWorkbook;
}

// The evaluator was built on the old workbook, so it goes before that workbook is replaced. The
// recognised formats go too, as their XF numbers mean something only in the workbook they were
// added to.
void TXLSFile::Connect() {
  FRecognisedXF.clear();
  IsFileModified.Evaluator.reset();
  FWorkbook = std::make_unique<TWorkbook>();
}

// The same order as in Connect: first what depends on the workbook, then the workbook. After this,
// calls that go through Workbook() raise the no-open-file error.
void TXLSFile::Disconnect() {
  FRecognisedXF.clear();
  IsFileModified.Evaluator.reset();
  FWorkbook.reset();
}

bool TXLSFile::GetIsXltTemplate() { return Workbook().GetIsXltTemplate(); }

void TXLSFile::SetIsXltTemplate(bool Value) { Workbook().SetIsXltTemplate(Value); }

void TXLSFile::OpenFile(const std::u16string& FileName) { OpenFileImpl(FileName, false); }

void TXLSFile::OpenFileAndSearch(const std::u16string& FileName) { OpenFileImpl(FileName, true); }

void TXLSFile::OpenFileImpl(const std::u16string& FileName, bool Search) {
  // With a template store the name is a key in the store, not a path: the disk is not touched and
  // Search has no effect.
  if (FAdapter != nullptr && FAdapter->TemplateStore != nullptr) {
    TMemoryStream stored(FAdapter->TemplateStore->GetStoredFile(FileName));
    OpenStream(stored);
    return;
  }
  // The search starts from the adapter's BasePathToOpen, so without an adapter the name is used as
  // given, even when Search is set.
  std::u16string name = (Search && FAdapter != nullptr) ? SearchPathStr(FAdapter->BasePathToOpen, FileName) : FileName;
  TFileStream file(name, TFileMode::fmOpenRead);
  // Kept for the repair report: OpenStream hands this name to the sink together with each line of
  // the report.
  FOpeningName = name;
  OpenStream(file);
  FOpeningName.clear();
}

void TXLSFile::LoadFromStream(TStream& aStream) { OpenStream(aStream); }

namespace {
// Shared by all files in the process. The sink may stay null, and OpenStream tests it before each
// use.
bool GRepairDefault = false;
TXLSFile::TRepairSink GRepairSink = nullptr;
}  // namespace

void TXLSFile::SetRepairDefault(bool Value) { GRepairDefault = Value; }
void TXLSFile::SetRepairSink(TRepairSink Sink) { GRepairSink = Sink; }
bool TXLSFile::RepairDefault() { return GRepairDefault; }

void TXLSFile::OpenStream(TStream& aStream) {
  // A damaged workbook, with repair asked for: the strict open first, then what
  // can be read of it. Encrypted files are not damaged ones.
  if (FRepair && !FInRepair) {
    // Sets the flag for the length of a scope and clears it on an exception as well. Without that,
    // one failed open would leave FInRepair set and later opens would skip the repair branch.
    struct TGuard {
      bool& Flag;
      explicit TGuard(bool& f) : Flag(f) { Flag = true; }
      ~TGuard() { Flag = false; }
    };
    // Cleared before the attempt, so that a file that opens normally, or cannot be repaired at
    // all, does not show the report of an earlier one.
    FRepairReport.clear();
    // The workbook may begin in the middle of the caller's stream, so the later attempts go back
    // to this position and not to 0.
    const int64_t start = aStream.Position();
    try {
      TGuard g(FInRepair);
      // Calls itself with FInRepair set, which skips this branch and does the strict open. If that
      // succeeds there is nothing to repair.
      OpenStream(aStream);
      return;
    } catch (const Exception& e) {
      // Two tests for encryption: the message of the error first, then the stream itself, since an
      // encrypted file can also fail with some other error. In both cases the first exception goes
      // on to the caller.
      if (e.Message() == msg::ErrFileIsPasswordProtected) throw;
      aStream.Seek(start);
      if (IsEncryptedWorkbook(aStream)) throw;
    }
    aStream.Seek(start);
    std::vector<std::u16string> report;
    // The repaired workbook stream is wrapped in a document of its own. doc has to live until the
    // open below ends, because the view stream reads straight from its bytes.
    const std::vector<uint8_t> doc = WorkbookDocument(RepairWorkbookStream(aStream, report));
    TMemoryViewStream in(doc.data(), doc.size());
    // The flag is set again for the second open. If the repaired document fails too, its error
    // reaches the caller instead of starting another repair.
    TGuard g(FInRepair);
    OpenStream(in);
    // Stored after the open has succeeded, so a report always belongs to a workbook that was
    // really loaded.
    FRepairReport = std::move(report);
    if (GRepairSink != nullptr)
      for (const std::u16string& line : FRepairReport) GRepairSink(FOpeningName, line);
    return;
  }
  // Excel 2.x-95 workbooks are read as the BIFF8 workbook they upgrade to.
  {
    std::vector<uint8_t> upgraded;
    if (ReadLegacyWorkbook(aStream, upgraded)) {
      TMemoryStream doc;
      {
        // The upgraded bytes are only a workbook stream. They are written into a copy of the empty
        // document, which supplies the OLE2 container that the ordinary open expects.
        const std::vector<uint8_t>& empty = QurEmptySheet();
        TMemoryViewStream tmpl(empty.data(), empty.size());
        TOle2File ole(&tmpl);
        ole.PrepareForWrite(&doc, msg::WorkbookStrName, {});
        ole.WriteMem(upgraded.data(), static_cast<int64_t>(upgraded.size()));
        // Closed inside its own block, so that doc is complete before it is rewound and read.
        ole.Close();
      }
      upgraded = {};
      doc.Seek(0);
      // The second pass gets a BIFF8 document and goes on to the ordinary path below. It does not
      // enter the repair branch, because either repair is off or FInRepair is already set.
      OpenStream(doc);
      return;
    }
  }
  // From here the present content is replaced. Cached XF numbers of the previous workbook would
  // point at unrelated formats in the new one.
  FRecognisedXF.clear();
  TWorkbook& workbook = Workbook();
  // The image of every other stream, carried into each saved file unchanged. It
  // outlives the document object, which writes into it until it is closed.
  TMemoryStream image;
  TOle2File ole(&aStream);
  ole.SetReadPassword(FOpenPassword.Text());
  // The password serves one open: it is wiped as soon as the document has it. A caller that opens
  // another protected file has to give it again.
  FOpenPassword.Clear();
  ole.SelectStream(msg::WorkbookStrName);
  // NewFile overrides the read-only setting, because a workbook created here has to be one that
  // can be saved.
  const bool readOnly = FReadOnlyLoad && !FOpeningNew;
  workbook.LoadFromStream(ole, !readOnly);
  // Saved again as it came: encrypted with the same scheme and password, or plain.
  FSaveScheme = ole.ReadScheme();
  // The password that opened the file is kept for saving, which lets SetSaveEncryption accept an
  // empty one later.
  FSavePassword.Assign(ole.ReadWithPassword());
  // Read only: no image to save with, and no save.
  if (!readOnly) ole.PrepareForWrite(&image, msg::WorkbookStrName, {});
  ole.Close();
  FOtherStreams = image.TakeData();
  // Remembered from this open rather than read from FReadOnlyLoad later, since that setting may
  // change while the file is open. SaveAsXls and CopyToClipboard refuse on it.
  FLoadedReadOnly = readOnly;
  FPlainProperties.clear();
  // Only this scheme can carry the document properties encrypted. They must be decrypted now,
  // while the password and FILEPASS of the opened file are at hand, because a save makes a fresh
  // key.
  if (!readOnly && FSaveScheme.Kind == TXlsEncryptionKind::Rc4CryptoApi && (FSaveScheme.Flags & FlagDocPropsPlain) == 0)
    LoadEncryptedProperties();
  // The calls start on the sheet that the file itself shows. The workbook counts it from 0,
  // FActiveSheet from 1.
  FActiveSheet = workbook.GetActiveSheet() + 1;
  // Freshly loaded results count as current, so reading a formula cell returns the stored result
  // and does not recalculate until something changes.
  IsFileModified = false;
}

// Loads the built-in empty document as if it were a file, then adds SheetCount - 1 sheets before
// sheet 2. NewFile(3) adds two; NewFile(1) passes a count of 0, which inserts nothing.
void TXLSFile::NewFile(int32_t SheetCount) {
  const std::vector<uint8_t>& empty = QurEmptySheet();
  TMemoryViewStream stream(empty.data(), empty.size());
  FOpeningNew = true;
  // Clears FOpeningNew on an exception as well. If it stayed set, the next ordinary open would
  // ignore the read-only setting.
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } reset{FOpeningNew};
  OpenStream(stream);
  InsertAndCopySheets(-1, 2, SheetCount - 1);
  IsFileModified = true;
}

// Copies sheet CopyFrom, or makes empty sheets, in front of InsertBefore. CopyFrom 2 and
// InsertBefore 4 reach the workbook as 1 and 3. A count of 0 or less inserts nothing but still
// marks the file modified.
void TXLSFile::InsertAndCopySheets(int32_t CopyFrom, int32_t InsertBefore, int32_t SheetCount) {
  // Sheets count from 1 here; 0 or -1 (what NewFile passes) both mean new empty sheets.
  if (SheetCount > 0) Workbook().InsertSheets(CopyFrom > 0 ? CopyFrom - 1 : -1, InsertBefore - 1, SheetCount);
  IsFileModified = true;
}

// Deletes aSheetCount sheets, the active one first. The checks come before the deletion, so a
// refused call leaves the workbook as it was.
void TXLSFile::DeleteSheet(int32_t aSheetCount) {
  TWorkbook& workbook = Workbook();
  const int32_t count = workbook.SheetCount();
  if (aSheetCount >= count) RaiseMsg(msg::ErrNoVisibleSheets);
  const int32_t first = ActiveSheetIndex();
  // Deleting every visible sheet would leave a workbook that cannot be saved:
  // refused here, where the caller can tell which step did it.
  bool visibleLeft = false;
  // Looks for a visible sheet outside the range to be deleted. With sheet 2 of 3 active and one to
  // delete, first is 1, so indexes 0 and 2 are tested.
  for (int32_t i = 0; i < count && !visibleLeft; ++i)
    visibleLeft = (i < first || i >= first + aSheetCount) && workbook.Globals().GetSheetVisible(i) == sv_Visible;
  if (!visibleLeft) RaiseMsg(msg::ErrNoVisibleSheets);
  workbook.DeleteSheets(first, aSheetCount);
  // After the last sheets are deleted the active number would point past the end, and the next
  // call would raise. It moves to the new last sheet; otherwise the number stays and now means the
  // sheet that moved up.
  if (FActiveSheet > workbook.SheetCount()) FActiveSheet = workbook.SheetCount();
  KeepVisibleSheetShown();
  IsFileModified = true;
}

// Restores two rules after sheets are deleted or hidden: the sheet shown on opening is visible,
// and no hidden sheet is selected. It changes nothing when both already hold.
void TXLSFile::KeepVisibleSheetShown() {
  TWorkbook& workbook = Workbook();
  const int32_t count = workbook.SheetCount();
  int32_t firstVisible = -1;
  bool hiddenSelected = false;
  // Runs from the last sheet to the first, so that firstVisible ends as the lowest visible index.
  for (int32_t i = count - 1; i >= 0; --i) {
    if (workbook.Globals().GetSheetVisible(i) == sv_Visible) firstVisible = i;
    else if (workbook.Sheets()[static_cast<size_t>(i)]->GetSelected()) hiddenSelected = true;
  }
  // With no visible sheet there is nothing to show. DeleteSheet and HideActiveSheet refuse that
  // case before they call this.
  if (firstVisible < 0) return;
  const int32_t shown = workbook.GetActiveSheet();
  // The shown index may also be out of range after a deletion, so it is tested before it is used
  // to look up a sheet.
  if (shown < 0 || shown >= count || workbook.Globals().GetSheetVisible(shown) != sv_Visible) {
    workbook.SetActiveSheet(firstVisible);
    return;
  }
  if (!hiddenSelected) return;
  for (int32_t i = 0; i < count; ++i)
    if (workbook.Globals().GetSheetVisible(i) != sv_Visible) workbook.Sheets()[static_cast<size_t>(i)]->SetSelected(false);
  // Selected again at the end, because the loop above only takes selections away and the hidden
  // sheets may have been the only ones selected.
  workbook.Sheets()[static_cast<size_t>(shown)]->SetSelected(true);
}

int32_t TXLSFile::SheetCount() { return Workbook().SheetCount(); }

// --- Rows and columns --------------------------------------------------------------

void TXLSFile::InsertAndCopyRows(int32_t FirstRow, int32_t LastRow, int32_t DestRow, int32_t aCount,
                                 bool OnlyFormulas) {
  // The four zeros are the column part of the call: a column count of 0 means that only rows are
  // inserted. InsertAndCopyCols passes the zeros in the row part instead.
  Workbook().InsertAndCopyRowsAndCols(ActiveSheetIndex(), FirstRow - 1, LastRow - 1, DestRow - 1, aCount, 0, 0, 0, 0,
                                      OnlyFormulas);
  IsFileModified = true;
}

void TXLSFile::InsertAndCopyCols(int32_t FirstCol, int32_t LastCol, int32_t DestCol, int32_t aCount,
                                 bool OnlyFormulas) {
  Workbook().InsertAndCopyRowsAndCols(ActiveSheetIndex(), 0, 0, 0, 0, FirstCol - 1, LastCol - 1, DestCol - 1, aCount,
                                      OnlyFormulas);
  IsFileModified = true;
}

void TXLSFile::InsertRows(int32_t aRow, int32_t aCount) {
  Workbook().InsertRowsAndCols(ActiveSheetIndex(), aRow - 1, aCount, 0, 0);
  IsFileModified = true;
}

void TXLSFile::InsertCols(int32_t aCol, int32_t aCount) {
  Workbook().InsertRowsAndCols(ActiveSheetIndex(), 0, 0, aCol - 1, aCount);
  IsFileModified = true;
}

void TXLSFile::DeleteRows(int32_t aRow, int32_t aCount) {
  Workbook().DeleteRowsAndCols(ActiveSheetIndex(), static_cast<uint16_t>(aRow - 1), static_cast<uint16_t>(aCount), 0,
                               0);
  IsFileModified = true;
}

void TXLSFile::DeleteCols(int32_t aCol, int32_t aCount) {
  Workbook().DeleteRowsAndCols(ActiveSheetIndex(), 0, 0, static_cast<uint16_t>(aCol - 1),
                               static_cast<uint16_t>(aCount));
  IsFileModified = true;
}

// Sets the sheet the workbook shows when it is opened. FActiveSheet, on which the other calls
// work, does not change.
void TXLSFile::SelectSheet(int32_t SheetNo) { Workbook().SetActiveSheet(SheetNo - 1); }

bool TXLSFile::IsWorksheet(int32_t index) { return Workbook().IsWorksheet(index - 1); }

// Checks FActiveSheet on every call, because sheets can be removed after it was set. The error
// reports the number and its limits from 0: sheet 5 of 3 is reported as 4, outside 0 to 2.
int32_t TXLSFile::ActiveSheetIndex() {
  TWorkbook& workbook = Workbook();
  const int32_t count = workbook.SheetCount();
  if (FActiveSheet < 1 || FActiveSheet > count)
    RaiseMsg(msg::ErrInvalidSheetNo, {int64_t{FActiveSheet} - 1, int64_t{0}, int64_t{count} - 1});
  return FActiveSheet - 1;
}

// Gives the active sheet as a worksheet, or null when it is of another kind, such as a chart.
// Callers must test for null. An invalid sheet number is an error instead and raises.
TWorkSheet* TXLSFile::ActiveWorksheet() {
  TWorkbook& workbook = Workbook();
  // Checked once, here: the sheet list is then read without a second check.
  if (FActiveSheet < 1 || FActiveSheet > workbook.SheetCount()) ActiveSheetIndex();
  TSheet* sheet = workbook.Sheets()[static_cast<size_t>(FActiveSheet - 1)];
  return sheet != nullptr ? sheet->AsWorkSheet() : nullptr;
}

// --- Cell values -------------------------------------------------------------------

TVariant TXLSFile::GetCellValue(int32_t aRow, int32_t aCol) { return GetCellData(aRow, aCol - FirstColumn - 1); }

// The column is turned into an offset from FirstColumn, which the store adds again. With
// FirstColumn 2, column 5 becomes offset 2 and then engine column 4. The bounds thus do not affect
// calls that name a column.
void TXLSFile::SetCellValue(int32_t aRow, int32_t aCol, const TVariant& Value) {
  AssignCellData(aRow, aCol - FirstColumn - 1, Value);
}

TXlsCellValue TXLSFile::GetCellValueX(int32_t aRow, int32_t aCol) { return GetCellDataX(aRow, aCol - FirstColumn - 1); }

// Text cells name their strings in any order: a miss per cell on the entry,
// and one on its UTF-8 form, unless fetched a few rows ahead.
void TXLSFile::PrefetchRowTexts(int32_t aRow, bool Near) {
  TWorkSheet* sheet = ActiveWorksheet();
  // The caller runs ahead of the row it reads, so rows past the last stored one are expected and
  // simply ignored.
  if (sheet == nullptr || aRow < 1 || static_cast<size_t>(aRow - 1) >= sheet->Cells().Count()) return;
  const TCellRecordList* cells = sheet->Cells().Row(aRow - 1);
  if (cells == nullptr) return;
  for (size_t i = 0; i < cells->Count(); ++i) {
    const TSST* sst;
    int32_t entry;
    if (!cells->TextAt(i, sst, entry)) continue;
    if (Near) sst->PrefetchUtf8(entry);
    else sst->PrefetchHeader(entry);
  }
}

// Text is the image of the string in the table, which stays put while the workbook does not change.
bool TXLSFile::GetCellTextRef(int32_t aRow, int32_t aCol, TXlsCellValue& Value, const void*& Text) {
  Text = nullptr;
  TWorkSheet* sheet = ActiveWorksheet();
  // The limits are tested first because FindSlot works on raw indexes. A position outside them
  // goes to GetCellValueX at the end, as does a sheet that is not a worksheet.
  if (sheet != nullptr && aRow >= 1 && aRow <= 65536 && aCol >= 1 && aCol <= 256) {
    size_t i;
    const TCellRecordList* cells = sheet->Cells().FindSlot(aRow - 1, aCol - 1, i);
    // No cell here: an empty value and false. Nothing is recalculated, since there is no formula.
    if (cells == nullptr) {
      Value = TXlsCellValue();
      return false;
    }
    const TSST* sst;
    int32_t entry;
    // A text cell needs no recalculation, so it takes the short way. Value carries an empty text
    // to show its type, plus the format, while the characters are reached through Text by
    // AppendTextUtf8 or TextOf.
    if (cells->TextAt(i, sst, entry)) {
      Value.Value = TVariant(std::u16string());
      Value.XF = cells->XFAt(i);
      Value.IsFormula = false;
      Text = sst->Image(entry);
      return true;
    }
  }
  // Numbers, formulas and the rest take the ordinary way, which also refreshes an outdated formula
  // result. False tells the caller that Text is null and Value is complete.
  Value = GetCellValueX(aRow, aCol);
  return false;
}

bool TXLSFile::AppendTextUtf8(const void* Text, std::string& Utf8) const {
  // The length on entry, so that a conversion that fails halfway can be undone. After false the
  // caller finds Utf8 as it was and can use TextOf instead.
  const size_t at = Utf8.size();
  if (TSST::AppendImageUtf8(static_cast<const uint8_t*>(Text), Utf8)) return true;
  Utf8.resize(at);
  return false;
}

std::u16string TXLSFile::TextOf(const void* Text) const { return TSST::ImageText(static_cast<const uint8_t*>(Text)); }

void TXLSFile::SetCellValueX(int32_t aRow, int32_t aCol, const TXlsCellValue& Value) {
  AssignCellDataX(aRow, aCol - FirstColumn - 1, Value);
}

// The width of the bound columns, not the number of filled cells: bounds 2 to 5 give 4 for any
// stored row. Rows before the first or after the last stored one give 0.
int32_t TXLSFile::CellCount(int32_t aRow) {
  TWorkSheet* sheet = ActiveWorksheet();
  if (sheet == nullptr || aRow < 1 || static_cast<size_t>(aRow - 1) >= sheet->Cells().Count()) return 0;
  return LastColumn - FirstColumn + 1;
}

TVariant TXLSFile::GetCellData(int32_t aRow, int32_t aColOffset) { return GetCellDataX(aRow, aColOffset).Value; }

TXlsCellValue TXLSFile::GetCellDataX(int32_t aRow, int32_t aColOffset) {
  TWorkSheet* sheet = ActiveWorksheet();
  if (sheet == nullptr) return TXlsCellValue();
  // Has to come before the read: it recalculates if this cell is a formula whose stored result may
  // be outdated.
  CurrentResult(sheet, aRow - 1, FirstColumn + aColOffset);
  return sheet->Cells().GetValue(aRow - 1, FirstColumn + aColOffset);
}

// Like GetCellValueX2, but with the column as an offset from FirstColumn and the first characters
// of the runs still counted from 0.
void TXLSFile::GetCellDataX2(int32_t aRow, int32_t aColOffset, TXlsCellValue& v, TRTFRunList& RTFRuns) {
  RTFRuns.clear();
  v = TXlsCellValue();
  TWorkSheet* sheet = ActiveWorksheet();
  if (sheet == nullptr) return;
  CurrentResult(sheet, aRow - 1, FirstColumn + aColOffset);
  v = sheet->Cells().GetValueX2(aRow - 1, FirstColumn + aColOffset, RTFRuns);
}

// Passes -1 as XF, meaning no format is given with the value.
void TXLSFile::AssignCellData(int32_t aRow, int32_t aColOffset, const TVariant& Value) {
  StoreCell(aRow, aColOffset, Value, -1, NoRuns);
}

void TXLSFile::AssignCellDataX(int32_t aRow, int32_t aColOffset, const TXlsCellValue& Value) {
  AssignCellDataX2(aRow, aColOffset, Value, {});
}

void TXLSFile::AssignCellDataX2(int32_t aRow, int32_t aColOffset, const TXlsCellValue& Value,
                                const TRTFRunList& RTFRuns) {
  StoreCell(aRow, aColOffset, Value.Value, Value.XF, RTFRuns);
}

// Common end of the AssignCellData calls. It takes the column as an offset from FirstColumn and
// tells the recalculation what was replaced.
void TXLSFile::StoreCell(int32_t aRow, int32_t aColOffset, const TVariant& Value, int32_t XF,
                         const TRTFRunList& RTFRuns) {
  // The value goes to the store as it is: the text of a cell is copied once, into the string table.
  TWorkSheet* sheet = ActiveWorksheet();
  if (sheet == nullptr) return;
  // The date system matters to dates only.
  const bool is1904 = Value.Type() == TVarType::Date && Workbook().Globals().GetIs1904();
  // Has to be read before the value is stored, which removes the formula. CellValueChanged needs
  // to know, since losing a formula changes more than one input value.
  const bool wasFormula = sheet->Cells().FindFormula(aRow - 1, FirstColumn + aColOffset) != nullptr;
  sheet->Cells().SetValueX2(aRow - 1, FirstColumn + aColOffset, is1904, RTFRuns, Value, XF);
  CellValueChanged(aRow - 1, FirstColumn + aColOffset, wasFormula);
}

// Reads value, format and text runs. The outputs are cleared first, so that a sheet without cells
// does not leave the previous cell's runs with the caller.
void TXLSFile::GetCellValueX2(int32_t aRow, int32_t aCol, TXlsCellValue& v, TRTFRunList& RTFRuns) {
  RTFRuns.clear();
  v = TXlsCellValue();
  TWorkSheet* sheet = ActiveWorksheet();
  if (sheet == nullptr) return;
  CurrentResult(sheet, aRow - 1, aCol - 1);
  v = sheet->Cells().GetValueX2(aRow - 1, aCol - 1, RTFRuns);
  // Callers count characters from 1, the store from 0: a run that starts at the fourth character
  // is stored as 3 and returned as 4. AssignCellValueX2 takes the 1 off again.
  for (TRTFRun& run : RTFRuns) ++run.FirstChar;
}

void TXLSFile::AssignCellValueX2(int32_t aRow, int32_t aCol, const TXlsCellValue& Value,
                                 const TRTFRunList& RTFRuns) {
  TWorkSheet* sheet = ActiveWorksheet();
  if (sheet == nullptr) return;
  // Works on a copy, because the caller's list is constant and counts from 1 while the store wants
  // runs counted from 0.
  TRTFRunList runs(RTFRuns);
  for (TRTFRun& run : runs) --run.FirstChar;
  const bool wasFormula = sheet->Cells().FindFormula(aRow - 1, aCol - 1) != nullptr;
  sheet->Cells().SetValueX2(aRow - 1, aCol - 1, Workbook().Globals().GetIs1904(), runs, Value);
  CellValueChanged(aRow - 1, aCol - 1, wasFormula);
}

// --- Recalculation ------------------------------------------------------------------

void TXLSFile::Recalc() {
  // The evaluator is built at the first recalculation and kept, so that later ones can start from
  // the changes it was told about.
  if (!IsFileModified.Evaluator) IsFileModified.Evaluator = std::make_unique<TXlsEvaluator>(Workbook(), u"");
  IsFileModified.Evaluator->Update();
  // Clears only the flag. The flag says that results are outdated, not that the file has unsaved
  // edits, and SaveToStream is given it in that sense.
  IsFileModified.Value = false;
}

// Reports a changed value to the evaluator. If a formula was overwritten, the evaluator's set of
// formulas no longer matches the sheet, so the short way below is not open.
void TXLSFile::CellValueChanged(int32_t Row, int32_t Col, bool WasFormula) {
  if (WasFormula || !IsFileModified.Evaluator) {
    IsFileModified = true;
    return;
  }
  // Sets the flag alone, which leaves the evaluator in place, and then names the one cell that
  // changed. Row and Col count from 0 here.
  IsFileModified.Value = true;
  IsFileModified.Evaluator->CellChanged(ActiveSheetIndex(), Row, Col);
}

// Called before a cell is read. Recalculates the workbook only if results are outdated and this
// cell is a formula, so a loop that writes and reads plain values pays nothing for it.
void TXLSFile::CurrentResult(TWorkSheet* Sheet, int32_t Row, int32_t Col) {
  if (!IsFileModified || Row < 0 || Col < 0) return;
  if (Sheet->Cells().FindFormula(Row, Col) != nullptr) Recalc();
}

// --- Formulas and defined names ---------------------------------------------------

std::u16string TXLSFile::GetCellFormula(int32_t aRow, int32_t aCol) {
  TWorkSheet* sheet = ActiveWorksheet();
  if (sheet == nullptr) return {};
  return sheet->Cells().GetFormula(aRow - 1, aCol - 1, ActiveSheetIndex());
}

// Parses and stores the formula first. If the parser raises, the flag and the evaluator are still
// as before.
void TXLSFile::SetCellFormula(int32_t aRow, int32_t aCol, const std::u16string& Value) {
  TWorkSheet* sheet = ActiveWorksheet();
  if (sheet == nullptr) return;
  sheet->Cells().SetFormula(aRow - 1, aCol - 1, ActiveSheetIndex(), Value);
  // The evaluator takes the new formula in when it can; otherwise it goes.
  if (IsFileModified.Evaluator && IsFileModified.Evaluator->FormulaChanged(ActiveSheetIndex(), aRow - 1, aCol - 1))
    IsFileModified.Value = true;
  else
    IsFileModified = true;
}

// Stores a formula together with a result the caller already knows. Unlike SetCellFormula it does
// not mark the results as outdated, so the given value is what a read returns until something else
// changes.
void TXLSFile::SetCellFormulaX(int32_t aRow, int32_t aCol, const std::u16string& Formula, const TVariant& Value) {
  TWorkSheet* sheet = ActiveWorksheet();
  if (sheet == nullptr) return;
  sheet->Cells().AssignFormulaX(aRow - 1, aCol - 1, ActiveSheetIndex(), Workbook().Globals().GetIs1904(), Value,
                                Formula);
  // The given result stays cached; the evaluator's view of the formulas is gone.
  IsFileModified.Evaluator.reset();
}

// Finds a defined name by its number from 1. An empty place in the list raises like a number out
// of range, so callers may use the reference without a test.
TNameRecord& TXLSFile::NameAt(int32_t index) {
  TNameRecordList& names = Workbook().Globals().Names();
  const int64_t count = static_cast<int64_t>(names.Count());
  if (index < 1 || index > count || names[static_cast<size_t>(index - 1)] == nullptr)
    RaiseMsg(msg::ErrXlsIndexOutBounds, {int64_t{index}, std::u16string(u"Name Index"), int64_t{1}, count});
  return *names[static_cast<size_t>(index - 1)];
}

// Takes the column bounds from a defined name, counted from 0. The offset calls and CellCount use
// them until the next SetBounds.
void TXLSFile::SetBounds(int32_t aRangePos) {
  TNameRecord& name = NameAt(aRangePos);
  FirstColumn = name.GetC1();
  LastColumn = name.GetC2();
}

int32_t TXLSFile::GetExcelNameCount() { return Workbook().Globals().NameCount(); }
std::u16string TXLSFile::GetRangeName(int32_t index) { return NameAt(index).Name(); }
int32_t TXLSFile::GetRangeR1(int32_t index) { return NameAt(index).GetR1() + 1; }
int32_t TXLSFile::GetRangeR2(int32_t index) { return NameAt(index).GetR2() + 1; }
int32_t TXLSFile::GetRangeC1(int32_t index) { return NameAt(index).GetC1() + 1; }
int32_t TXLSFile::GetRangeC2(int32_t index) { return NameAt(index).GetC2() + 1; }

// One body for the four corner setters, which pass the TNameRecord method to call. Value counts
// from 1 and the record gets it less 1.
void TXLSFile::SetRangeCorner(int32_t index, int32_t Value, void (TNameRecord::*Set)(int32_t)) {
  TNameRecord& name = NameAt(index);
  // Setting a corner can change the length of the record, and the list keeps a total size. The
  // total is corrected by the difference: a name that grows from 30 to 34 bytes adds 4.
  const int64_t before = name.TotalSize();
  (name.*Set)(Value - 1);
  Workbook().Globals().Names().AdaptSize(name.TotalSize() - before);
  IsFileModified = true;
}

void TXLSFile::SetRangeR1(int32_t index, int32_t Value) { SetRangeCorner(index, Value, &TNameRecord::SetR1); }
void TXLSFile::SetRangeR2(int32_t index, int32_t Value) { SetRangeCorner(index, Value, &TNameRecord::SetR2); }
void TXLSFile::SetRangeC1(int32_t index, int32_t Value) { SetRangeCorner(index, Value, &TNameRecord::SetC1); }
void TXLSFile::SetRangeC2(int32_t index, int32_t Value) { SetRangeCorner(index, Value, &TNameRecord::SetC2); }

// The name stores a reference number, not a sheet, so the workbook's reference table translates
// it. Compare GetRangeLocalSheet, which gives the sheet that the name belongs to.
int32_t TXLSFile::GetRangeSheet(int32_t index) {
  TReferences& refs = Workbook().Globals().References();
  return NameAt(index).RefersToSheet([&refs](int32_t SheetRef) { return refs.GetSheet(SheetRef); }) + 1;
}

std::u16string TXLSFile::GetRangeFormula(int32_t index) {
  TNameRecord& name = NameAt(index);
  // A macro or function name has no formula.
  if (name.TokenLength() == 0) return u"=";
  // The decoder wants the token length right before the tokens.
  const size_t pos = name.TokenPos();
  // Builds the layout the decoder reads: two bytes of length, then everything from the tokens to
  // the end of the record. With 40 bytes of data and the tokens at 29 the buffer has 13 bytes.
  std::vector<uint8_t> rpn(2 + name.DataSize() - pos);
  SetWord(rpn.data(), 0, name.TokenLength());
  std::memcpy(rpn.data() + 2, name.Data.data() + pos, name.DataSize() - pos);
  // A name for the whole workbook has no sheet of its own, so its formula is decoded as if it
  // stood on the first sheet.
  const int32_t sheet = name.RangeSheet();
  TSheetFormulaContext context(Workbook().Globals(), sheet >= 0 ? sheet : 0, nullptr);
  return RPNToString(rpn, 2, context);
}

int32_t TXLSFile::GetRangeLocalSheet(int32_t index) { return NameAt(index).RangeSheet() + 1; }

// Adds the name, with the formula parsed in the context of the name's sheet. An active sheet that
// is not a worksheet is allowed; the context then gets no cells.
void TXLSFile::AddRange(TXlsNamedRange& NamedRange) {
  TWorkbookGlobals& globals = Workbook().Globals();
  TWorkSheet* sheet = ActiveWorksheet();
  // The caller's sheet number counts from 1, with 0 for the whole workbook; the engine wants 0 and
  // -1. The caller's object is changed for the length of the call and put back on both ways out.
  const int32_t given = NamedRange.NameSheetIndex;
  NamedRange.NameSheetIndex = given - 1;
  try {
    // Parsing needs some sheet, so a name for the whole workbook uses index 0. NameSheetIndex
    // itself stays -1, and the name does not become local to that sheet.
    const int32_t parseSheet = NamedRange.NameSheetIndex >= 0 ? NamedRange.NameSheetIndex : 0;
    TSheetFormulaContext context(globals, parseSheet, sheet != nullptr ? &sheet->Cells() : nullptr);
    globals.AddName(NamedRange, [&](const TXlsNamedRange& Range) {
      return TNameRecord::CreateFromRange(Range, globals, context);
    });
  } catch (...) {
    NamedRange.NameSheetIndex = given;
    throw;
  }
  NamedRange.NameSheetIndex = given;
  IsFileModified = true;
}

// The longer of two lists, since a row may have a ROW record without cells or cells without a ROW
// record. Gives 0 on an empty sheet.
int32_t TXLSFile::MaxRow() {
  TWorkSheet* sheet = ActiveWorksheet();
  if (sheet == nullptr) return 0;
  return static_cast<int32_t>(std::max(sheet->FCells.RowList().Count(), sheet->FCells.CellList().Count()));
}

// The last used column from 1, or 0. The larger of two sources wins: the column spans in the ROW
// records and the cells themselves, whose columns count from 0 and therefore get 1 added.
int32_t TXLSFile::MaxCol() {
  TWorkSheet* sheet = ActiveWorksheet();
  if (sheet == nullptr) return 0;
  const TRowRecordList& rows = sheet->FCells.RowList();
  int32_t result = 0;
  for (size_t i = 0; i < rows.Count(); ++i)
    if (const TRowRecord* row = rows[i]) result = std::max(result, static_cast<int32_t>(row->GetMaxCol()));
  // Some writers leave the ROW records' column span at 0 or short of the cells
  // they hold; a range from it would drop those cells.
  const TCellList& cells = sheet->FCells.CellList();
  for (size_t r = 0; r < cells.Count(); ++r)
    if (const TCellRecordList* list = cells.Row(static_cast<int32_t>(r)))
      for (size_t k = 0; k < list->Count(); ++k)
        if (list->HasCell(k)) result = std::max(result, list->ColumnAt(k) + 1);
  return result;
}

// Empty means that the row has no ROW record. Its cells are not looked at, and rows past the
// stored ones count as empty.
bool TXLSFile::IsEmptyRow(int32_t aRow) {
  TWorkSheet* sheet = ActiveWorksheet();
  if (sheet == nullptr || aRow < 1 || static_cast<size_t>(aRow - 1) >= sheet->Cells().Count()) return true;
  return !sheet->FCells.RowList().HasRow(aRow - 1);
}

// --- Active sheet ------------------------------------------------------------------

std::u16string TXLSFile::GetActiveSheetName() { return Workbook().Globals().GetSheetName(ActiveSheetIndex()); }

void TXLSFile::SetActiveSheetName(const std::u16string& Value) {
  const int32_t index = ActiveSheetIndex();
  Workbook().Globals().SetSheetName(index, Value);
}

TXlsSheetVisible TXLSFile::GetActiveSheetVisible() { return Workbook().Globals().GetSheetVisible(ActiveSheetIndex()); }

void TXLSFile::SetActiveSheetVisible(TXlsSheetVisible Value) {
  const int32_t index = ActiveSheetIndex();
  Workbook().Globals().SetSheetVisible(index, Value);
}

// Hides the active sheet after finding another visible one, and raises before any change if there
// is none. FActiveSheet stays on the sheet just hidden.
void TXLSFile::HideActiveSheet(TXlsSheetVisible How) {
  const int32_t active = ActiveSheetIndex() + 1, count = SheetCount();
  TWorkbook& workbook = Workbook();
  int32_t other = 0;
  // Tries the sheets after the active one first, then wraps round. With 4 sheets and 3 active the
  // order is 4, 1, 2 and last 3 itself, which the test on s leaves out.
  for (int32_t i = 1; i <= count && other == 0; ++i) {
    const int32_t s = (active - 1 + i) % count + 1;
    if (s != active && workbook.Globals().GetSheetVisible(s - 1) == sv_Visible) other = s;
  }
  if (other == 0) RaiseMsg(msg::ErrNoVisibleSheets);
  SetActiveSheetVisible(How);
  // The shown sheet moves only if it was the one just hidden. The sheet shown by the workbook and
  // the active sheet can differ.
  if (workbook.GetActiveSheet() == active - 1) SelectSheet(other);
  // A hidden sheet left selected (a copy of the shown one is) would make the
  // workbook unsaveable.
  KeepVisibleSheetShown();
}

// --- Formats, palette, fonts ----------------------------------------------------------

int32_t TXLSFile::GetColumnFormat(int32_t aColumn) {
  TWorkSheet* sheet = ActiveWorksheet();
  return sheet != nullptr ? sheet->GetColFormat(aColumn - 1) : -1;
}

int32_t TXLSFile::GetRowFormat(int32_t aRow) {
  TWorkSheet* sheet = ActiveWorksheet();
  return sheet != nullptr ? sheet->GetRowFormat(aRow - 1) : 0;
}

void TXLSFile::SetColumnFormat(int32_t aColumn, int32_t Value) {
  if (TWorkSheet* sheet = ActiveWorksheet()) sheet->SetColFormat(aColumn - 1, Value);
}

void TXLSFile::SetRowFormat(int32_t aRow, int32_t Value) {
  if (TWorkSheet* sheet = ActiveWorksheet()) sheet->SetRowFormat(aRow - 1, Value);
}

int32_t TXLSFile::GetCellFormat(int32_t aRow, int32_t aCol) {
  TWorkSheet* sheet = ActiveWorksheet();
  if (sheet == nullptr) return -1;
  return sheet->Cells().GetValue(aRow - 1, aCol - 1).XF;
}

void TXLSFile::SetCellFormat(int32_t aRow, int32_t aCol, int32_t Value) {
  if (TWorkSheet* sheet = ActiveWorksheet()) sheet->Cells().SetFormat(aRow - 1, aCol - 1, Value);
}

uint32_t TXLSFile::GetColorPalette(int32_t Index) { return Workbook().Globals().GetColorPalette(Index - 1); }

void TXLSFile::SetColorPalette(int32_t Index, uint32_t Value) {
  // Cached formats were matched under the old palette, so they are dropped before a colour
  // changes.
  FRecognisedXF.clear();
  Workbook().Globals().SetColorPalette(Index - 1, Value);
}

namespace {
// The list position of font number index (numbering skips 4), or -1 for none.
int32_t FontPosition(const TFontRecordList& fonts, int32_t index) {
  // Number 4 has no record. Without this test it would be taken for one of its neighbours, since
  // the numbers after it are shifted by one in the list.
  if (index < 0 || index == 4) return -1;
  const int32_t p = TFontRecordList::ReferenceToPosition(index);
  return static_cast<size_t>(p) < fonts.Count() && fonts[static_cast<size_t>(p)] != nullptr ? p : -1;
}
}  // namespace

TQurFont TXLSFile::GetFontList(int32_t index) {
  const TFontRecordList& fonts = Workbook().Globals().Fonts();
  int32_t p = FontPosition(fonts, index);
  // An unknown font number is read as font 0, and a workbook without fonts gives a default font.
  // Reading does not raise; SetFontList does.
  if (p < 0) p = 0;
  if (static_cast<size_t>(p) >= fonts.Count() || fonts[static_cast<size_t>(p)] == nullptr) return TQurFont();
  return fonts[static_cast<size_t>(p)]->QurFont();
}

void TXLSFile::SetFontList(int32_t index, const TQurFont& Value) {
  FRecognisedXF.clear();
  TFontRecordList& fonts = Workbook().Globals().Fonts();
  // Ignored without an error, so that a loop over all font numbers up to FontListCount can pass
  // the gap.
  if (index == 4) return;
  const int32_t p = FontPosition(fonts, index);
  // Replacing font 0 in its place would change every cell that uses it.
  if (p < 0) RaiseMsg(msg::ErrXlsIndexOutBounds, {int64_t{index}, u"FontList", int64_t{0}, int64_t{FontListCount()} - 1});
  fonts.SetItem(static_cast<size_t>(p), TFontRecord::CreateFromFont(Value));
}

// The format for an XF number. Numbers out of range, including -1 for no format, fall back on
// format 0, and an empty list gives a default format.
TQurFormat TXLSFile::FormatOf(int32_t XF) {
  TWorkbookGlobals& g = Workbook().Globals();
  TXFRecordList& xfs = g.XF();
  if (XF < 0 || static_cast<size_t>(XF) >= xfs.Count() || xfs[static_cast<size_t>(XF)] == nullptr) XF = 0;
  if (xfs.Count() == 0 || xfs[static_cast<size_t>(XF)] == nullptr) return TQurFormat();
  return xfs[static_cast<size_t>(XF)]->QurFormat(g.Fonts(), g.Formats());
}

TQurFormat TXLSFile::GetFormatList(int32_t index) { return FormatOf(index); }

void TXLSFile::SetFormatList(int32_t index, const TQurFormat& Value) {
  // The cache maps a starting format and a kind of text to a result. Replacing a format can make
  // either side wrong, so the whole cache goes.
  FRecognisedXF.clear();
  TWorkbookGlobals& g = Workbook().Globals();
  TXFRecordList& xfs = g.XF();
  // Replacing format 0 in its place would change every cell that uses it.
  if (index < 0 || static_cast<size_t>(index) >= xfs.Count())
    RaiseMsg(msg::ErrXlsIndexOutBounds, {int64_t{index}, u"FormatList", int64_t{0}, int64_t{FormatListCount()} - 1});
  // Replaces the record in its place, so all cells that use this number change their look. Create
  // is given the workbook's number formats and fonts because the XF refers to entries in those
  // lists.
  xfs.SetItem(static_cast<size_t>(index), TXFRecord::Create(Value, g.Formats(), g.Fonts()));
}

// One more than the list holds, because number 4 is skipped. Five stored fonts have the numbers 0,
// 1, 2, 3 and 5, so a loop below 6 reaches them all.
int32_t TXLSFile::FontListCount() { return static_cast<int32_t>(Workbook().Globals().Fonts().Count()) + 1; }

int32_t TXLSFile::FormatListCount() { return static_cast<int32_t>(Workbook().Globals().XF().Count()); }

// Gives the number of an equal format if there is one and adds a record otherwise. Formatting many
// cells alike therefore does not fill the XF list with copies.
int32_t TXLSFile::AddFormat(const TQurFormat& Fmt) {
  TWorkbookGlobals& g = Workbook().Globals();
  std::unique_ptr<TXFRecord> xf = TXFRecord::Create(Fmt, g.Formats(), g.Fonts());
  int32_t index;
  if (g.XF().FindFormat(*xf, index)) return index;
  return static_cast<int32_t>(g.XF().Add(std::move(xf)));
}

int32_t TXLSFile::AddFont(const TQurFont& Fmt) { return Workbook().Globals().Fonts().AddFont(Fmt); }

// --- Text entry --------------------------------------------------------------------------

template <class F>
int32_t TXLSFile::RecognisedFormat(int32_t CurrentXF, int32_t Kind, std::u16string_view Text, F&& Adjust) {
  // A hit needs the same starting format, kind and text. It saves building the format, creating an
  // XF record and searching the list for each entered cell.
  for (const TRecognisedXF& r : FRecognisedXF)
    if (r.XF == CurrentXF && r.Kind == Kind && r.Text == Text) return r.Result;
  // Starts from the cell's present format, so that typing a percentage changes the number format
  // and keeps the font, colours and borders.
  TQurFormat format = FormatOf(CurrentXF);
  Adjust(format);
  const int32_t result = AddFormat(format);
  // A sheet of recognised values uses few formats; a few of them are enough.
  if (FRecognisedXF.size() >= 32) FRecognisedXF.erase(FRecognisedXF.begin());
  // New entries go to the end and the first one is dropped when the list is full, so the oldest
  // entry leaves first. A dropped entry costs one more lookup and changes no result.
  FRecognisedXF.push_back({CurrentXF, Kind, std::u16string(Text), result});
  return result;
}

namespace {

// What the typed text showed beside its digits. SetCellString uses it to choose a number format
// and to divide percentages by 100.
struct TTextMarks {
  bool HasExp = false;
  bool HasPercent = false;
  bool HasCurrency = false;
};

// Counts the space and all control characters below it as blank, so tabs and line breaks are
// trimmed as well. A no-break space is not blank here.
bool IsBlankChar(char16_t c) { return c <= 0x20; }

std::u16string_view TrimBlanks(std::u16string_view s) {
  while (!s.empty() && IsBlankChar(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlankChar(s.back())) s.remove_suffix(1);
  return s;
}

// Takes one percent sign or currency string off W and says which it was.
TTextMarks CheckPercentAndCurrency(std::u16string& W, const TFormatSettings& S) {
  TTextMarks m;
  // An e in first place cannot be an exponent, as no digit stands before it. The mark is harmless
  // on ordinary words, because it is used only after the text has been read as a number.
  const size_t e = W.find_first_of(u"eE");
  m.HasExp = e != std::u16string::npos && e >= 1;
  if (W.empty()) return m;
  const std::u16string& C = S.CurrencyString;
  // Only one sign is taken off. From %5% the first is removed and 5% remains, which is not a
  // number, so the text goes on to the later attempts.
  if (W.front() == u'%') {
    W.erase(0, 1);
    m.HasPercent = true;
  } else if (W.size() > 1 && W.back() == u'%') {
    W.pop_back();
    m.HasPercent = true;
  } else if (!C.empty() && W.starts_with(C)) {
    // An empty currency string would mark every text as an amount.
    W.erase(0, C.size());
    m.HasCurrency = true;
  } else if (!C.empty() && W.ends_with(C)) {
    W.erase(W.size() - C.size());
    m.HasCurrency = true;
  }
  return m;
}

// W without its thousands separators when they stand every three digits of the
// integer part; W unchanged otherwise.
std::u16string SkipThousands(const std::u16string& W, char16_t D, char16_t G) {
  const size_t p = W.find(D);
  // L is the length of the integer part, up to the decimal separator or the end of the text.
  const size_t L = p == std::u16string::npos ? W.size() : p;
  if (!W.empty() && W.front() == G) return W;
  // A thousands separator after the decimal separator is no grouping. The text is returned as it
  // is and the number reader then refuses it.
  if (p != std::u16string::npos && W.find(G, p) != std::u16string::npos) return W;
  // Walks left from the end of the integer part in steps of four. In 1,234,567 L is 9, so k = 3
  // looks at W[5] and k = 7 at W[1], both separators. In -123,456 the second look hits the minus
  // sign, which is allowed. In 1234 it finds a digit, and the text stays unchanged.
  for (size_t k = 3; k < L; k += 4) {
    const char16_t c = W[L - k - 1];
    if (c != G && c != u'-') return W;
  }
  std::u16string N;
  N.reserve(W.size());
  for (char16_t c : W)
    if (c != G) N.push_back(c);
  return N;
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// [spaces] [sign] digits [D digits] [e [sign] digits] [spaces], with at least one
// digit before the exponent. The same grammar for every locale: only D changes.
bool TryStrToFloatLocale(std::u16string_view N, char16_t D, double& Value) {
  // The text is copied into plain ASCII with a point as the separator, which is the form
  // std::from_chars reads whatever the locale.
  std::string a;
  a.reserve(N.size());
  size_t i = 0;
  while (i < N.size() && N[i] == u' ') ++i;
  size_t end = N.size();
  while (end > i && N[end - 1] == u' ') --end;
  bool negative = false;
  // The sign is taken off and applied at the end, because std::from_chars does not accept a plus
  // sign.
  if (i < end && (N[i] == u'+' || N[i] == u'-')) negative = N[i++] == u'-';
  size_t digits = 0;
  for (; i < end && IsDigit(N[i]); ++i, ++digits) a.push_back(static_cast<char>(N[i]));
  if (i < end && N[i] == D) {
    a.push_back('.');
    for (++i; i < end && IsDigit(N[i]); ++i, ++digits) a.push_back(static_cast<char>(N[i]));
  }
  // Refuses a lone sign or separator. One digit on either side is enough, so both 5. and .5 pass.
  if (digits == 0) return false;
  if (i < end && (N[i] == u'e' || N[i] == u'E')) {
    a.push_back('e');
    ++i;
    if (i < end && (N[i] == u'+' || N[i] == u'-')) a.push_back(static_cast<char>(N[i++]));
    size_t expDigits = 0;
    for (; i < end && IsDigit(N[i]); ++i, ++expDigits) a.push_back(static_cast<char>(N[i]));
    if (expDigits == 0) return false;
  }
  // Anything left over, such as the letters in 12abc, means that the text is not a number. Value
  // has not been touched at this point.
  if (i != end) return false;
  double v = 0;
  const auto [ptr, ec] = std::from_chars(a.data(), a.data() + a.size(), v);
  // Out of range (1e999) is not a number a cell can hold.
  if (ec != std::errc() || ptr != a.data() + a.size() || !std::isfinite(v)) return false;
  Value = negative ? -v : v;
  return true;
}

// The currency format of the locale: C n and its negative form, n being
// #,##0 with the locale's currency decimals when the text had decimals.
std::u16string CurrencyFormatText(const TFormatSettings& S, bool NeedsDecimals) {
  const std::u16string& C = S.CurrencyString;
  std::u16string n = u"#,##0";
  if (NeedsDecimals) n += u"." + std::u16string(S.CurrencyDecimals, u'0');
  // An escaped space, so that the format shows it as a literal character.
  const std::u16string sp = u"\\ ";
  std::u16string r;
  switch (S.CurrencyFormat) {
    case 1: r = n + C; break;
    case 2: r = C + sp + n; break;
    case 3: r = n + sp + C; break;
    default: r = C + n; break;
  }
  const std::u16string red = u";[Red]";
  const std::u16string paren = u"_);[Red]\\(";
  const std::u16string close = u"\\)";
  // Adds the section for negative amounts, in red. With $, two decimals and both settings 0 the
  // result is $#,##0.00_);[Red]\($#,##0.00\). The _) in the positive part leaves the width of a
  // bracket, so that digits line up in a column.
  switch (S.NegCurrFormat) {
    case 1: r += red + u"-" + C + n; break;
    case 2: r += red + C + u"-" + n; break;
    case 3: r += red + C + n + u"-"; break;
    case 4: r += paren + n + C + close; break;
    case 5: r += red + u"-" + n + C; break;
    case 6: r += red + n + u"-" + C; break;
    case 7: r += red + n + C + u"-"; break;
    case 8: r += red + u"-" + n + sp + C; break;
    case 9: r += red + u"-" + C + sp + n; break;
    case 10: r += red + n + sp + C + u"-"; break;
    case 11: r += red + C + sp + n + u"-"; break;
    case 12: r += red + C + sp + u"-" + n; break;
    case 13: r += red + n + u"-" + sp + C; break;
    case 14: r += paren + C + sp + n + close; break;
    case 15: r += paren + n + sp + C + close; break;
    default: r += paren + C + n + close; break;
  }
  return r;
}

// The number format the marks call for; F's own when there is none.
void GetPercentAndCurrencyFormat(TQurFormat& F, const TTextMarks& m, bool NeedsDecimals, const TFormatSettings& S) {
  // The first mark that applies wins, so an exponent comes before a percent or currency sign.
  // Without marks the format of F stays.
  if (m.HasExp) F.Format = XlsBuiltInFormats(11);
  else if (m.HasPercent) F.Format = XlsBuiltInFormats(NeedsDecimals ? 10 : 9);
  else if (m.HasCurrency) F.Format = CurrencyFormatText(S, NeedsDecimals);
}

// The second text must already be in upper case. Only a to z are folded, so the result does not
// depend on the locale.
bool EqualsAsciiUpper(std::u16string_view s, std::u16string_view upper) {
  if (s.size() != upper.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    if (c != upper[i]) return false;
  }
  return true;
}

}  // namespace

// No format given: the null pointer makes the full version start from the cell's own format.
void TXLSFile::SetCellString(int32_t aRow, int32_t aCol, const std::u16string& Text, const std::u16string& DateFormat,
                             const std::u16string& TimeFormat) {
  SetCellString(aRow, aCol, Text, nullptr, DateFormat, TimeFormat, GetDefaultLocaleFormatSettings());
}

// Uses Fm as the base format for whatever the text turns out to be. Fm itself is not changed,
// since the full version works on a copy.
void TXLSFile::SetCellString(int32_t aRow, int32_t aCol, const std::u16string& Text, const TQurFormat& Fm,
                             const std::u16string& DateFormat, const std::u16string& TimeFormat) {
  SetCellString(aRow, aCol, Text, &Fm, DateFormat, TimeFormat, GetDefaultLocaleFormatSettings());
}

void TXLSFile::SetCellString(int32_t aRow, int32_t aCol, const std::u16string& Text, const TQurFormat* Fm,
                             const std::u16string& DateFormat, const std::u16string& TimeFormat,
                             const TFormatSettings& S) {
  // Also checks the row and column before anything is added to the formats.
  const int32_t currentXF = GetCellFormat(aRow, aCol);
  if (ActiveWorksheet() == nullptr) return;
  // The attempts below read the trimmed text. If none of them fits, the cell gets Text with its
  // blanks, as typed.
  const std::u16string T(TrimBlanks(Text));
  TXlsCellValue cell;

  // A number, a percentage or an amount.
  std::u16string W = T;
  const TTextMarks marks = CheckPercentAndCurrency(W, S);
  const std::u16string N = SkipThousands(W, S.DecimalSeparator, S.ThousandSeparator);
  double v;
  if (TryStrToFloatLocale(N, S.DecimalSeparator, v)) {
    // The percent sign was taken off before reading, so 12.5% arrives as 12.5 and is stored as
    // 0.125. Its format shows it as a percentage again.
    if (marks.HasPercent) v /= 100;
    // If the format cannot be made, the number is not stored and the text goes on to the attempts
    // below, ending as text if nothing else fits.
    bool formatted = false;
    try {
      // Decided on the text as typed and not on the value, so 5.00 asks for a format with decimals
      // although it equals 5.
      const size_t d = W.find(S.DecimalSeparator);
      const bool decimals = d != std::u16string::npos && d >= 1;
      if (Fm != nullptr) {
        TQurFormat F = *Fm;
        GetPercentAndCurrencyFormat(F, marks, decimals, S);
        cell.XF = AddFormat(F);
      } else {
        // The currency format also depends on the settings: its text is part of the key.
        const int32_t kind = marks.HasExp | marks.HasPercent << 1 | marks.HasCurrency << 2 | decimals << 3;
        cell.XF = RecognisedFormat(currentXF, kind, marks.HasCurrency ? CurrencyFormatText(S, decimals) : u"",
                                   [&](TQurFormat& F) { GetPercentAndCurrencyFormat(F, marks, decimals, S); });
      }
      formatted = true;
    } catch (const Exception&) {
    }
    if (formatted) {
      cell.Value = TVariant(v);
      SetCellValueX(aRow, aCol, cell);
      return;
    }
  }

  // A boolean.
  const bool isFalse = EqualsAsciiUpper(T, msg::FalseText);
  if (isFalse || EqualsAsciiUpper(T, msg::TrueText)) {
    cell.Value = TVariant(!isFalse);
    if (Fm != nullptr) cell.XF = AddFormat(*Fm);
    SetCellValueX(aRow, aCol, cell);
    return;
  }

  // A date, a time or both.
  double d;
  std::u16string dFormat;
  bool HasDate, HasTime;
  // Comes after the number, so a text that reads as both is stored as a number. The parser also
  // returns the format that fits what it recognised, in dFormat.
  if (QurTryStrToDateTime(T, d, dFormat, HasDate, HasTime, DateFormat, TimeFormat, &S)) {
    if (Fm != nullptr) {
      TQurFormat F = *Fm;
      F.Format = dFormat;
      cell.XF = AddFormat(F);
    } else {
      // The kinds of numbers above are four bits, 0 to 15, so 16 keeps dates apart from them in
      // the cache. The date format is the text part of the key.
      cell.XF = RecognisedFormat(currentXF, 16, dFormat, [&](TQurFormat& F) { F.Format = dFormat; });
    }
    cell.Value = TVariant::Date(d);
    SetCellValueX(aRow, aCol, cell);
    return;
  }

  // Stored as typed, blanks included. Without a given format the value goes in with the cell
  // value's initial XF.
  cell.Value = TVariant(Text);
  if (Fm != nullptr) cell.XF = AddFormat(*Fm);
  SetCellValueX(aRow, aCol, cell);
}

// --- Options --------------------------------------------------------------------------

bool TXLSFile::GetOptions1904Dates() { return Workbook().Globals().GetIs1904(); }
void TXLSFile::SetOptions1904Dates(bool Value) { Workbook().Globals().SetIs1904(Value); }
bool TXLSFile::GetOptionsPrecisionAsDisplayed() { return Workbook().Globals().GetPrecisionAsDisplayed(); }
void TXLSFile::SetOptionsPrecisionAsDisplayed(bool Value) { Workbook().Globals().SetPrecisionAsDisplayed(Value); }
bool TXLSFile::GetOptionsSaveExternalLinkValues() { return Workbook().Globals().GetSaveExternalLinkValues(); }
void TXLSFile::SetOptionsSaveExternalLinkValues(bool Value) { Workbook().Globals().SetSaveExternalLinkValues(Value); }

bool TXLSFile::GetOptionsR1C1() {
  TWorkbook& workbook = Workbook();
  // The setting is kept in each worksheet. The first worksheet speaks for the workbook, as the
  // setter writes the same value to all of them.
  for (int32_t i = 0; i < workbook.SheetCount(); ++i)
    if (TWorkSheet* sheet = workbook.GetWorkSheets(i)) return sheet->GetIsR1C1();
  return false;
}

void TXLSFile::SetOptionsR1C1(bool Value) {
  TWorkbook& workbook = Workbook();
  for (int32_t i = 0; i < workbook.SheetCount(); ++i)
    if (TWorkSheet* sheet = workbook.GetWorkSheets(i)) sheet->SetIsR1C1(Value);
}

// On a sheet that is not a worksheet this gives true, and so does the row version below. The
// setters do nothing there.
bool TXLSFile::GetOutlineSummaryColsRightOfDetail() {
  TWorkSheet* sheet = ActiveWorksheet();
  return sheet == nullptr || sheet->GetOutlineSummaryColsRightOfDetail();
}

bool TXLSFile::GetOutlineSummaryRowsBelowDetail() {
  TWorkSheet* sheet = ActiveWorksheet();
  return sheet == nullptr || sheet->GetOutlineSummaryRowsBelowDetail();
}

bool TXLSFile::GetOutlineAutomaticStyles() {
  TWorkSheet* sheet = ActiveWorksheet();
  return sheet != nullptr && sheet->GetOutlineAutomaticStyles();
}

void TXLSFile::SetOutlineSummaryColsRightOfDetail(bool Value) {
  if (TWorkSheet* sheet = ActiveWorksheet()) sheet->SetOutlineSummaryColsRightOfDetail(Value);
}

void TXLSFile::SetOutlineSummaryRowsBelowDetail(bool Value) {
  if (TWorkSheet* sheet = ActiveWorksheet()) sheet->SetOutlineSummaryRowsBelowDetail(Value);
}

void TXLSFile::SetOutlineAutomaticStyles(bool Value) {
  if (TWorkSheet* sheet = ActiveWorksheet()) sheet->SetOutlineAutomaticStyles(Value);
}

void TXLSFile::BeginSheet() {
  // Builds the table from rows to pictures that PictureIndex uses. Nothing else here refreshes it,
  // so call this again after changing the active sheet or adding, moving or deleting pictures.
  RowPictures.Clear();
  if (TWorkSheet* sheet = ActiveWorksheet())
    for (int32_t i = 0; i < sheet->FDrawing.DrawingCount(); ++i) RowPictures.Add(sheet->FDrawing.GetDrawingRow(i) + 1, i);
}

// --- Pictures -------------------------------------------------------------------

namespace {

// Turns positions from 1 into an anchor with positions from 0. The offsets inside the cells pass
// unchanged, and Flag holds how the picture follows its cells.
TClientAnchor ToClientAnchor(const TImageProperties& Props, TQurAnchorType Anchor) {
  auto w = [](int32_t v) { return static_cast<uint16_t>(v); };
  TClientAnchor a;
  a.Flag = Anchor == at_MoveAndResize ? 0 : Anchor == at_MoveAndDontResize ? 2 : 3;
  a.Col1 = w(Props.Col1 - 1);
  a.Dx1 = w(Props.dx1);
  a.Row1 = w(Props.Row1 - 1);
  a.Dy1 = w(Props.dy1);
  a.Col2 = w(Props.Col2 - 1);
  a.Dx2 = w(Props.dx2);
  a.Row2 = w(Props.Row2 - 1);
  a.Dy2 = w(Props.dy2);
  return a;
}

}  // namespace

// Turns the two ways of naming a picture into a drawing index. With Row below 1, aPos already is
// the index and is not checked here; otherwise it is a place, from 0, among the pictures of that
// row, as BeginSheet found them.
int32_t TXLSFile::PictureIndex(int32_t Row, int32_t aPos) {
  if (Row < 1) return aPos;
  const TCommentRowPos& items = RowPictures.GetItems(Row);
  if (aPos < 0 || aPos >= items.Count())
    RaiseMsg(msg::ErrIndexOutBounds, {int64_t{aPos}, std::u16string(u"aPos"), int64_t{0}, int64_t{items.Count()} - 1});
  return items.Positions[static_cast<size_t>(aPos)];
}

void TXLSFile::CheckImageIndex(TWorkSheet& Sheet, int32_t Index) {
  const int32_t count = Sheet.FDrawing.DrawingCount();
  if (Index < 0 || Index >= count)
    RaiseMsg(msg::ErrIndexOutBounds, {int64_t{Index}, std::u16string(u"ImageIndex"), int64_t{0}, int64_t{count} - 1});
}

int32_t TXLSFile::GetPicturesCount(int32_t Row) {
  TWorkSheet* sheet = ActiveWorksheet();
  if (sheet == nullptr) return 0;
  // A row below 1 asks for the pictures of the whole sheet, read directly from the drawings. A
  // real row is answered from the table that BeginSheet builds.
  if (Row < 1) return sheet->FDrawing.DrawingCount();
  return RowPictures.GetItems(Row).Count();
}

std::u16string TXLSFile::GetPictureName(int32_t Row, int32_t aPos) {
  TWorkSheet* sheet = ActiveWorksheet();
  if (sheet == nullptr) return std::u16string();
  return sheet->FDrawing.GetDrawingName(PictureIndex(Row, aPos));
}

void TXLSFile::GetPicture(int32_t Row, int32_t aPos, TStream* Pic, TXlsImgTypes& PicType, TClientAnchor& Anchor) {
  Anchor = TClientAnchor();
  TWorkSheet* sheet = ActiveWorksheet();
  if (sheet == nullptr) return;
  const int32_t index = PictureIndex(Row, aPos);
  // Without a stream only the anchor is read, which spares copying the image. PicType is then left
  // as the caller had it.
  if (Pic != nullptr) {
    std::vector<uint8_t> data;
    sheet->FDrawing.GetDrawingFromStream(index, data, PicType);
    Pic->Write(data.data(), static_cast<int64_t>(data.size()));
  }
  Anchor = sheet->FDrawing.GetAnchor(index);
  // The anchor is a copy for the caller, moved to positions from 1. The drawing keeps its own.
  ++Anchor.Col1;
  ++Anchor.Row1;
  ++Anchor.Col2;
  ++Anchor.Row2;
}

void TXLSFile::AssignPicture(int32_t Row, int32_t aPos, const std::vector<uint8_t>& Pic, TXlsImgTypes PicType) {
  TWorkSheet* sheet = ActiveWorksheet();
  if (sheet == nullptr) return;
  sheet->FDrawing.AssignDrawing(PictureIndex(Row, aPos), Pic, PicType);
}

void TXLSFile::AssignPicture(int32_t Row, int32_t aPos, const std::vector<uint8_t>& Pic, TXlsImgTypes PicType,
                             const TImageProperties& Props, TQurAnchorType Anchor) {
  // The image first, then its position. Both calls look the picture up by Row and aPos, and the
  // table from BeginSheet does not change between them.
  AssignPicture(Row, aPos, Pic, PicType);
  AssignPictureProperties(Row, aPos, Props, Anchor);
}

void TXLSFile::AssignPictureProperties(int32_t Row, int32_t aPos, const TImageProperties& Props,
                                       TQurAnchorType Anchor) {
  TWorkSheet* sheet = ActiveWorksheet();
  if (sheet == nullptr) return;
  const int32_t index = PictureIndex(Row, aPos);
  sheet->FDrawing.Drawing(index);  // checks the index before the sheet is measured
  const TSheetMetrics m = sheet->Metrics();
  sheet->FDrawing.SetAnchor(index, ToClientAnchor(Props, Anchor), &m);
}

void TXLSFile::AddImage(const std::vector<uint8_t>& Data, TXlsImgTypes DataType, const TImageProperties& Properties,
                        TQurAnchorType Anchor) {
  TWorkSheet* sheet = ActiveWorksheet();
  if (sheet == nullptr) return;
  // The drawing group belongs to the workbook and is shared by its sheets. It has to exist before
  // a sheet adds a drawing to it.
  Workbook().Globals().DrawingGroup().EnsureDwgGroup();
  TImageProperties p = Properties;
  --p.Col1;
  --p.Row1;
  --p.Col2;
  --p.Row2;
  // A picture that moves and sizes with its cells is never measured again.
  if (Anchor == at_MoveAndResize) {
    sheet->FDrawing.AddImage(Data, DataType, p, Anchor);
    return;
  }
  // The other anchor kinds need the row and column sizes of the sheet, so the metrics are passed
  // along.
  const TSheetMetrics m = sheet->Metrics();
  sheet->FDrawing.AddImage(Data, DataType, p, Anchor, &m);
}

void TXLSFile::ClearImage(int32_t Index) {
  TWorkSheet* sheet = ActiveWorksheet();
  if (sheet == nullptr) return;
  CheckImageIndex(*sheet, Index);
  sheet->FDrawing.ClearImage(Index);
}

void TXLSFile::DeleteImage(int32_t Index) {
  TWorkSheet* sheet = ActiveWorksheet();
  if (sheet == nullptr) return;
  CheckImageIndex(*sheet, Index);
  sheet->FDrawing.DeleteImage(Index);
}

// Places an image file on the sheet. With Row2 above 0 it fills the cells between two corners;
// otherwise it starts at the first corner in its own size.
void TXLSFile::AddImageFile(std::vector<uint8_t> FileData, int32_t Row1, int32_t Col1, int32_t Row2, int32_t Col2,
                            const std::u16string& Name) {
  TImageFileInfo info;
  if (!ReadImageFileInfo(FileData.data(), FileData.size(), info)) RaiseMsg(msg::ErrNotAnImageFile, {Name});
  // The sheet stores the image without the bytes that come before DataOffset in the file. FileData
  // is passed by value, so cutting it does not affect the caller.
  FileData.erase(FileData.begin(), FileData.begin() + static_cast<std::ptrdiff_t>(info.DataOffset));
  TImageProperties props;
  if (Row2 > 0) {
    if (Row2 < Row1 || Col2 < Col1) RaiseMsg(msg::ErrImageCorners);
    // To the far edges of the second cell: the picture covers it.
    props.Row1 = Row1;
    props.Col1 = Col1;
    props.Row2 = Row2;
    props.Col2 = Col2;
    props.dx2 = 1023;
    props.dy2 = 255;
  } else {
    // Without a second corner the size in the file decides the far corner, so a file that states
    // none cannot be placed this way.
    if (info.Width <= 0 || info.Height <= 0) RaiseMsg(msg::ErrImageWithoutSize, {Name});
    CalcImgCells(this, Row1, Col1, 0, 0, info.Height, info.Width, props);
  }
  props.FileName = Name;
  AddImage(FileData, info.Kind, props, at_MoveAndResize);
}

void TXLSFile::Save(bool /*AutoClose*/, const std::u16string& FileName, const TOnGetFileName& OnGetFileName,
                    const TOnGetOutStream& OnGetOutStream, TStream* DataStream) {
  // Without an adapter the file is saved as XLS alone. With one, each chosen format is written in
  // the fixed order of the loop below.
  TExcelSaveFormatSet formats;
  if (FAdapter != nullptr) formats = FAdapter->SaveFormat;
  else formats.Include(snXLS);
  for (TExcelSaveFormatNative format : {snXLS, snCSVComma, snCSVSemiColon, snTabDelimited}) {
    if (!formats.Contains(format)) continue;
    // Starts from FileName again for each format, so a name changed by OnGetFileName for one
    // format does not carry over to the next.
    std::u16string name = FileName;
    TStream* out = DataStream;
    // Targets are tried in order: the caller's stream, a stream from the callback, and last a
    // file. The test for an existing file applies to the file case alone.
    if (out == nullptr && OnGetOutStream) OnGetOutStream(*this, format, out);
    if (out == nullptr) {
      if (OnGetFileName) OnGetFileName(*this, format, name);
      if (!AllowOverwritingFiles && FileExists(name)) RaiseMsg(msg::ErrCantWriteToFile, {name});
    }
    if (format == snXLS) {
      SaveAsXls(name, out);
      continue;
    }
    const char16_t delim = format == snCSVComma ? u',' : format == snCSVSemiColon ? u';' : u'\t';
    auto write = [&](TStream& s) { SaveAsTextDelim(s, *this, delim, TTextEncoding::teAscii); };
    // Also written beside the file and moved over it, so that a failure leaves the old one.
    if (out != nullptr) write(*out);
    else WriteFileReplacing(name, write);
  }
}

// Writes the workbook stream into a new document together with the other streams of the opened
// file. Without a stream the work goes through WriteFileReplacing.
void TXLSFile::SaveAsXls(const std::u16string& FileName, TStream* aStream) {
  // A read-only load kept no image of the other streams, so there is nothing complete to save.
  if (FLoadedReadOnly) RaiseMsg(msg::ErrLogical);
  auto write = [this](TStream& out) {
    // Encrypted as it was opened or as asked: a fresh FILEPASS and its cipher.
    std::vector<uint8_t> filePass;
    // FILEPASS says the properties are encrypted only when they are.
    TXlsEncryptionScheme scheme = FSaveScheme;
    if (FPlainProperties.empty()) scheme.Flags |= FlagDocPropsPlain;
    std::unique_ptr<TXlsCipher> cipher = NewFilePass(scheme, FSavePassword.Text(), filePass);
    // Comes before the cipher is moved into the record encryption below, as the properties are
    // encrypted with the same cipher. An empty result means that the image from the open is used
    // as it is.
    const std::vector<uint8_t> withProperties = PropertiesImage(cipher.get());
    const std::vector<uint8_t>& others = withProperties.empty() ? FOtherStreams : withProperties;
    TMemoryViewStream image(others.data(), others.size());
    TOle2File ole(&image);
    ole.PrepareForWrite(&out, msg::WorkbookStrName, {});
    // Set on every save, also when it is empty. A plain save thus removes the record of an earlier
    // encrypted one, and the empty one set by CopyToClipboard does no lasting harm.
    Workbook().Globals().SetFilePass(filePass);
    if (cipher) ole.SetWriteEncryption(std::make_unique<TXlsRecordCrypt>(std::move(cipher), true));
    // The flag tells the workbook whether the formula results are outdated at this moment.
    Workbook().SaveToStream(ole, IsFileModified);
    ole.Close();
  };
  if (aStream != nullptr) write(*aStream);
  else WriteFileReplacing(FileName, write);
}

// --- Cell comments ------------------------------------------------------------------

int32_t TXLSFile::GetCommentsCount(int32_t Row) {
  TWorkSheet* sheet = ActiveWorksheet();
  return sheet != nullptr ? sheet->GetCommentsCount(Row - 1) : 0;
}

std::u16string TXLSFile::GetCommentText(int32_t Row, int32_t aPos) {
  TWorkSheet* sheet = ActiveWorksheet();
  return sheet != nullptr ? sheet->GetCommentText(Row - 1, aPos) : std::u16string();
}

// Gives column 1 when the sheet reports no such comment, so the result is always a valid column
// number and cannot serve as a test for a comment.
int32_t TXLSFile::GetCommentColumn(int32_t Row, int32_t aPos) {
  TWorkSheet* sheet = ActiveWorksheet();
  const int32_t col = sheet != nullptr ? sheet->GetCommentColumn(Row - 1, aPos) : -1;
  return col < 0 ? 1 : col + 1;
}

void TXLSFile::AssignComment(int32_t Row, int32_t aPos, const std::u16string& Comment) {
  if (TWorkSheet* sheet = ActiveWorksheet()) sheet->AssignComment(Row - 1, aPos, Comment);
}

std::u16string TXLSFile::GetCellComment(int32_t Row, int32_t Col) {
  TWorkSheet* sheet = ActiveWorksheet();
  return sheet != nullptr ? sheet->GetCellComment(Row - 1, Col - 1) : std::u16string();
}

void TXLSFile::SetCellComment(int32_t Row, int32_t Col, const std::u16string& Value,
                              const TImageProperties& Properties) {
  TWorkSheet* sheet = ActiveWorksheet();
  if (sheet == nullptr) return;
  // The box is copied and moved to positions from 0. The caller's properties stay as they were.
  TImageProperties p = Properties;
  p.Col1 -= 1;
  p.Row1 -= 1;
  p.Col2 -= 1;
  p.Row2 -= 1;
  sheet->SetCellComment(Row - 1, Col - 1, Value, p);
}

TImageProperties TXLSFile::DefaultCommentBox(int32_t Row, int32_t Col) {
  TWorkSheet* sheet = ActiveWorksheet();
  TImageProperties p;
  if (sheet == nullptr) return p;
  // 130 by 75 pixels beside the cell (its merged range), from the row above.
  const TXlsCellRange merged = sheet->CellMergedBounds(Row - 1, Col - 1);
  // The height comes before the width. For C5 the box starts at row 4, column 3 + 1 = 4, which is
  // D4; if C and D are merged there, it starts one column further, in E.
  CalcImgCells(this, Row - 1, Col + (merged.Right - merged.Left + 1), 8, 14, 75, 130, p);
  return p;
}

void TXLSFile::AddNote(int32_t Row, int32_t Col, const std::u16string& Text, const std::u16string& Author) {
  TWorkSheet* sheet = ActiveWorksheet();
  if (sheet == nullptr) return;
  // Cells of the box from 0, as the sheet counts.
  TImageProperties p = DefaultCommentBox(Row, Col);
  p.Col1 -= 1, p.Row1 -= 1, p.Col2 -= 1, p.Row2 -= 1;
  TNoteRecord& note = sheet->AddNewComment(Row - 1, Col - 1, Text, p);
  if (!Author.empty()) note.SetAuthor(Author);
  IsFileModified = true;
}

bool TXLSFile::DeleteNote(int32_t Row, int32_t Col) {
  TWorkSheet* sheet = ActiveWorksheet();
  // Without a comment in the cell nothing is deleted and the modified flag stays as it is.
  if (sheet == nullptr || !sheet->FNotes.DeleteNote(Row - 1, Col - 1)) return false;
  IsFileModified = true;
  return true;
}

// --- Sheet, row and column operations ------------------------------------------------

namespace {
// The built-in name that holds a sheet's filtered range (Excel's
// _FilterDatabase), hidden and built-in.
const std::u16string FilterDatabaseNameText(1, static_cast<char16_t>(InternalNameRange_Filter_DataBase));
constexpr int32_t FilterDatabaseNameFlags = 0x21;
}  // namespace

// For settings that charts have as well, such as headers and margins. Gives a sheet of any kind
// and raises if there is none, so callers need no test for null, unlike with ActiveWorksheet.
TSheet& TXLSFile::ActiveSheetAny() {
  const int32_t index = ActiveSheetIndex();
  TSheet* sheet = Workbook().Sheets()[static_cast<size_t>(index)];
  if (sheet == nullptr) RaiseMsg(msg::ErrInvalidSheetNo, {int64_t{index}, int64_t{0}, int64_t{SheetCount()} - 1});
  return *sheet;
}

void TXLSFile::RestoreObjectCoords(int32_t SheetIndex) { Workbook().RestoreObjectCoords(SheetIndex); }

// Common way for changes to row and column sizes. RestoreObjectCoords comes after the change, so
// that it works with the new sizes; a change made without this wrapper has to call it itself.
void TXLSFile::ResizeActiveSheet(const std::function<void(TWorkSheet&)>& Change) {
  TWorkSheet* sheet = ActiveWorksheet();
  if (sheet == nullptr) return;
  Change(*sheet);
  RestoreObjectCoords(FActiveSheet - 1);
}

namespace {
// Whether the cell in column 1 of the row holds exactly the text Mark.
bool IsMarkedRow(TWorkSheet& Sheet, int32_t Row, const std::u16string& Mark) {
  const TXlsCellValue v = Sheet.Cells().GetValue(Row, 0);
  return v.Value.Type() == TVarType::Text && v.Value.AsText() == Mark;
}

// The index from 0 of the last row with a record or cells. An empty sheet gives -1, and loops that
// run down from it do not start.
int32_t LastSheetRow(TWorkSheet& Sheet) {
  return static_cast<int32_t>(std::max(Sheet.FCells.RowList().Count(), Sheet.FCells.CellList().Count())) - 1;
}
}  // namespace

void TXLSFile::DeleteMarkedRows(const std::u16string& Mark) {
  IsFileModified = true;
  TWorkSheet* sheet = ActiveWorksheet();
  if (sheet == nullptr) return;
  const int32_t index = ActiveSheetIndex();
  TWorkbook& workbook = Workbook();
  auto deleteRows = [&](int32_t First, int32_t Count) {
    workbook.DeleteRowsAndCols(index, First, Count, 0, 0);
  };
  // Neighbouring marked rows go in one deletion, which ends as deleting them
  // one by one from the last would, at the cost of one pass over the workbook.
  for (int32_t r = LastSheetRow(*sheet); r >= 0; --r) {
    if (!IsMarkedRow(*sheet, r, Mark)) continue;
    // The inner loop moves r up to the first row of the marked block. If rows 4 to 6 are marked,
    // last is 6 and r ends at 4, so three rows are deleted from row 4. Going upwards keeps the
    // indexes of the rows still to be tested.
    const int32_t last = r;
    while (r > 0 && IsMarkedRow(*sheet, r - 1, Mark)) --r;
    try {
      deleteRows(r, last - r + 1);
    } catch (const Exception&) {
      // The block could not go in one piece, so its rows are tried singly, from the last. Those
      // that cannot be deleted stay, and the rest still go.
      for (int32_t k = last; k >= r; --k) {
        try {
          deleteRows(k, 1);
        } catch (const Exception&) {
        }
      }
    }
  }
}

void TXLSFile::MakePageBreaks(const std::u16string& Mark) {
  TWorkSheet* sheet = ActiveWorksheet();
  if (sheet == nullptr) return;
  for (int32_t r = LastSheetRow(*sheet); r >= 0; --r) {
    if (!IsMarkedRow(*sheet, r, Mark)) continue;
    try {
      // Only the mark is emptied; the row stays. The break is set at r, so for a mark in row 10 r
      // is 9 and the break lies between rows 9 and 10, just above the marked row. A row that fails
      // is skipped.
      sheet->Cells().SetValueX2(r, 0, false, NoRuns, TVariant(), -1);
      sheet->InsertHPageBreak(r);
    } catch (const Exception&) {
    }
  }
  // A cleared mark may have been a formula.
  IsFileModified.Evaluator.reset();
}

void TXLSFile::ClearSheet() {
  TWorkSheet* sheet = ActiveWorksheet();
  if (sheet == nullptr) return;
  // The string table is passed because the text cells refer to strings in it, and clearing them
  // gives those references up.
  sheet->ClearValues(&Workbook().Globals().SST());
  SelectSheet(FActiveSheet);
  IsFileModified = true;
}

std::u16string TXLSFile::GetActiveSheetCodeName() { return ActiveSheetAny().GetCodeName(); }

void TXLSFile::SetActiveSheetCodeName(const std::u16string& Value) {
  // Found before the loop, so an invalid active sheet raises first. The names are compared
  // exactly, including upper and lower case.
  TSheet& active = ActiveSheetAny();
  TSheetList& sheets = Workbook().Sheets();
  for (size_t i = 0; i < sheets.Count(); ++i)
    if (sheets[i] != nullptr && sheets[i]->GetCodeName() == Value) RaiseMsg(msg::ErrDuplicatedSheetName, {Value});
  active.SetCodeName(Value);
}

// Sizes and visibility.

int32_t TXLSFile::GetColumnWidth(int32_t aCol) {
  TWorkSheet* sheet = ActiveWorksheet();
  return sheet != nullptr ? sheet->GetColWidth(aCol - 1) : 0;
}

// The extra argument makes a hidden column count as 0 wide. GetColumnWidth gives the stored width
// whether the column is hidden or not.
int32_t TXLSFile::GetColumnWidthHiddenIsZero(int32_t aCol) {
  TWorkSheet* sheet = ActiveWorksheet();
  return sheet != nullptr ? sheet->GetColWidth(aCol - 1, true) : 0;
}

int32_t TXLSFile::GetRowHeight(int32_t aRow) {
  TWorkSheet* sheet = ActiveWorksheet();
  return sheet != nullptr ? sheet->GetRowHeight(aRow - 1) : 0;
}

int32_t TXLSFile::GetRowHeightHiddenIsZero(int32_t aRow) {
  TWorkSheet* sheet = ActiveWorksheet();
  return sheet != nullptr ? sheet->GetRowHeight(aRow - 1, true) : 0;
}

void TXLSFile::SetColumnWidth(int32_t aCol, int32_t Value) {
  ResizeActiveSheet([&](TWorkSheet& sheet) { sheet.SetColWidth(aCol - 1, Value); });
}

void TXLSFile::SetRowHeight(int32_t aRow, int32_t Value) {
  ResizeActiveSheet([&](TWorkSheet& sheet) { sheet.SetRowHeight(aRow - 1, Value); });
}

bool TXLSFile::GetRowHidden(int32_t aRow) {
  TWorkSheet* sheet = ActiveWorksheet();
  return sheet != nullptr && sheet->GetRowHidden(aRow - 1);
}

bool TXLSFile::GetColumnHidden(int32_t aCol) {
  TWorkSheet* sheet = ActiveWorksheet();
  // Max_Columns is the last column counted from 0, so the last one here is Max_Columns + 1.
  // Columns outside the sheet are reported as visible.
  if (sheet == nullptr || aCol < 1 || aCol > Max_Columns + 1) return false;
  return sheet->GetColHidden(aCol - 1);
}

void TXLSFile::SetRowHidden(int32_t aRow, bool Value) {
  ResizeActiveSheet([&](TWorkSheet& sheet) { sheet.SetRowHidden(aRow - 1, Value); });
}

void TXLSFile::SetColumnHidden(int32_t aCol, bool Value) {
  if (aCol < 1 || aCol > Max_Columns + 1) return;
  ResizeActiveSheet([&](TWorkSheet& sheet) { sheet.SetColHidden(aCol - 1, Value); });
}

int32_t TXLSFile::GetDefaultColWidth() {
  TWorkSheet* sheet = ActiveWorksheet();
  return sheet != nullptr ? sheet->FDefColWidth : 10;
}

int32_t TXLSFile::GetDefaultRowHeight() {
  TWorkSheet* sheet = ActiveWorksheet();
  return sheet != nullptr ? sheet->FDefRowHeight : 255;
}

bool TXLSFile::GetAutoRowHeight(int32_t Row) {
  TWorkSheet* sheet = ActiveWorksheet();
  // On a sheet without rows of its own the height counts as automatic.
  return sheet == nullptr || sheet->FCells.RowList().IsAutoRowHeight(Row - 1);
}

void TXLSFile::SetAutoRowHeight(int32_t Row, bool Value) {
  if (TWorkSheet* sheet = ActiveWorksheet()) sheet->FCells.RowList().AutoRowHeight(Row - 1, Value);
}

std::vector<bool> TXLSFile::GetUsedPaletteColors() {
  TWorkbookGlobals& g = Workbook().Globals();
  return g.XF().GetUsedColors(57, g.Fonts());
}

// Page, print and window settings.

std::u16string TXLSFile::GetPageHeader() { return ActiveSheetAny().GetPageHeader(); }
void TXLSFile::SetPageHeader(const std::u16string& Value) { ActiveSheetAny().SetPageHeader(Value); }
std::u16string TXLSFile::GetPageFooter() { return ActiveSheetAny().GetPageFooter(); }
void TXLSFile::SetPageFooter(const std::u16string& Value) { ActiveSheetAny().SetPageFooter(Value); }
TXlsMargins TXLSFile::GetMargins() { return ActiveSheetAny().GetMargins(); }
void TXLSFile::SetMargins(const TXlsMargins& Value) { ActiveSheetAny().SetMargins(Value); }
int32_t TXLSFile::GetSheetZoom() { return ActiveSheetAny().GetSheetZoom(); }

void TXLSFile::SetSheetZoom(int32_t Value) {
  if (TWorkSheet* sheet = ActiveWorksheet()) sheet->SetSheetZoom(Value);
}

void TXLSFile::FreezePanes(int32_t Row, int32_t Col) {
  // A row or column before the first freezes nothing, rather than wrapping
  // round in the pane's 16-bit fields.
  ActiveSheetAny().FreezePanes(std::clamp(Row, 1, Max_Rows + 1) - 1, std::clamp(Col, 1, Max_Columns + 1) - 1);
}

void TXLSFile::GetFrozenPanes(int32_t& Row, int32_t& Col) {
  // Adds back the 1 that FreezePanes takes off: cell (3, 2) is stored as (2, 1), meaning two rows
  // and one column frozen, and comes back as (3, 2).
  ActiveSheetAny().GetFrozenPanes(Row, Col);
  ++Row;
  ++Col;
}

void TXLSFile::SplitWindow(int32_t xOffset, int32_t yOffset) { ActiveSheetAny().SplitWindow(xOffset, yOffset); }

void TXLSFile::GetSplitWindow(int32_t& xOffset, int32_t& yOffset) {
  ActiveSheetAny().GetSplitWindow(xOffset, yOffset);
}

// A getter of the active worksheet with its value on any other sheet, and the
// setter that changes only a worksheet.
#define ROWVAULT_WORKSHEET_SETTING(Type, Name, ChartValue)             \
  Type TXLSFile::Get##Name() {                                         \
    TWorkSheet* sheet = ActiveWorksheet();                             \
    return sheet != nullptr ? sheet->Get##Name() : ChartValue;         \
  }                                                                    \
  void TXLSFile::Set##Name(Type Value) {                               \
    if (TWorkSheet* sheet = ActiveWorksheet()) sheet->Set##Name(Value); \
  }

// Each line makes one getter and one setter. On a chart sheet, for example, GetPrintScale returns
// 100 and SetPrintScale does nothing.
ROWVAULT_WORKSHEET_SETTING(bool, ShowGridLines, true)
ROWVAULT_WORKSHEET_SETTING(bool, ShowGridHeaders, true)
ROWVAULT_WORKSHEET_SETTING(bool, PrintGridLines, true)
ROWVAULT_WORKSHEET_SETTING(bool, PrintHCentered, false)
ROWVAULT_WORKSHEET_SETTING(bool, PrintVCentered, false)
ROWVAULT_WORKSHEET_SETTING(bool, PrintToFit, false)
ROWVAULT_WORKSHEET_SETTING(int32_t, PrintNumberOfHorizontalPages, 1)
ROWVAULT_WORKSHEET_SETTING(int32_t, PrintNumberOfVerticalPages, 1)
ROWVAULT_WORKSHEET_SETTING(int32_t, PrintScale, 100)
ROWVAULT_WORKSHEET_SETTING(int32_t, PrintOptions, 0)
ROWVAULT_WORKSHEET_SETTING(int32_t, PrintCopies, 1)
ROWVAULT_WORKSHEET_SETTING(int32_t, PrintPaperSize, 0)
ROWVAULT_WORKSHEET_SETTING(int32_t, PrintXResolution, 600)
ROWVAULT_WORKSHEET_SETTING(int32_t, PrintYResolution, 600)
#undef ROWVAULT_WORKSHEET_SETTING

TPrinterDriverSettings TXLSFile::GetPrinterDriverSettings() {
  TWorkSheet* sheet = ActiveWorksheet();
  return sheet != nullptr ? sheet->GetPrinterDriverSettings() : TPrinterDriverSettings();
}

void TXLSFile::SetPrinterDriverSettings(const TPrinterDriverSettings& Value) {
  if (TWorkSheet* sheet = ActiveWorksheet()) sheet->SetPrinterDriverSettings(Value);
}

// Page breaks: the number is the sheet's break position unchanged, so that a
// break at Row lies below row Row counted from 1.

void TXLSFile::InsertHPageBreak(int32_t Row) {
  // Passed on without the usual shift by 1, here and in the other break calls: a break at 9
  // separates rows 9 and 10.
  if (TWorkSheet* sheet = ActiveWorksheet()) sheet->InsertHPageBreak(Row);
}
void TXLSFile::InsertVPageBreak(int32_t Col) {
  if (TWorkSheet* sheet = ActiveWorksheet()) sheet->InsertVPageBreak(Col);
}
void TXLSFile::DeleteHPageBreak(int32_t Row) {
  if (TWorkSheet* sheet = ActiveWorksheet()) sheet->DeleteHPageBreak(Row);
}
void TXLSFile::DeleteVPageBreak(int32_t Col) {
  if (TWorkSheet* sheet = ActiveWorksheet()) sheet->DeleteVPageBreak(Col);
}
bool TXLSFile::HasHPageBreak(int32_t Row) {
  TWorkSheet* sheet = ActiveWorksheet();
  return sheet != nullptr && sheet->HasHPageBreak(Row);
}
bool TXLSFile::HasVPageBreak(int32_t Col) {
  TWorkSheet* sheet = ActiveWorksheet();
  return sheet != nullptr && sheet->HasVPageBreak(Col);
}

// Merged cells.

namespace {
TXlsCellRange FromEngine(const TXlsCellRange& r) { return {r.Left + 1, r.Top + 1, r.Right + 1, r.Bottom + 1}; }
}  // namespace

TXlsCellRange TXLSFile::GetCellMergedBounds(int32_t aRow, int32_t aCol) {
  TWorkSheet* sheet = ActiveWorksheet();
  // For a cell that is not merged the range has the cell itself as both corners. The order of the
  // fields is left, top, right, bottom, so B2:C4 arrives as 1, 1, 2, 3 and leaves as 2, 2, 3, 4.
  return sheet != nullptr ? FromEngine(sheet->CellMergedBounds(aRow - 1, aCol - 1)) : TXlsCellRange{};
}

TXlsCellRange TXLSFile::GetCellMergedList(int32_t index) {
  TWorkSheet* sheet = ActiveWorksheet();
  return sheet != nullptr ? FromEngine(sheet->CellMergedList(index)) : TXlsCellRange{};
}

void TXLSFile::MergeCells(int32_t FirstRow, int32_t FirstCol, int32_t LastRow, int32_t LastCol) {
  if (TWorkSheet* sheet = ActiveWorksheet()) sheet->MergeCells(FirstRow - 1, FirstCol - 1, LastRow - 1, LastCol - 1);
}

void TXLSFile::UnMergeCells(int32_t FirstRow, int32_t FirstCol, int32_t LastRow, int32_t LastCol) {
  if (TWorkSheet* sheet = ActiveWorksheet())
    sheet->UnMergeCells(FirstRow - 1, FirstCol - 1, LastRow - 1, LastCol - 1);
}

int32_t TXLSFile::CellMergedListCount() {
  TWorkSheet* sheet = ActiveWorksheet();
  return sheet != nullptr ? sheet->CellMergedListCount() : 0;
}

// Outline.

int32_t TXLSFile::GetRowOutlineLevel(int32_t aRow) {
  TWorkSheet* sheet = ActiveWorksheet();
  return sheet != nullptr ? sheet->GetRowOutlineLevel(aRow - 1) : 0;
}

// Both ends are included, and a range with LastRow before FirstRow changes nothing.
void TXLSFile::SetRowOutlineLevel(int32_t FirstRow, int32_t LastRow, int32_t Level) {
  if (TWorkSheet* sheet = ActiveWorksheet())
    for (int32_t r = FirstRow; r <= LastRow; ++r) sheet->SetRowOutlineLevel(r - 1, Level);
}

int32_t TXLSFile::GetColOutlineLevel(int32_t aCol) {
  TWorkSheet* sheet = ActiveWorksheet();
  return sheet != nullptr ? sheet->GetColOutlineLevel(aCol - 1) : 0;
}

void TXLSFile::SetColOutlineLevel(int32_t FirstCol, int32_t LastCol, int32_t Level) {
  if (TWorkSheet* sheet = ActiveWorksheet())
    for (int32_t c = FirstCol; c <= LastCol; ++c) sheet->SetColOutlineLevel(c - 1, Level);
}

// Autofilter.

TNameRecord* TXLSFile::FilterDatabaseName(int32_t SheetIndex) {
  return Workbook().Globals().GetName(SheetIndex, FilterDatabaseNameText);
}

// Sets the filter arrows on one row and defines the hidden name that records the range. A col2
// before col1 is the way to ask for the filter to be removed.
void TXLSFile::SetAutoFilter(int32_t row, int32_t col1, int32_t col2) {
  TWorkSheet* sheet = ActiveWorksheet();
  if (sheet == nullptr) return;
  if (col2 < col1) {
    RemoveAutoFilter();
    return;
  }
  if (row < 1 || row > Max_Rows + 1) RaiseMsg(msg::ErrInvalidRow, {int64_t{row} - 1});
  // The error names the column that is at fault, counted from 0: the first one if it lies before
  // the sheet, otherwise the last.
  if (col1 < 1 || col2 > Max_Columns + 1) RaiseMsg(msg::ErrInvalidCol, {int64_t{col1 < 1 ? col1 : col2} - 1});
  // The name first: it is what can fail, and the sheet then stays as it was.
  TWorkbookGlobals& globals = Workbook().Globals();
  const int32_t index = ActiveSheetIndex();
  const std::u16string r = Utf8ToUtf16(std::to_string(row));
  TXlsNamedRange range;
  range.Name = FilterDatabaseNameText;
  // An absolute range in one row. Row 3 with columns 2 to 4 gives =$B$3:$D$3.
  range.RangeFormula = u"=$" + EncodeColumn(col1) + u"$" + r + u":$" + EncodeColumn(col2) + u"$" + r;
  range.OptionFlags = FilterDatabaseNameFlags;
  // Already counted from 0, as AddName wants it. AddRange takes the same field from 1 and shifts
  // it.
  range.NameSheetIndex = index;
  TSheetFormulaContext context(globals, index, &sheet->Cells());
  globals.AddName(range, [&](const TXlsNamedRange& R) { return TNameRecord::CreateFromRange(R, globals, context); });
  sheet->SetAutoFilter(row - 1, col1 - 1, col2 - 1);
}

void TXLSFile::RemoveAutoFilter() {
  if (TWorkSheet* sheet = ActiveWorksheet()) sheet->RemoveAutoFilter();
}

bool TXLSFile::HasAutoFilter() {
  TWorkSheet* sheet = ActiveWorksheet();
  return sheet != nullptr && sheet->HasAutoFilter();
}

bool TXLSFile::HasAutoFilter(int32_t row, int32_t col) {
  if (!HasAutoFilter()) return false;
  // With no range recorded all four bounds are -1, so no cell counted from 1 lies inside.
  const TXlsCellRange r = GetAutoFilterRange();
  return row >= r.Top && row <= r.Bottom && col >= r.Left && col <= r.Right;
}

TXlsCellRange TXLSFile::GetAutoFilterRange() {
  const TXlsCellRange none{-1, -1, -1, -1};
  TWorkSheet* sheet = ActiveWorksheet();
  if (sheet == nullptr || !sheet->HasAutoFilter()) return none;
  // The sheet itself says only whether it has a filter. The cells are taken from the hidden name,
  // and if that is missing the result is the same as without a filter.
  const TNameRecord* name = FilterDatabaseName(ActiveSheetIndex());
  if (name == nullptr) return none;
  return TXlsCellRange{name->GetC1() + 1, name->GetR1() + 1, name->GetC2() + 1, name->GetR2() + 1};
}

// Cells of a row by position.

namespace {
// The row's cells in column order, or null.
TCellRecordList* SortedRow(TWorkSheet* Sheet, int32_t Row) {
  if (Sheet == nullptr || Row < 1 || Row > Max_Rows + 1) return nullptr;
  TCellRecordList* list = Sheet->Cells().Row(Row - 1);
  // Sorts the row in place when needed, so even these reading calls can reorder the stored list.
  // Slot numbers found earlier are no longer valid afterwards.
  if (list != nullptr && !list->Sorted) list->Sort();
  return list;
}

// Empty slots stand at the end of a sorted row.
int32_t CellsIn(const TCellRecordList& List) {
  // Counts back over the empty slots at the end. It relies on the row being sorted, so call it
  // after SortedRow.
  size_t n = List.Count();
  while (n > 0 && !List.HasCell(n - 1)) --n;
  return static_cast<int32_t>(n);
}
}  // namespace

int32_t TXLSFile::ColIndexCount(int32_t Row) {
  const TCellRecordList* list = SortedRow(ActiveWorksheet(), Row);
  return list != nullptr ? CellsIn(*list) : 0;
}

// The column of the cell with this number in its row. With cells in B, D and F number 2 gives 4,
// for D. A number outside the row gives 0, which is not a valid column.
int32_t TXLSFile::ColByIndex(int32_t Row, int32_t ColIndex) {
  const TCellRecordList* list = SortedRow(ActiveWorksheet(), Row);
  if (list == nullptr || ColIndex < 1 || ColIndex > CellsIn(*list)) return 0;
  return list->ColumnAt(static_cast<size_t>(ColIndex - 1)) + 1;
}

int32_t TXLSFile::ColIndex(int32_t Row, int32_t Col) {
  TCellRecordList* list = SortedRow(ActiveWorksheet(), Row);
  if (list == nullptr) return 1;
  // The other direction of ColByIndex: with cells in B, D and F column 4 gives 2. Whether Find met
  // a cell is not reported, so the caller has to compare with ColByIndex. A row without a list
  // gives 1.
  int32_t index = 0;
  list->Find(Col - 1, index);
  return index + 1;
}

// --- Autofit ------------------------------------------------------------------------------

namespace {
// A 1-based row or column as the engine counts, without overflow at the ends.
int32_t FromOne(int32_t n) { return static_cast<int32_t>(std::clamp<int64_t>(int64_t{n} - 1, -1, Max_Rows + 1)); }
}  // namespace

void TXLSFile::AutofitCol(int32_t Col1, int32_t Col2, bool IgnoreStrings, double Adjustment) {
  // The measurer lives for one call, and the object positions are restored once, after all the
  // columns have their new widths.
  ResizeActiveSheet([&](TWorkSheet& sheet) {
    const std::unique_ptr<TFontMeasurer> measurer = CreateFontMeasurer();
    RecalcColWidths(sheet, *measurer, FromOne(Col1), FromOne(Col2), Adjustment, IgnoreStrings);
  });
}

void TXLSFile::AutofitRow(int32_t row1, int32_t row2, bool AutofitNotAutofittingRows, bool keepHeightAutomatic,
                          double adjustment) {
  ResizeActiveSheet([&](TWorkSheet& sheet) {
    const std::unique_ptr<TFontMeasurer> measurer = CreateFontMeasurer();
    RecalcRowHeights(sheet, *measurer, FromOne(row1), FromOne(row2), adjustment, keepHeightAutomatic,
                     AutofitNotAutofittingRows);
  });
}

void TXLSFile::AutofitRowsOnWorkbook(bool AutofitNotAutofittingRows, bool KeepSizesAutomatic, double Adjustment) {
  TWorkbook& workbook = Workbook();
  // One measurer serves all the sheets. The loop goes past ResizeActiveSheet, which knows only the
  // active sheet, and therefore restores the objects of each worksheet itself.
  const std::unique_ptr<TFontMeasurer> measurer = CreateFontMeasurer();
  for (int32_t i = 0; i < workbook.SheetCount(); ++i) {
    TSheet* sheet = workbook.Sheets()[static_cast<size_t>(i)];
    if (TWorkSheet* ws = sheet != nullptr ? sheet->AsWorkSheet() : nullptr) {
      RecalcRowHeights(*ws, *measurer, 0, Max_Rows, Adjustment, KeepSizesAutomatic, AutofitNotAutofittingRows);
      RestoreObjectCoords(i);
    }
  }
}

// --- Clipboard ------------------------------------------------------------------------

TClipboard& TXLSFile::Clipboard() {
  // An adapter can supply its own clipboard; otherwise the one of the system is used.
  return FAdapter != nullptr && FAdapter->Clipboard != nullptr ? *FAdapter->Clipboard : SystemClipboard();
}

void TXLSFile::CopyToClipboard(const TXlsCellRange& Range) {
  TMemoryStream text;
  TMemoryStream document;
  TWorkSheet* sheet = ActiveWorksheet();
  // A range that is not valid leaves both streams empty, and the clipboard then gets empty
  // content. An empty sheet comes here in this way, with MaxCol and MaxRow 0.
  if (sheet != nullptr && Range.Left >= 1 && Range.Top >= 1 && Range.Right >= Range.Left &&
      Range.Bottom >= Range.Top) {
    // The text in UTF-8, so that every character reaches the clipboard's Unicode text.
    SaveRangeAsTextDelim(text, *this, u'\t', Range, TTextEncoding::teUtf8);
    if (FLoadedReadOnly) RaiseMsg(msg::ErrLogical);
    TMemoryViewStream image(FOtherStreams.data(), FOtherStreams.size());
    TOle2File ole(&image);
    ole.PrepareForWrite(&document, msg::WorkbookStrName, {});
    // What goes to the clipboard is never encrypted.
    Workbook().Globals().SetFilePass({});
    // The text export above takes the range from 1, the workbook from 0.
    const TXlsCellRange range{Range.Left - 1, Range.Top - 1, Range.Right - 1, Range.Bottom - 1};
    Workbook().SaveRangeToStream(ole, FActiveSheet - 1, range, IsFileModified);
    ole.Close();
  }
  const std::vector<uint8_t>& utf8 = text.Data();
  // Text and document are set in one call, so that both forms on the clipboard come from the same
  // range. The text goes from UTF-8 to UTF-16 for it.
  Clipboard().SetContent(Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(utf8.data()), utf8.size())),
                         document.Data());
}

void TXLSFile::CopyToClipboard() { CopyToClipboard(TXlsCellRange{1, 1, MaxCol(), MaxRow()}); }

void TXLSFile::PasteFromClipboard(int32_t Row, int32_t Col) {
  // Called only for its check: without an open file this raises before the clipboard is read.
  Workbook();
  TClipboard& clipboard = Clipboard();
  std::vector<uint8_t> document;
  // The workbook form comes first, because it keeps formats and types. The text is used when that
  // form is missing, and its values are then recognised anew as they are loaded.
  if (clipboard.GetBiff8(document)) {
    PasteBiff8(document, Row, Col);
    return;
  }
  std::u16string text;
  if (!clipboard.GetText(text)) return;
  std::string utf8 = Utf16ToUtf8(text);
  TMemoryViewStream in(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size());
  TTextReader reader(in, TTextEncoding::teUtf8, false);
  // Note the order of the last two arguments: the column comes before the row.
  LoadFromTextDelim(reader, *this, u'\t', {}, Col, Row);
}

void TXLSFile::PasteBiff8(const std::vector<uint8_t>& Document, int32_t Row, int32_t Col) {
  // The clipboard document is opened as a file of its own, without an adapter. It disappears at
  // the end of the call, so all that is kept must be copied into this workbook.
  TXLSFile source(nullptr);
  source.Connect();
  TMemoryViewStream in(Document.data(), Document.size());
  source.LoadFromStream(in);
  if (source.SheetCount() < 1 || !source.IsWorksheet(1)) return;
  TWorkSheet* active = ActiveWorksheet();
  if (active == nullptr) return;
  source.SetActiveSheet(1);
  // The stored dimensions, last row and column exclusive, inside the sheet's limits.
  const TDimensionsRec& dims = source.Workbook().GetWorkSheets(0)->OriginalDimensions;
  // The bounds are in 64 bits, so the sums below cannot overflow. With FirstRow 2 and LastRow 5
  // the rows 2, 3 and 4 are copied, and pasting at row 10 ends at row 12.
  const int64_t firstRow = dims.FirstRow;
  const int64_t lastRow = std::min<int64_t>(dims.LastRow, int64_t{Max_Rows} + 1) - 1;
  const int64_t firstCol = dims.FirstCol;
  const int64_t lastCol = std::min<int64_t>(dims.LastCol, int64_t{Max_Columns} + 1) - 1;
  if (lastRow < firstRow || lastCol < firstCol) return;
  // Refused whole rather than pasted in part.
  const int64_t endRow = int64_t{Row} + (lastRow - firstRow);
  const int64_t endCol = int64_t{Col} + (lastCol - firstCol);
  if (Row < 1 || endRow > int64_t{Max_Rows} + 1) RaiseMsg(msg::ErrInvalidRow, {Row < 1 ? int64_t{Row} : endRow});
  if (Col < 1 || endCol > int64_t{Max_Columns} + 1) RaiseMsg(msg::ErrInvalidCol, {Col < 1 ? int64_t{Col} : endCol});

  // Each source format and font is looked up once.
  std::vector<int32_t> formats(static_cast<size_t>(std::max(source.FormatListCount(), 0)), -1);
  // Numbers in the source mean nothing in this workbook, so each is translated when it is first
  // met; -1 stands for not yet translated.
  std::vector<int32_t> fonts(static_cast<size_t>(std::max(source.FontListCount(), 0)), -1);
  auto formatOf = [&](int32_t XF) {
    if (XF < 0) return -1;  // no cell there: the value goes, the format stays
    // A format number beyond the source's list is treated as format 0, in the same way as FormatOf
    // reads it.
    const size_t i = static_cast<size_t>(XF) < formats.size() ? static_cast<size_t>(XF) : 0;
    if (formats.empty()) return AddFormat(source.GetFormatList(XF));
    if (formats[i] < 0) formats[i] = AddFormat(source.GetFormatList(static_cast<int32_t>(i)));
    return formats[i];
  };
  auto fontOf = [&](int32_t Font) {
    const size_t i = static_cast<size_t>(Font);
    if (i >= fonts.size()) return AddFont(source.GetFontList(Font));
    if (fonts[i] < 0) fonts[i] = AddFont(source.GetFontList(Font));
    return fonts[i];
  };
  TXlsCellValue v;
  TRTFRunList runs;
  for (int64_t r = firstRow; r <= lastRow; ++r)
    for (int64_t c = firstCol; c <= lastCol; ++c) {
      // The source was just loaded and not changed, so formula cells give their stored results
      // without a recalculation. The runs come with characters from 1, as AssignCellValueX2
      // expects them.
      source.GetCellValueX2(static_cast<int32_t>(r + 1), static_cast<int32_t>(c + 1), v, runs);
      const auto row = static_cast<int32_t>(Row + r - firstRow);
      const auto col = static_cast<int32_t>(Col + c - firstCol);
      // A place without a cell empties the target's value, and costs nothing (no
      // ROW record) where the target has none either.
      size_t slot;
      if (v.XF < 0 && active->Cells().FindSlot(row - 1, col - 1, slot) == nullptr) continue;
      // Has to follow the test above, which needs the source's own number to tell an empty place
      // from a cell.
      v.XF = formatOf(v.XF);
      v.IsFormula = false;
      for (TRTFRun& run : runs) run.FontIndex = static_cast<uint16_t>(fontOf(run.FontIndex));
      AssignCellValueX2(row, col, v, runs);
    }
  IsFileModified = true;
}

}  // namespace rowvault

// --- Hyperlinks ----------------------------------------------------------------------

namespace rowvault {

namespace {
// The contract's 1-based range as the engine's 0-based one, and back.
TXlsCellRange Lowered(const TXlsCellRange& R, int32_t By) {
  // By is 1 on the way in and -1 on the way out: cell B2 goes in as 2, 2, 2, 2 and is stored as 1,
  // 1, 1, 1.
  return TXlsCellRange{R.Left - By, R.Top - By, R.Right - By, R.Bottom - By};
}
}  // namespace

THLinkList* TXLSFile::HyperLinks() {
  TWorkSheet* sheet = ActiveWorksheet();
  return sheet != nullptr ? &sheet->FHLinks : nullptr;
}

THLinkRecord& TXLSFile::HyperLinkAt(int32_t HyperLinkIndex) {
  THLinkList* links = HyperLinks();
  // A sheet that is not a worksheet counts as having no links, so any number raises the range
  // error there instead of reaching a null list.
  const int32_t count = links != nullptr ? static_cast<int32_t>(links->Count()) : 0;
  if (HyperLinkIndex < 1 || HyperLinkIndex > count)
    RaiseMsg(msg::ErrXlsIndexOutBounds, {int64_t{HyperLinkIndex}, u"HyperLinkIndex", int64_t{1}, int64_t{count}});
  return *(*links)[static_cast<size_t>(HyperLinkIndex - 1)];
}

int32_t TXLSFile::HyperLinkCount() {
  THLinkList* links = HyperLinks();
  return links != nullptr ? static_cast<int32_t>(links->Count()) : 0;
}

THyperLink TXLSFile::GetHyperLink(int32_t HyperLinkIndex) { return HyperLinkAt(HyperLinkIndex).GetProperties(); }

void TXLSFile::SetHyperLink(int32_t HyperLinkIndex, const THyperLink& Value) {
  HyperLinkAt(HyperLinkIndex).SetProperties(Value);
}

TXlsCellRange TXLSFile::GetHyperLinkCellRange(int32_t HyperLinkIndex) {
  return Lowered(HyperLinkAt(HyperLinkIndex).GetCellRange(), -1);
}

void TXLSFile::SetHyperLinkCellRange(int32_t HyperLinkIndex, const TXlsCellRange& CellRange) {
  // Called for its check alone. Once it returns, the list exists and the number is in range, so
  // the next line needs no test.
  HyperLinkAt(HyperLinkIndex);
  HyperLinks()->SetCellRange(static_cast<size_t>(HyperLinkIndex - 1), Lowered(CellRange, 1));
}

void TXLSFile::AddHyperLink(const TXlsCellRange& CellRange, const THyperLink& Value) {
  THLinkList* links = HyperLinks();
  if (links == nullptr) return;
  links->Add(THLinkRecord::CreateNew(Lowered(CellRange, 1), Value));
}

void TXLSFile::DeleteHyperLink(int32_t HyperLinkIndex) {
  // The same check as in SetHyperLinkCellRange, before the list is used without a test.
  HyperLinkAt(HyperLinkIndex);
  HyperLinks()->Delete(static_cast<size_t>(HyperLinkIndex - 1));
}

// --- Encryption -----------------------------------------------------------------------

void TXLSFile::SetSaveEncryption(TSaveEncryption aMode, std::u16string_view aPassword) {
  switch (aMode) {
    // Leaves what OpenStream stored: the scheme and password of the opened file, or none for a
    // plain file.
    case TSaveEncryption::Keep: return;
    case TSaveEncryption::Decrypt:
      FSaveScheme = TXlsEncryptionScheme{};
      FSavePassword.Clear();
      return;
    case TSaveEncryption::Encrypt: {
      // An empty password means the one already held, from the opened file or an earlier call. If
      // there is none the call raises, and the scheme has not been changed.
      if (!aPassword.empty()) FSavePassword.Assign(aPassword);
      if (FSavePassword.Empty()) RaiseMsg(msg::ErrWrongPassword);
      // The header of an RC4 CryptoAPI file opened is kept; any other gets the default one.
      if (FSaveScheme.Kind != TXlsEncryptionKind::Rc4CryptoApi) {
        FSaveScheme = TXlsEncryptionScheme{};
        FSaveScheme.Kind = TXlsEncryptionKind::Rc4CryptoApi;
      }
      return;
    }
  }
}

void TXLSFile::SetSaveEncryption(const TXlsEncryptionScheme& aScheme, std::u16string_view aPassword) {
  // Checked before anything is stored, so a refused call keeps the earlier settings. An empty
  // password is accepted only together with no encryption.
  if (aScheme.Kind != TXlsEncryptionKind::None && aPassword.empty()) RaiseMsg(msg::ErrWrongPassword);
  FSaveScheme = aScheme;
  FSaveScheme.Flags |= FlagDocPropsPlain;  // only the properties read can be encrypted again
  FSavePassword.Assign(aPassword);
}

// Decrypts the document properties of the opened file into FPlainProperties, so that a save can
// encrypt them with its new key. Called by OpenStream after the password, the scheme and the other
// streams are in place.
void TXLSFile::LoadEncryptedProperties() {
  // Unreadable properties are left as they are, and no longer said to be encrypted.
  FSaveScheme.Flags |= FlagDocPropsPlain;
  const TBaseRecord* filePass = Workbook().Globals().FilePass();
  if (filePass == nullptr) return;
  std::vector<uint8_t> stream;
  try {
    TMemoryViewStream image(FOtherStreams.data(), FOtherStreams.size());
    TOle2File doc(&image);
    // The stream is missing in a file without encrypted properties. The error is caught below and
    // the file opens as usual.
    doc.SelectStream(PropertyStreamName);
    stream.resize(static_cast<size_t>(doc.Length()));
    doc.ReadMem(stream.data(), doc.Length());
  } catch (const Exception&) {
    return;
  }
  TXlsEncryptionScheme scheme;
  std::unique_ptr<TXlsCipher> cipher =
      OpenFilePass(filePass->Data.data(), filePass->DataSize(), FSavePassword.Text(), scheme);
  // A null cipher in the last place means that the stream is only decrypted. PropertiesImage calls
  // it the other way round, to encrypt.
  if (!cipher || !RecryptPropertyStream(stream, cipher.get(), nullptr)) return;
  // Stored once the whole stream is decrypted, and then the flag is turned back. So the flag is
  // clear only when there are properties to encrypt.
  FPlainProperties = std::move(stream);
  FSaveScheme.Flags &= ~FlagDocPropsPlain;
}

// Gives the image of the other streams with the properties as this save needs them, encrypted or
// plain. Empty means there are no decrypted properties and FOtherStreams can be used unchanged.
std::vector<uint8_t> TXLSFile::PropertiesImage(TXlsCipher* aCipher) {
  if (FPlainProperties.empty()) return {};
  TMemoryViewStream image(FOtherStreams.data(), FOtherStreams.size());
  TOle2File doc(&image);
  TMemoryStream out;
  // The cipher is null for a plain save. The flag is tested as well because SetSaveEncryption with
  // a full scheme sets it, and the properties must then be written plain.
  const bool encrypt = aCipher != nullptr && FSaveScheme.Kind == TXlsEncryptionKind::Rc4CryptoApi &&
                       (FSaveScheme.Flags & FlagDocPropsPlain) == 0;
  // A copy, since the encryption works in place and FPlainProperties is needed again for the next
  // save.
  std::vector<uint8_t> stream = FPlainProperties;
  if (encrypt && RecryptPropertyStream(stream, nullptr, aCipher)) {
    doc.PrepareForWrite(&out, PropertyStreamName, {});
    doc.WriteMem(stream.data(), static_cast<int64_t>(stream.size()));
    doc.Close();
    return out.TakeData();
  }
  // No other scheme can hold them encrypted: they become plain streams.
  doc.PrepareForWrite(&out, msg::WorkbookStrName, {PropertyStreamName});
  doc.Close();
  std::vector<uint8_t> result = out.TakeData();
  // Each pass takes the image so far, adds one stream and gives a new image. Only the two summary
  // streams are written back; other parts of the encrypted stream are skipped.
  for (const TPropertyPart& part : PropertyStreamParts(FPlainProperties)) {
    if (part.Name != SummaryStreamName && part.Name != DocSummaryStreamName) continue;
    TMemoryViewStream from(result.data(), result.size());
    TOle2File plain(&from);
    TMemoryStream to;
    plain.PrepareForWrite(&to, part.Name, {}, true);
    plain.WriteMem(part.Data.data(), static_cast<int64_t>(part.Data.size()));
    plain.Close();
    // Replaced after Close, when plain has finished reading: its view points into the old bytes of
    // result, which this assignment gives up.
    result = to.TakeData();
  }
  return result;
}

}  // namespace rowvault

