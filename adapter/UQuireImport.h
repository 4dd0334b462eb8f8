// The facade through which a caller works on one workbook: it is linked to an
// adapter (not owned), owns the file object the adapter makes for the open
// workbook, checks that an adapter or an open file is there before each call and
// passes the call on. Rows, columns and sheets count from 1; format and font
// indexes from 0.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "adapter/UExcelAdapter.h"
#include "util/UTextDelim.h"

namespace rowvault {

class TQuireImport {
public:
  TQuireImport() = default;
  explicit TQuireImport(TExcelAdapter* aAdapter) : FAdapter(aAdapter) {}
  // Closes the open file.
  ~TQuireImport();
  TQuireImport(const TQuireImport&) = delete;
  TQuireImport& operator=(const TQuireImport&) = delete;

  // --- The adapter link ---
  TExcelAdapter* Adapter() const { return FAdapter; }
  // Stores the link; an open file stays open.
  void SetAdapter(TExcelAdapter* Value) { FAdapter = Value; }
  // To be called when an adapter goes away: the link is cleared when it is this one.
  void AdapterRemoved(const TExcelAdapter* aAdapter) {
    if (aAdapter == FAdapter) FAdapter = nullptr;
  }

  // --- The open file ---
  // The file last opened or saved by name; empty without an open file.
  const std::u16string& ActiveFileName() const { return FActiveFileName; }
  bool IsLoaded() const { return Workbook != nullptr; }
  // The open file object, or null; no check.
  TExcelFile* GetWorkbook() const { return Workbook.get(); }

  // Each closes the open file first, and on failure leaves none open.
  void OpenFile(const std::u16string& FileName);
  void NewFile(int32_t SheetCount);
  void LoadFromStream(TStream& DataStream);
  // Never fails: failures of the file's own closing are ignored.
  void CloseFile() noexcept;
  void Save(const std::u16string& FileName);
  void SaveToStream(TStream& DataStream);

  // --- Delimited text ---
  // A new three-sheet workbook whose active sheet holds the text of FileName
  // (found as OpenFile finds files; UTF-8, or the encoding of its byte order
  // mark) from A1 on.
  void OpenText(const std::u16string& FileName, char16_t Delimiter, const TColumnImportTypes& ColumnFormats = {});
  // The same from a stream, read as ASCII without byte order mark detection, or
  // in Encoding with detection when DetectBOM.
  void LoadFromTextStream(TStream& DataStream, char16_t Delimiter, const TColumnImportTypes& ColumnFormats = {});
  void LoadFromTextStream(TStream& DataStream, char16_t Delimiter, bool DetectBOM, TTextEncoding Encoding,
                          const TColumnImportTypes& ColumnFormats = {});
  // The active sheet as delimited text, each cell as its format shows it, after
  // the encoding's byte order mark when IncludeBOM (ASCII has none).
  void SaveToStreamAsText(TStream& DataStream, char16_t Delimiter, bool IncludeBOM = false,
                          TTextEncoding Encoding = TTextEncoding::teAscii);
  // The same into FileName, which is replaced only once the text is complete.
  void SaveAsText(const std::u16string& FileName, char16_t Delimiter, bool IncludeBOM = false,
                  TTextEncoding Encoding = TTextEncoding::teAscii);

  // --- Sheets ---
  int32_t GetSheetCount();
  int32_t GetActiveSheet();
  // Also makes it the workbook's selected sheet.
  void SetActiveSheet(int32_t Value);
  void SelectSheet(int32_t SheetNo);
  std::u16string GetActiveSheetName();
  void SetActiveSheetName(const std::u16string& Value);
  TXlsSheetVisible GetActiveSheetVisible();
  void SetActiveSheetVisible(TXlsSheetVisible Value);
  bool IsWorksheet(int32_t index);
  void InsertAndCopySheets(int32_t CopyFrom, int32_t InsertBefore, int32_t SheetCount);
  // Rows and columns of the active sheet, from 1; copies carry every cell.
  void InsertAndCopyRows(int32_t FirstRow, int32_t LastRow, int32_t DestRow, int32_t aCount);
  void InsertAndCopyCols(int32_t FirstCol, int32_t LastCol, int32_t DestCol, int32_t aCount);
  void InsertRows(int32_t aRow, int32_t aCount);
  void InsertCols(int32_t aCol, int32_t aCount);
  void DeleteRows(int32_t aRow, int32_t aCount);
  void DeleteCols(int32_t aCol, int32_t aCount);
  void DeleteSheet(int32_t aSheetCount);
  // SheetCount new empty worksheets before sheet InsertBeforeSheet.
  void InsertEmptySheets(int32_t InsertBeforeSheet, int32_t SheetCount);
  int32_t GetMaxRow();
  int32_t GetMaxCol();
  bool IsEmptyRow(int32_t aRow);

  // --- Cells of the active sheet ---
  TVariant GetCellValue(int32_t aRow, int32_t aCol);
  // Text is stored as text, unrecognised; see SetCellString for recognition.
  void SetCellValue(int32_t aRow, int32_t aCol, const TVariant& Value);
  TXlsCellValue GetCellValueX(int32_t aRow, int32_t aCol);
  void SetCellValueX(int32_t aRow, int32_t aCol, const TXlsCellValue& Value);
  TXlsCellValue GetCell(int32_t aRow, int32_t aCol) { return GetCellValueX(aRow, aCol); }
  void SetCell(int32_t aRow, int32_t aCol, const TXlsCellValue& Value) { SetCellValueX(aRow, aCol, Value); }
  // Run positions count from 1.
  void GetCellValueX2(int32_t aRow, int32_t aCol, TXlsCellValue& v, TRTFRunList& RTFRuns);
  void AssignCellValueX2(int32_t aRow, int32_t aCol, const TXlsCellValue& Value, const TRTFRunList& RTFRuns);
  TRTFRunList GetRTFRuns(int32_t aRow, int32_t aCol);
  // The cell keeps its value and format and gets these runs.
  void SetRTFRuns(int32_t aRow, int32_t aCol, const TRTFRunList& Value);
  // -1 for an empty cell.
  int32_t GetCellFormat(int32_t aRow, int32_t aCol);
  void SetCellFormat(int32_t aRow, int32_t aCol, int32_t Value);
  bool GetIsFormula(int32_t aRow, int32_t aCol);
  // The format the cell shows: its own, else its row's, else its column's, else 15.
  TQurFormat GetCellFormatDef(int32_t aRow, int32_t aCol);
  TQurFormat GetDefaultFormat();

  // Recognises numbers, percentages, currency amounts, booleans, dates and times
  // with the user's locale, with the locale's short date and time patterns.
  void SetCellString(int32_t aRow, int32_t aCol, const std::u16string& Text);
  void SetCellString(int32_t aRow, int32_t aCol, const TQurFormat& Fm, const std::u16string& Text);
  // Empty DateFormat and TimeFormat mean the locale's short patterns.
  void SetCellString(int32_t aRow, int32_t aCol, const std::u16string& Text, const std::u16string& DateFormat,
                     const std::u16string& TimeFormat);
  void SetCellString(int32_t aRow, int32_t aCol, const std::u16string& Text, const TQurFormat& Fm,
                     const std::u16string& DateFormat, const std::u16string& TimeFormat);

  // --- Formulas and defined names ---
  // "" for a cell without a formula; the text starts with "=".
  std::u16string GetCellFormula(int32_t aRow, int32_t aCol);
  void SetCellFormula(int32_t aRow, int32_t aCol, const std::u16string& Value);
  // With its cached result.
  void SetCellFormulaX(int32_t aRow, int32_t aCol, const std::u16string& Formula, const TVariant& Value);
  void SetBounds(int32_t aRangePos);
  // Names count from 1; corners and sheets from 1.
  int32_t GetExcelNameCount();
  std::u16string GetRangeName(int32_t index);
  int32_t GetRangeR1(int32_t index);
  int32_t GetRangeR2(int32_t index);
  int32_t GetRangeC1(int32_t index);
  int32_t GetRangeC2(int32_t index);
  void SetRangeR1(int32_t index, int32_t Value);
  void SetRangeR2(int32_t index, int32_t Value);
  void SetRangeC1(int32_t index, int32_t Value);
  void SetRangeC2(int32_t index, int32_t Value);
  int32_t GetRangeSheet(int32_t index);
  // The name's formula text, starting with "=".
  std::u16string GetRangeFormula(int32_t index);
  // 0 for a workbook-level name, else the sheet it belongs to.
  int32_t GetRangeLocalSheet(int32_t index);
  // NameSheetIndex counts from 1; 0 makes a workbook-level name.
  void AddRange(TXlsNamedRange& NamedRange);

  // --- Hyperlinks of the active sheet ---
  // Counted from 1, cell ranges from 1; see TExcelFile.
  int32_t HyperLinkCount();
  THyperLink GetHyperLink(int32_t HyperLinkIndex);
  void SetHyperLink(int32_t HyperLinkIndex, const THyperLink& Value);
  TXlsCellRange GetHyperLinkCellRange(int32_t HyperLinkIndex);
  void SetHyperLinkCellRange(int32_t HyperLinkIndex, const TXlsCellRange& CellRange);
  void AddHyperLink(const TXlsCellRange& CellRange, const THyperLink& Value);
  void DeleteHyperLink(int32_t HyperLinkIndex);

  // --- Formats, fonts, palette ---
  int32_t GetColumnFormat(int32_t aColumn);
  int32_t GetRowFormat(int32_t aRow);
  void SetColumnFormat(int32_t aColumn, int32_t Value);
  void SetRowFormat(int32_t aRow, int32_t Value);
  // Index 0 to FormatListCount() - 1.
  TQurFormat GetQurFormatList(int32_t index);
  void SetQurFormatList(int32_t index, const TQurFormat& Value);
  // Index 0 to FontListCount() - 1; numbering skips 4 (which reads as font 0).
  TQurFont GetQurFontList(int32_t index);
  void SetQurFontList(int32_t index, const TQurFont& Value);
  int32_t FormatListCount();
  int32_t FontListCount();
  int32_t AddFormat(const TQurFormat& Fmt);
  int32_t AddFont(const TQurFont& Fmt);
  // Entries 1 to 56, colours 0x00BBGGRR.
  uint32_t GetColorPalette(int32_t Index);
  void SetColorPalette(int32_t Index, uint32_t Value);
  // 56; no check.
  int32_t GetColorPaletteCount() const { return 56; }

  // --- Autofit (the active worksheet; rows and columns from 1) ---
  void AutofitCol(int32_t Col1, int32_t Col2, bool IgnoreStrings, double Adjustment);
  void AutofitRow(int32_t row1, int32_t row2, bool AutofitNotAutofittingRows, bool keepHeightAutomatic,
                  double adjustment);
  void AutofitRowsOnWorkbook(bool AutofitNotAutofittingRows, bool KeepSizesAutomatic, double Adjustment);

  // --- Clipboard ---
  void CopyToClipboard(const TXlsCellRange& Range);
  void CopyToClipboard();
  void PasteFromClipboard(int32_t Row, int32_t Col);

  // --- Workbook flags and options ---
  bool GetInvalidateFormulas();
  void SetInvalidateFormulas(bool Value);
  bool GetIsXltTemplate();
  void SetIsXltTemplate(bool Value);
  bool GetOptions1904Dates();
  void SetOptions1904Dates(bool Value);
  bool GetOptionsR1C1();
  void SetOptionsR1C1(bool Value);
  bool GetOptionsSaveExternalLinkValues();
  void SetOptionsSaveExternalLinkValues(bool Value);
  bool GetOptionsPrecisionAsDisplayed();
  void SetOptionsPrecisionAsDisplayed(bool Value);
  bool GetOutlineSummaryRowsBelowDetail();
  void SetOutlineSummaryRowsBelowDetail(bool Value);
  bool GetOutlineSummaryColsRightOfDetail();
  void SetOutlineSummaryColsRightOfDetail(bool Value);
  bool GetOutlineAutomaticStyles();
  void SetOutlineAutomaticStyles(bool Value);

  // --- Cell comments of the active sheet ---
  // Rows and columns from 1; aPos counts a row's notes from 0 in column order.
  int32_t GetCommentsCount(int32_t Row);
  std::u16string GetCommentText(int32_t Row, int32_t aPos);
  int32_t GetCommentColumn(int32_t Row, int32_t aPos);
  void AssignComment(int32_t Row, int32_t aPos, const std::u16string& Comment);
  // The property Comments: the text as a text variant; set through AssignComment.
  TVariant GetComments(int32_t Row, int32_t aPos);
  void SetComments(int32_t Row, int32_t aPos, const TVariant& Value);
  std::u16string GetCellComment(int32_t Row, int32_t Col);
  void SetCellComment(int32_t Row, int32_t Col, const std::u16string& Value, const TImageProperties& Properties);
  // A new comment gets the default box: 130 by 75 pixels beside the cell.
  void SetCellComment(int32_t Row, int32_t Col, const std::u16string& Value);
  void ParseComments();

  // --- Pictures of the active sheet ---
  // (Row, aPos) as the contract names pictures: position aPos among the pictures
  // of row Row after BeginSheet, or the picture's index with Row < 1.
  void BeginSheet();
  int32_t GetPicturesCount(int32_t Row);
  std::u16string GetPictureName(int32_t Row, int32_t aPos);
  void GetPicture(int32_t Row, int32_t aPos, TStream* Pic, TXlsImgTypes& PicType, TClientAnchor& Anchor);
  void AssignPicture(int32_t Row, int32_t aPos, const std::vector<uint8_t>& Pic, TXlsImgTypes PicType);
  void AssignPicture(int32_t Row, int32_t aPos, const std::vector<uint8_t>& Pic, TXlsImgTypes PicType,
                     const TImageProperties& Props, TQurAnchorType Anchor);
  void AssignPictureProperties(int32_t Row, int32_t aPos, const TImageProperties& Props, TQurAnchorType Anchor);
  // The anchor of picture aPos (an index) from a size in pixels at cell (Row, Col).
  void AssignPictureProperties(int32_t aPos, int32_t Row, TQurAnchorType Anchor, int32_t ImgWidth, int32_t ImgHeight,
                               int32_t dw, int32_t dh, int32_t Col);
  void AddImage(const std::vector<uint8_t>& Data, TXlsImgTypes DataType, const TImageProperties& Properties,
                TQurAnchorType Anchor);
  // A new picture placed by Properties (cells from 1), or ImgWidth x ImgHeight
  // pixels from dw, dh pixels into cell (Row, Col); from bytes or a whole stream.
  void AddPicture(const std::vector<uint8_t>& Pic, TXlsImgTypes PicType, const TImageProperties& Properties,
                  TQurAnchorType Anchor);
  void AddPicture(TStream& Pic, TXlsImgTypes PicType, const TImageProperties& Properties, TQurAnchorType Anchor);
  void AddPicture(const std::vector<uint8_t>& Pic, TXlsImgTypes PicType, int32_t Row, int32_t Col, int32_t ImgWidth,
                  int32_t ImgHeight, int32_t dw, int32_t dh, TQurAnchorType Anchor,
                  const std::u16string& FileName = std::u16string());
  void AddPicture(TStream& Pic, TXlsImgTypes PicType, int32_t Row, int32_t Col, int32_t ImgWidth, int32_t ImgHeight,
                  int32_t dw, int32_t dh, TQurAnchorType Anchor, const std::u16string& FileName = std::u16string());
  // Index from 0.
  void ClearImage(int32_t Index);
  void DeleteImage(int32_t Index);
  void ClearPicture(int32_t Index) { ClearImage(Index); }
  void DeletePicture(int32_t Index) { DeleteImage(Index); }

  // --- Sheet, row and column operations of the active sheet ---
  // Rows and columns from 1; on a chart sheet getters give their defaults and
  // setters change nothing (header, footer, margins and panes act on any sheet).
  void DeleteMarkedRows(const std::u16string& Mark);
  void MakePageBreaks(const std::u16string& Mark);
  void ClearSheet();
  std::u16string GetActiveSheetCodeName();
  void SetActiveSheetCodeName(const std::u16string& Value);
  int32_t GetColumnWidth(int32_t aCol);
  int32_t GetColumnWidthHiddenIsZero(int32_t aCol);
  int32_t GetRowHeight(int32_t aRow);
  int32_t GetRowHeightHiddenIsZero(int32_t aRow);
  void SetColumnWidth(int32_t aCol, int32_t Value);
  void SetRowHeight(int32_t aRow, int32_t Value);
  bool GetRowHidden(int32_t aRow);
  bool GetColumnHidden(int32_t aCol);
  void SetRowHidden(int32_t aRow, bool Value);
  void SetColumnHidden(int32_t aCol, bool Value);
  int32_t GetDefaultColWidth();
  int32_t GetDefaultRowHeight();
  bool GetAutoRowHeight(int32_t Row);
  void SetAutoRowHeight(int32_t Row, bool Value);
  std::vector<bool> GetUsedPaletteColors();
  std::u16string GetPageHeader();
  void SetPageHeader(const std::u16string& Value);
  std::u16string GetPageFooter();
  void SetPageFooter(const std::u16string& Value);
  bool GetShowGridLines();
  void SetShowGridLines(bool Value);
  bool GetShowGridHeaders();
  void SetShowGridHeaders(bool Value);
  bool GetPrintGridLines();
  void SetPrintGridLines(bool Value);
  int32_t GetSheetZoom();
  void SetSheetZoom(int32_t Value);
  TXlsMargins GetPrintMargins();
  void SetPrintMargins(const TXlsMargins& Value);
  int32_t GetPrintNumberOfHorizontalPages();
  void SetPrintNumberOfHorizontalPages(int32_t Value);
  int32_t GetPrintNumberOfVerticalPages();
  void SetPrintNumberOfVerticalPages(int32_t Value);
  int32_t GetPrintScale();
  void SetPrintScale(int32_t Value);
  int32_t GetPrintOptions();
  void SetPrintOptions(int32_t Value);
  bool GetPrintToFit();
  void SetPrintToFit(bool Value);
  bool GetPrintHCentered();
  void SetPrintHCentered(bool Value);
  bool GetPrintVCentered();
  void SetPrintVCentered(bool Value);
  int32_t GetPrintCopies();
  void SetPrintCopies(int32_t Value);
  TPrinterDriverSettings GetPrinterDriverSettings();
  void SetPrinterDriverSettings(const TPrinterDriverSettings& Value);
  int32_t GetPrintPaperSize();
  void SetPrintPaperSize(int32_t Value);
  int32_t GetPrintXResolution();
  void SetPrintXResolution(int32_t Value);
  int32_t GetPrintYResolution();
  void SetPrintYResolution(int32_t Value);
  void InsertHPageBreak(int32_t Row);
  void InsertVPageBreak(int32_t Col);
  void DeleteHPageBreak(int32_t Row);
  void DeleteVPageBreak(int32_t Col);
  bool HasHPageBreak(int32_t Row);
  bool HasVPageBreak(int32_t Col);
  TXlsCellRange GetCellMergedBounds(int32_t aRow, int32_t aCol);
  TXlsCellRange GetCellMergedList(int32_t index);
  void MergeCells(int32_t FirstRow, int32_t FirstCol, int32_t LastRow, int32_t LastCol);
  void UnMergeCells(int32_t FirstRow, int32_t FirstCol, int32_t LastRow, int32_t LastCol);
  int32_t CellMergedListCount();
  int32_t GetRowOutlineLevel(int32_t aRow);
  void SetRowOutlineLevel(int32_t FirstRow, int32_t LastRow, int32_t Level);
  int32_t GetColOutlineLevel(int32_t aCol);
  void SetColOutlineLevel(int32_t FirstCol, int32_t LastCol, int32_t Level);
  void FreezePanes(int32_t Row, int32_t Col);
  void GetFrozenPanes(int32_t& Row, int32_t& Col);
  void SplitWindow(int32_t xOffset, int32_t yOffset);
  void GetSplitWindow(int32_t& xOffset, int32_t& yOffset);
  void SetAutoFilter(int32_t row, int32_t col1, int32_t col2);
  void RemoveAutoFilter();
  bool HasAutoFilter();
  bool HasAutoFilter(int32_t row, int32_t col);
  TXlsCellRange GetAutoFilterRange();
  int32_t ColIndexCount(int32_t Row);
  int32_t ColIndex(int32_t Row, int32_t Col);
  // The column (from 1) of the ColIndex-th cell of the row; ColIndex from 1 to
  // ColIndexCount(Row), else the index message naming "ColByIndex".
  int32_t GetColByIndex(int32_t Row, int32_t ColIndex);
  // SetAutoFilter(range.Top, range.Left, range.Right).
  void SetAutoFilter(const TXlsCellRange& Range) { SetAutoFilter(Range.Top, Range.Left, Range.Right); }

  // --- Conveniences ---
  // A date serial as the workbook stores it, and back: 1462 days apart in a
  // workbook with 1904 dates.
  double ToOADate(double Date);
  double FromOADate(double Date);
  // The left, right and centre sections of a page header or footer text.
  void FillPageHeaderFooter(const std::u16string& Text, std::u16string& Left, std::u16string& Right,
                            std::u16string& Center);
  // The palette entry (from 1) nearest aColor; with UsedColors an unused entry
  // is preferred and made exactly aColor (see MatchNearestColor).
  int32_t NearestColorIndex(uint32_t aColor);
  int32_t NearestColorIndex(uint32_t aColor, std::vector<bool>& UsedColors);

  // --- Cells by position in their row, and blocks of cells; see TExcelFile ---
  int32_t CellCount(int32_t aRow);
  TVariant GetCellData(int32_t aRow, int32_t aColOffset);
  TXlsCellValue GetCellDataX(int32_t aRow, int32_t aColOffset);
  void GetCellDataX2(int32_t aRow, int32_t aColOffset, TXlsCellValue& v, TRTFRunList& RTFRuns);
  void AssignCellData(int32_t aRow, int32_t aColOffset, const TVariant& Value);
  void AssignCellDataX(int32_t aRow, int32_t aColOffset, const TXlsCellValue& Value);
  void AssignCellDataX2(int32_t aRow, int32_t aColOffset, const TXlsCellValue& Value, const TRTFRunList& RTFRuns);
  int32_t GetFirstColumn();
  void PrepareBlockData(int32_t R1, int32_t C1, int32_t R2, int32_t C2);
  void AssignBlockData(int32_t Row, int32_t Col, const TVariant& v);
  void PasteBlockData();

private:
  TExcelFile& OpenWorkbook();
  TExcelAdapter& LinkedAdapter();
  // A fresh file object from the adapter, connected and filled by Fill; on
  // failure none stays open.
  template <class F>
  void Open(F&& Fill);
  // After opening or creating: the file's active sheet when it exists, else the first.
  void SelectActive();
  // A new three-sheet workbook, the text of Reader in its active sheet.
  void OpenTextFrom(TTextReader& Reader, char16_t Delimiter, const TColumnImportTypes& ColumnFormats);

  std::u16string FActiveFileName;
  std::unique_ptr<TExcelFile> Workbook;
  TExcelAdapter* FAdapter = nullptr;  // not owned
};

}  // namespace rowvault
