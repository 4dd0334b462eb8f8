#include "adapter/XLSAdapter.h"

#include <algorithm>
#include <atomic>

#include "adapter/XlsEmptySheet.h"
#include "ole2/UOle2Impl.h"
#include "records/UExcelRecords.h"
#include "util/UQurMessages.h"

#if defined(_WIN32)
#include <process.h>
#define ROWVAULT_GETPID _getpid
#else
#include <unistd.h>
#define ROWVAULT_GETPID getpid
#endif

namespace rowvault {

std::unique_ptr<TExcelFile> TXLSAdapter::GetWorkbook() { return std::make_unique<TXLSFile>(this, AllowOverwritingFiles); }

TXLSFile::TXLSFile(TXLSAdapter* aAdapter) : TXLSFile(aAdapter, false) {}

TXLSFile::TXLSFile(TXLSAdapter* aAdapter, bool aAllowOverwritingFiles)
    : FAdapter(aAdapter), AllowOverwritingFiles(aAllowOverwritingFiles) {}

TXLSFile::~TXLSFile() = default;

TWorkbook& TXLSFile::Workbook() {
  if (!FWorkbook) RaiseMsg(msg::ErrNoOpenFile);
  return *FWorkbook;
}

void TXLSFile::Connect() { FWorkbook = std::make_unique<TWorkbook>(); }

void TXLSFile::Disconnect() { FWorkbook.reset(); }

bool TXLSFile::GetIsXltTemplate() { return Workbook().GetIsXltTemplate(); }

void TXLSFile::SetIsXltTemplate(bool Value) { Workbook().SetIsXltTemplate(Value); }

void TXLSFile::OpenFile(const std::u16string& FileName) { OpenFileImpl(FileName, false); }

void TXLSFile::OpenFileAndSearch(const std::u16string& FileName) { OpenFileImpl(FileName, true); }

void TXLSFile::OpenFileImpl(const std::u16string& FileName, bool Search) {
  if (FAdapter != nullptr && FAdapter->TemplateStore != nullptr) {
    TMemoryStream stored(FAdapter->TemplateStore->GetStoredFile(FileName));
    OpenStream(stored);
    return;
  }
  std::u16string name = (Search && FAdapter != nullptr) ? SearchPathStr(FAdapter->BasePathToOpen, FileName) : FileName;
  TFileStream file(name, TFileMode::fmOpenRead);
  OpenStream(file);
}

void TXLSFile::LoadFromStream(TStream& aStream) { OpenStream(aStream); }

void TXLSFile::OpenStream(TStream& aStream) {
  TWorkbook& workbook = Workbook();
  // The image of every other stream, carried into each saved file unchanged. It
  // outlives the document object, which writes into it until it is closed.
  TMemoryStream image;
  TOle2File ole(&aStream);
  ole.SelectStream(msg::WorkbookStrName);
  workbook.LoadFromStream(ole);
  ole.PrepareForWrite(&image, msg::WorkbookStrName, {});
  ole.Close();
  FOtherStreams = image.TakeData();
  FActiveSheet = workbook.GetActiveSheet() + 1;
  IsFileModified = false;
}

void TXLSFile::NewFile(int32_t SheetCount) {
  const std::vector<uint8_t>& empty = QurEmptySheet();
  TMemoryViewStream stream(empty.data(), empty.size());
  OpenStream(stream);
  InsertAndCopySheets(-1, 2, SheetCount - 1);
  IsFileModified = true;
}

void TXLSFile::InsertAndCopySheets(int32_t CopyFrom, int32_t InsertBefore, int32_t SheetCount) {
  // Sheets count from 1 here; 0 or -1 (what NewFile passes) both mean new empty sheets.
  if (SheetCount > 0) Workbook().InsertSheets(CopyFrom > 0 ? CopyFrom - 1 : -1, InsertBefore - 1, SheetCount);
  IsFileModified = true;
}

int32_t TXLSFile::SheetCount() { return Workbook().SheetCount(); }

void TXLSFile::SelectSheet(int32_t SheetNo) { Workbook().SetActiveSheet(SheetNo - 1); }

bool TXLSFile::IsWorksheet(int32_t index) { return Workbook().IsWorksheet(index - 1); }

int32_t TXLSFile::ActiveSheetIndex() {
  TWorkbook& workbook = Workbook();
  const int32_t count = workbook.SheetCount();
  if (FActiveSheet < 1 || FActiveSheet > count)
    RaiseMsg(msg::ErrInvalidSheetNo, {int64_t{FActiveSheet} - 1, int64_t{0}, int64_t{count} - 1});
  return FActiveSheet - 1;
}

TWorkSheet* TXLSFile::ActiveWorksheet() { return Workbook().GetWorkSheets(ActiveSheetIndex()); }

// --- Cell values -------------------------------------------------------------------

TVariant TXLSFile::GetCellValue(int32_t aRow, int32_t aCol) { return GetCellData(aRow, aCol - FirstColumn - 1); }

void TXLSFile::SetCellValue(int32_t aRow, int32_t aCol, const TVariant& Value) {
  AssignCellData(aRow, aCol - FirstColumn - 1, Value);
}

TXlsCellValue TXLSFile::GetCellValueX(int32_t aRow, int32_t aCol) { return GetCellDataX(aRow, aCol - FirstColumn - 1); }

void TXLSFile::SetCellValueX(int32_t aRow, int32_t aCol, const TXlsCellValue& Value) {
  AssignCellDataX(aRow, aCol - FirstColumn - 1, Value);
}

int32_t TXLSFile::CellCount(int32_t aRow) {
  TWorkSheet* sheet = ActiveWorksheet();
  if (sheet == nullptr || aRow < 1 || static_cast<size_t>(aRow - 1) >= sheet->Cells().Count()) return 0;
  return LastColumn - FirstColumn + 1;
}

TVariant TXLSFile::GetCellData(int32_t aRow, int32_t aColOffset) { return GetCellDataX(aRow, aColOffset).Value; }

TXlsCellValue TXLSFile::GetCellDataX(int32_t aRow, int32_t aColOffset) {
  TWorkSheet* sheet = ActiveWorksheet();
  if (sheet == nullptr) return TXlsCellValue();
  return sheet->Cells().GetValue(aRow - 1, FirstColumn + aColOffset);
}

void TXLSFile::GetCellDataX2(int32_t aRow, int32_t aColOffset, TXlsCellValue& v, TRTFRunList& RTFRuns) {
  RTFRuns.clear();
  v = TXlsCellValue();
  TWorkSheet* sheet = ActiveWorksheet();
  if (sheet == nullptr) return;
  v = sheet->Cells().GetValueX2(aRow - 1, FirstColumn + aColOffset, RTFRuns);
}

void TXLSFile::AssignCellData(int32_t aRow, int32_t aColOffset, const TVariant& Value) {
  TXlsCellValue v;
  v.Value = Value;
  AssignCellDataX2(aRow, aColOffset, v, {});
}

void TXLSFile::AssignCellDataX(int32_t aRow, int32_t aColOffset, const TXlsCellValue& Value) {
  AssignCellDataX2(aRow, aColOffset, Value, {});
}

void TXLSFile::AssignCellDataX2(int32_t aRow, int32_t aColOffset, const TXlsCellValue& Value,
                                const TRTFRunList& RTFRuns) {
  TWorkSheet* sheet = ActiveWorksheet();
  if (sheet == nullptr) return;
  sheet->Cells().SetValueX2(aRow - 1, FirstColumn + aColOffset, Workbook().Globals().GetIs1904(), RTFRuns, Value);
  IsFileModified = true;
}

void TXLSFile::GetCellValueX2(int32_t aRow, int32_t aCol, TXlsCellValue& v, TRTFRunList& RTFRuns) {
  RTFRuns.clear();
  v = TXlsCellValue();
  TWorkSheet* sheet = ActiveWorksheet();
  if (sheet == nullptr) return;
  v = sheet->Cells().GetValueX2(aRow - 1, aCol - 1, RTFRuns);
  for (TRTFRun& run : RTFRuns) ++run.FirstChar;
}

void TXLSFile::AssignCellValueX2(int32_t aRow, int32_t aCol, const TXlsCellValue& Value,
                                 const TRTFRunList& RTFRuns) {
  TWorkSheet* sheet = ActiveWorksheet();
  if (sheet == nullptr) return;
  TRTFRunList runs(RTFRuns);
  for (TRTFRun& run : runs) --run.FirstChar;
  sheet->Cells().SetValueX2(aRow - 1, aCol - 1, Workbook().Globals().GetIs1904(), runs, Value);
  IsFileModified = true;
}

int32_t TXLSFile::MaxRow() {
  TWorkSheet* sheet = ActiveWorksheet();
  if (sheet == nullptr) return 0;
  return static_cast<int32_t>(std::max(sheet->FCells.RowList().Count(), sheet->FCells.CellList().Count()));
}

int32_t TXLSFile::MaxCol() {
  TWorkSheet* sheet = ActiveWorksheet();
  if (sheet == nullptr) return 0;
  const TRowRecordList& rows = sheet->FCells.RowList();
  int32_t result = 0;
  for (size_t i = 0; i < rows.Count(); ++i)
    if (const TRowRecord* row = rows[i]) result = std::max(result, static_cast<int32_t>(row->GetMaxCol()));
  return result;
}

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

void TXLSFile::SetColorPalette(int32_t Index, uint32_t Value) { Workbook().Globals().SetColorPalette(Index - 1, Value); }

namespace {
// The list position of font number index (numbering skips 4), or -1 for none.
int32_t FontPosition(const TFontRecordList& fonts, int32_t index) {
  if (index < 0 || index == 4) return -1;
  const int32_t p = TFontRecordList::ReferenceToPosition(index);
  return static_cast<size_t>(p) < fonts.Count() && fonts[static_cast<size_t>(p)] != nullptr ? p : -1;
}
}  // namespace

TQurFont TXLSFile::GetFontList(int32_t index) {
  const TFontRecordList& fonts = Workbook().Globals().Fonts();
  int32_t p = FontPosition(fonts, index);
  if (p < 0) p = 0;
  if (static_cast<size_t>(p) >= fonts.Count() || fonts[static_cast<size_t>(p)] == nullptr) return TQurFont();
  return fonts[static_cast<size_t>(p)]->QurFont();
}

void TXLSFile::SetFontList(int32_t index, const TQurFont& Value) {
  TFontRecordList& fonts = Workbook().Globals().Fonts();
  if (index == 4) return;
  const int32_t p = FontPosition(fonts, index);
  // Replacing font 0 in its place would change every cell that uses it.
  if (p < 0) RaiseMsg(msg::ErrXlsIndexOutBounds, {int64_t{index}, u"FontList", int64_t{0}, int64_t{FontListCount()} - 1});
  fonts.SetItem(static_cast<size_t>(p), TFontRecord::CreateFromFont(Value));
}

TQurFormat TXLSFile::FormatOf(int32_t XF) {
  TWorkbookGlobals& g = Workbook().Globals();
  TXFRecordList& xfs = g.XF();
  if (XF < 0 || static_cast<size_t>(XF) >= xfs.Count() || xfs[static_cast<size_t>(XF)] == nullptr) XF = 0;
  if (xfs.Count() == 0 || xfs[static_cast<size_t>(XF)] == nullptr) return TQurFormat();
  return xfs[static_cast<size_t>(XF)]->QurFormat(g.Fonts(), g.Formats());
}

TQurFormat TXLSFile::GetFormatList(int32_t index) { return FormatOf(index); }

void TXLSFile::SetFormatList(int32_t index, const TQurFormat& Value) {
  TWorkbookGlobals& g = Workbook().Globals();
  TXFRecordList& xfs = g.XF();
  // Replacing format 0 in its place would change every cell that uses it.
  if (index < 0 || static_cast<size_t>(index) >= xfs.Count())
    RaiseMsg(msg::ErrXlsIndexOutBounds, {int64_t{index}, u"FormatList", int64_t{0}, int64_t{FormatListCount()} - 1});
  xfs.SetItem(static_cast<size_t>(index), TXFRecord::Create(Value, g.Formats(), g.Fonts()));
}

int32_t TXLSFile::FontListCount() { return static_cast<int32_t>(Workbook().Globals().Fonts().Count()) + 1; }

int32_t TXLSFile::FormatListCount() { return static_cast<int32_t>(Workbook().Globals().XF().Count()); }

int32_t TXLSFile::AddFormat(const TQurFormat& Fmt) {
  TWorkbookGlobals& g = Workbook().Globals();
  std::unique_ptr<TXFRecord> xf = TXFRecord::Create(Fmt, g.Formats(), g.Fonts());
  int32_t index;
  if (g.XF().FindFormat(*xf, index)) return index;
  return static_cast<int32_t>(g.XF().Add(std::move(xf)));
}

int32_t TXLSFile::AddFont(const TQurFont& Fmt) { return Workbook().Globals().Fonts().AddFont(Fmt); }

// --- Options --------------------------------------------------------------------------

bool TXLSFile::GetOptions1904Dates() { return Workbook().Globals().GetIs1904(); }
void TXLSFile::SetOptions1904Dates(bool Value) { Workbook().Globals().SetIs1904(Value); }
bool TXLSFile::GetOptionsPrecisionAsDisplayed() { return Workbook().Globals().GetPrecisionAsDisplayed(); }
void TXLSFile::SetOptionsPrecisionAsDisplayed(bool Value) { Workbook().Globals().SetPrecisionAsDisplayed(Value); }
bool TXLSFile::GetOptionsSaveExternalLinkValues() { return Workbook().Globals().GetSaveExternalLinkValues(); }
void TXLSFile::SetOptionsSaveExternalLinkValues(bool Value) { Workbook().Globals().SetSaveExternalLinkValues(Value); }

bool TXLSFile::GetOptionsR1C1() {
  TWorkbook& workbook = Workbook();
  for (int32_t i = 0; i < workbook.SheetCount(); ++i)
    if (TWorkSheet* sheet = workbook.GetWorkSheets(i)) return sheet->GetIsR1C1();
  return false;
}

void TXLSFile::SetOptionsR1C1(bool Value) {
  TWorkbook& workbook = Workbook();
  for (int32_t i = 0; i < workbook.SheetCount(); ++i)
    if (TWorkSheet* sheet = workbook.GetWorkSheets(i)) sheet->SetIsR1C1(Value);
}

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
  // Drawings are kept as plain records until the drawing layer exists, so no row
  // holds a picture the engine knows of.
  RowPictures.Clear();
}

void TXLSFile::Save(bool /*AutoClose*/, const std::u16string& FileName, const TOnGetFileName& OnGetFileName,
                    const TOnGetOutStream& OnGetOutStream, TStream* DataStream) {
  TExcelSaveFormatSet formats;
  if (FAdapter != nullptr) formats = FAdapter->SaveFormat;
  else formats.Include(snXLS);
  for (TExcelSaveFormatNative format : {snXLS, snCSVComma, snCSVSemiColon, snTabDelimited}) {
    if (!formats.Contains(format)) continue;
    std::u16string name = FileName;
    TStream* out = DataStream;
    if (out == nullptr && OnGetOutStream) OnGetOutStream(*this, format, out);
    if (out == nullptr) {
      if (OnGetFileName) OnGetFileName(*this, format, name);
      if (!AllowOverwritingFiles && FileExists(name)) RaiseMsg(msg::ErrCantWriteToFile, {name});
    }
    // Delimited text arrives with its own unit; until then asking for it is refused
    // rather than silently skipped.
    if (format != snXLS) RaiseMsg(msg::ErrLogical);
    SaveAsXls(name, out);
  }
}

namespace {
std::u16string TempNameFor(const std::u16string& FileName) {
  static std::atomic<unsigned> counter{0};
  return FileName + u".~" + Utf8ToUtf16(std::to_string(ROWVAULT_GETPID())) + u"-" +
         Utf8ToUtf16(std::to_string(counter++));
}
}  // namespace

void TXLSFile::SaveAsXls(const std::u16string& FileName, TStream* aStream) {
  auto write = [this](TStream& out) {
    TMemoryViewStream image(FOtherStreams.data(), FOtherStreams.size());
    TOle2File ole(&image);
    ole.PrepareForWrite(&out, msg::WorkbookStrName, {});
    Workbook().SaveToStream(ole, IsFileModified);
    ole.Close();
  };
  if (aStream != nullptr) {
    write(*aStream);
    return;
  }
  // Written beside the target and moved over it only when complete, so that a
  // failure never leaves a half-written file nor destroys the one it replaces.
  const std::u16string temp = TempNameFor(FileName);
  try {
    TFileStream file(temp, TFileMode::fmCreate);
    write(file);
    file.Close();
    ReplaceFile(temp, FileName);
  } catch (const Exception& e) {
    DeleteRegularFile(temp);
    // Name the file the caller asked for, not the temporary one.
    std::u16string m = e.Message();
    if (m.find(temp) == std::u16string::npos) throw;
    for (size_t p = m.find(temp); p != std::u16string::npos; p = m.find(temp, p + FileName.size()))
      m.replace(p, temp.size(), FileName);
    throw Exception(m);
  } catch (...) {
    DeleteRegularFile(temp);
    throw;
  }
}

}  // namespace rowvault
