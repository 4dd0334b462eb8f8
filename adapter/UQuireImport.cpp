/*
 * Puts one object in front of an adapter's workbook, so that a caller can open, edit and save a
 * spreadsheet without handling TExcelFile itself. The opening methods run through Open, which
 * replaces the current workbook with a new one from the adapter, connects it and has a callback
 * fill it; a failure in that callback leaves nothing open. The other calls mostly take the
 * workbook from OpenWorkbook, which raises when there is none, and pass their arguments on, so
 * their rules are those of the TExcelFile contract. Some add work of their own: index checks,
 * fallback formats, picture placement, header splitting. FActiveFileName follows the opens and
 * saves that have a file name, and CloseFile clears it.
 */
#include "adapter/UQuireImport.h"

#include <utility>

#include "adapter/XLSAdapter.h"
#include "util/UQurMessages.h"
#include "util/UQurUtils.h"
#include "util/XlsMessages.h"

namespace rowvault {

// CloseFile is noexcept and swallows what the workbook throws, so a workbook that fails to close
// or disconnect does not end the program during destruction.
TQuireImport::~TQuireImport() { CloseFile(); }

namespace {
// Being noreturn, it tells the compiler that OpenWorkbook gets past its test with a non-null
// Workbook.
[[noreturn]] void RaiseNoOpenFile() { RaiseMsg(msg::ErrNoOpenFile); }
}  // namespace

// The raising kept out of line, so that every cell call takes this inline.
inline TExcelFile& TQuireImport::OpenWorkbook() {
  // Having an adapter is not enough: until an opening call has succeeded, and again after
  // CloseFile, this raises ErrNoOpenFile instead of dereferencing a null pointer.
  if (!Workbook) RaiseNoOpenFile();
  // The reference holds good until CloseFile or the next opening call lets the workbook go, so
  // methods fetch it anew on entry and do not store it.
  return *Workbook;
}

// Needed only for opening. Once a workbook is open, the forwarding calls go through OpenWorkbook
// and do not look at the adapter again.
TExcelAdapter& TQuireImport::LinkedAdapter() {
  if (FAdapter == nullptr) RaiseMsg(msg::ErrNoAdapter);
  return *FAdapter;
}

// --- Life cycle -----------------------------------------------------------------------

template <class F>
void TQuireImport::Open(F&& Fill) {
  // The adapter is checked before anything is closed, so calling without one raises ErrNoAdapter
  // and leaves the workbook that is already open untouched.
  TExcelAdapter& adapter = LinkedAdapter();
  // The old workbook goes before the new one is made. A failure from here on does not bring it
  // back: the object ends up with no open workbook.
  CloseFile();
  // This stands outside the try block because a throw from GetWorkbook leaves Workbook as
  // CloseFile left it, empty, with nothing to undo.
  Workbook = adapter.GetWorkbook();
  try {
    // The contract hands out file objects that are not yet connected, so this has to come before
    // Fill makes its first call on the workbook.
    Workbook->Connect();
    // Workbook is already set while Fill runs, which is what lets the callbacks call SelectActive,
    // a method that reads the member rather than taking a parameter.
    Fill(*Workbook);
  } catch (...) {
    // Drops the half-filled workbook and also clears a file name that Fill may already have
    // stored, so no later call works on a partial load.
    CloseFile();
    // The caller gets the original exception; CloseFile cannot replace it with one of its own,
    // being noexcept.
    throw;
  }
}

// Runs inside an Open callback and reads Workbook without a check, so it must not be called while
// nothing is open.
void TQuireImport::SelectActive() {
  TExcelFile& f = *Workbook;
  // An active sheet number beyond the sheet count falls back to the first sheet: with 3 sheets, an
  // active sheet of 5 selects sheet 1, while an active sheet of 2 selects sheet 2.
  if (f.SheetCount() < f.GetActiveSheet()) f.SelectSheet(1);
  else f.SelectSheet(f.GetActiveSheet());
}

void TQuireImport::OpenFile(const std::u16string& FileName) {
  Open([&](TExcelFile& f) {
    f.OpenFileAndSearch(FileName);
    // Stored inside the callback, after the CloseFile in Open has cleared the old name. If
    // SelectActive then throws, the handler in Open clears this one again.
    FActiveFileName = FileName;
    SelectActive();
  });
}

// Leaves FActiveFileName empty, since Open cleared it and a new workbook has no file yet; a later
// Save or SaveAsText fills it in.
void TQuireImport::NewFile(int32_t SheetCount) {
  Open([&](TExcelFile& f) {
    f.NewFile(SheetCount);
    SelectActive();
  });
}

// There is no name to record for a stream, so FActiveFileName stays empty after loading.
void TQuireImport::LoadFromStream(TStream& DataStream) {
  Open([&](TExcelFile& f) { f.LoadFromStream(DataStream); });
}

// Shared end of the text imports. The whole import runs inside the Open callback, so an error in
// the middle of the text closes the new workbook instead of leaving part of the rows in it.
void TQuireImport::OpenTextFrom(TTextReader& Reader, char16_t Delimiter, const TColumnImportTypes& ColumnFormats) {
  Open([&](TExcelFile& f) {
    f.NewFile(3);
    // The cell calls of the contract work on the active sheet, so a sheet is selected before the
    // loader starts to write.
    SelectActive();
    LoadFromTextDelim(Reader, f, Delimiter, ColumnFormats, 1, 1);
  });
}

void TQuireImport::OpenText(const std::u16string& FileName, char16_t Delimiter,
                            const TColumnImportTypes& ColumnFormats) {
  // The path is resolved against the adapter's BasePathToOpen. The stream is made before
  // OpenTextFrom closes the current workbook, so an exception thrown here leaves that workbook
  // open.
  TFileStream in(SearchPathStr(LinkedAdapter().BasePathToOpen, FileName), TFileMode::fmOpenRead);
  // UTF-8 is the encoding assumed, with byte order mark detection switched on by the last
  // argument.
  TTextReader reader(in, TTextEncoding::teUtf8, true);
  OpenTextFrom(reader, Delimiter, ColumnFormats);
  // Set after OpenTextFrom because the CloseFile in Open would wipe a name stored earlier. If the
  // import throws, this line is not reached and the name stays empty.
  FActiveFileName = FileName;
}

void TQuireImport::LoadFromTextStream(TStream& DataStream, char16_t Delimiter,
                                      const TColumnImportTypes& ColumnFormats) {
  // The short form means ASCII without byte order mark detection. A caller whose text has another
  // encoding, or may begin with a mark, has to use the longer overload.
  LoadFromTextStream(DataStream, Delimiter, false, TTextEncoding::teAscii, ColumnFormats);
}

void TQuireImport::LoadFromTextStream(TStream& DataStream, char16_t Delimiter, bool DetectBOM,
                                      TTextEncoding Encoding, const TColumnImportTypes& ColumnFormats) {
  // Called for its check alone: without an adapter the error comes before a reader is built on the
  // caller's stream.
  LinkedAdapter();
  TTextReader reader(DataStream, Encoding, DetectBOM);
  OpenTextFrom(reader, Delimiter, ColumnFormats);
}

void TQuireImport::SaveToStreamAsText(TStream& DataStream, char16_t Delimiter, bool IncludeBOM,
                                      TTextEncoding Encoding) {
  TExcelFile& f = OpenWorkbook();
  // The mark has to be the first bytes of the output, so it is written before SaveAsTextDelim adds
  // any cell. Into a stream that already holds data it lands at the current position.
  if (IncludeBOM) {
    const std::string_view bom = ByteOrderMark(Encoding);
    DataStream.Write(bom.data(), static_cast<int64_t>(bom.size()));
  }
  SaveAsTextDelim(DataStream, f, Delimiter, Encoding);
}

void TQuireImport::SaveAsText(const std::u16string& FileName, char16_t Delimiter, bool IncludeBOM,
                              TTextEncoding Encoding) {
  // The result is unused. The check makes a missing workbook fail here, before WriteFileReplacing
  // starts on the file.
  OpenWorkbook();
  // The lambda goes through the stream form, so file and stream output share the same handling of
  // mark, delimiter and encoding.
  WriteFileReplacing(FileName, [&](TStream& out) { SaveToStreamAsText(out, Delimiter, IncludeBOM, Encoding); });
  // Reached only when the write did not throw, so a failed save keeps the previous name.
  FActiveFileName = FileName;
}

// Can be called repeatedly or with nothing open. The destructor and the error path of Open both
// depend on its not throwing.
void TQuireImport::CloseFile() noexcept {
  // Comes before the early return, so the name is cleared even when there is no workbook.
  FActiveFileName.clear();
  if (!Workbook) return;
  // Closing and disconnecting have separate try blocks, so that Disconnect is still called when
  // the workbook's CloseFile throws. With one block, the first failure would skip it.
  try {
    Workbook->CloseFile();
  } catch (...) {
  }
  try {
    Workbook->Disconnect();
  } catch (...) {
  }
  // Comes last because both calls above need the object. From here on OpenWorkbook raises again.
  Workbook.reset();
}

void TQuireImport::Save(const std::u16string& FileName) {
  // The two null arguments become empty callbacks and there is no data stream, so FileName is the
  // one destination given. FActiveFileName changes only if the save returns normally.
  OpenWorkbook().Save(true, FileName, nullptr, nullptr, nullptr);
  FActiveFileName = FileName;
}

// The counterpart of Save for a stream: the name is empty, DataStream is the destination, and
// FActiveFileName keeps its value.
void TQuireImport::SaveToStream(TStream& DataStream) {
  OpenWorkbook().Save(true, std::u16string(), nullptr, nullptr, &DataStream);
}

// --- Sheets -----------------------------------------------------------------------------

int32_t TQuireImport::GetSheetCount() { return OpenWorkbook().SheetCount(); }

int32_t TQuireImport::GetActiveSheet() { return OpenWorkbook().GetActiveSheet(); }

// Does two things, setting the workbook's active sheet and then selecting the same sheet.
// SelectSheet below does the second step alone.
void TQuireImport::SetActiveSheet(int32_t Value) {
  TExcelFile& f = OpenWorkbook();
  f.SetActiveSheet(Value);
  f.SelectSheet(Value);
}

void TQuireImport::SelectSheet(int32_t SheetNo) { OpenWorkbook().SelectSheet(SheetNo); }

std::u16string TQuireImport::GetActiveSheetName() { return OpenWorkbook().GetActiveSheetName(); }

void TQuireImport::SetActiveSheetName(const std::u16string& Value) { OpenWorkbook().SetActiveSheetName(Value); }

TXlsSheetVisible TQuireImport::GetActiveSheetVisible() { return OpenWorkbook().GetActiveSheetVisible(); }

void TQuireImport::SetActiveSheetVisible(TXlsSheetVisible Value) { OpenWorkbook().SetActiveSheetVisible(Value); }

bool TQuireImport::IsWorksheet(int32_t index) { return OpenWorkbook().IsWorksheet(index); }

void TQuireImport::InsertAndCopySheets(int32_t CopyFrom, int32_t InsertBefore, int32_t SheetCount) {
  OpenWorkbook().InsertAndCopySheets(CopyFrom, InsertBefore, SheetCount);
}

// The trailing false is OnlyFormulas, so the block is copied with its values and not just its
// formulas. Copying rows 2 to 3 twice before row 10 inserts four rows there.
void TQuireImport::InsertAndCopyRows(int32_t FirstRow, int32_t LastRow, int32_t DestRow, int32_t aCount) {
  OpenWorkbook().InsertAndCopyRows(FirstRow, LastRow, DestRow, aCount, false);
}

// As with InsertAndCopyRows, the fixed false asks for full copies rather than formulas alone.
void TQuireImport::InsertAndCopyCols(int32_t FirstCol, int32_t LastCol, int32_t DestCol, int32_t aCount) {
  OpenWorkbook().InsertAndCopyCols(FirstCol, LastCol, DestCol, aCount, false);
}

void TQuireImport::InsertRows(int32_t aRow, int32_t aCount) { OpenWorkbook().InsertRows(aRow, aCount); }

void TQuireImport::InsertCols(int32_t aCol, int32_t aCount) { OpenWorkbook().InsertCols(aCol, aCount); }

void TQuireImport::DeleteRows(int32_t aRow, int32_t aCount) { OpenWorkbook().DeleteRows(aRow, aCount); }

void TQuireImport::DeleteCols(int32_t aCol, int32_t aCount) { OpenWorkbook().DeleteCols(aCol, aCount); }

void TQuireImport::DeleteSheet(int32_t aSheetCount) { OpenWorkbook().DeleteSheet(aSheetCount); }

// Sheets count from 1, so the source -1 names no sheet; it asks the shared insert call for new
// sheets instead of copies.
void TQuireImport::InsertEmptySheets(int32_t InsertBeforeSheet, int32_t SheetCount) {
  OpenWorkbook().InsertAndCopySheets(-1, InsertBeforeSheet, SheetCount);
}

int32_t TQuireImport::GetMaxRow() { return OpenWorkbook().MaxRow(); }

int32_t TQuireImport::GetMaxCol() { return OpenWorkbook().MaxCol(); }

bool TQuireImport::IsEmptyRow(int32_t aRow) { return OpenWorkbook().IsEmptyRow(aRow); }

// --- Cells --------------------------------------------------------------------------------

TVariant TQuireImport::GetCellValue(int32_t aRow, int32_t aCol) { return OpenWorkbook().GetCellValue(aRow, aCol); }

void TQuireImport::SetCellValue(int32_t aRow, int32_t aCol, const TVariant& Value) {
  OpenWorkbook().SetCellValue(aRow, aCol, Value);
}

TXlsCellValue TQuireImport::GetCellValueX(int32_t aRow, int32_t aCol) {
  return OpenWorkbook().GetCellValueX(aRow, aCol);
}

void TQuireImport::SetCellValueX(int32_t aRow, int32_t aCol, const TXlsCellValue& Value) {
  OpenWorkbook().SetCellValueX(aRow, aCol, Value);
}

void TQuireImport::GetCellValueX2(int32_t aRow, int32_t aCol, TXlsCellValue& v, TRTFRunList& RTFRuns) {
  OpenWorkbook().GetCellValueX2(aRow, aCol, v, RTFRuns);
}

void TQuireImport::AssignCellValueX2(int32_t aRow, int32_t aCol, const TXlsCellValue& Value,
                                     const TRTFRunList& RTFRuns) {
  OpenWorkbook().AssignCellValueX2(aRow, aCol, Value, RTFRuns);
}

// The contract delivers value and runs together, so the value is fetched into v and dropped. The
// runs count their positions from 1, as in the other X2 calls that take a column.
TRTFRunList TQuireImport::GetRTFRuns(int32_t aRow, int32_t aCol) {
  TXlsCellValue v;
  TRTFRunList runs;
  OpenWorkbook().GetCellValueX2(aRow, aCol, v, runs);
  return runs;
}

// Replaces the cell's whole run list. The current value, format index included, is read first and
// written back with the new runs, because the contract has no call that sets runs alone.
void TQuireImport::SetRTFRuns(int32_t aRow, int32_t aCol, const TRTFRunList& Value) {
  TExcelFile& f = OpenWorkbook();
  f.AssignCellValueX2(aRow, aCol, f.GetCellValueX(aRow, aCol), Value);
}

// Takes the index from the cell value's XF field, not from the workbook's own GetCellFormat.
// GetCellFormatDef below treats a negative result as a cell without a format of its own.
int32_t TQuireImport::GetCellFormat(int32_t aRow, int32_t aCol) { return GetCellValueX(aRow, aCol).XF; }

void TQuireImport::SetCellFormat(int32_t aRow, int32_t aCol, int32_t Value) {
  OpenWorkbook().SetCellFormat(aRow, aCol, Value);
}

bool TQuireImport::GetIsFormula(int32_t aRow, int32_t aCol) { return GetCellValueX(aRow, aCol).IsFormula; }

// Finds the format that applies to a cell by trying the cell, then its row, then its column, then
// the default. For example, cell -1, row 0 and column 21 give format 21, while -1 in all three
// places gives 15.
TQurFormat TQuireImport::GetCellFormatDef(int32_t aRow, int32_t aCol) {
  int32_t xf = GetCellFormat(aRow, aCol);
  // A cell format of 0 or more ends the search, so index 0 counts as a real format for a cell.
  if (xf < 0) {
    xf = GetRowFormat(aRow);
    // The row test is wider than the cell test: a row format of 0 also passes the decision on to
    // the column.
    if (xf <= 0) xf = GetColumnFormat(aCol);
  }
  // Index 15 is the same entry that GetDefaultFormat returns; the two have to change together.
  if (xf < 0) xf = 15;
  // The lookup is range-checked, so an index beyond the format list raises ErrIndexOutBounds.
  return GetQurFormatList(xf);
}

TQurFormat TQuireImport::GetDefaultFormat() { return GetQurFormatList(15); }

// The two empty patterns stand for DateFormat and TimeFormat, which makes the workbook recognise
// dates and times by the locale's short patterns.
void TQuireImport::SetCellString(int32_t aRow, int32_t aCol, const std::u16string& Text) {
  OpenWorkbook().SetCellString(aRow, aCol, Text, std::u16string(), std::u16string());
}

// Here the format comes before the text, whereas the contract and the longest overload put the
// text first; the call swaps them back.
void TQuireImport::SetCellString(int32_t aRow, int32_t aCol, const TQurFormat& Fm, const std::u16string& Text) {
  OpenWorkbook().SetCellString(aRow, aCol, Text, Fm, std::u16string(), std::u16string());
}

void TQuireImport::SetCellString(int32_t aRow, int32_t aCol, const std::u16string& Text,
                                 const std::u16string& DateFormat, const std::u16string& TimeFormat) {
  OpenWorkbook().SetCellString(aRow, aCol, Text, DateFormat, TimeFormat);
}

void TQuireImport::SetCellString(int32_t aRow, int32_t aCol, const std::u16string& Text, const TQurFormat& Fm,
                                 const std::u16string& DateFormat, const std::u16string& TimeFormat) {
  OpenWorkbook().SetCellString(aRow, aCol, Text, Fm, DateFormat, TimeFormat);
}

// --- Formats, fonts, palette --------------------------------------------------------------

int32_t TQuireImport::GetColumnFormat(int32_t aColumn) { return OpenWorkbook().GetColumnFormat(aColumn); }

int32_t TQuireImport::GetRowFormat(int32_t aRow) { return OpenWorkbook().GetRowFormat(aRow); }

void TQuireImport::SetColumnFormat(int32_t aColumn, int32_t Value) { OpenWorkbook().SetColumnFormat(aColumn, Value); }

void TQuireImport::SetRowFormat(int32_t aRow, int32_t Value) { OpenWorkbook().SetRowFormat(aRow, Value); }

namespace {
// Guards the zero-based format and font lists. The message carries the index, the property name
// and the allowed range: index 21 in a list of 21 entries is reported with the range 0 to 20.
void CheckIndex(int32_t index, const char16_t* Property, int32_t Count) {
  if (index < 0 || index >= Count)
    RaiseMsg(msg::ErrIndexOutBounds, {int64_t{index}, std::u16string(Property), int64_t{0}, int64_t{Count} - 1});
}
}  // namespace

TQurFormat TQuireImport::GetQurFormatList(int32_t index) {
  // The workbook is fetched first because the limit comes from it, so a missing workbook is
  // reported ahead of a bad index.
  TExcelFile& f = OpenWorkbook();
  CheckIndex(index, u"FormatList", f.FormatListCount());
  return f.GetFormatList(index);
}

// Replaces an existing entry and cannot extend the list: an index equal to FormatListCount() is
// refused. New entries go in through AddFormat.
void TQuireImport::SetQurFormatList(int32_t index, const TQurFormat& Value) {
  TExcelFile& f = OpenWorkbook();
  CheckIndex(index, u"FormatList", f.FormatListCount());
  f.SetFormatList(index, Value);
}

TQurFont TQuireImport::GetQurFontList(int32_t index) {
  TExcelFile& f = OpenWorkbook();
  CheckIndex(index, u"FontList", f.FontListCount());
  return f.GetFontList(index);
}

// The same rule as for formats: it changes a font already in the list, and AddFont is the way to
// add one.
void TQuireImport::SetQurFontList(int32_t index, const TQurFont& Value) {
  TExcelFile& f = OpenWorkbook();
  CheckIndex(index, u"FontList", f.FontListCount());
  f.SetFontList(index, Value);
}

int32_t TQuireImport::FormatListCount() { return OpenWorkbook().FormatListCount(); }

int32_t TQuireImport::FontListCount() { return OpenWorkbook().FontListCount(); }

int32_t TQuireImport::AddFormat(const TQurFormat& Fmt) { return OpenWorkbook().AddFormat(Fmt); }

int32_t TQuireImport::AddFont(const TQurFont& Fmt) { return OpenWorkbook().AddFont(Fmt); }

// --- Clipboard --------------------------------------------------------------------------

void TQuireImport::CopyToClipboard(const TXlsCellRange& Range) { OpenWorkbook().CopyToClipboard(Range); }
void TQuireImport::CopyToClipboard() { OpenWorkbook().CopyToClipboard(); }
void TQuireImport::PasteFromClipboard(int32_t Row, int32_t Col) { OpenWorkbook().PasteFromClipboard(Row, Col); }

uint32_t TQuireImport::GetColorPalette(int32_t Index) { return OpenWorkbook().GetColorPalette(Index); }

void TQuireImport::SetColorPalette(int32_t Index, uint32_t Value) { OpenWorkbook().SetColorPalette(Index, Value); }

// --- Autofit ------------------------------------------------------------------------------

void TQuireImport::AutofitCol(int32_t Col1, int32_t Col2, bool IgnoreStrings, double Adjustment) {
  OpenWorkbook().AutofitCol(Col1, Col2, IgnoreStrings, Adjustment);
}

void TQuireImport::AutofitRow(int32_t row1, int32_t row2, bool AutofitNotAutofittingRows, bool keepHeightAutomatic,
                              double adjustment) {
  OpenWorkbook().AutofitRow(row1, row2, AutofitNotAutofittingRows, keepHeightAutomatic, adjustment);
}

void TQuireImport::AutofitRowsOnWorkbook(bool AutofitNotAutofittingRows, bool KeepSizesAutomatic, double Adjustment) {
  OpenWorkbook().AutofitRowsOnWorkbook(AutofitNotAutofittingRows, KeepSizesAutomatic, Adjustment);
}

// --- Flags and options --------------------------------------------------------------------

bool TQuireImport::GetInvalidateFormulas() { return OpenWorkbook().GetInvalidateFormulas(); }
void TQuireImport::SetInvalidateFormulas(bool Value) { OpenWorkbook().SetInvalidateFormulas(Value); }
bool TQuireImport::GetIsXltTemplate() { return OpenWorkbook().GetIsXltTemplate(); }
void TQuireImport::SetIsXltTemplate(bool Value) { OpenWorkbook().SetIsXltTemplate(Value); }
bool TQuireImport::GetOptions1904Dates() { return OpenWorkbook().GetOptions1904Dates(); }
void TQuireImport::SetOptions1904Dates(bool Value) { OpenWorkbook().SetOptions1904Dates(Value); }
bool TQuireImport::GetOptionsR1C1() { return OpenWorkbook().GetOptionsR1C1(); }
void TQuireImport::SetOptionsR1C1(bool Value) { OpenWorkbook().SetOptionsR1C1(Value); }
bool TQuireImport::GetOptionsSaveExternalLinkValues() { return OpenWorkbook().GetOptionsSaveExternalLinkValues(); }
void TQuireImport::SetOptionsSaveExternalLinkValues(bool Value) {
  OpenWorkbook().SetOptionsSaveExternalLinkValues(Value);
}
bool TQuireImport::GetOptionsPrecisionAsDisplayed() { return OpenWorkbook().GetOptionsPrecisionAsDisplayed(); }
void TQuireImport::SetOptionsPrecisionAsDisplayed(bool Value) { OpenWorkbook().SetOptionsPrecisionAsDisplayed(Value); }
bool TQuireImport::GetOutlineSummaryRowsBelowDetail() { return OpenWorkbook().GetOutlineSummaryRowsBelowDetail(); }
void TQuireImport::SetOutlineSummaryRowsBelowDetail(bool Value) {
  OpenWorkbook().SetOutlineSummaryRowsBelowDetail(Value);
}
bool TQuireImport::GetOutlineSummaryColsRightOfDetail() { return OpenWorkbook().GetOutlineSummaryColsRightOfDetail(); }
void TQuireImport::SetOutlineSummaryColsRightOfDetail(bool Value) {
  OpenWorkbook().SetOutlineSummaryColsRightOfDetail(Value);
}
bool TQuireImport::GetOutlineAutomaticStyles() { return OpenWorkbook().GetOutlineAutomaticStyles(); }
void TQuireImport::SetOutlineAutomaticStyles(bool Value) { OpenWorkbook().SetOutlineAutomaticStyles(Value); }

// --- Conveniences -------------------------------------------------------------------------

double TQuireImport::ToOADate(double Date) { return GetOptions1904Dates() ? Date - Date1904Diff : Date; }

// Adds back what ToOADate subtracts. The shift applies only when the workbook uses 1904 dates, so
// an open workbook is required even though the number comes from the caller.
double TQuireImport::FromOADate(double Date) { return GetOptions1904Dates() ? Date + Date1904Diff : Date; }

// Splits a header or footer text at its &L, &C and &R markers. "Title&RPage &P" becomes
// "&CTitle&RPage &P", which gives Center "Title", Right "Page &P" and an empty Left.
void TQuireImport::FillPageHeaderFooter(const std::u16string& Text, std::u16string& Left, std::u16string& Right,
                                        std::u16string& Center) {
  // Nothing is read from the workbook; the call keeps the rule that this method raises when none
  // is open.
  OpenWorkbook();
  // The copy takes the inserted marker and also lets a caller pass the same string as Text and as
  // one of the outputs, since Text is not read after this.
  std::u16string s = Text;
  // Text that does not begin with a marker belongs to the centre section. An empty text becomes
  // "&C" alone and yields three empty sections.
  if (!s.starts_with(u"&L") && !s.starts_with(u"&R") && !s.starts_with(u"&C")) s.insert(0, u"&C");
  const size_t npos = std::u16string::npos;
  const size_t pl = s.find(u"&L"), pc = s.find(u"&C"), pr = s.find(u"&R");
  // A section runs to the nearest other marker after it, or to the end.
  auto section = [&](size_t p, size_t other1, size_t other2) {
    // A marker that does not occur gives an empty section, so all three outputs are overwritten
    // whatever the text holds.
    if (p == npos) return std::u16string();
    size_t end = s.size();
    for (size_t o : {other1, other2})
      if (o != npos && o > p && o < end) end = o;
    // Skips the two characters of the marker itself. In "&CTitle&RPage &P" the centre has p = 0
    // and end = 7, so five characters from position 2 are taken. Markers cannot overlap, so the
    // length does not go below zero.
    return s.substr(p + 2, end - (p + 2));
  };
  Left = section(pl, pc, pr);
  Center = section(pc, pl, pr);
  Right = section(pr, pl, pc);
}

// --- Formulas and defined names ---

std::u16string TQuireImport::GetCellFormula(int32_t aRow, int32_t aCol) {
  return OpenWorkbook().GetCellFormula(aRow, aCol);
}
void TQuireImport::SetCellFormula(int32_t aRow, int32_t aCol, const std::u16string& Value) {
  OpenWorkbook().SetCellFormula(aRow, aCol, Value);
}
void TQuireImport::SetCellFormulaX(int32_t aRow, int32_t aCol, const std::u16string& Formula, const TVariant& Value) {
  OpenWorkbook().SetCellFormulaX(aRow, aCol, Formula, Value);
}
// The contract counts the column offsets of GetCellData and its relatives within this range, so
// changing the bounds changes which column an offset means.
void TQuireImport::SetBounds(int32_t aRangePos) { OpenWorkbook().SetBounds(aRangePos); }
int32_t TQuireImport::GetExcelNameCount() { return OpenWorkbook().GetExcelNameCount(); }
std::u16string TQuireImport::GetRangeName(int32_t index) { return OpenWorkbook().GetRangeName(index); }
int32_t TQuireImport::GetRangeR1(int32_t index) { return OpenWorkbook().GetRangeR1(index); }
int32_t TQuireImport::GetRangeR2(int32_t index) { return OpenWorkbook().GetRangeR2(index); }
int32_t TQuireImport::GetRangeC1(int32_t index) { return OpenWorkbook().GetRangeC1(index); }
int32_t TQuireImport::GetRangeC2(int32_t index) { return OpenWorkbook().GetRangeC2(index); }
// Corners move one call at a time. Turning rows 2 to 5 into 10 to 12 by setting R1 first leaves
// the name at 10 to 5 until SetRangeR2 has run.
void TQuireImport::SetRangeR1(int32_t index, int32_t Value) { OpenWorkbook().SetRangeR1(index, Value); }
void TQuireImport::SetRangeR2(int32_t index, int32_t Value) { OpenWorkbook().SetRangeR2(index, Value); }
void TQuireImport::SetRangeC1(int32_t index, int32_t Value) { OpenWorkbook().SetRangeC1(index, Value); }
void TQuireImport::SetRangeC2(int32_t index, int32_t Value) { OpenWorkbook().SetRangeC2(index, Value); }
int32_t TQuireImport::GetRangeSheet(int32_t index) { return OpenWorkbook().GetRangeSheet(index); }
std::u16string TQuireImport::GetRangeFormula(int32_t index) { return OpenWorkbook().GetRangeFormula(index); }
int32_t TQuireImport::GetRangeLocalSheet(int32_t index) { return OpenWorkbook().GetRangeLocalSheet(index); }
// NamedRange is passed on as a non-const reference, so the workbook may write to the caller's
// object.
void TQuireImport::AddRange(TXlsNamedRange& NamedRange) { OpenWorkbook().AddRange(NamedRange); }

// --- Cell comments ---

int32_t TQuireImport::GetCommentsCount(int32_t Row) { return OpenWorkbook().GetCommentsCount(Row); }
std::u16string TQuireImport::GetCommentText(int32_t Row, int32_t aPos) {
  return OpenWorkbook().GetCommentText(Row, aPos);
}
int32_t TQuireImport::GetCommentColumn(int32_t Row, int32_t aPos) { return OpenWorkbook().GetCommentColumn(Row, aPos); }
void TQuireImport::AssignComment(int32_t Row, int32_t aPos, const std::u16string& Comment) {
  OpenWorkbook().AssignComment(Row, aPos, Comment);
}
TVariant TQuireImport::GetComments(int32_t Row, int32_t aPos) { return TVariant(GetCommentText(Row, aPos)); }
// The value is turned into text first, and AssignComment deletes the note for an empty text, so a
// value that converts to an empty string removes the comment.
void TQuireImport::SetComments(int32_t Row, int32_t aPos, const TVariant& Value) {
  AssignComment(Row, aPos, VariantToString(Value));
}
std::u16string TQuireImport::GetCellComment(int32_t Row, int32_t Col) {
  return OpenWorkbook().GetCellComment(Row, Col);
}
void TQuireImport::SetCellComment(int32_t Row, int32_t Col, const std::u16string& Value,
                                  const TImageProperties& Properties) {
  OpenWorkbook().SetCellComment(Row, Col, Value, Properties);
}
// The form without a box. A TXLSFile works out a default box for the cell; another kind of
// workbook gets default-constructed properties.
void TQuireImport::SetCellComment(int32_t Row, int32_t Col, const std::u16string& Value) {
  TExcelFile& f = OpenWorkbook();
  // The box is measured on the sheet's own column widths and row heights.
  auto* xls = dynamic_cast<TXLSFile*>(&f);
  f.SetCellComment(Row, Col, Value, xls != nullptr ? xls->DefaultCommentBox(Row, Col) : TImageProperties());
}
void TQuireImport::ParseComments() { OpenWorkbook().ParseComments(); }

// --- Pictures ---------------------------------------------------------------------

namespace {

// Reads from the stream's current position until Read returns 0 or less, without asking for a
// length. With full reads, 70000 bytes arrive as 65536, then 4464, then 0.
std::vector<uint8_t> ReadWhole(TStream& aStream) {
  std::vector<uint8_t> data;
  uint8_t buf[1 << 16];
  for (int64_t n; (n = aStream.Read(buf, sizeof buf)) > 0;) data.insert(data.end(), buf, buf + n);
  return data;
}

}  // namespace

// The workbook groups pictures by top row here, so the picture calls that name a picture by a Row
// of 1 or more depend on this having run for the sheet.
void TQuireImport::BeginSheet() { OpenWorkbook().BeginSheet(); }

int32_t TQuireImport::GetPicturesCount(int32_t Row) { return OpenWorkbook().GetPicturesCount(Row); }

std::u16string TQuireImport::GetPictureName(int32_t Row, int32_t aPos) {
  return OpenWorkbook().GetPictureName(Row, aPos);
}

// Pic may be null when just the type and the anchor are wanted.
void TQuireImport::GetPicture(int32_t Row, int32_t aPos, TStream* Pic, TXlsImgTypes& PicType, TClientAnchor& Anchor) {
  OpenWorkbook().GetPicture(Row, aPos, Pic, PicType, Anchor);
}

void TQuireImport::AssignPicture(int32_t Row, int32_t aPos, const std::vector<uint8_t>& Pic, TXlsImgTypes PicType) {
  OpenWorkbook().AssignPicture(Row, aPos, Pic, PicType);
}

void TQuireImport::AssignPicture(int32_t Row, int32_t aPos, const std::vector<uint8_t>& Pic, TXlsImgTypes PicType,
                                 const TImageProperties& Props, TQurAnchorType Anchor) {
  OpenWorkbook().AssignPicture(Row, aPos, Pic, PicType, Props, Anchor);
}

void TQuireImport::AssignPictureProperties(int32_t Row, int32_t aPos, const TImageProperties& Props,
                                           TQurAnchorType Anchor) {
  OpenWorkbook().AssignPictureProperties(Row, aPos, Props, Anchor);
}

// Unlike in the overload above, aPos comes first and is the picture's index on the sheet, while
// Row and Col say where the picture goes. Both are int32_t, so the compiler does not notice
// swapped arguments.
void TQuireImport::AssignPictureProperties(int32_t aPos, int32_t Row, TQurAnchorType Anchor, int32_t ImgWidth,
                                           int32_t ImgHeight, int32_t dw, int32_t dh, int32_t Col) {
  TExcelFile& f = OpenWorkbook();
  TImageProperties props;
  // CalcImgCells takes heights before widths, the reverse of this method's parameters: dh, dw,
  // then ImgHeight, ImgWidth.
  CalcImgCells(&f, Row, Col, dh, dw, ImgHeight, ImgWidth, props);
  // A row below 1 makes the contract read aPos as an index over the sheet's pictures, hence the -1
  // rather than Row, which has already gone into props.
  f.AssignPictureProperties(-1, aPos, props, Anchor);
}

void TQuireImport::AddImage(const std::vector<uint8_t>& Data, TXlsImgTypes DataType,
                            const TImageProperties& Properties, TQurAnchorType Anchor) {
  OpenWorkbook().AddImage(Data, DataType, Properties, Anchor);
}

// Does the same as AddImage under another name; the overloads below add stream input and placement
// by cell and size.
void TQuireImport::AddPicture(const std::vector<uint8_t>& Pic, TXlsImgTypes PicType,
                              const TImageProperties& Properties, TQurAnchorType Anchor) {
  OpenWorkbook().AddImage(Pic, PicType, Properties, Anchor);
}

void TQuireImport::AddPicture(TStream& Pic, TXlsImgTypes PicType, const TImageProperties& Properties,
                              TQurAnchorType Anchor) {
  // Fetched before ReadWhole runs, so that with no open workbook the caller's stream is left
  // unread.
  TExcelFile& f = OpenWorkbook();
  f.AddImage(ReadWhole(Pic), PicType, Properties, Anchor);
}

// Turns a cell, pixel-style offsets and a size into the anchor properties that AddImage expects,
// using the workbook passed to CalcImgCells.
void TQuireImport::AddPicture(const std::vector<uint8_t>& Pic, TXlsImgTypes PicType, int32_t Row, int32_t Col,
                              int32_t ImgWidth, int32_t ImgHeight, int32_t dw, int32_t dh, TQurAnchorType Anchor,
                              const std::u16string& FileName) {
  TExcelFile& f = OpenWorkbook();
  TImageProperties props;
  CalcImgCells(&f, Row, Col, dh, dw, ImgHeight, ImgWidth, props);
  // The file name is not among the arguments of CalcImgCells, so it is added to the finished
  // properties before they are handed over.
  props.FileName = FileName;
  f.AddImage(Pic, PicType, props, Anchor);
}

void TQuireImport::AddPicture(TStream& Pic, TXlsImgTypes PicType, int32_t Row, int32_t Col, int32_t ImgWidth,
                              int32_t ImgHeight, int32_t dw, int32_t dh, TQurAnchorType Anchor,
                              const std::u16string& FileName) {
  // Checks for a workbook before the stream is consumed; the overload called next would check too
  // late for that.
  OpenWorkbook();
  // ReadWhole returns a byte vector, which selects the vector overload and not this one again.
  AddPicture(ReadWhole(Pic), PicType, Row, Col, ImgWidth, ImgHeight, dw, dh, Anchor, FileName);
}

// Index counts pictures from 0 over the sheet, unlike the Row and aPos pair of the calls above.
void TQuireImport::ClearImage(int32_t Index) { OpenWorkbook().ClearImage(Index); }

void TQuireImport::DeleteImage(int32_t Index) { OpenWorkbook().DeleteImage(Index); }

// --- Sheet, row and column operations ---------------------------------------------

void TQuireImport::DeleteMarkedRows(const std::u16string& Mark) { OpenWorkbook().DeleteMarkedRows(Mark); }
void TQuireImport::MakePageBreaks(const std::u16string& Mark) { OpenWorkbook().MakePageBreaks(Mark); }
void TQuireImport::ClearSheet() { OpenWorkbook().ClearSheet(); }
std::u16string TQuireImport::GetActiveSheetCodeName() { return OpenWorkbook().GetActiveSheetCodeName(); }
void TQuireImport::SetActiveSheetCodeName(const std::u16string& Value) { OpenWorkbook().SetActiveSheetCodeName(Value); }
int32_t TQuireImport::GetColumnWidth(int32_t aCol) { return OpenWorkbook().GetColumnWidth(aCol); }
int32_t TQuireImport::GetColumnWidthHiddenIsZero(int32_t aCol) {
  return OpenWorkbook().GetColumnWidthHiddenIsZero(aCol);
}
int32_t TQuireImport::GetRowHeight(int32_t aRow) { return OpenWorkbook().GetRowHeight(aRow); }
int32_t TQuireImport::GetRowHeightHiddenIsZero(int32_t aRow) { return OpenWorkbook().GetRowHeightHiddenIsZero(aRow); }
void TQuireImport::SetColumnWidth(int32_t aCol, int32_t Value) { OpenWorkbook().SetColumnWidth(aCol, Value); }
void TQuireImport::SetRowHeight(int32_t aRow, int32_t Value) { OpenWorkbook().SetRowHeight(aRow, Value); }
bool TQuireImport::GetRowHidden(int32_t aRow) { return OpenWorkbook().GetRowHidden(aRow); }
bool TQuireImport::GetColumnHidden(int32_t aCol) { return OpenWorkbook().GetColumnHidden(aCol); }
void TQuireImport::SetRowHidden(int32_t aRow, bool Value) { OpenWorkbook().SetRowHidden(aRow, Value); }
void TQuireImport::SetColumnHidden(int32_t aCol, bool Value) { OpenWorkbook().SetColumnHidden(aCol, Value); }
int32_t TQuireImport::GetDefaultColWidth() { return OpenWorkbook().GetDefaultColWidth(); }
int32_t TQuireImport::GetDefaultRowHeight() { return OpenWorkbook().GetDefaultRowHeight(); }
bool TQuireImport::GetAutoRowHeight(int32_t Row) { return OpenWorkbook().GetAutoRowHeight(Row); }
void TQuireImport::SetAutoRowHeight(int32_t Row, bool Value) { OpenWorkbook().SetAutoRowHeight(Row, Value); }
std::vector<bool> TQuireImport::GetUsedPaletteColors() { return OpenWorkbook().GetUsedPaletteColors(); }
std::u16string TQuireImport::GetPageHeader() { return OpenWorkbook().GetPageHeader(); }
void TQuireImport::SetPageHeader(const std::u16string& Value) { OpenWorkbook().SetPageHeader(Value); }
std::u16string TQuireImport::GetPageFooter() { return OpenWorkbook().GetPageFooter(); }
void TQuireImport::SetPageFooter(const std::u16string& Value) { OpenWorkbook().SetPageFooter(Value); }
bool TQuireImport::GetShowGridLines() { return OpenWorkbook().GetShowGridLines(); }
void TQuireImport::SetShowGridLines(bool Value) { OpenWorkbook().SetShowGridLines(Value); }
bool TQuireImport::GetShowGridHeaders() { return OpenWorkbook().GetShowGridHeaders(); }
void TQuireImport::SetShowGridHeaders(bool Value) { OpenWorkbook().SetShowGridHeaders(Value); }
bool TQuireImport::GetPrintGridLines() { return OpenWorkbook().GetPrintGridLines(); }
void TQuireImport::SetPrintGridLines(bool Value) { OpenWorkbook().SetPrintGridLines(Value); }
int32_t TQuireImport::GetSheetZoom() { return OpenWorkbook().GetSheetZoom(); }
void TQuireImport::SetSheetZoom(int32_t Value) { OpenWorkbook().SetSheetZoom(Value); }
TXlsMargins TQuireImport::GetPrintMargins() { return OpenWorkbook().GetMargins(); }
void TQuireImport::SetPrintMargins(const TXlsMargins& Value) { OpenWorkbook().SetMargins(Value); }
int32_t TQuireImport::GetPrintNumberOfHorizontalPages() { return OpenWorkbook().GetPrintNumberOfHorizontalPages(); }
void TQuireImport::SetPrintNumberOfHorizontalPages(int32_t Value) {
  OpenWorkbook().SetPrintNumberOfHorizontalPages(Value);
}
int32_t TQuireImport::GetPrintNumberOfVerticalPages() { return OpenWorkbook().GetPrintNumberOfVerticalPages(); }
void TQuireImport::SetPrintNumberOfVerticalPages(int32_t Value) { OpenWorkbook().SetPrintNumberOfVerticalPages(Value); }
int32_t TQuireImport::GetPrintScale() { return OpenWorkbook().GetPrintScale(); }
void TQuireImport::SetPrintScale(int32_t Value) { OpenWorkbook().SetPrintScale(Value); }
int32_t TQuireImport::GetPrintOptions() { return OpenWorkbook().GetPrintOptions(); }
void TQuireImport::SetPrintOptions(int32_t Value) { OpenWorkbook().SetPrintOptions(Value); }
bool TQuireImport::GetPrintToFit() { return OpenWorkbook().GetPrintToFit(); }
void TQuireImport::SetPrintToFit(bool Value) { OpenWorkbook().SetPrintToFit(Value); }
bool TQuireImport::GetPrintHCentered() { return OpenWorkbook().GetPrintHCentered(); }
void TQuireImport::SetPrintHCentered(bool Value) { OpenWorkbook().SetPrintHCentered(Value); }
bool TQuireImport::GetPrintVCentered() { return OpenWorkbook().GetPrintVCentered(); }
void TQuireImport::SetPrintVCentered(bool Value) { OpenWorkbook().SetPrintVCentered(Value); }
int32_t TQuireImport::GetPrintCopies() { return OpenWorkbook().GetPrintCopies(); }
void TQuireImport::SetPrintCopies(int32_t Value) { OpenWorkbook().SetPrintCopies(Value); }
TPrinterDriverSettings TQuireImport::GetPrinterDriverSettings() { return OpenWorkbook().GetPrinterDriverSettings(); }
void TQuireImport::SetPrinterDriverSettings(const TPrinterDriverSettings& Value) {
  OpenWorkbook().SetPrinterDriverSettings(Value);
}
int32_t TQuireImport::GetPrintPaperSize() { return OpenWorkbook().GetPrintPaperSize(); }
void TQuireImport::SetPrintPaperSize(int32_t Value) { OpenWorkbook().SetPrintPaperSize(Value); }
int32_t TQuireImport::GetPrintXResolution() { return OpenWorkbook().GetPrintXResolution(); }
void TQuireImport::SetPrintXResolution(int32_t Value) { OpenWorkbook().SetPrintXResolution(Value); }
int32_t TQuireImport::GetPrintYResolution() { return OpenWorkbook().GetPrintYResolution(); }
void TQuireImport::SetPrintYResolution(int32_t Value) { OpenWorkbook().SetPrintYResolution(Value); }
void TQuireImport::InsertHPageBreak(int32_t Row) { OpenWorkbook().InsertHPageBreak(Row); }
void TQuireImport::InsertVPageBreak(int32_t Col) { OpenWorkbook().InsertVPageBreak(Col); }
void TQuireImport::DeleteHPageBreak(int32_t Row) { OpenWorkbook().DeleteHPageBreak(Row); }
void TQuireImport::DeleteVPageBreak(int32_t Col) { OpenWorkbook().DeleteVPageBreak(Col); }
bool TQuireImport::HasHPageBreak(int32_t Row) { return OpenWorkbook().HasHPageBreak(Row); }
bool TQuireImport::HasVPageBreak(int32_t Col) { return OpenWorkbook().HasVPageBreak(Col); }
TXlsCellRange TQuireImport::GetCellMergedBounds(int32_t aRow, int32_t aCol) {
  return OpenWorkbook().GetCellMergedBounds(aRow, aCol);
}
// The index runs from 0 to CellMergedListCount() - 1, while the hyperlink calls count from 1. With
// three merged ranges the last one is index 2.
TXlsCellRange TQuireImport::GetCellMergedList(int32_t index) { return OpenWorkbook().GetCellMergedList(index); }
void TQuireImport::MergeCells(int32_t FirstRow, int32_t FirstCol, int32_t LastRow, int32_t LastCol) {
  OpenWorkbook().MergeCells(FirstRow, FirstCol, LastRow, LastCol);
}
void TQuireImport::UnMergeCells(int32_t FirstRow, int32_t FirstCol, int32_t LastRow, int32_t LastCol) {
  OpenWorkbook().UnMergeCells(FirstRow, FirstCol, LastRow, LastCol);
}
int32_t TQuireImport::CellMergedListCount() { return OpenWorkbook().CellMergedListCount(); }
int32_t TQuireImport::GetRowOutlineLevel(int32_t aRow) { return OpenWorkbook().GetRowOutlineLevel(aRow); }
void TQuireImport::SetRowOutlineLevel(int32_t FirstRow, int32_t LastRow, int32_t Level) {
  OpenWorkbook().SetRowOutlineLevel(FirstRow, LastRow, Level);
}
int32_t TQuireImport::GetColOutlineLevel(int32_t aCol) { return OpenWorkbook().GetColOutlineLevel(aCol); }
void TQuireImport::SetColOutlineLevel(int32_t FirstCol, int32_t LastCol, int32_t Level) {
  OpenWorkbook().SetColOutlineLevel(FirstCol, LastCol, Level);
}
void TQuireImport::FreezePanes(int32_t Row, int32_t Col) { OpenWorkbook().FreezePanes(Row, Col); }
void TQuireImport::GetFrozenPanes(int32_t& Row, int32_t& Col) { OpenWorkbook().GetFrozenPanes(Row, Col); }
void TQuireImport::SplitWindow(int32_t xOffset, int32_t yOffset) { OpenWorkbook().SplitWindow(xOffset, yOffset); }
void TQuireImport::GetSplitWindow(int32_t& xOffset, int32_t& yOffset) {
  OpenWorkbook().GetSplitWindow(xOffset, yOffset);
}
void TQuireImport::SetAutoFilter(int32_t row, int32_t col1, int32_t col2) {
  OpenWorkbook().SetAutoFilter(row, col1, col2);
}
void TQuireImport::RemoveAutoFilter() { OpenWorkbook().RemoveAutoFilter(); }
bool TQuireImport::HasAutoFilter() { return OpenWorkbook().HasAutoFilter(); }
bool TQuireImport::HasAutoFilter(int32_t row, int32_t col) { return OpenWorkbook().HasAutoFilter(row, col); }
TXlsCellRange TQuireImport::GetAutoFilterRange() { return OpenWorkbook().GetAutoFilterRange(); }
int32_t TQuireImport::ColIndexCount(int32_t Row) { return OpenWorkbook().ColIndexCount(Row); }
int32_t TQuireImport::ColIndex(int32_t Row, int32_t Col) { return OpenWorkbook().ColIndex(Row, Col); }

// Counts a row's cells from 1 and raises for a position outside them, where the contract's
// ColByIndex would return 0. In a row with cells in columns 2 and 5, index 2 gives 5 and index 3
// raises.
int32_t TQuireImport::GetColByIndex(int32_t Row, int32_t ColIndex) {
  TExcelFile& f = OpenWorkbook();
  const int32_t count = f.ColIndexCount(Row);
  // The limit is the row's own cell count, so in an empty row no index passes and the reported
  // range is 1 to 0.
  if (ColIndex < 1 || ColIndex > count)
    RaiseMsg(msg::ErrIndexOutBounds, {int64_t{ColIndex}, std::u16string(u"ColByIndex"), int64_t{1}, int64_t{count}});
  return f.ColByIndex(Row, ColIndex);
}

// --- Hyperlinks ---

int32_t TQuireImport::HyperLinkCount() { return OpenWorkbook().HyperLinkCount(); }
THyperLink TQuireImport::GetHyperLink(int32_t HyperLinkIndex) { return OpenWorkbook().GetHyperLink(HyperLinkIndex); }
void TQuireImport::SetHyperLink(int32_t HyperLinkIndex, const THyperLink& Value) {
  OpenWorkbook().SetHyperLink(HyperLinkIndex, Value);
}
TXlsCellRange TQuireImport::GetHyperLinkCellRange(int32_t HyperLinkIndex) {
  return OpenWorkbook().GetHyperLinkCellRange(HyperLinkIndex);
}
void TQuireImport::SetHyperLinkCellRange(int32_t HyperLinkIndex, const TXlsCellRange& CellRange) {
  OpenWorkbook().SetHyperLinkCellRange(HyperLinkIndex, CellRange);
}
// The link is appended, so directly after the call its index is HyperLinkCount(). That number
// holds only until saving sorts and renumbers the links.
void TQuireImport::AddHyperLink(const TXlsCellRange& CellRange, const THyperLink& Value) {
  OpenWorkbook().AddHyperLink(CellRange, Value);
}
void TQuireImport::DeleteHyperLink(int32_t HyperLinkIndex) { OpenWorkbook().DeleteHyperLink(HyperLinkIndex); }

// --- Colours, cells by position, blocks ---------------------------------------------

int32_t TQuireImport::NearestColorIndex(uint32_t aColor) {
  // The null pointer means that no list of used colours takes part in the match.
  return MatchNearestColor(&OpenWorkbook(), aColor, nullptr);
}
// UsedColors goes on by address as a modifiable vector, so the caller's list may differ after the
// call.
int32_t TQuireImport::NearestColorIndex(uint32_t aColor, std::vector<bool>& UsedColors) {
  return MatchNearestColor(&OpenWorkbook(), aColor, &UsedColors);
}
int32_t TQuireImport::CellCount(int32_t aRow) { return OpenWorkbook().CellCount(aRow); }
// aColOffset starts at 0 at the first column of the report range: if the range begins in column 3,
// offset 2 is column 5. GetCellValue takes the sheet column itself.
TVariant TQuireImport::GetCellData(int32_t aRow, int32_t aColOffset) {
  return OpenWorkbook().GetCellData(aRow, aColOffset);
}
TXlsCellValue TQuireImport::GetCellDataX(int32_t aRow, int32_t aColOffset) {
  return OpenWorkbook().GetCellDataX(aRow, aColOffset);
}
void TQuireImport::GetCellDataX2(int32_t aRow, int32_t aColOffset, TXlsCellValue& v, TRTFRunList& RTFRuns) {
  OpenWorkbook().GetCellDataX2(aRow, aColOffset, v, RTFRuns);
}
void TQuireImport::AssignCellData(int32_t aRow, int32_t aColOffset, const TVariant& Value) {
  OpenWorkbook().AssignCellData(aRow, aColOffset, Value);
}
void TQuireImport::AssignCellDataX(int32_t aRow, int32_t aColOffset, const TXlsCellValue& Value) {
  OpenWorkbook().AssignCellDataX(aRow, aColOffset, Value);
}
// The offset form of AssignCellValueX2. Value and runs go in together, so a caller changing just
// the text still has to supply the runs that belong to it.
void TQuireImport::AssignCellDataX2(int32_t aRow, int32_t aColOffset, const TXlsCellValue& Value,
                                    const TRTFRunList& RTFRuns) {
  OpenWorkbook().AssignCellDataX2(aRow, aColOffset, Value, RTFRuns);
}
int32_t TQuireImport::GetFirstColumn() { return OpenWorkbook().GetFirstColumn(); }
// Nothing about the block is kept in this class. The corners given here, the values from
// AssignBlockData and the final PasteBlockData reach the same workbook in the order the caller
// makes them.
void TQuireImport::PrepareBlockData(int32_t R1, int32_t C1, int32_t R2, int32_t C2) {
  OpenWorkbook().PrepareBlockData(R1, C1, R2, C2);
}
void TQuireImport::AssignBlockData(int32_t Row, int32_t Col, const TVariant& v) {
  OpenWorkbook().AssignBlockData(Row, Col, v);
}
void TQuireImport::PasteBlockData() { OpenWorkbook().PasteBlockData(); }

}  // namespace rowvault
