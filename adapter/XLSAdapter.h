// The XLS implementation of the workbook contract: the adapter holds the save
// settings, each file object owns one workbook and the image of the compound
// document it came from.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adapter/UExcelAdapter.h"
#include "adapter/XlsBaseTemplateStore.h"
#include "crypto/UXlsFilePass.h"
#include "crypto/UXlsSecret.h"
#include "formula/UXlsEvaluator.h"
#include "util/UQurFormatSettings.h"
#include "util/UQurRowComments.h"

namespace rowvault {

class TClipboard;
class TSheet;
class TWorkbook;
class TWorkSheet;

class TXLSAdapter : public TExcelAdapter {
public:
  TXLSAdapter() { SaveFormat.Include(snXLS); }
  std::unique_ptr<TExcelFile> GetWorkbook() override;

  // Not owned; the caller clears it before the store goes away.
  TXlsBaseTemplateStore* TemplateStore = nullptr;
  TExcelSaveFormatSet SaveFormat;
  bool AllowOverwritingFiles = false;
  // The clipboard of the file objects; not owned; null for the system clipboard.
  TClipboard* Clipboard = nullptr;
};

class TXLSFile : public TExcelFile {
public:
  explicit TXLSFile(TXLSAdapter* aAdapter);
  TXLSFile(TXLSAdapter* aAdapter, bool aAllowOverwritingFiles);
  ~TXLSFile() override;

  TVariant GetCellValue(int32_t aRow, int32_t aCol) override;
  void SetCellValue(int32_t aRow, int32_t aCol, const TVariant& Value) override;
  TXlsCellValue GetCellValueX(int32_t aRow, int32_t aCol) override;
  void PrefetchRowTexts(int32_t aRow, bool Near) override;
  bool GetCellTextRef(int32_t aRow, int32_t aCol, TXlsCellValue& Value, const void*& Text) override;
  bool AppendTextUtf8(const void* Text, std::string& Utf8) const override;
  std::u16string TextOf(const void* Text) const override;
  void SetCellValueX(int32_t aRow, int32_t aCol, const TXlsCellValue& Value) override;

  int32_t GetActiveSheet() override { return FActiveSheet; }
  void SetActiveSheet(int32_t Value) override { FActiveSheet = Value; }
  std::u16string GetActiveSheetName() override;
  void SetActiveSheetName(const std::u16string& Value) override;
  TXlsSheetVisible GetActiveSheetVisible() override;
  void SetActiveSheetVisible(TXlsSheetVisible Value) override;
  // Hides the active sheet (sv_Hidden or sv_VeryHidden) as a user would: the
  // sheet shown when the file opens must stay visible, so another visible
  // sheet, the next one or else the one before, takes its place; refused with
  // "There are not visible sheets on the file" when none is left.
  void HideActiveSheet(TXlsSheetVisible How);

  int32_t GetColumnFormat(int32_t aColumn) override;
  int32_t GetRowFormat(int32_t aRow) override;
  void SetColumnFormat(int32_t aColumn, int32_t Value) override;
  void SetRowFormat(int32_t aRow, int32_t Value) override;
  int32_t GetCellFormat(int32_t aRow, int32_t aCol) override;
  void SetCellFormat(int32_t aRow, int32_t aCol, int32_t Value) override;
  uint32_t GetColorPalette(int32_t Index) override;
  void SetColorPalette(int32_t Index, uint32_t Value) override;
  // Font numbering skips 4, as in an XF: 4 reads as font 0 and is ignored when
  // set. Reading outside the list gives font 0; replacing outside it is refused.
  TQurFont GetFontList(int32_t index) override;
  void SetFontList(int32_t index, const TQurFont& Value) override;
  // Reading outside the list gives format 0; replacing outside it is refused.
  TQurFormat GetFormatList(int32_t index) override;
  void SetFormatList(int32_t index, const TQurFormat& Value) override;

  bool GetInvalidateFormulas() override { return IsFileModified; }
  void SetInvalidateFormulas(bool Value) override { IsFileModified = Value; }
  bool GetIsXltTemplate() override;
  void SetIsXltTemplate(bool Value) override;

  bool GetOptions1904Dates() override;
  // The flag of the first worksheet; setting it sets every worksheet's.
  bool GetOptionsR1C1() override;
  bool GetOptionsSaveExternalLinkValues() override;
  void SetOptions1904Dates(bool Value) override;
  void SetOptionsR1C1(bool Value) override;
  void SetOptionsSaveExternalLinkValues(bool Value) override;
  bool GetOptionsPrecisionAsDisplayed() override;
  void SetOptionsPrecisionAsDisplayed(bool Value) override;
  bool GetOutlineSummaryColsRightOfDetail() override;
  bool GetOutlineSummaryRowsBelowDetail() override;
  bool GetOutlineAutomaticStyles() override;
  void SetOutlineSummaryColsRightOfDetail(bool Value) override;
  void SetOutlineSummaryRowsBelowDetail(bool Value) override;
  void SetOutlineAutomaticStyles(bool Value) override;

  void Connect() override;
  void Disconnect() override;
  void OpenFile(const std::u16string& FileName) override;
  void OpenFileAndSearch(const std::u16string& FileName) override;
  void NewFile(int32_t SheetCount) override;
  void LoadFromStream(TStream& aStream) override;
  void CloseFile() override {}

  void InsertAndCopySheets(int32_t CopyFrom, int32_t InsertBefore, int32_t SheetCount) override;
  // Refused with "There are not visible sheets on the file" unless a sheet stays.
  void DeleteSheet(int32_t aSheetCount) override;
  int32_t SheetCount() override;
  void SelectSheet(int32_t SheetNo) override;

  void InsertAndCopyRows(int32_t FirstRow, int32_t LastRow, int32_t DestRow, int32_t aCount,
                         bool OnlyFormulas) override;
  void InsertAndCopyCols(int32_t FirstCol, int32_t LastCol, int32_t DestCol, int32_t aCount,
                         bool OnlyFormulas) override;
  void InsertRows(int32_t aRow, int32_t aCount) override;
  void InsertCols(int32_t aCol, int32_t aCount) override;
  // Row and count are taken as 16-bit values, as the file format holds them.
  void DeleteRows(int32_t aRow, int32_t aCount) override;
  void DeleteCols(int32_t aCol, int32_t aCount) override;

  void RefreshPivotTables() override {}
  void RefreshChartRanges(const std::u16string&) override {}

  void Save(bool AutoClose, const std::u16string& FileName, const TOnGetFileName& OnGetFileName,
            const TOnGetOutStream& OnGetOutStream, TStream* DataStream) override;
  // Writes the XLS format into aStream, or into the named file when aStream is null
  // (a half-written file is deleted).
  void SaveAsXls(const std::u16string& FileName, TStream* aStream);

  void BeginSheet() override;
  void EndSheet(int32_t) override {}
  bool CanOptimizeRead() override { return true; }

  int32_t CellCount(int32_t aRow) override;
  TVariant GetCellData(int32_t aRow, int32_t aColOffset) override;
  TXlsCellValue GetCellDataX(int32_t aRow, int32_t aColOffset) override;
  void GetCellDataX2(int32_t aRow, int32_t aColOffset, TXlsCellValue& v, TRTFRunList& RTFRuns) override;
  void AssignCellData(int32_t aRow, int32_t aColOffset, const TVariant& Value) override;
  void AssignCellDataX(int32_t aRow, int32_t aColOffset, const TXlsCellValue& Value) override;
  void AssignCellDataX2(int32_t aRow, int32_t aColOffset, const TXlsCellValue& Value,
                        const TRTFRunList& RTFRuns) override;
  void GetCellValueX2(int32_t aRow, int32_t aCol, TXlsCellValue& v, TRTFRunList& RTFRuns) override;
  void AssignCellValueX2(int32_t aRow, int32_t aCol, const TXlsCellValue& Value, const TRTFRunList& RTFRuns) override;

  // With the settings of the user's locale.
  void SetCellString(int32_t aRow, int32_t aCol, const std::u16string& Text, const std::u16string& DateFormat,
                     const std::u16string& TimeFormat) override;
  void SetCellString(int32_t aRow, int32_t aCol, const std::u16string& Text, const TQurFormat& Fm,
                     const std::u16string& DateFormat, const std::u16string& TimeFormat) override;
  // The recognition with the given locale settings; Fm may be null.
  void SetCellString(int32_t aRow, int32_t aCol, const std::u16string& Text, const TQurFormat* Fm,
                     const std::u16string& DateFormat, const std::u16string& TimeFormat,
                     const TFormatSettings& Settings);
  int32_t MaxRow() override;
  int32_t MaxCol() override;
  bool IsEmptyRow(int32_t aRow) override;

  int32_t GetFirstColumn() override { return FirstColumn + 1; }
  void PrepareBlockData(int32_t, int32_t, int32_t, int32_t) override {}
  void AssignBlockData(int32_t Row, int32_t Col, const TVariant& v) override { AssignCellData(Row, Col, v); }
  void PasteBlockData() override {}
  bool IsWorksheet(int32_t index) override;

  std::u16string GetCellFormula(int32_t aRow, int32_t aCol) override;
  void SetCellFormula(int32_t aRow, int32_t aCol, const std::u16string& Value) override;
  void SetCellFormulaX(int32_t aRow, int32_t aCol, const std::u16string& Formula, const TVariant& Value) override;
  void SetBounds(int32_t aRangePos) override;

  int32_t GetExcelNameCount() override;
  std::u16string GetRangeName(int32_t index) override;
  int32_t GetRangeR1(int32_t index) override;
  int32_t GetRangeR2(int32_t index) override;
  int32_t GetRangeC1(int32_t index) override;
  int32_t GetRangeC2(int32_t index) override;
  void SetRangeR1(int32_t index, int32_t Value) override;
  void SetRangeR2(int32_t index, int32_t Value) override;
  void SetRangeC1(int32_t index, int32_t Value) override;
  void SetRangeC2(int32_t index, int32_t Value) override;
  int32_t GetRangeSheet(int32_t index) override;
  std::u16string GetRangeFormula(int32_t index) override;
  int32_t GetRangeLocalSheet(int32_t index) override;
  void AddRange(TXlsNamedRange& NamedRange) override;

  // The number of fonts plus 1: font numbering skips 4.
  int32_t FontListCount() override;
  int32_t FormatListCount() override;
  // An equal cell format, or a new one; its index.
  int32_t AddFormat(const TQurFormat& Fmt) override;
  // An equal font, or a new one; its number as an XF refers to it.
  int32_t AddFont(const TQurFont& Fmt) override;

  // --- Cell comments ---
  int32_t GetCommentsCount(int32_t Row) override;
  std::u16string GetCommentText(int32_t Row, int32_t aPos) override;
  int32_t GetCommentColumn(int32_t Row, int32_t aPos) override;
  void AssignComment(int32_t Row, int32_t aPos, const std::u16string& Comment) override;
  std::u16string GetCellComment(int32_t Row, int32_t Col) override;
  void SetCellComment(int32_t Row, int32_t Col, const std::u16string& Value,
                      const TImageProperties& Properties) override;
  void ParseComments() override {}
  // The default box of a new comment of the cell (cells from 1); all zero on a
  // chart sheet.
  TImageProperties DefaultCommentBox(int32_t Row, int32_t Col);
  // A note at the cell (from 1) with its default box, replacing one there;
  // Author may be empty. Nothing on a sheet that is not a worksheet.
  void AddNote(int32_t Row, int32_t Col, const std::u16string& Text, const std::u16string& Author);
  // Deletes the note at the cell (from 1); false when it has none.
  bool DeleteNote(int32_t Row, int32_t Col);

  // --- Pictures of the active sheet ---
  int32_t GetPicturesCount(int32_t Row) override;
  std::u16string GetPictureName(int32_t Row, int32_t aPos) override;
  void GetPicture(int32_t Row, int32_t aPos, TStream* Pic, TXlsImgTypes& PicType, TClientAnchor& Anchor) override;
  void AssignPicture(int32_t Row, int32_t aPos, const std::vector<uint8_t>& Pic, TXlsImgTypes PicType) override;
  void AssignPicture(int32_t Row, int32_t aPos, const std::vector<uint8_t>& Pic, TXlsImgTypes PicType,
                     const TImageProperties& Props, TQurAnchorType Anchor) override;
  void AssignPictureProperties(int32_t Row, int32_t aPos, const TImageProperties& Props,
                               TQurAnchorType Anchor) override;
  void AddImage(const std::vector<uint8_t>& Data, TXlsImgTypes DataType, const TImageProperties& Properties,
                TQurAnchorType Anchor) override;
  void ClearImage(int32_t Index) override;
  void DeleteImage(int32_t Index) override;
  // A picture from the bytes of an image file (PNG, JPEG, BMP, WMF or EMF: the
  // kind and the size in pixels come from its header), its top left corner in
  // cell (Row1, Col1) from 1: covering cell (Row2, Col2), or at its own size
  // when Row2 is 0. Name names it (the file's name, say). Moves and sizes with
  // its cells.
  void AddImageFile(std::vector<uint8_t> FileData, int32_t Row1, int32_t Col1, int32_t Row2, int32_t Col2,
                    const std::u16string& Name);
  // --- Sheet, row and column operations ---
  void DeleteMarkedRows(const std::u16string& Mark) override;
  void MakePageBreaks(const std::u16string& Mark) override;
  void ClearSheet() override;
  std::u16string GetActiveSheetCodeName() override;
  void SetActiveSheetCodeName(const std::u16string& Value) override;

  int32_t GetColumnWidth(int32_t aCol) override;
  int32_t GetColumnWidthHiddenIsZero(int32_t aCol) override;
  int32_t GetRowHeight(int32_t aRow) override;
  int32_t GetRowHeightHiddenIsZero(int32_t aRow) override;
  void SetColumnWidth(int32_t aCol, int32_t Value) override;
  void SetRowHeight(int32_t aRow, int32_t Value) override;
  bool GetRowHidden(int32_t aRow) override;
  // False for columns outside 1 to 256; setting those is ignored.
  bool GetColumnHidden(int32_t aCol) override;
  void SetRowHidden(int32_t aRow, bool Value) override;
  void SetColumnHidden(int32_t aCol, bool Value) override;
  int32_t GetDefaultColWidth() override;
  int32_t GetDefaultRowHeight() override;
  bool GetAutoRowHeight(int32_t Row) override;
  void SetAutoRowHeight(int32_t Row, bool Value) override;
  // 57 flags.
  std::vector<bool> GetUsedPaletteColors() override;

  // Header, footer, margins, zoom and panes act on any sheet; the others on
  // the active worksheet only.
  std::u16string GetPageHeader() override;
  void SetPageHeader(const std::u16string& Value) override;
  std::u16string GetPageFooter() override;
  void SetPageFooter(const std::u16string& Value) override;
  bool GetShowGridLines() override;
  void SetShowGridLines(bool Value) override;
  bool GetShowGridHeaders() override;
  void SetShowGridHeaders(bool Value) override;
  bool GetPrintGridLines() override;
  void SetPrintGridLines(bool Value) override;
  int32_t GetSheetZoom() override;
  void SetSheetZoom(int32_t Value) override;
  TXlsMargins GetMargins() override;
  void SetMargins(const TXlsMargins& Value) override;
  int32_t GetPrintNumberOfHorizontalPages() override;
  int32_t GetPrintNumberOfVerticalPages() override;
  int32_t GetPrintScale() override;
  int32_t GetPrintOptions() override;
  bool GetPrintToFit() override;
  void SetPrintNumberOfHorizontalPages(int32_t Value) override;
  void SetPrintNumberOfVerticalPages(int32_t Value) override;
  void SetPrintScale(int32_t Value) override;
  void SetPrintOptions(int32_t Value) override;
  void SetPrintToFit(bool Value) override;
  bool GetPrintHCentered() override;
  bool GetPrintVCentered() override;
  void SetPrintHCentered(bool Value) override;
  void SetPrintVCentered(bool Value) override;
  int32_t GetPrintCopies() override;
  TPrinterDriverSettings GetPrinterDriverSettings() override;
  int32_t GetPrintPaperSize() override;
  int32_t GetPrintXResolution() override;
  int32_t GetPrintYResolution() override;
  void SetPrintCopies(int32_t Value) override;
  void SetPrinterDriverSettings(const TPrinterDriverSettings& Value) override;
  void SetPrintPaperSize(int32_t Value) override;
  void SetPrintXResolution(int32_t Value) override;
  void SetPrintYResolution(int32_t Value) override;

  void InsertHPageBreak(int32_t Row) override;
  void InsertVPageBreak(int32_t Col) override;
  void DeleteHPageBreak(int32_t Row) override;
  void DeleteVPageBreak(int32_t Col) override;
  bool HasHPageBreak(int32_t Row) override;
  bool HasVPageBreak(int32_t Col) override;

  TXlsCellRange GetCellMergedBounds(int32_t aRow, int32_t aCol) override;
  TXlsCellRange GetCellMergedList(int32_t index) override;
  void MergeCells(int32_t FirstRow, int32_t FirstCol, int32_t LastRow, int32_t LastCol) override;
  void UnMergeCells(int32_t FirstRow, int32_t FirstCol, int32_t LastRow, int32_t LastCol) override;
  int32_t CellMergedListCount() override;

  int32_t GetRowOutlineLevel(int32_t aRow) override;
  void SetRowOutlineLevel(int32_t FirstRow, int32_t LastRow, int32_t Level) override;
  int32_t GetColOutlineLevel(int32_t aCol) override;
  void SetColOutlineLevel(int32_t FirstCol, int32_t LastCol, int32_t Level) override;
  void FreezePanes(int32_t Row, int32_t Col) override;
  void GetFrozenPanes(int32_t& Row, int32_t& Col) override;
  void SplitWindow(int32_t xOffset, int32_t yOffset) override;
  void GetSplitWindow(int32_t& xOffset, int32_t& yOffset) override;

  void SetAutoFilter(int32_t row, int32_t col1, int32_t col2) override;
  void RemoveAutoFilter() override;
  bool HasAutoFilter() override;
  bool HasAutoFilter(int32_t row, int32_t col) override;
  TXlsCellRange GetAutoFilterRange() override;

  int32_t ColIndexCount(int32_t Row) override;
  int32_t ColByIndex(int32_t Row, int32_t ColIndex) override;
  int32_t ColIndex(int32_t Row, int32_t Col) override;

  // Autofit.
  void AutofitCol(int32_t Col1, int32_t Col2, bool IgnoreStrings, double Adjustment) override;
  void AutofitRow(int32_t row1, int32_t row2, bool AutofitNotAutofittingRows, bool keepHeightAutomatic,
                  double adjustment) override;
  void AutofitRowsOnWorkbook(bool AutofitNotAutofittingRows, bool KeepSizesAutomatic, double Adjustment) override;

  // Clipboard.
  void CopyToClipboard(const TXlsCellRange& Range) override;
  void CopyToClipboard() override;
  // Cells beyond the sheet's limits are refused before anything changes.
  void PasteFromClipboard(int32_t Row, int32_t Col) override;

  // Hyperlinks: none on a chart sheet, where adding one changes nothing.
  int32_t HyperLinkCount() override;
  THyperLink GetHyperLink(int32_t HyperLinkIndex) override;
  void SetHyperLink(int32_t HyperLinkIndex, const THyperLink& Value) override;
  TXlsCellRange GetHyperLinkCellRange(int32_t HyperLinkIndex) override;
  void SetHyperLinkCellRange(int32_t HyperLinkIndex, const TXlsCellRange& CellRange) override;
  void AddHyperLink(const TXlsCellRange& CellRange, const THyperLink& Value) override;
  void DeleteHyperLink(int32_t HyperLinkIndex) override;

  // The workbook itself, for callers that work below the contract.
  TWorkbook* GetTWorkbook() {
    FRecognisedXF.clear();  // the caller may change formats in place
    return FWorkbook.get();
  }
  const std::vector<uint8_t>& OtherStreams() const { return FOtherStreams; }
  // Set before opening a file for reading alone: the load builds nothing that
  // only editing or saving needs (the string table's entry order, the image
  // of the other streams), and saving the workbook is refused. A new workbook
  // is always whole.
  void SetReadOnlyLoad(bool Value) { FReadOnlyLoad = Value; }
  bool LoadedReadOnly() const { return FLoadedReadOnly; }

  // Encrypted workbooks. The password that opens the next file (empty: only
  // Excel's default password is tried); kept only until the open ends.
  void SetOpenPassword(std::u16string_view aPassword) { FOpenPassword.Assign(aPassword); }
  // A save writes what the open found: the same scheme and password, or a
  // plain file. Encrypt makes it RC4 CryptoAPI with aPassword (empty: the
  // password that opened it), Decrypt makes it plain.
  enum class TSaveEncryption { Keep, Encrypt, Decrypt };
  void SetSaveEncryption(TSaveEncryption aMode, std::u16string_view aPassword = {});
  // Saves encrypted with any of the schemes (XOR and RC4 only for files
  // that must open in old readers) and aPassword.
  void SetSaveEncryption(const TXlsEncryptionScheme& aScheme, std::u16string_view aPassword);
  // The scheme the next save writes (Kind None: plain).
  TXlsEncryptionKind SaveEncryption() const { return FSaveScheme.Kind; }
  // Damaged files. With repair set, a workbook the strict open refuses opens
  // with what can be read of it; RepairReport() has a line per dropped piece
  // (empty when the file was sound). New files start with RepairDefault().
  void SetRepair(bool Value) { FRepair = Value; }
  bool GetRepair() const { return FRepair; }
  const std::vector<std::u16string>& RepairReport() const { return FRepairReport; }
  static void SetRepairDefault(bool Value);
  static bool RepairDefault();
  // Called with the file name (empty for a stream) and each line of a repair
  // report as a file opens; the command line writes them to standard error.
  using TRepairSink = void (*)(const std::u16string& FileName, const std::u16string& Line);
  static void SetRepairSink(TRepairSink Sink);

private:
  void OpenFileImpl(const std::u16string& FileName, bool Search);
  void OpenStream(TStream& aStream);
  TWorkbook& Workbook();
  // Assigns a value of the active sheet at 1-based row aRow, column offset aColOffset.
  void StoreCell(int32_t aRow, int32_t aColOffset, const TVariant& Value, int32_t XF, const TRTFRunList& RTFRuns);
  // The 0-based index of the active sheet; refused when it designates no sheet.
  int32_t ActiveSheetIndex();
  // The active sheet as a worksheet; null for a chart or any other sheet kind.
  TWorkSheet* ActiveWorksheet();
  // A workbook saves only with its shown sheet visible and no hidden sheet
  // selected: after sheets were hidden or deleted, hidden ones are unselected
  // and, when the shown sheet is not a visible one, the first visible sheet is
  // shown instead.
  void KeepVisibleSheetShown();
  // The description of cell format XF; outside the list, that of format 0.
  TQurFormat FormatOf(int32_t XF);
  // The drawing index of picture (Row, aPos) of the active worksheet.
  int32_t PictureIndex(int32_t Row, int32_t aPos);
  // Refuses an index outside the sheet's pictures with the ImageIndex message.
  void CheckImageIndex(TWorkSheet& Sheet, int32_t Index);
  // The active sheet, of any kind.
  TSheet& ActiveSheetAny();
  // Puts the drawing objects of a sheet back on their cell anchors after its
  // row heights or column widths changed.
  void RestoreObjectCoords(int32_t SheetIndex);
  // A change of row heights or column widths of the active worksheet, then
  // RestoreObjectCoords; nothing on another sheet kind.
  void ResizeActiveSheet(const std::function<void(TWorkSheet&)>& Change);
  // The sheet's built-in filter database name, or null.
  class TNameRecord* FilterDatabaseName(int32_t SheetIndex);
  // Defined name index (from 1); refused outside the list.
  class TNameRecord& NameAt(int32_t index);
  TClipboard& Clipboard();
  // The cells of a "Biff8" document's first worksheet, at Row, Col.
  void PasteBiff8(const std::vector<uint8_t>& Document, int32_t Row, int32_t Col);
  // Changes a corner of a name; its list's size follows the record's.
  void SetRangeCorner(int32_t index, int32_t Value, void (TNameRecord::*Set)(int32_t));
  // The active sheet's links, and the one at HyperLinkIndex (from 1), checked.
  // Null on a chart sheet.
  class THLinkList* HyperLinks();
  class THLinkRecord& HyperLinkAt(int32_t HyperLinkIndex);
  // AddFormat(FormatOf(CurrentXF) as Adjust changes it) for SetCellString,
  // remembered by (CurrentXF, Kind, Text): Adjust must depend on nothing else.
  // A cell of text recognised as a number costs a lookup instead of building and
  // comparing a cell format. Adding formats keeps what is remembered true (an
  // equal format found first stays first); whatever may change an existing
  // format, font or the workbook forgets it.
  template <class F>
  int32_t RecognisedFormat(int32_t CurrentXF, int32_t Kind, std::u16string_view Text, F&& Adjust);
  struct TRecognisedXF {
    int32_t XF;
    int32_t Kind;
    std::u16string Text;
    int32_t Result;
  };
  std::vector<TRecognisedXF> FRecognisedXF;

  TXLSAdapter* FAdapter;
  int32_t FActiveSheet = 0;
  std::unique_ptr<TWorkbook> FWorkbook;
  std::vector<uint8_t> FOtherStreams;
  TSecretText FOpenPassword;
  TXlsEncryptionScheme FSaveScheme;
  TSecretText FSavePassword;
  // The document properties that RC4 CryptoAPI encrypted ("encryption"
  // stream), decrypted; empty when the file had none.
  std::vector<uint8_t> FPlainProperties;
  void LoadEncryptedProperties();
  // The image of the other streams for a save with aCipher: the properties
  // encrypted with it, or dropped when the save cannot encrypt them; empty
  // when the image is FOtherStreams as it is.
  std::vector<uint8_t> PropertiesImage(class TXlsCipher* aCipher);
  bool FRepair = RepairDefault();
  bool FInRepair = false;
  std::u16string FOpeningName;
  std::vector<std::u16string> FRepairReport;
  bool FReadOnlyLoad = false;
  bool FLoadedReadOnly = false;
  bool FOpeningNew = false;

public:
  int32_t FirstColumn = 0;
  int32_t LastColumn = 0;
  bool AllowOverwritingFiles = false;
  // The recalculation flag: set, the cached results are out of date. Setting
  // it (or opening a file) also drops the evaluator, which knows where the
  // formulas are; a new cell value alone keeps it (see CellValueChanged).
  struct TModifiedFlag {
    bool Value = false;
    std::unique_ptr<TXlsEvaluator> Evaluator;
    // Any assignment: a new file (false) or a change (true).
    TModifiedFlag& operator=(bool v) {
      Value = v;
      Evaluator.reset();
      return *this;
    }
    operator bool() const { return Value; }
  };
  TModifiedFlag IsFileModified;
  TRowComments RowPictures;

  // Computes the formulas whose inputs changed since the last time (all of them
  // the first time) and keeps the results, which saving then writes.
  void Recalc();
  // The evaluator of the last Recalc (its warnings), or null.
  TXlsEvaluator* Evaluator() { return IsFileModified.Evaluator.get(); }

private:
  // A cell of the active sheet (from 0) got a new value: the evaluator follows
  // it, unless the cell held a formula.
  void CellValueChanged(int32_t Row, int32_t Col, bool WasFormula);
  // Before reading the cell: a formula's result is brought up to date.
  void CurrentResult(TWorkSheet* Sheet, int32_t Row, int32_t Col);
};

}  // namespace rowvault
