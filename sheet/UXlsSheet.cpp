/*
 * Loads, saves, copies and reshapes the sheets of an xls workbook: worksheets, chart sheets and
 * the kinds that are kept as plain records. Loading takes record after record up to the sheet's
 * EOF and hands each to the structure that owns it, or to a record list with cached pointers into
 * it for the property setters. Saving walks these structures in file order, and the size methods
 * add up the same parts. A worksheet may instead stay as the bytes it was read from, when a trial
 * save around its cells reproduces them; LoadCells then builds the cells on demand. Row and column
 * changes pass through cells, ranges, notes and drawing, and the Check methods are there to raise
 * before anything moves.
 */
#include "sheet/UXlsSheet.h"

#include "sheet/UXlsCondFmt.h"
#include "sheet/UXlsDataValidation.h"
#include "sheet/UXlsRangeRecords.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <typeinfo>
#include <unordered_map>

#include "adapter/XlsEmptySheet.h"
#include "drawing/UXlsClientData.h"
#include "formula/UXlsFormula.h"
#include "formula/UXlsTokenArray.h"
#include "records/UXlsWorkbookGlobals.h"
#include "styles/UXlsSST.h"
#include "styles/UXlsStrings.h"
#include "util/UQurMessages.h"
#include "util/UQurStreams.h"
#include "util/XlsMessages.h"

namespace rowvault {

// --- Records whose structures come later ---------------------------------------

TDeferredPlace DeferredSheetRecordPlace(uint16_t aId) {
  // The worksheet loader asks this after it has handed MSODRAWING to the drawing and long enough
  // NOTE records to the notes. What still arrives here as dp_Drawing is kept as read in
  // FDeferredRecords and written again behind the drawing.
  switch (aId) {
    case xlr_MSODRAWING:
    case xlr_OBJ:
    case xlr_TXO:
    case xlr_NOTE:  // those too short to be a note
      return dp_Drawing;
    default:
      return dp_None;
  }
}

namespace {

// Where the structures of a worksheet stand among the records the file keeps
// in its lists: page breaks before the page setup and everything after it;
// after the window records, merged cells, then conditional formats, then
// hyperlinks, each before the records the file format puts after it.
constexpr uint16_t xlr_USERSVIEWBEGIN = 0x01AA;
constexpr uint16_t xlr_USERSVIEWEND = 0x01AB;

// An id missing from this list counts as standing before the page breaks. SaveHead looks for the
// first record that passes this test and writes the breaks in front of it, so an id added here can
// move the breaks forward in the saved file.
bool AfterPageBreaks(uint16_t aId) {
  switch (aId) {
    case 0x0012: case 0x0013: case 0x0014: case 0x0015: case 0x0026: case 0x0027: case 0x0028: case 0x0029:
    case 0x0033: case 0x004D: case 0x0055: case 0x0063: case 0x0083: case 0x0084: case 0x0090: case 0x0099:
    case 0x009B: case 0x009D: case 0x009E: case 0x00A1: case 0x00AE: case 0x00AF: case 0x00DD: case 0x00E9:
    case 0x0418: case 0x0874: case 0x087E: case 0x089C:
      return true;
    default:
      return false;
  }
}

// 1: after merged cells (scenario ranges, query tables, phonetic settings);
// 2: after conditional formats (their newer forms); 3: after hyperlinks (data
// validation, web publishing, watches, sheet extensions, features); 0: before.
int32_t SheetTailRank(uint16_t aId) {
  // The switch has to come before the range tests of the default branch: 0x0879 is also at or
  // above 0x0850, but must give 2 and not 3. SaveTail relies on the rank to cut the second record
  // list into the parts around merged cells, conditional formats and hyperlinks.
  switch (aId) {
    case 0x015F: case 0x01AD: case 0x00EF:
      return 1;
    case 0x0879: case 0x087A: case 0x087B:
      return 2;
    case 0x01B2: case 0x01BE: case 0x0801:
      return 3;
    default:
      if (aId >= 0x0802 && aId <= 0x0807) return 1;
      return aId >= 0x0850 && aId != 0x088B ? 3 : 0;
  }
}

// The first record of the list at or after From for which After holds, or the end.
template <class TPred>
size_t FirstAfter(const TBaseRecordList& List, size_t From, TPred After) {
  // Empty slots are stepped over. The result List.Count() for "none found" is a usable bound:
  // SavePart then writes the whole rest before the structure and nothing after it.
  for (size_t i = From; i < List.Count(); ++i)
    if (const TBaseRecord* r = List[i]; r != nullptr && After(r->Id)) return i;
  return List.Count();
}

// The range is half open, From included and To not, so that calls sharing a bound write a record
// neither twice nor not at all.
void SavePart(const TBaseRecordList& List, size_t From, size_t To, TOle2File& DataStream) {
  for (size_t i = From; i < To; ++i)
    if (TBaseRecord* r = List[i]) r->SaveToStream(DataStream);
}

}  // namespace

// --- TSheet ---------------------------------------------------------------------

TSheet::~TSheet() = default;

// The pointers refer to records owned by the record lists. Whoever empties or rebuilds a list has
// to reset them, or the setters below would write into freed records.
void TSheet::ClearCachePointers() {
  FWindow2 = nullptr;
  FPageHeader = nullptr;
  FPageFooter = nullptr;
  FPrintGridLines = nullptr;
  FLeftMargin = FRightMargin = FTopMargin = FBottomMargin = nullptr;
  FSetup = nullptr;
  FPrinterDriverSettings = nullptr;
  FWSBool = nullptr;
  FHCenter = FVCenter = nullptr;
  FZoom = nullptr;
  FGuts = nullptr;
  FPane = nullptr;
  FAutoFilterInfo = nullptr;
  FRefMode = nullptr;
}

// Called for a record while the loader still holds it; moving the unique_ptr into a list later
// does not change the address. A later record of the same id takes the place of an earlier one. A
// record with the right id but another class gives null, which the setters treat like a missing
// record.
void TSheet::LoadCachePointers(TBaseRecord* R) {
  switch (R->Id) {
    case xlr_WINDOW2: FWindow2 = dynamic_cast<TWindow2Record*>(R); break;
    case xlr_SCL: FZoom = dynamic_cast<TSCLRecord*>(R); break;
    case xlr_FOOTER: FPageFooter = dynamic_cast<TPageFooterRecord*>(R); break;
    case xlr_HEADER: FPageHeader = dynamic_cast<TPageHeaderRecord*>(R); break;
    case xlr_PRINTGRIDLINES: FPrintGridLines = dynamic_cast<TPrintGridLinesRecord*>(R); break;
    case xlr_LEFTMARGIN: FLeftMargin = dynamic_cast<TMarginRecord*>(R); break;
    case xlr_RIGHTMARGIN: FRightMargin = dynamic_cast<TMarginRecord*>(R); break;
    case xlr_TOPMARGIN: FTopMargin = dynamic_cast<TMarginRecord*>(R); break;
    case xlr_BOTTOMMARGIN: FBottomMargin = dynamic_cast<TMarginRecord*>(R); break;
    case xlr_SETUP: FSetup = dynamic_cast<TSetupRecord*>(R); break;
    case xlr_PLS: FPrinterDriverSettings = dynamic_cast<TPlsRecord*>(R); break;
    case xlr_WSBOOL: FWSBool = dynamic_cast<TWsBoolRecord*>(R); break;
    case xlr_HCENTER: FHCenter = dynamic_cast<TPrintCenteredRecord*>(R); break;
    case xlr_VCENTER: FVCenter = dynamic_cast<TPrintCenteredRecord*>(R); break;
    case xlr_PANE: FPane = dynamic_cast<TPaneRecord*>(R); break;
    case xlr_GUTS: FGuts = dynamic_cast<TGutsRecord*>(R); break;
    case xlr_REFMODE: FRefMode = dynamic_cast<TRefModeRecord*>(R); break;
    case xlr_AUTOFILTERINFO: FAutoFilterInfo = dynamic_cast<TAutoFilterInfoRecord*>(R); break;
    default: break;
  }
}

// The Clear of a derived sheet empties its own lists first and calls this last, so the cached
// pointers refer to freed records for a moment and must not be used in between.
void TSheet::Clear() {
  FLoadedImage.Clear();
  ClearCachePointers();
  FCodeName.reset();
  OriginalDimensions = TDimensionsRec();
  TBaseSection::Clear();
}

// The code name is held outside the record lists, so its size is added here for all sheet kinds,
// matching the SaveCodeName call in their SaveToStream.
uint64_t TSheet::TotalSize() { return TBaseSection::TotalSize() + static_cast<uint64_t>(CodeNameSize()); }

uint64_t TSheet::TotalRangeSize(int32_t SheetIndex, const TXlsCellRange& aRange) {
  return TBaseSection::TotalRangeSize(SheetIndex, aRange) + static_cast<uint64_t>(CodeNameSize());
}

// Loading sets FEOF when it meets the end record and FBOF after the reading loop. The save methods
// dereference both without a test of their own, so this check has to come first in them.
void TSheet::CheckLoaded() const {
  if (!FBOF || !FEOF) RaiseMsg(msg::ErrSectionNotLoaded);
}

// Create gives a new sheet of the same kind, which the DoCopyTo of the derived classes relies on
// when it casts the result with static_cast and fills in its own lists. The code name is not
// carried over here.
std::unique_ptr<TSheet> TSheet::DoCopyTo() const {
  std::unique_ptr<TSheet> r = Create(FWorkbookGlobals);
  r->FBOF = CopyRecord(FBOF.get());
  r->FEOF = CopyRecord(FEOF.get());
  r->OriginalDimensions = OriginalDimensions;
  return r;
}

// A record list keeps a running total of its records' sizes, and a new text changes the size of a
// record already in the list. The difference is passed on: a record growing from 20 to 34 bytes
// adds 14 to the total. A null P fails the cast and nothing happens.
void TSheet::SetPageHeaderFooter(TBaseRecord* P, std::u16string_view Text) {
  auto* hf = dynamic_cast<TPageHeaderFooterRecord*>(P);
  if (hf == nullptr) return;
  const int64_t before = hf->TotalSize();
  hf->SetText(Text);
  if (TBaseRecordList* list = ListOf(hf)) list->AdaptSize(hf->TotalSize() - before);
}

void TSheet::SetCodeName(std::u16string_view Value) { FCodeName = TCodeNameRecord::CreateNew(Value); }

// This and the setters that follow write straight into the cached record. Where the sheet has no
// such record the call has no effect; no record is made for it.
void TSheet::SetSelected(bool Value) {
  if (FWindow2 != nullptr) FWindow2->SetSelected(Value);
}
void TSheet::SetShowGridLines(bool Value) {
  if (FWindow2 != nullptr) FWindow2->SetShowGridLines(Value);
}
void TSheet::SetShowGridHeaders(bool Value) {
  if (FWindow2 != nullptr) FWindow2->SetShowGridHeaders(Value);
}
void TSheet::SetWindow2Frozen(bool Value) {
  if (FWindow2 != nullptr) FWindow2->SetIsFrozen(Value);
}
void TSheet::SetIsR1C1(bool Value) {
  if (FRefMode != nullptr) FRefMode->SetIsR1C1(Value);
}
void TSheet::SetPrintGridLines(bool Value) {
  if (FPrintGridLines != nullptr) FPrintGridLines->SetValue(Value);
}
void TSheet::SetPrintToFit(bool Value) {
  if (FWSBool != nullptr) FWSBool->SetFitToPage(Value);
}
void TSheet::SetOutlineSummaryRowsBelowDetail(bool Value) {
  if (FWSBool != nullptr) FWSBool->SetOutlineSummaryRowsBelowDetail(Value);
}
void TSheet::SetOutlineSummaryColsRightOfDetail(bool Value) {
  if (FWSBool != nullptr) FWSBool->SetOutlineSummaryColsRightOfDetail(Value);
}
void TSheet::SetOutlineAutomaticStyles(bool Value) {
  if (FWSBool != nullptr) FWSBool->SetOutlineAutomaticStyles(Value);
}
void TSheet::SetPrintHCentered(bool Value) {
  if (FHCenter != nullptr) FHCenter->SetCentered(Value);
}
void TSheet::SetPrintVCentered(bool Value) {
  if (FVCenter != nullptr) FVCenter->SetCentered(Value);
}

namespace {
// Checks before narrowing to 16 bits, where 65536 would otherwise silently become 0. The property
// name goes into the message, so the caller sees which value was refused.
uint16_t CheckedWord(int32_t Value, const char16_t* Property) {
  if (Value < 0 || Value > 0xFFFF)
    RaiseMsg(msg::ErrXlsIndexOutBounds, {int64_t{Value}, std::u16string(Property), int64_t{0}, int64_t{0xFFFF}});
  return static_cast<uint16_t>(Value);
}
}  // namespace

// The value is checked before the SETUP record is looked for, so a value out of range raises even
// on a sheet that has nowhere to store it.
void TSheet::SetPrintScale(int32_t Value) {
  const uint16_t v = CheckedWord(Value, u"PrintScale");
  if (FSetup != nullptr) FSetup->SetScale(v);
}
void TSheet::SetPrintNumberOfHorizontalPages(int32_t Value) {
  if (FSetup != nullptr) FSetup->SetFitWidth(static_cast<uint16_t>(Value));
}
void TSheet::SetPrintNumberOfVerticalPages(int32_t Value) {
  if (FSetup != nullptr) FSetup->SetFitHeight(static_cast<uint16_t>(Value));
}
void TSheet::SetPrintOptions(int32_t Value) {
  if (FSetup != nullptr) FSetup->SetPrintOptions(static_cast<uint16_t>(Value));
}
void TSheet::SetPrintPaperSize(int32_t Value) {
  const uint16_t v = CheckedWord(Value, u"PrintPaperSize");
  if (FSetup != nullptr) FSetup->SetPrintPaperSize(v);
}
void TSheet::SetPrintCopies(int32_t Value) {
  const uint16_t v = CheckedWord(Value, u"PrintCopies");
  if (FSetup != nullptr) FSetup->SetPrintCopies(v);
}
void TSheet::SetPrintXResolution(int32_t Value) {
  const uint16_t v = CheckedWord(Value, u"PrintXResolution");
  if (FSetup != nullptr) FSetup->SetPrintXResolution(v);
}
void TSheet::SetPrintYResolution(int32_t Value) {
  const uint16_t v = CheckedWord(Value, u"PrintYResolution");
  if (FSetup != nullptr) FSetup->SetPrintYResolution(v);
}

// AddZoomRecord sets FZoom when it can insert a record, but a worksheet with too few trailing
// records gets none. That is why the pointer is tested a second time.
void TSheet::SetSheetZoom(int32_t Value) {
  if (FZoom == nullptr) AddZoomRecord();
  if (FZoom != nullptr) FZoom->SetZoom(Value);
}

// Row and Col are the numbers of rows and columns held fast; 0 for both removes the pane. The
// flags in WINDOW2 and the PANE record have to change together, since GetFrozenPanes needs both.
// After a removal FPane is null and the method ends there.
void TSheet::FreezePanes(int32_t Row, int32_t Col) {
  const bool frozen = Row > 0 || Col > 0;
  if (FWindow2 != nullptr) {
    FWindow2->SetIsFrozen(frozen);
    FWindow2->SetIsFrozenButNoSplit(frozen);
  }
  AddOrRemovePane(frozen);
  if (FPane == nullptr) return;
  FPane->Set_RowSplit(static_cast<uint16_t>(Row));
  // The first visible row is moved forward only. With Row = 2 a pane starting at row 0 now starts
  // at row 2, while one already scrolled to row 40 stays there. The column below follows the same
  // rule.
  if (FPane->Get_FirstVisibleRow() < Row) FPane->Set_FirstVisibleRow(static_cast<uint16_t>(std::max(Row, 1)));
  FPane->Set_ColSplit(static_cast<uint16_t>(Col));
  if (FPane->Get_FirstVisibleCol() < Col) FPane->Set_FirstVisibleCol(static_cast<uint16_t>(std::max(Col, 1)));
  FPane->EnsureSelectedVisible();
}

// Uses the same PANE record as frozen panes, but with the split read as a window offset. Clearing
// the frozen flags is what makes the difference: GetSplitWindow answers only while the window is
// not frozen. The horizontal offset goes into the column split and the vertical one into the row
// split.
void TSheet::SplitWindow(int32_t xOffset, int32_t yOffset) {
  const bool split = xOffset > 0 || yOffset > 0;
  if (FWindow2 != nullptr) {
    FWindow2->SetIsFrozen(false);
    FWindow2->SetIsFrozenButNoSplit(false);
  }
  AddOrRemovePane(split);
  if (FPane == nullptr) return;
  FPane->Set_RowSplit(static_cast<uint16_t>(yOffset));
  FPane->Set_ColSplit(static_cast<uint16_t>(xOffset));
  if (FPane->Get_FirstVisibleRow() == 0) FPane->Set_FirstVisibleRow(1);
  if (FPane->Get_FirstVisibleCol() == 0) FPane->Set_FirstVisibleCol(1);
  FPane->EnsureSelectedVisible();
}

// A PANE record does not tell by itself whether its split counts rows and columns or is an offset;
// the frozen flag of the window does. For a split that is not frozen this gives 0 and 0, and
// GetSplitWindow gives the numbers.
void TSheet::GetFrozenPanes(int32_t& Row, int32_t& Col) const {
  Row = Col = 0;
  if (FPane != nullptr && GetWindow2Frozen()) {
    Row = FPane->Get_RowSplit();
    Col = FPane->Get_ColSplit();
  }
}

void TSheet::GetSplitWindow(int32_t& xOffset, int32_t& yOffset) const {
  xOffset = yOffset = 0;
  if (FPane != nullptr && !GetWindow2Frozen()) {
    xOffset = FPane->Get_ColSplit();
    yOffset = FPane->Get_RowSplit();
  }
}

// A side without a margin record reports a fixed default instead of 0. Header and footer margins
// are fields of SETUP; without that record they keep the initial values of TXlsMargins.
TXlsMargins TSheet::GetMargins() const {
  TXlsMargins m;
  m.Left = FLeftMargin != nullptr ? FLeftMargin->GetValue() : 0.7480314960629921;
  m.Right = FRightMargin != nullptr ? FRightMargin->GetValue() : 0.7480314960629921;
  m.Top = FTopMargin != nullptr ? FTopMargin->GetValue() : 0.984251968503937;
  m.Bottom = FBottomMargin != nullptr ? FBottomMargin->GetValue() : 0.984251968503937;
  if (FSetup != nullptr) {
    m.Header = FSetup->GetHeaderMargin();
    m.Footer = FSetup->GetFooterMargin();
  }
  return m;
}

// Looks from the end of the print records for the last margin, VCENTER or DEFAULTROWHEIGHT and
// inserts behind it. Since i is one more than the index tested, a hit on record 5 inserts at 6.
// Without a hit the record goes to the end. Null is returned for a sheet without a print record
// list.
TMarginRecord* TSheet::AddMargin(uint16_t aId) {
  if (FPrintRecords == nullptr) return nullptr;
  size_t at = FPrintRecords->Count();
  for (size_t i = FPrintRecords->Count(); i > 0; --i) {
    const TBaseRecord* r = (*FPrintRecords)[i - 1];
    if (r == nullptr) continue;
    if ((r->Id >= xlr_LEFTMARGIN && r->Id <= xlr_BOTTOMMARGIN) || r->Id == xlr_VCENTER ||
        r->Id == xlr_DEFAULTROWHEIGHT) {
      at = i;
      break;
    }
  }
  auto m = std::make_unique<TMarginRecord>(aId, TRecordData(8));
  TMarginRecord* p = m.get();
  FPrintRecords->Insert(at, std::move(m));
  LoadCachePointers(p);
  return p;
}

void TSheet::SetMargins(const TXlsMargins& Value) {
  // The order of the table matters when several records are missing: AddMargin puts a new one
  // behind the last margin found, so left, right, top and bottom end up in the list in this order.
  const std::pair<TMarginRecord* TSheet::*, std::pair<uint16_t, double>> sides[] = {
      {&TSheet::FLeftMargin, {xlr_LEFTMARGIN, Value.Left}},
      {&TSheet::FRightMargin, {xlr_RIGHTMARGIN, Value.Right}},
      {&TSheet::FTopMargin, {xlr_TOPMARGIN, Value.Top}},
      {&TSheet::FBottomMargin, {xlr_BOTTOMMARGIN, Value.Bottom}},
  };
  for (const auto& [field, side] : sides) {
    TMarginRecord* m = this->*field;
    if (m == nullptr) m = AddMargin(side.first);
    if (m != nullptr) m->SetValue(side.second);
  }
  if (FSetup != nullptr) {
    FSetup->SetHeaderMargin(Value.Header);
    FSetup->SetFooterMargin(Value.Footer);
  }
}

// --- TWorkSheet -------------------------------------------------------------------

TWorkSheet::TWorkSheet(TWorkbookGlobals* aWorkbookGlobals)
    : TSheet(aWorkbookGlobals),
      FDrawing(aWorkbookGlobals != nullptr ? &aWorkbookGlobals->DrawingGroup() : nullptr),
      FCells(&FColumns) {
  // The print records of a worksheet are the records before WINDOW2, so AddMargin works on the
  // first list. The string table is not known yet; LoadFromStream hands it to the cell list.
  FPrintRecords = &FMiscRecords1;
  FCells.CellList().FGlobals = aWorkbookGlobals;
}

namespace {

// Reads the template's records up to its worksheet's BOF and loads the sheet.
void LoadTemplateSheet(TWorkSheet& Sheet, TSST* SST) {
  // The template is a complete workbook in a compound file, so its workbook stream begins with the
  // global records. These are read and dropped up to their EOF; the record after it must be the
  // BOF of the worksheet, which then loads like one from any other file.
  const std::vector<uint8_t>& data = QurEmptySheet();
  TMemoryViewStream stream(data.data(), data.size());
  TOle2File ole(&stream);
  ole.SelectStream(msg::WorkbookStrName);
  TRecordHeader header;
  ReadNextHeader(ole, header);
  for (;;) {
    std::unique_ptr<TBaseRecord> r = LoadRecords(ole, header);
    if (r->Id == xlr_EOF) break;
  }
  std::unique_ptr<TBaseRecord> r = LoadRecords(ole, header);
  if (!dynamic_cast<TBOFRecord*>(r.get())) RaiseMsg(msg::ErrExcelInvalid);
  // The record is released from its owner after the type test, not before, so that it is still
  // freed when the test raises.
  std::unique_ptr<TBOFRecord> bof(static_cast<TBOFRecord*>(r.release()));
  Sheet.LoadFromStream(ole, header, std::move(bof), SST);
}

// FORMULA, MULRK and MULBLANK are left out on purpose: a formula may be followed by records that
// belong to it, and the two others are split into single cells. The loader has its own branches
// for them.
bool IsCellId(uint16_t aId) {
  switch (aId) {
    case xlr_BLANK:
    case xlr_NUMBER:
    case xlr_RK:
    case xlr_LABEL:
    case xlr_LABELSST:
    case xlr_RSTRING:
    case xlr_BOOLERR:
      return true;
    default:
      return false;
  }
}

// Follows the cell block of a worksheet as it loads and tells whether the save
// would write it exactly as the file has it: DIMENSIONS, then per block of 32
// rows (counted from the first used row) the block's ROW records and after
// them its cells in row and column order, runs of numbers (RK) and of blanks
// joined as the save joins them. Every row with cells has its ROW record, so
// that loading adds none, and no cell comes twice. The bytes of every record
// here are written as loaded (a text cell's string index is checked by the
// workbook), so the order is all there is to check.
class TCellBlockScan {
public:
  // Tells which neighbouring cells the save would join: numbers with numbers and blanks with
  // blanks. Two f_Other cells side by side stay separate records and are no obstacle.
  enum TFamily : uint8_t { f_Other, f_RK, f_Blank };

  // Where the cell block starts (its DIMENSIONS record) and ends, in the
  // sheet's bytes.
  size_t DimAt = 0, End = 0;

  bool Failed() const { return FState == s_Failed; }
  // The sheet's own EOF also passes through Other(), so End is set by the time the reading loop is
  // over. A sheet without a DIMENSIONS record is still in s_Before and not complete.
  bool Complete() const { return FState == s_In || FState == s_After; }
  bool InCells() const { return FState == s_In; }
  // The range TCells::CalcUsedRange gives for the rows and cells seen.
  TXlsCellRange UsedRange() const {
    // FRight is one past the last column, as in a ROW record. Rows 2 to 5 with cells up to column
    // 3 give FTop 2, FLastRow 5 and FRight 4, hence top 2, bottom 5, left 0 and right 3. With no
    // rows the result is top 0, bottom -1 and right 0.
    TXlsCellRange r;
    const int32_t rowCount = FTop < 0 ? 0 : FLastRow + 1;
    r.Top = FTop >= 0 ? FTop : rowCount;
    r.Bottom = rowCount - 1;
    r.Left = 0;
    const int32_t right = std::min(FRight, Max_Columns + 1);
    r.Right = right > 0 ? right - 1 : right;
    return r;
  }
  // Final: none of the other methods leads out of s_Failed, so the caller may go on feeding
  // records and test once.
  void Fail() { FState = s_Failed; }

  // A second DIMENSIONS record fails the scan, as the save writes one. aAt is the offset of the
  // record's header, not of its body.
  void Dimensions(size_t aAt) {
    if (FState != s_Before) return Fail();
    FState = s_In;
    DimAt = aAt;
  }
  // Any record that is not part of the cell block.
  void Other(size_t aAt) {
    // Records before the block need no attention here. After the block has ended, a ROW or a cell
    // fails because the state is no longer s_In; the block must therefore be one unbroken run of
    // records.
    if (FState != s_In) return;
    FState = s_After;
    End = aAt;
  }
  // Takes a ROW record; aMaxCol is one past the row's last column. Within a block rows must rise
  // and come before the cells, so a row after a cell of the same block fails.
  void Row(int32_t aRow, int32_t aMaxCol) {
    if (FState != s_In || aMaxCol > Max_Columns + 1) return Fail();
    if (FTop < 0) {
      FTop = FBlock = aRow;
    } else if (aRow >= FBlock + 32) {
      // Blocks are counted from the first used row and not from row 0. With FTop 3 the first block
      // is 3 to 34; row 40 gives 3 + 37 / 32 * 32 = 35, the block 35 to 66. Blocks without rows
      // are passed over.
      FBlock = FTop + (aRow - FTop) / 32 * 32;
      FRows = 0;
      FInCells = false;
    } else if (FInCells || aRow <= FLastRow) {
      return Fail();
    }
    // Bit n stands for row FBlock + n. The branches above leave a distance of 0 to 31, which keeps
    // the shift within 32 bits.
    FRows |= uint32_t{1} << (aRow - FBlock);
    FLastRow = aRow;
    FRight = std::max(FRight, aMaxCol);
  }
  // Takes one cell, or a run from aFirstCol to aLastCol. The row must lie in the current block and
  // have its ROW record there, since the loader would otherwise add one that the file does not
  // have.
  void Cells(int32_t aRow, int32_t aFirstCol, int32_t aLastCol, TFamily aFamily) {
    if (FState != s_In || FTop < 0 || aRow < FBlock || aRow >= FBlock + 32 || aLastCol < aFirstCol ||
        aLastCol > Max_Columns || (FRows & (uint32_t{1} << (aRow - FBlock))) == 0)
      return Fail();
    // Within a row the columns must rise. Two RK cells in columns 4 and 5 fail although they are
    // in order: the save would write them as one MULRK, and the bytes would differ.
    if (aRow == FCellRow) {
      if (aFirstCol <= FCellCol) return Fail();
      // The save joins neighbouring numbers and blanks into one record.
      if (aFamily != f_Other && aFamily == FFamily && aFirstCol == FCellCol + 1) return Fail();
    } else if (aRow < FCellRow) {
      return Fail();
    }
    FInCells = true;
    FRight = std::max(FRight, aLastCol + 1);
    FCellRow = aRow;
    FCellCol = aLastCol;
    FFamily = aFamily;
  }

private:
  enum TState : uint8_t { s_Before, s_In, s_After, s_Failed };
  TState FState = s_Before;
  int32_t FTop = -1, FBlock = -1, FLastRow = -1, FRight = 0;
  uint32_t FRows = 0;  // the rows of the block that have a ROW record
  bool FInCells = false;
  int32_t FCellRow = -1, FCellCol = -1;
  TFamily FFamily = f_Other;
};

// Compares what is written through WriteAt with expected bytes.
class TCompareStream : public TStream {
public:
  // Serves as the target of a trial save: the bytes are compared and not stored. A plain Write
  // counts as a difference, as the comparison is made for data that comes with its position.
  TCompareStream(const uint8_t* aExpected, size_t aSize) : FExpected(aExpected), FSize(aSize) {}
  int64_t Read(void* /*Buffer*/, int64_t /*Count*/) override { return 0; }
  void Write(const void* /*Buffer*/, int64_t /*Count*/) override { FSame = false; }
  void Seek(int64_t /*Pos*/) override {}
  int64_t Position() const override { return 0; }
  int64_t Size() const override { return static_cast<int64_t>(FWritten); }
  bool WriteAt(int64_t Pos, const void* Buffer, int64_t Count) override {
    if (Count <= 0) return true;
    const auto at = static_cast<size_t>(Pos);
    const auto n = static_cast<size_t>(Count);
    if (at != FWritten || n > FSize - at || std::memcmp(FExpected + at, Buffer, n) != 0) FSame = false;
    FWritten = at + n;
    // Success is reported even after a difference, so that the writer runs to its end without an
    // error of its own. The verdict is read from Same() after the writer has been flushed.
    return true;
  }
  // Every expected byte written, and nothing else.
  bool Same() const { return FSame && FWritten == FSize; }

private:
  const uint8_t* FExpected;
  size_t FSize;
  size_t FWritten = 0;
  bool FSame = true;
};

// Hands the record over as its real class. On a mismatch it raises while R still owns the record,
// so nothing leaks.
template <class T>
std::unique_ptr<T> Downcast(std::unique_ptr<TBaseRecord>& R) {
  if (dynamic_cast<T*>(R.get()) == nullptr) RaiseMsg(msg::ErrInvalidRecordId, {int64_t{R->Id}});
  return std::unique_ptr<T>(static_cast<T*>(R.release()));
}

}  // namespace

std::unique_ptr<TWorkSheet> TWorkSheet::CreateFromData(TWorkbookGlobals* aWorkbookGlobals, TSST* SST) {
  auto sheet = std::make_unique<TWorkSheet>(aWorkbookGlobals);
  LoadTemplateSheet(*sheet, SST);
  return sheet;
}

void TWorkSheet::ClearValues(TSST* SST) {
  Clear();
  LoadTemplateSheet(*this, SST);
}

// Used at the start of every load, so it must also undo a load that stopped halfway. The default
// row height and column width go back to fixed values, because a file need not have records for
// them.
void TWorkSheet::Clear() {
  FMiscRecords1.Clear();
  FMiscRecords2.Clear();
  FDeferredRecords.Clear();
  FCellBlockRecords.Clear();
  FDrawing.Clear();
  FCells.Clear();
  FColumns.Clear();
  FHPageBreaks.Clear();
  FVPageBreaks.Clear();
  FRanges.Clear();
  FHLinks.Clear();
  FNotes.Clear();
  FDefRowHeight = 255;
  FDefColWidth = DefColWidthAdapt * 10;
  TSheet::Clear();
}

// RecordHeader holds the header of the record to read next, on entry as well as on return, when it
// already belongs to whatever follows this sheet. A record is tried in turn as a plain cell, part
// of a nested chart, a cell, a formula or its attachment, and then as one of the sheet's
// structures; what is left goes to a record list. Work that needs the whole sheet comes after the
// loop.
void TWorkSheet::LoadFromStream(TOle2File& DataStream, TRecordHeader& RecordHeader, std::unique_ptr<TBOFRecord> First,
                                TSST* SST) {
  Clear();
  // Set after Clear and before the loop, since text cells are bound to this table while they are
  // added.
  FCells.CellList().FSST = SST;
  TBaseRecordList* misc = &FMiscRecords1;
  // The formula that the next ARRAY, TABLE, SHRFMLA or STRING belongs to.
  TFormulaRecord* lastFormula = nullptr;
  // Formulas that may stand for a shared formula, and the shared formulas by
  // the cell they were read after.
  std::vector<TFormulaRecord*> expFormulas;
  bool plain = true;  // see TCellList::FormulasPlain
  // Sheet references are checked against the workbook's, as a reshape reads them.
  TSheetInfo walkInfo;
  if (FWorkbookGlobals != nullptr) {
    TReferences& refs = FWorkbookGlobals->References();
    walkInfo.GetSheet = [&refs](int32_t SheetRef) { return refs.GetSheet(SheetRef); };
  }
  std::unordered_map<uint32_t, std::unique_ptr<TShrFmlaRecord>> sharedFormulas;
  bool inCellBlock = false;
  bool inCustomView = false;
  bool hasStandardWidthRec = false;
  int32_t stdW = 8;
  int32_t nestedDepth = 0;  // inside the substream of an embedded chart
  // Text cells attach a few cells late; anything but a cell waits for them.
  TSSTAttacher attacher(SST);

  for (;;) {
    // Plain cells go to the store without a record object each.
    if (nestedDepth == 0 && FCells.LoadPlainCell(DataStream, RecordHeader, attacher)) {
      // A plain cell separates a formula from what follows: a STRING or ARRAY coming next no
      // longer has an owner and raises.
      lastFormula = nullptr;
      inCellBlock = true;
      continue;
    }
    std::unique_ptr<TBaseRecord> R = LoadRecords(DataStream, RecordHeader);
    const uint16_t id = R->Id;
    // The formula is remembered for one record only. The branches for FORMULA and for the records
    // attached to one set lastFormula again, so a chain such as FORMULA, ARRAY, STRING keeps its
    // owner, while any other record ends it.
    TFormulaRecord* const formula = lastFormula;
    lastFormula = nullptr;

    if (nestedDepth > 0) {
      // Charts can hold further substreams, so BOF and EOF are counted. The EOF that brings the
      // depth back to 0 is still stored with the chart; the next record belongs to the sheet
      // again.
      if (id == xlr_BOF) ++nestedDepth;
      else if (id == xlr_EOF) --nestedDepth;
      FDeferredRecords.Add(std::move(R));
      continue;
    }

    // Cells first, with one type check each: they are most of the records.
    if (IsCellId(id)) {
      std::unique_ptr<TCellRecord> cell = Downcast<TCellRecord>(R);
      // The row is read before the cell is moved, because the order in which call arguments are
      // evaluated is not fixed.
      const int32_t row = cell->GetRow();
      FCells.AddLoadedCell(std::move(cell), row, attacher);
      inCellBlock = true;
      continue;
    }

    // From here on a record may turn a row into objects, which must not happen while text cells
    // still wait to be attached. The plain cells above do not get here, so a run of them is
    // attached in batches. The sheet's EOF passes here too and flushes the last ones.
    attacher.Flush();
    switch (id) {
      case xlr_FORMULA: {
        // The loader gives every FORMULA its class.
        std::unique_ptr<TFormulaRecord> f(static_cast<TFormulaRecord*>(R.release()));
        f->Data[14] |= 0x02;  // calculated on load: its inputs may change
        lastFormula = f.get();
        uint32_t key;
        // Whether a formula that stands for a shared one can be walked plainly is not known before
        // it has its own tokens, so it is set aside and tested after the loop.
        if (f->IsExp(key)) expFormulas.push_back(f.get());
        else if (plain) plain = f->WalksPlainly(walkInfo);
        const int32_t row = f->GetRow();
        FCells.AddCell(std::move(f), row);
        inCellBlock = true;
        continue;
      }
      case xlr_SHRFMLA:
      case xlr_ARRAY:
      case xlr_TABLE:
      case xlr_STRING:
        // They belong to the formula right before them.
        if (formula == nullptr) RaiseMsg(msg::ErrExcelInvalid);
        lastFormula = formula;
        if (id == xlr_SHRFMLA) {
          std::unique_ptr<TShrFmlaRecord> sh = Downcast<TShrFmlaRecord>(R);
          // The key is the cell the record was read after: row 4, column 2 gives 4 + 65536 * 2 =
          // 131076. IsExp yields a key of the same form for the formulas that refer to it. If a
          // key comes twice, the first shared formula stays.
          sh->Key = formula->GetRow() + 65536u * formula->GetColumn();
          sharedFormulas.try_emplace(sh->Key, std::move(sh));
        } else if (id == xlr_ARRAY) {
          plain = false;
          formula->SetArrayRecord(Downcast<TArrayRecord>(R));
        } else if (id == xlr_TABLE) {
          std::unique_ptr<TTableRecord> table = Downcast<TTableRecord>(R);
          table->Data[6] |= 0x03;
          plain = false;
          formula->SetTableRecord(std::move(table));
        } else if (const uint8_t* d = formula->Data.data(); d[6] == 0 && GetWord(d, 12) == 0xFFFF) {
          // The formula writes its own STRING record.
          formula->SetFormulaValue(TVariant(Downcast<TStringRecord>(R)->Value()));
        }
        continue;
      default:
        break;
    }

    // WINDOW2 divides the two record lists: what comes before it is kept in the first, WINDOW2
    // itself and what follows in the second. The code that inserts a zoom or pane record at
    // position 1 depends on this.
    if (id == xlr_WINDOW2) {
      misc = &FMiscRecords2;
      inCellBlock = false;
    }
    LoadCachePointers(R.get());
    switch (id) {
      // Two records can give the default width, and STANDARDWIDTH counts only while the character
      // width is 8. With STANDARDWIDTH first, a DEFCOLWIDTH of 8 is passed over but one of 10
      // replaces it; with a DEFCOLWIDTH of 10 first, a later STANDARDWIDTH is ignored. Both
      // records are also kept in the list, as the switch does not end the iteration.
      case xlr_DEFCOLWIDTH:
        if (auto* w = dynamic_cast<TDefColWidthRecord*>(R.get()); w && (!hasStandardWidthRec || w->GetWidth() != 8)) {
          stdW = w->GetWidth();
          FDefColWidth = DefColWidthAdapt * stdW;
        }
        break;
      case xlr_STANDARDWIDTH:
        if (auto* w = dynamic_cast<TStandardWidthRecord*>(R.get()); w && stdW == 8) {
          hasStandardWidthRec = true;
          FDefColWidth = w->GetWidth();
        }
        break;
      case xlr_DEFAULTROWHEIGHT:
        if (auto* h = dynamic_cast<TDefRowHeightRecord*>(R.get())) FDefRowHeight = h->GetHeight();
        break;
      default:
        break;
    }

    if (id == xlr_BOF) {
      // Only a chart opens a substream inside a sheet; one whose object is not
      // in the drawing is kept after it.
      if (FDeferredRecords.Count() == 0 && FDrawing.Empty()) RaiseMsg(msg::ErrExcelInvalid);
      nestedDepth = 1;
      FDeferredRecords.Add(std::move(R));
      continue;
    }
    if (id == xlr_EOF) {
      FEOF = Downcast<TEOFRecord>(R);
      break;
    }
    if (dynamic_cast<TIgnoreRecord*>(R.get()) != nullptr) continue;
    if (id == xlr_MSODRAWING) {
      FDrawing.LoadFromStream(DataStream, RecordHeader, SST, std::move(R));
      inCellBlock = false;
      continue;
    }

    if (id == xlr_NOTE && R->DataSize() >= TNoteRecord::MinDataSize) {
      // The note gets an object of its own class, which takes over the bytes of the record. A NOTE
      // shorter than MinDataSize falls through to the deferred records instead.
      auto note = std::make_unique<TNoteRecord>(id, std::move(R->Data));
      const int32_t row = note->GetRow();
      FNotes.AddRecord(std::move(note), row);
      inCellBlock = false;
      continue;
    }
    switch (DeferredSheetRecordPlace(id)) {
      case dp_Drawing:
        FDeferredRecords.Add(std::move(R));
        inCellBlock = false;
        continue;
      case dp_None:
        break;
    }

    switch (id) {
      case xlr_DIMENSIONS:
        if (auto* d = dynamic_cast<TDimensionsRecord*>(R.get())) OriginalDimensions = d->Dim();
        continue;
      case xlr_COLINFO:
        FColumns.AddRecord(std::move(R));
        continue;
      case xlr_USERSVIEWBEGIN:
        inCustomView = true;
        break;
      case xlr_USERSVIEWEND:
        inCustomView = false;
        break;
      case xlr_HORIZONTALPAGEBREAKS:
      case xlr_VERTICALPAGEBREAKS:
        // A custom view keeps page breaks of its own among its records.
        if (inCustomView) break;
        if (id == xlr_HORIZONTALPAGEBREAKS) FHPageBreaks.AddRecord(std::move(R));
        else FVPageBreaks.AddRecord(std::move(R));
        continue;
      case xlr_CELLMERGING: {
        auto merged = std::make_unique<TMergedCells>();
        merged->LoadFromStream(*R);
        FRanges.Add(std::move(merged));
        continue;
      }
      case xlr_CONDFMT: {
        auto cf = std::make_unique<TCondFmt>();
        cf->LoadFromStream(DataStream, RecordHeader, *R);
        FRanges.Add(std::move(cf));
        continue;
      }
      case xlr_HLINK:
        FHLinks.Add(Downcast<THLinkRecord>(R));
        continue;
      case xlr_MULRK:
      case xlr_MULBLANK:
        // No attacher is passed, as it has been flushed above for this record.
        FCells.AddMultipleCells(Downcast<TMultipleValueRecord>(R));
        inCellBlock = true;
        continue;
      case xlr_ROW:
        FCells.AddRow(Downcast<TRowRecord>(R));
        inCellBlock = true;
        continue;
      case xlr_CODENAME:
        FCodeName = Downcast<TCodeNameRecord>(R);
        continue;
      default:
        break;
    }
    const TBaseRecord& kept = *R;
    // Records without a class of their own that stand among the cells are kept apart, so that the
    // save can put them back right behind the cells. The type must be exactly TBaseRecord: a
    // record of a derived class may have a cached pointer, and ListOf searches the two main lists
    // only.
    if (inCellBlock && typeid(kept) == typeid(TBaseRecord)) FCellBlockRecords.Add(std::move(R));
    else misc->Add(std::move(R));
  }

  // Every cell that stands for a shared formula gets its own copy of the tokens;
  // the sheet is saved without shared formulas. One whose tokens cannot be
  // arranged keeps them as they are: only reading its text fails.
  if (!sharedFormulas.empty()) {
    for (TFormulaRecord* f : expFormulas) {
      uint32_t key;
      if (!f->IsExp(key)) continue;
      auto it = sharedFormulas.find(key);
      if (it == sharedFormulas.end()) continue;
      const TShrFmlaRecord& sh = *it->second;
      try {
        f->MixShared(sh.Data.data(), sh.DataSize());
      } catch (const Exception&) {
      }
    }
  }

  // After the shared formulas are given out: an ptgExp left is an array's.
  for (const TFormulaRecord* f : expFormulas)
    if (plain) plain = f->WalksPlainly(walkInfo);
  FCells.CellList().FormulasPlain = plain;

  // The order matters from here. FixRows needs the complete cell and row lists; the notes need all
  // shapes of the drawing; and the object coordinates are measured with row heights and column
  // widths, so they come last.
  FCells.FixRows();
  FNotes.FixDwgIds(FDrawing);
  FBOF = std::move(First);
  if (FDrawing.HasAbsoluteAnchors()) FDrawing.SaveObjectCoords(Metrics());
}

// --- Sheets kept as loaded --------------------------------------------------------

uint8_t* TSheetBytes::Extend(size_t n) {
  // Capacity starts at 65536 bytes and doubles until the request fits: with 65000 bytes used,
  // asking for 1000 more grows the block to 131072. The block may move, so pointers from an
  // earlier call are invalid afterwards. The new bytes are not initialized. If realloc fails,
  // FData still owns the old block.
  if (n > FCapacity - FSize) {
    size_t cap = std::max<size_t>(FCapacity * 2, size_t{1} << 16);
    while (cap - FSize < n) cap *= 2;
    void* p = std::realloc(FData.get(), cap);
    if (p == nullptr) throw std::bad_alloc();
    (void)FData.release();  // realloc has taken the old block over
    FData.reset(static_cast<uint8_t*>(p));
    FCapacity = cap;
  }
  uint8_t* r = FData.get() + FSize;
  FSize += n;
  return r;
}

// Nothing is copied for n = 0, so aData may then be null. The source must not lie in this same
// buffer, because Extend may move it before the copy.
void TSheetBytes::Append(const void* aData, size_t n) {
  if (n > 0) std::memcpy(Extend(n), aData, n);
}

void TSheetBytes::Clear() noexcept {
  FData.reset();
  FSize = FCapacity = 0;
}

// While the cells are kept as bytes, the sheet itself holds one reference on each of their
// strings. LoadCells sets FKeptSST to null when it takes these over, so they are not given back
// twice.
TWorkSheet::~TWorkSheet() {
  if (FKeptSST != nullptr)
    for (int32_t e : FKeptStrings) FKeptSST->DecSSTRef(e);
}

// aData must begin with the BOF record. When aThen is given, reading carries on from that stream
// once the bytes are used up, and aNext receives the header found behind the sheet, so the caller
// can go on with its stream as if it had read the sheet directly.
void TWorkSheet::LoadFromBytes(const uint8_t* aData, size_t aSize, TSST* SST, TOle2File* aThen,
                               TRecordHeader* aNext) {
  std::unique_ptr<TOle2File> reader = TOle2File::RecordReader(aData, aSize, aThen);
  TRecordHeader header;
  ReadNextHeader(*reader, header);
  std::unique_ptr<TBaseRecord> r = LoadRecords(*reader, header);
  if (!dynamic_cast<TBOFRecord*>(r.get())) RaiseMsg(msg::ErrExcelInvalid);
  std::unique_ptr<TBOFRecord> bof(static_cast<TBOFRecord*>(r.release()));
  LoadFromStream(*reader, header, std::move(bof), SST);
  if (aNext != nullptr) *aNext = header;
}

// Joins the bytes up to and including DIMENSIONS with those from the first record behind the
// cells. The result is a valid sheet without rows, and loading it sets up everything but the
// cells.
void TWorkSheet::LoadAroundCells(const TSheetBytes& b, TSST* SST) {
  TSheetBytes around;
  around.Append(b.Data(), FKeptCells);
  around.Append(b.Data() + FKeptCellsEnd, b.Size() - FKeptCellsEnd);
  LoadFromBytes(around.Data(), around.Size(), SST);
}

// Reads the sheet as raw bytes while a scan watches the order of its cell block. If the scan
// fails, the sheet is loaded in the usual way from these bytes and the rest of the stream. If it
// holds, the parts around the cells are loaded and saved on trial, and when that gives the same
// bytes the sheet stays as an image. aBudget is the number of bytes that may be kept, and shrinks
// by each image.
void TWorkSheet::LoadKept(TOle2File& DataStream, TRecordHeader& RecordHeader, std::unique_ptr<TBOFRecord> First,
                          TSST* SST, const std::vector<int32_t>& aFileStrings, size_t& aBudget) {
  Clear();
  // The records are read as bytes: a cell costs a copy, not an object.
  TSheetBytes bytes;
  auto put = [&bytes](uint16_t aId, const TBaseRecord& R) {
    uint8_t* p = bytes.Extend(4 + R.DataSize());
    SetWord(p, 0, aId);
    SetWord(p, 2, static_cast<uint16_t>(R.DataSize()));
    if (R.DataSize() > 0) std::memcpy(p + 4, R.Data.data(), R.DataSize());
  };
  put(xlr_BOF, *First);
  // LoadRecords has already joined the CONTINUE records to the BOF, so they are taken apart and
  // written out again with headers of their own.
  for (const TContinueRecord* c = First->Continue(); c != nullptr; c = c->Continue()) put(c->Id, *c);
  First.reset();

  TCellBlockScan scan;
  std::vector<int32_t> strings;
  // Without a string table the count is 0: the first LABELSST then fails the scan and the sheet is
  // loaded as usual.
  const size_t stringCount = SST != nullptr ? aFileStrings.size() : 0;
  int32_t depth = 0;
  for (;;) {
    const uint16_t id = RecordHeader.Id, size = RecordHeader.Size;
    const size_t at = bytes.Size();
    // The body and the next header in one read where the stream has both (a
    // read per record instead of two); the header is taken off again.
    bool headerRead = id != xlr_FILEPASS && !DataStream.NextEof(size + 3);
    // Room for this record's header and body and for the header of the next record; with a body of
    // 10 bytes that is 18. The last 4 bytes are given back below, so that the next record starts
    // in their place.
    uint8_t* p = bytes.Extend(size_t{8} + size);
    SetWord(p, 0, id);
    SetWord(p, 2, size);
    if (headerRead) {
      DataStream.ReadMem(p + 4, size + 4);
      RecordHeader.Id = GetWord(p, 4 + size);
      RecordHeader.Size = GetWord(p, 6 + size);
    } else {
      DataStream.ReadMem(p + 4, size);
      // The body of FILEPASS is what sets up the decryption, so it has to be handled before the
      // next header is read. This is why FILEPASS is kept out of the joint read above.
      if (id == xlr_FILEPASS) DataStream.StartDecryption(p + 4, size);
      // Determined before the header is read, so that the fallback below can tell a real next
      // header from the end of the stream.
      headerRead = !DataStream.NextEof(3);
      ReadNextHeader(DataStream, RecordHeader);
    }
    bytes.Shrink(4);
    const uint8_t* d = bytes.Data() + at + 4;  // Extend may have moved the block

    // Only the layouts the save writes, so that building the cells later
    // cannot fail where loading them now would not have.
    auto cellFamily = [id] {
      return id == xlr_RK ? TCellBlockScan::f_RK : id == xlr_BLANK ? TCellBlockScan::f_Blank : TCellBlockScan::f_Other;
    };
    // Compares what has been read so far, so a sheet too large for the budget is given up in the
    // middle and not read to its end first.
    if (!scan.Failed() && bytes.Size() > aBudget) scan.Fail();
    if (!scan.Failed()) {
      switch (id) {
        case xlr_LABELSST:
          // A text cell must have its exact size and a string number within the file's table. The
          // check happens here because LoadCells later takes the number for granted.
          if (size != 10 || GetLongWord(d, 6) >= stringCount) scan.Fail();
          else scan.Cells(GetWord(d, 0), GetWord(d, 2), GetWord(d, 2), cellFamily());
          // The numbers are collected in the order of the cells. LoadCells walks the LABELSST
          // records in the same order and pairs the two by position.
          if (!scan.Failed()) strings.push_back(static_cast<int32_t>(GetLongWord(d, 6)));
          break;
        case xlr_NUMBER:
        case xlr_BOOLERR:
        case xlr_RK:
        case xlr_BLANK:
          if (size != (id == xlr_NUMBER ? 14 : id == xlr_BOOLERR ? 8 : id == xlr_RK ? 10 : 6)) scan.Fail();
          else scan.Cells(GetWord(d, 0), GetWord(d, 2), GetWord(d, 2), cellFamily());
          break;
        case xlr_MULRK:
        case xlr_MULBLANK: {
          // Written again as one run only when it is one, laid out exactly.
          const size_t each = id == xlr_MULRK ? 6 : 2;
          // At least two entries are required, since the save writes a single cell as RK or BLANK.
          // The size must also divide evenly after the 6 bytes of row, first and last column.
          if (size < 6 + 2 * each || (size - 6) % each != 0) {
            scan.Fail();
            break;
          }
          const int32_t first = GetWord(d, 2);
          // A MULRK of 24 bytes holds (24 - 6) / 6 = 3 cells; starting at column 2 it ends at 2 +
          // 3 - 1 = 4, and the last word of the record must say the same.
          const int32_t last = first + static_cast<int32_t>((size - 6) / each) - 1;
          if (GetWord(d, size - 2) != last) scan.Fail();
          else scan.Cells(GetWord(d, 0), first, last, cellFamily());
          break;
        }
        case xlr_ROW:
          if (size != 16) scan.Fail();
          else scan.Row(GetWord(d, 0), GetWord(d, 4));
          break;
        case xlr_DIMENSIONS:
          if (size != TCells::DimensionsSize - 4) scan.Fail();
          else scan.Dimensions(at);
          break;
        case xlr_CONTINUE:
          // Within the cell block a CONTINUE would lengthen a cell or row record, which the save
          // does not write. Elsewhere it belongs to the record before it and is treated like any
          // other.
          if (scan.InCells()) scan.Fail();
          else scan.Other(at);
          break;
        // Formulas are normalized on load and computed on save; a second BOF
        // opens an embedded chart; drawings and notes are rebuilt; INDEX and
        // DBCELL are dropped.
        case xlr_LABEL:
        case xlr_RSTRING:
        case xlr_FORMULA:
        case xlr_SHRFMLA:
        case xlr_ARRAY:
        case xlr_TABLE:
        case xlr_STRING:
        case xlr_BOF:
        case xlr_MSODRAWING:
        case xlr_OBJ:
        case xlr_TXO:
        case xlr_NOTE:
        case xlr_INDEX:
        case xlr_DBCELL:
        case xlr_FILEPASS:
          scan.Fail();
          break;
        default:
          scan.Other(at);
          break;
      }
    }
    if (scan.Failed()) {
      // The sheet loads as any other does: from what was read, then on from
      // the stream.
      if (headerRead) {
        // The next header has already left the stream. It goes to the end of the bytes, where the
        // reader finds it before it carries on from the stream with the body.
        uint8_t* h = bytes.Extend(4);
        SetWord(h, 0, RecordHeader.Id);
        SetWord(h, 2, RecordHeader.Size);
      }
      LoadFromBytes(bytes.Data(), bytes.Size(), SST, &DataStream, &RecordHeader);
      return;
    }
    if (id == xlr_BOF) ++depth;
    if (id == xlr_EOF && depth-- == 0) break;
  }

  if (!scan.Failed() && scan.Complete()) {
    // The first part ends behind DIMENSIONS, which is why that record is counted to the parts
    // around the cells although it opens the cell block. LoadAroundCells and AroundCellsAsSaved
    // both read these two offsets, so they are set before either is called.
    FKeptCells = scan.DimAt + static_cast<size_t>(TCells::DimensionsSize);
    FKeptCellsEnd = scan.End;
    bool same = false;
    try {
      LoadAroundCells(bytes, SST);
      same = AroundCellsAsSaved(bytes, scan.UsedRange());
    } catch (const Exception&) {
      // Loading all of it says what is wrong.
    }
    if (same) {
      // The budget is charged only for an image that is kept. A sheet that ends up loaded in the
      // usual way leaves it for the sheets after it.
      aBudget -= bytes.Size();
      FLoadedImage = std::move(bytes);
      FKeptStrings = std::move(strings);
      FKeptSST = SST;
      // Numbers to entries, and a reference more on each. Both lie anywhere in
      // tables larger than the caches: fetched some cells ahead, the misses
      // overlap.
      std::vector<int32_t>& e = FKeptStrings;
      const size_t n = e.size();
      const int32_t* file = aFileStrings.data();
      for (size_t i = 0; i < n; ++i) {
        if (i + 32 < n) __builtin_prefetch(file + e[i + 32]);
        // Until here the list holds the string numbers of the file; aFileStrings gives the table
        // entry for each. Prefetching only asks the processor to fetch memory early and has no
        // influence on the result.
        e[i] = file[e[i]];
      }
      for (size_t i = 0; i < n; ++i) {
        if (i + 16 < n) __builtin_prefetch(SST->GetEntry(e[i + 16]), 1);
        // The cells do not exist yet, so nothing else would hold their strings. These references
        // stand in for them until LoadCells or the destructor gives them back.
        SST->AddSSTRef(e[i]);
      }
      return;
    }
  }
  // The records around the cells may have been loaded already; LoadFromStream begins with Clear,
  // so they are not doubled. The stream is past the sheet and RecordHeader holds the next header,
  // so neither has to be passed on.
  LoadFromBytes(bytes.Data(), bytes.Size(), SST);
}

// Repeats the steps of SaveToStream on both sides of the cells and compares the output with the
// file. When the order of writing changes there, it has to change here as well. Drawings, notes
// and deferred records are built anew by a save, so a sheet with one of them is refused at once.
bool TWorkSheet::AroundCellsAsSaved(const TSheetBytes& b, const TXlsCellRange& aUsed) {
  if (!FDrawing.Empty() || FNotes.TotalSize() != 0 || FDeferredRecords.Count() != 0 || FCells.CellList().Count() != 0)
    return false;
  // Outline data that must be recalculated depends on the ROW records, which are not loaded at
  // this point.
  if (FGuts != nullptr && FGuts->RecalcNeeded) return false;
  {
    TCompareStream head(b.Data(), FKeptCells);
    std::unique_ptr<TOle2File> w = TOle2File::BufferWriter(&head);
    FBOF->SaveToStream(*w);
    SaveHead(*w, nullptr);
    FColumns.SaveToStream(*w);
    TCells::WriteDimensions(*w, aUsed);
    // The writer collects its output in a buffer, so the last bytes reach the comparison only with
    // the flush.
    w->FlushBuffer();
    if (!head.Same()) return false;
  }
  TCompareStream tail(b.Data() + FKeptCellsEnd, b.Size() - FKeptCellsEnd);
  std::unique_ptr<TOle2File> w = TOle2File::BufferWriter(&tail);
  FCellBlockRecords.SaveToStream(*w);
  SaveTail(*w, nullptr);
  SaveCodeName(*w);
  FEOF->SaveToStream(*w);
  w->FlushBuffer();
  return tail.Same();
}

// Builds the cells of a sheet kept as bytes and does nothing for any other sheet. The whole sheet
// is loaded again from the image, not just its cells. If that fails, the image, the strings and
// the records around the cells are put back before the error goes on to the caller.
void TWorkSheet::LoadCells() {
  if (!HasLoadedImage()) return;
  // The image is moved out of the member first, because the load below calls Clear, which empties
  // FLoadedImage while its bytes are still being read.
  TSheetBytes bytes = std::move(FLoadedImage);
  std::vector<int32_t> strings = std::move(FKeptStrings);
  TSST* sst = FKeptSST;
  FKeptSST = nullptr;
  // Text cells read their strings by the numbers the strings have now.
  std::vector<uint32_t> loaded;
  loaded.reserve(strings.size());
  // Walks the records between the two offsets by their sizes. The string number of a LABELSST
  // stands at byte 10: 4 bytes of header, then 2 each for row, column and format. The k-th text
  // cell belongs to strings[k].
  auto eachText = [&](auto&& Visit) {
    size_t k = 0;
    for (size_t p = FKeptCells; p + 4 <= FKeptCellsEnd;) {
      uint8_t* r = bytes.Data() + p;
      if (GetWord(r, 0) == xlr_LABELSST) Visit(r + 4 + 6, strings[k++]);
      p += 4 + GetWord(r, 2);
    }
  };
  try {
    // (The table keeps every entry's number current; sorting it here would
    // renumber strings under a caller that holds a number.)
    eachText([&](uint8_t* aIndex, int32_t aEntry) {
      // The old number is saved before it is overwritten, so that a failed load can restore the
      // bytes of the file exactly.
      loaded.push_back(GetLongWord(aIndex, 0));
      SetLongWord(aIndex, 0, sst->PosInTable(aEntry));
    });
    LoadFromBytes(bytes.Data(), bytes.Size(), sst);
  } catch (...) {
    size_t k = 0;
    // The numbers are put back only when all of them were saved and replaced; the saved list is
    // then as long as the list of strings.
    if (loaded.size() == strings.size()) eachText([&](uint8_t* aIndex, int32_t) { SetLongWord(aIndex, 0, loaded[k++]); });
    try {
      // The failed load has left the sheet half filled. Loading the parts around the cells brings
      // it back to the state before the call; an error here is dropped in favour of the first one.
      LoadAroundCells(bytes, sst);
    } catch (...) {
    }
    FLoadedImage = std::move(bytes);
    FKeptStrings = std::move(strings);
    FKeptSST = sst;
    throw;
  }
  // The cells hold their strings now.
  for (int32_t e : strings) sst->DecSSTRef(e);
}

// Changing an outline level only marks GUTS. The levels are worked out once, when the sheet is
// saved, and not again at each change. The size of the record stays the same, so a size computed
// earlier remains valid.
void TWorkSheet::RecalcGuts() {
  if (FGuts == nullptr || !FGuts->RecalcNeeded) return;
  FCells.RowList().CalcGuts(*FGuts);
  FColumns.CalcGuts(*FGuts);
  FGuts->RecalcNeeded = false;
}

// Writes the first record list with the page breaks inserted at their place. A null aRange means
// the whole sheet. Without a record that belongs behind the breaks, they come at the end of the
// list.
void TWorkSheet::SaveHead(TOle2File& DataStream, const TXlsCellRange* aRange) {
  const size_t at = FirstAfter(FMiscRecords1, 0, AfterPageBreaks);
  SavePart(FMiscRecords1, 0, at, DataStream);
  if (aRange != nullptr) {
    FHPageBreaks.SaveRangeToStream(DataStream, *aRange);
    FVPageBreaks.SaveRangeToStream(DataStream, *aRange);
  } else {
    FHPageBreaks.SaveToStream(DataStream);
    FVPageBreaks.SaveToStream(DataStream);
  }
  SavePart(FMiscRecords1, at, FMiscRecords1.Count(), DataStream);
}

void TWorkSheet::SaveTail(TOle2File& DataStream, const TXlsCellRange* aRange) {
  auto rankAtLeast = [](int32_t n) { return [n](uint16_t aId) { return SheetTailRank(aId) >= n; }; };
  // Each search starts at the result of the one before, so the three positions never fall back and
  // the four parts cover the list exactly once. With ranks 0, 0, 1, 3 they are 2, 3 and 3: records
  // 0 and 1, merged cells, record 2, conditional formats, hyperlinks, record 3.
  const size_t merged = FirstAfter(FMiscRecords2, 0, rankAtLeast(1));
  const size_t condFmt = FirstAfter(FMiscRecords2, merged, rankAtLeast(2));
  const size_t links = FirstAfter(FMiscRecords2, condFmt, rankAtLeast(3));
  SavePart(FMiscRecords2, 0, merged, DataStream);
  if (aRange != nullptr) FRanges.SaveRangeToStream(DataStream, *aRange, rk_MergedCells);
  else FRanges.SaveToStream(DataStream, rk_MergedCells);
  SavePart(FMiscRecords2, merged, condFmt, DataStream);
  if (aRange != nullptr) FRanges.SaveRangeToStream(DataStream, *aRange, rk_CondFmt);
  else FRanges.SaveToStream(DataStream, rk_CondFmt);
  SavePart(FMiscRecords2, condFmt, links, DataStream);
  if (aRange != nullptr) FHLinks.SaveRangeToStream(DataStream, *aRange);
  else FHLinks.SaveToStream(DataStream);
  SavePart(FMiscRecords2, links, FMiscRecords2.Count(), DataStream);
}

// The order of these calls is the order of the file. A part added here must also be added to
// FixTotalSize, and to AroundCellsAsSaved if it lies outside the cells.
void TWorkSheet::SaveToStream(TOle2File& DataStream) {
  CheckLoaded();
  FBOF->SaveToStream(DataStream);
  RecalcGuts();
  SaveHead(DataStream, nullptr);
  FColumns.SaveToStream(DataStream);
  FCells.SaveToStream(DataStream);
  FCellBlockRecords.SaveToStream(DataStream);
  FDrawing.SaveToStream(DataStream);
  FDeferredRecords.SaveToStream(DataStream);
  FNotes.SaveToStream(DataStream);
  SaveTail(DataStream, nullptr);
  SaveCodeName(DataStream);
  FEOF->SaveToStream(DataStream);
}

// A range is written without drawing, notes, deferred records and the loose records of the cell
// block. TotalRangeSize leaves out the same parts, and the two have to stay in step.
void TWorkSheet::SaveRangeToStream(TOle2File& DataStream, int32_t /*SheetIndex*/, const TXlsCellRange& aRange) {
  CheckLoaded();
  FBOF->SaveToStream(DataStream);
  SaveHead(DataStream, &aRange);
  FColumns.SaveRangeToStream(DataStream, aRange);
  FCells.SaveRangeToStream(DataStream, aRange);
  SaveTail(DataStream, &aRange);
  SaveCodeName(DataStream);
  FEOF->SaveToStream(DataStream);
}

// Adds up the parts that SaveToStream writes, in no particular order. NeedsRecalc is passed on to
// the cells alone.
uint64_t TWorkSheet::FixTotalSize(bool NeedsRecalc) {
  return TSheet::TotalSize() +
         static_cast<uint64_t>(FMiscRecords1.GetTotalSize() + FColumns.TotalSize() + FCells.FixTotalSize(NeedsRecalc) +
                               FCellBlockRecords.GetTotalSize() + FDrawing.TotalSize() + FDeferredRecords.GetTotalSize() +
                               FNotes.TotalSize() +
                               FMiscRecords2.GetTotalSize() + FHPageBreaks.TotalSize() + FVPageBreaks.TotalSize() +
                               FRanges.TotalSize() + FHLinks.TotalSize());
}

uint64_t TWorkSheet::TotalRangeSize(int32_t SheetIndex, const TXlsCellRange& aRange) {
  return TSheet::TotalRangeSize(SheetIndex, aRange) +
         static_cast<uint64_t>(FMiscRecords1.GetTotalSize() + FColumns.TotalRangeSize(aRange) +
                               FCells.TotalRangeSize(aRange) + FMiscRecords2.GetTotalSize() +
                               FHPageBreaks.TotalRangeSize(aRange) + FVPageBreaks.TotalRangeSize(aRange) +
                               FRanges.TotalRangeSize(aRange) + FHLinks.TotalRangeSize(aRange));
}

// Goes through the lists in the order the records were loaded, so that, as in loading, the last
// record of an id is the one cached. Needed after the lists are replaced as a whole.
void TWorkSheet::FixCachePointers() {
  ClearCachePointers();
  for (size_t i = 0; i < FMiscRecords1.Count(); ++i)
    if (TBaseRecord* r = FMiscRecords1[i]) LoadCachePointers(r);
  for (size_t i = 0; i < FMiscRecords2.Count(); ++i)
    if (TBaseRecord* r = FMiscRecords2[i]) LoadCachePointers(r);
}

std::unique_ptr<TSheet> TWorkSheet::DoCopyTo() const {
  std::unique_ptr<TSheet> r = TSheet::DoCopyTo();
  auto* w = static_cast<TWorkSheet*>(r.get());
  w->FMiscRecords1.CopyFrom(&FMiscRecords1);
  w->FMiscRecords2.CopyFrom(&FMiscRecords2);
  w->FDeferredRecords.CopyFrom(&FDeferredRecords);
  w->FCellBlockRecords.CopyFrom(&FCellBlockRecords);
  w->FDrawing.CopyFrom(FDrawing);
  w->FColumns.CopyFrom(FColumns);
  // The new sheet knows its workbook from the constructor but has no string table yet, so it is
  // given the one of this sheet before the cells are copied.
  w->FCells.CellList().FSST = FCells.CellList().FSST;
  w->FCells.CopyFrom(FCells);
  w->FHPageBreaks.CopyFrom(FHPageBreaks);
  w->FVPageBreaks.CopyFrom(FVPageBreaks);
  w->FRanges.CopyFrom(FRanges);
  w->FHLinks.CopyFrom(FHLinks);
  w->FNotes.CopyFrom(FNotes);
  // The copied notes have to be tied to the shapes of the copied drawing, so this comes after both
  // have been copied.
  w->FNotes.FixDwgIds(w->FDrawing);
  w->FDefRowHeight = FDefRowHeight;
  w->FDefColWidth = FDefColWidth;
  // The pointers of the new sheet must lead to its own records and not to those of the sheet it
  // was copied from.
  w->FixCachePointers();
  return r;
}

// Compares addresses, not contents, because several records may have the same id. Null means that
// the record is in neither list and no total has to be adapted.
TBaseRecordList* TWorkSheet::ListOf(const TBaseRecord* aRecord) {
  for (TBaseRecordList* list : {&FMiscRecords1, &FMiscRecords2})
    for (size_t i = 0; i < list->Count(); ++i)
      if ((*list)[i] == aRecord) return list;
  return nullptr;
}

// The second list begins with WINDOW2, and the zoom record goes directly behind it. With fewer
// than two records there is nothing to place it between; FZoom then stays null and SetSheetZoom
// does nothing.
void TWorkSheet::AddZoomRecord() {
  if (FMiscRecords2.Count() < 2) return;
  auto scl = std::make_unique<TSCLRecord>(100);
  FZoom = scl.get();
  FMiscRecords2.Insert(1, std::move(scl));
}

// Adding keeps a pane that already exists, with its values, so FreezePanes and SplitWindow can
// call this each time. Removing searches by address and then clears FPane, since Delete frees the
// record.
void TWorkSheet::AddOrRemovePane(bool Add) {
  if (Add) {
    if (FPane != nullptr || FMiscRecords2.Count() < 2) return;
    auto pane = std::make_unique<TPaneRecord>(xlr_PANE, TRecordData(10));
    FPane = pane.get();
    FMiscRecords2.Insert(1, std::move(pane));
    return;
  }
  if (FPane == nullptr) return;
  for (size_t i = 0; i < FMiscRecords2.Count(); ++i) {
    if (FMiscRecords2[i] == FPane) {
      FMiscRecords2.Delete(i);
      break;
    }
  }
  FPane = nullptr;
}

TPrinterDriverSettings TWorkSheet::GetPrinterDriverSettings() const {
  if (FPrinterDriverSettings == nullptr) return TPrinterDriverSettings();
  return FPrinterDriverSettings->GetPrinterDriverSettings();
}

namespace {
// The position of the first record with id aId, or the list's end.
size_t IndexOfFirst(const TBaseRecordList& List, uint16_t aId) {
  for (size_t i = 0; i < List.Count(); ++i)
    if (List[i] != nullptr && List[i]->Id == aId) return i;
  return List.Count();
}
}  // namespace

void TWorkSheet::SetPrinterDriverSettings(const TPrinterDriverSettings& Value) {
  // Old settings are removed from both lists, going backwards so that a deletion does not shift
  // the records still to be looked at.
  for (TBaseRecordList* list : {&FMiscRecords1, &FMiscRecords2})
    for (size_t i = list->Count(); i > 0; --i)
      if ((*list)[i - 1] != nullptr && (*list)[i - 1]->Id == xlr_PLS) list->Delete(i - 1);
  FPrinterDriverSettings = nullptr;
  // Empty data means that the settings are to be removed, which has happened by now.
  if (Value.Data.empty()) return;
  const size_t at = IndexOfFirst(FMiscRecords1, xlr_SETUP);
  auto pls = std::make_unique<TPlsRecord>(Value);
  FPrinterDriverSettings = pls.get();
  FMiscRecords1.Insert(at, std::move(pls));
  // SETUP has a flag saying that there are no printer settings; it has to be cleared, or it would
  // contradict the PLS record just inserted.
  if (FSetup != nullptr) FSetup->SetPrintOptions(static_cast<uint16_t>(FSetup->GetPrintOptions() & ~fpo_NoPls));
}

namespace {
// Max_Rows is the index of the last row and not the number of rows, so it is itself valid.
// CheckCol treats Max_Columns the same way.
void CheckRow(int32_t aRow) {
  if (aRow < 0 || aRow > Max_Rows) RaiseMsg(msg::ErrInvalidRow, {int64_t{aRow}});
}
void CheckCol(int32_t aCol) {
  if (aCol < 0 || aCol > Max_Columns) RaiseMsg(msg::ErrInvalidCol, {int64_t{aCol}});
}
}  // namespace

// The new record goes before DEFAULTROWHEIGHT, or to the end of the list when there is none. It
// starts without levels; the callers mark it for recalculation.
void TWorkSheet::EnsureGuts() {
  if (FGuts != nullptr) return;
  const size_t at = IndexOfFirst(FMiscRecords1, xlr_DEFAULTROWHEIGHT);
  auto guts = std::make_unique<TGutsRecord>(xlr_GUTS, TRecordData(8));
  FGuts = guts.get();
  FMiscRecords1.Insert(at, std::move(guts));
}

void TWorkSheet::SetAutoFilter(int32_t Row, int32_t Col1, int32_t Col2) {
  // Both columns are included: Col1 = 2 and Col2 = 5 give 4 drop-downs.
  const int32_t DropDownCount = Col2 - Col1 + 1;
  const TSheetMetrics m = Metrics();
  FDrawing.ReplaceAutoFilter(Row, Col1, Col2, &m);
  if (FAutoFilterInfo == nullptr) {
    const size_t at = IndexOfFirst(FMiscRecords1, xlr_DEFCOLWIDTH);
    auto info = std::make_unique<TAutoFilterInfoRecord>(xlr_AUTOFILTERINFO, TRecordData(2));
    FAutoFilterInfo = info.get();
    FMiscRecords1.Insert(at, std::move(info));
  }
  FAutoFilterInfo->Set_DropDownCount(static_cast<uint16_t>(DropDownCount));
}

// Removes the filter criteria and the filter mode along with the info record, going backwards
// because of the deletions. FAutoFilterInfo has to be cleared as its record is among them. Rows
// that the filter has hidden are not touched here.
void TWorkSheet::RemoveAutoFilter() {
  for (size_t i = FMiscRecords1.Count(); i > 0; --i) {
    const TBaseRecord* r = FMiscRecords1[i - 1];
    if (r != nullptr && (r->Id == xlr_AUTOFILTER || r->Id == xlr_AUTOFILTERINFO || r->Id == xlr_FILTERMODE))
      FMiscRecords1.Delete(i - 1);
  }
  FAutoFilterInfo = nullptr;
  FDrawing.RemoveAutoFilter();
}

int32_t TWorkSheet::GetRowOutlineLevel(int32_t aRow) const {
  if (!FCells.RowList().HasRow(aRow)) return 0;
  return FCells.RowList()[static_cast<size_t>(aRow)]->GetRowOutlineLevel();
}

void TWorkSheet::SetRowOutlineLevel(int32_t aRow, int32_t Level) {
  CheckRow(aRow);
  EnsureGuts();
  FGuts->RecalcNeeded = true;
  // AddRow comes first so that the row has a record for the next line to index; the setters for
  // hiding and format do the same.
  FCells.RowList().AddRow(aRow);
  FCells.RowList()[static_cast<size_t>(aRow)]->SetRowOutlineLevel(static_cast<uint8_t>(Level));
}

int32_t TWorkSheet::GetColOutlineLevel(int32_t aCol) {
  TColInfo* c = FColumns.FindColumn(aCol);
  return c != nullptr ? c->GetColOutlineLevel() : 0;
}

void TWorkSheet::SetColOutlineLevel(int32_t aCol, int32_t Level) {
  CheckCol(aCol);
  EnsureGuts();
  FGuts->RecalcNeeded = true;
  EnsureColInfo(aCol, 0).SetColOutlineLevel(Level);
}

TColInfo& TWorkSheet::EnsureColInfo(int32_t aCol, uint16_t aOptions) {
  size_t index;
  // When the column is not found, index is the place where it belongs, so inserting there keeps
  // the list sorted. The new entry takes the sheet's default width and format 15, the default of a
  // cell; the column looks as before until the caller changes something.
  if (FColumns.Find(aCol, index)) return *FColumns[index];
  FColumns.Insert(index, std::make_unique<TColInfo>(static_cast<uint16_t>(aCol), static_cast<uint16_t>(FDefColWidth),
                                                     15, aOptions));
  return *FColumns[index];
}

int32_t TWorkSheet::GetColWidth(int32_t aCol) {
  TColInfo* c = FColumns.FindColumn(aCol);
  return c != nullptr ? c->Width : FDefColWidth;
}

int32_t TWorkSheet::GetColWidth(int32_t aCol, bool HiddenIsZero) {
  if (HiddenIsZero && GetColHidden(aCol)) return 0;
  return GetColWidth(aCol);
}

void TWorkSheet::SetColWidth(int32_t aCol, int32_t Width) {
  CheckCol(aCol);
  EnsureColInfo(aCol, 0).Width = static_cast<uint16_t>(Width);
}

int32_t TWorkSheet::GetRowHeight(int32_t aRow) const {
  return FCells.RowList().HasRow(aRow) ? FCells.RowList().RowHeight(aRow) : FDefRowHeight;
}

int32_t TWorkSheet::GetRowHeight(int32_t aRow, bool HiddenIsZero) const {
  if (HiddenIsZero && GetRowHidden(aRow)) return 0;
  return GetRowHeight(aRow);
}

void TWorkSheet::SetRowHeight(int32_t aRow, int32_t Height) {
  CheckRow(aRow);
  FCells.RowList().SetRowHeight(aRow, Height);
}

bool TWorkSheet::GetColHidden(int32_t aCol) {
  TColInfo* c = FColumns.FindColumn(aCol);
  return c != nullptr && c->IsHidden();
}

// Bit 0 of the options is the hidden flag. Showing a column that has no entry needs no change, so
// none is created for it; hiding one creates an entry with the flag already set.
void TWorkSheet::SetColHidden(int32_t aCol, bool Value) {
  CheckCol(aCol);
  TColInfo* c = FColumns.FindColumn(aCol);
  if (c == nullptr) {
    if (Value) EnsureColInfo(aCol, 1);
    return;
  }
  if (Value) {
    c->Options |= 1;
  } else {
    c->Options = static_cast<uint16_t>(c->Options & ~1u);
    // A column can also be invisible through a width of 0. Clearing the flag alone would not show
    // it, so it gets the default width.
    if (c->Width == 0) c->Width = static_cast<uint16_t>(FDefColWidth);
  }
}

bool TWorkSheet::GetRowHidden(int32_t aRow) const {
  return FCells.RowList().HasRow(aRow) && FCells.RowList()[static_cast<size_t>(aRow)]->IsHidden();
}

void TWorkSheet::SetRowHidden(int32_t aRow, bool Value) {
  CheckRow(aRow);
  FCells.RowList().AddRow(aRow);
  FCells.RowList()[static_cast<size_t>(aRow)]->Hide(Value);
}

int32_t TWorkSheet::GetColFormat(int32_t aCol) {
  TColInfo* c = FColumns.FindColumn(aCol);
  return c != nullptr ? c->XF : -1;
}

// Cells carry a format of their own, so setting the column alone would change only cells made
// later. Existing cells are reached through FindSlot, which does not need a record object for
// them.
void TWorkSheet::SetColFormat(int32_t aCol, int32_t XF) {
  CheckCol(aCol);
  EnsureColInfo(aCol, 0).XF = static_cast<uint16_t>(XF);
  TCellList& cells = FCells.CellList();
  for (size_t r = 0; r < cells.Count(); ++r)
    if (size_t i; TCellRecordList* row = cells.FindSlot(static_cast<int32_t>(r), aCol, i))
      row->SetXFAt(i, static_cast<uint16_t>(XF));
}

// A row record has a format field even when it is not in use; only a row marked as formatted
// reports it. Otherwise the result is -1, the same as for a row without a record.
int32_t TWorkSheet::GetRowFormat(int32_t aRow) const {
  if (!FCells.RowList().HasRow(aRow)) return -1;
  TRowRecord* row = FCells.RowList()[static_cast<size_t>(aRow)];
  return row->IsFormatted() ? row->GetXF() : -1;
}

void TWorkSheet::SetRowFormat(int32_t aRow, int32_t XF) {
  CheckRow(aRow);
  FCells.RowList().AddRow(aRow);
  FCells.RowList()[static_cast<size_t>(aRow)]->SetXF(static_cast<uint16_t>(XF));
  if (TCellRecordList* cells = FCells.CellList().Row(aRow))
    for (size_t i = 0; i < cells->Count(); ++i)
      if (cells->HasCell(i)) cells->SetXFAt(i, static_cast<uint16_t>(XF));
}

// --- Merged cells and the shape of the sheet's structures ------------------------

void TWorkSheet::MergeCells(int32_t Row1, int32_t Col1, int32_t Row2, int32_t Col2) {
  // The corners may come in any order. A range that leaves the sheet or covers a single cell is
  // ignored without an error.
  if (Row1 > Row2) std::swap(Row1, Row2);
  if (Col1 > Col2) std::swap(Col1, Col2);
  if (Row1 < 0 || Row2 > Max_Rows || Col1 < 0 || Col2 > Max_Columns || (Row1 == Row2 && Col1 == Col2)) return;
  TMergedCells* last = nullptr;
  // The blocks are gone through again until a full pass reports no change, as a change made by one
  // block can concern another that was passed before. The merged range is then added to the last
  // block found, or to a new one.
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 0; i < FRanges.Count(); ++i) {
      auto* m = dynamic_cast<TMergedCells*>(FRanges[i]);
      if (m == nullptr) continue;
      if (m->PreMerge(Row1, Col1, Row2, Col2)) changed = true;
      last = m;
    }
  }
  if (last == nullptr) {
    auto m = std::make_unique<TMergedCells>();
    last = m.get();
    FRanges.Add(std::move(m));
  }
  last->MergeCells(Row1, Col1, Row2, Col2);
}

void TWorkSheet::UnMergeCells(int32_t Row1, int32_t Col1, int32_t Row2, int32_t Col2) {
  if (Row1 > Row2) std::swap(Row1, Row2);
  if (Col1 > Col2) std::swap(Col1, Col2);
  for (size_t i = 0; i < FRanges.Count(); ++i)
    if (auto* m = dynamic_cast<TMergedCells*>(FRanges[i])) m->UnMergeCells(Row1, Col1, Row2, Col2);
}

TXlsCellRange TWorkSheet::CellMergedBounds(int32_t Row, int32_t Col) const {
  // Starts with the cell itself, given as left, top, right, bottom. This is the answer when no
  // block contains the cell, so callers get a valid range in either case.
  TXlsCellRange r{Col, Row, Col, Row};
  for (size_t i = 0; i < FRanges.Count(); ++i)
    if (auto* m = dynamic_cast<const TMergedCells*>(FRanges[i]); m != nullptr && m->CheckCell(Row, Col, r)) break;
  return r;
}

TXlsCellRange TWorkSheet::CellMergedList(int32_t Index) const {
  // Index counts through all blocks as if they were one list. With blocks of 3 and 2 ranges, index
  // 4 becomes 1 in the second block and gives its second range. An index outside gives a default
  // range, not an error.
  if (Index < 0) return TXlsCellRange{};
  for (size_t i = 0; i < FRanges.Count(); ++i) {
    auto* m = dynamic_cast<const TMergedCells*>(FRanges[i]);
    if (m == nullptr) continue;
    if (Index < m->MergedCount()) return m->MergedCell(Index);
    Index -= m->MergedCount();
  }
  return TXlsCellRange{};
}

int32_t TWorkSheet::CellMergedListCount() const {
  int32_t n = 0;
  for (size_t i = 0; i < FRanges.Count(); ++i)
    if (auto* m = dynamic_cast<const TMergedCells*>(FRanges[i])) n += m->MergedCount();
  return n;
}

// Asks the stores that may refuse an insertion, without changing them. Meant to be called before
// the insertion, since that changes one store after the other and a refusal in the middle would
// leave them out of step.
void TWorkSheet::CheckInsertRowsAndCols(int32_t aRowPos, int32_t aRowCount, int32_t aColPos,
                                        int32_t aColCount) const {
  FCells.CheckInsert(aRowPos, aRowCount, aColPos, aColCount);
  FNotes.CheckInsert(aRowPos, aRowCount, aColPos, aColCount);
  if (aRowCount > 0) {
    FHPageBreaks.CheckInsertAt(aRowPos, aRowCount);
    FHLinks.CheckInsert(aRowPos, aRowCount, false);
  }
  if (aColCount > 0) {
    FVPageBreaks.CheckInsertAt(aColPos, aColCount);
    FHLinks.CheckInsert(aColPos, aColCount, true);
  }
}

// Measures the sheet as it is now, with hidden rows and columns counted as 0. After rows or
// columns have moved the result is out of date, which is why the callers take it anew right before
// they pass it to the drawing.
TSheetMetrics TWorkSheet::Metrics() {
  std::vector<int32_t> widths(Max_Columns + 1);
  for (int32_t c = 0; c <= Max_Columns; ++c) widths[static_cast<size_t>(c)] = GetColWidth(c, true);
  // Rows past the last ROW record are all of the default height.
  const int32_t rows = static_cast<int32_t>(std::min<size_t>(FCells.RowList().Count(), size_t{Max_Rows} + 1));
  std::vector<int32_t> heights(static_cast<size_t>(rows));
  for (int32_t r = 0; r < rows; ++r) heights[static_cast<size_t>(r)] = GetRowHeight(r, true);
  return TSheetMetrics(widths, heights, FDefRowHeight);
}

void TWorkSheet::RestoreObjectCoords() {
  if (FDrawing.HasAbsoluteAnchors()) FDrawing.RestoreObjectCoords(Metrics());
}

// Notes follow the range blocks, always copied (formulas only or not). The
// drawing goes last, measured on the sheet as it has become.
void TWorkSheet::InsertAndCopyRowsAndCols(int32_t FirstRow, int32_t LastRow, int32_t DestRow, int32_t aRowCount,
                                          int32_t FirstCol, int32_t LastCol, int32_t DestCol, int32_t aColCount,
                                          const TSheetInfo& SheetInfo, bool OnlyFormulas) {
  // Before any shape is copied: the copies of charts move by their own offsets.
  ArrangeChartsInsertRowsAndCols(DestRow, aRowCount > 0 ? aRowCount * (LastRow - FirstRow + 1) : 0, DestCol,
                                 aColCount > 0 ? aColCount * (LastCol - FirstCol + 1) : 0, SheetInfo);
  // Rows are finished before columns are begun, so the column step already works on the sheet with
  // its new rows. Within a step the cells go first.
  if (aRowCount > 0) {
    FCells.InsertAndCopyRows(FirstRow, LastRow, DestRow, aRowCount, OnlyFormulas, SheetInfo);
    InsertAndCopyRangesRowsOrCols(FirstRow, LastRow, DestRow, aRowCount, false, SheetInfo);
    FNotes.InsertAndCopyRows(FirstRow, LastRow, false, SheetInfo, aRowCount, DestRow);
  }
  if (aColCount > 0) {
    FCells.InsertAndCopyCols(FirstCol, LastCol, DestCol, aColCount, OnlyFormulas, SheetInfo);
    InsertAndCopyRangesRowsOrCols(FirstCol, LastCol, DestCol, aColCount, true, SheetInfo);
    FNotes.InsertAndCopyCols(FirstCol, LastCol, false, SheetInfo, aColCount, DestCol);
  }
  if (!FDrawing.Empty()) {
    const TSheetMetrics m = Metrics();
    FDrawing.InsertAndCopyRowsAndCols(FirstRow, LastRow, DestRow, aRowCount, FirstCol, LastCol, DestCol, aColCount,
                                      SheetInfo, &m);
  }
}

void TWorkSheet::InsertRowsAndCols(int32_t aRow, int32_t aRowCount, int32_t aCol, int32_t aColCount,
                                   const TSheetInfo& SheetInfo) {
  // The charts are told of rows and columns in one call, before the cells move. Negative counts
  // are cut to 0 here, because to the charts a negative count means deletion.
  ArrangeChartsInsertRowsAndCols(aRow, std::max(aRowCount, 0), aCol, std::max(aColCount, 0), SheetInfo);
  if (aRowCount > 0) {
    FCells.InsertRows(aRow, aRowCount, SheetInfo);
    InsertRangesRowsOrCols(aRow, aRowCount, false, SheetInfo);
    FNotes.InsertRows(aRow, aRowCount, SheetInfo);
  }
  if (aColCount > 0) {
    FCells.InsertCols(aCol, aColCount, SheetInfo);
    InsertRangesRowsOrCols(aCol, aColCount, true, SheetInfo);
    FNotes.InsertCols(aCol, aColCount, SheetInfo);
  }
  if (!FDrawing.Empty()) {
    const TSheetMetrics m = Metrics();
    FDrawing.ArrangeInsertRowsAndCols(aRow, std::max(aRowCount, 0), aCol, std::max(aColCount, 0), SheetInfo, &m);
  }
}

void TWorkSheet::DeleteRowsAndCols(int32_t aRow, int32_t aRowCount, int32_t aCol, int32_t aColCount,
                                   const TSheetInfo& SheetInfo) {
  // A deletion is passed as a negative count: removing 3 rows at row 5 arrives as position 5,
  // count -3. Both calls are made before any cell is deleted.
  if (aRowCount > 0) ArrangeChartsInsertRowsAndCols(aRow, -aRowCount, 0, 0, SheetInfo);
  if (aColCount > 0) ArrangeChartsInsertRowsAndCols(0, 0, aCol, -aColCount, SheetInfo);
  if (aRowCount > 0) {
    FCells.DeleteRows(aRow, aRowCount, SheetInfo);
    if (!FDrawing.Empty()) {
      // Taken after the cells are deleted, so that the remaining shapes are placed by the heights
      // of the remaining rows. The columns below have a measurement of their own, since the row
      // step may have changed the sheet.
      const TSheetMetrics m = Metrics();
      FDrawing.DeleteRows(aRow, aRowCount, SheetInfo, &m);
    }
    DeleteRangesRowsOrCols(aRow, aRowCount, false, SheetInfo);
    FNotes.DeleteRows(aRow, aRowCount, SheetInfo);
  }
  if (aColCount > 0) {
    FCells.DeleteCols(aCol, aColCount, SheetInfo);
    if (!FDrawing.Empty()) {
      const TSheetMetrics m = Metrics();
      FDrawing.DeleteCols(aCol, aColCount, SheetInfo, &m);
    }
    DeleteRangesRowsOrCols(aCol, aColCount, true, SheetInfo);
    FNotes.DeleteCols(aCol, aColCount, SheetInfo);
  }
  // The drawing may have removed shapes of its own: no note keeps one that is gone.
  FNotes.FixDwgIds(FDrawing);
}

void TWorkSheet::ArrangeCopySheet(const TSheetInfo& SheetInfo) {
  TCellList& cells = FCells.CellList();
  for (size_t r = 0; r < cells.Count(); ++r) {
    TCellRecordList* row = cells.Row(static_cast<int32_t>(r));
    if (row == nullptr || row->IsCompact()) continue;  // no formulas there
    for (size_t i = 0; i < row->Count(); ++i)
      if (TCellRecord* c = (*row)[i]; c != nullptr && c->Id == xlr_FORMULA)
        static_cast<TFormulaRecord*>(c)->ArrangeInsertSheet(SheetInfo);
  }
  ArrangeChartsCopySheet(SheetInfo);
}

void TWorkSheet::CheckArrange(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount,
                              const TSheetInfo& SheetInfo) {
  // True when the formulas checked are on the very sheet being reshaped. Only then do cells of
  // this sheet disappear, and only then are conditional formats examined.
  const bool own = SheetInfo.InsSheet >= 0 && SheetInfo.FormulaSheet == SheetInfo.InsSheet;
  // Cells the reshape deletes go with their formulas, whatever those hold.
  auto deleted = [](int32_t v, int32_t Pos, int32_t Count) { return Count < 0 && v >= Pos && v < Pos - Count; };
  TCellList& cells = FCells.CellList();
  // When the loader found the formulas plain, the whole loop is skipped; the flag in the condition
  // saves visiting the cells of a large sheet.
  for (size_t r = 0; !cells.FormulasPlain && r < cells.Count(); ++r) {
    TCellRecordList* row = cells.Row(static_cast<int32_t>(r));
    if (row == nullptr || row->IsCompact() || (own && deleted(static_cast<int32_t>(r), aRowPos, aRowCount))) continue;
    for (size_t i = 0; i < row->Count(); ++i) {
      TCellRecord* c = (*row)[i];
      if (c == nullptr || c->Id != xlr_FORMULA || (own && deleted(c->GetColumn(), aColPos, aColCount))) continue;
      static_cast<TFormulaRecord*>(c)->CheckArrange(aRowPos, aRowCount, aColPos, aColCount, SheetInfo);
    }
  }
  // In place before the calls below: the same arranging walk that the reshape uses serves here to
  // find tokens that would make it raise.
  TTokenWalkCheck check;
  ArrangeChartsInsertRowsAndCols(aRowPos, aRowCount, aColPos, aColCount, SheetInfo);
  if (!own) return;
  for (size_t i = 0; i < FRanges.Count(); ++i)
    if (auto* cf = dynamic_cast<TCondFmt*>(FRanges[i]))
      for (size_t k = 0; k < cf->CFs.Count(); ++k)
        if (TCFRecord* rec = cf->CFs[k]) rec->ArrangeInsertRowsAndCols(aRowPos, aRowCount, aColPos, aColCount, SheetInfo);
}

void TQurChart::CheckArrange(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount,
                             const TSheetInfo& SheetInfo) {
  TTokenWalkCheck check;
  FChartRecords.ArrangeInsertRowsAndCols(aRowPos, aRowCount, aColPos, aColCount, SheetInfo);
}

// For a change that moves nothing on this sheet itself: the formulas of cells and charts are
// adjusted, while ranges, notes and shapes stay where they are.
void TWorkSheet::ArrangeInsertRowsAndCols(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount,
                                          const TSheetInfo& SheetInfo) {
  FCells.ArrangeInsertRowsAndCols(aRowPos, aRowCount, aColPos, aColCount, SheetInfo);
  ArrangeChartsInsertRowsAndCols(aRowPos, aRowCount, aColPos, aColCount, SheetInfo);
}

// --- Embedded charts ---------------------------------------------------------------

namespace {

template <class F>
void ForEachClientData(const TDrawing& aDrawing, F&& Do) {
  // RecordCache is not a const method, hence the cast; the drawing's structure is not changed
  // here, though Do may change the client data. A drawing without a cache is treated as one
  // without objects.
  const TEscherDwgCache* cache = const_cast<TDrawing&>(aDrawing).RecordCache();
  if (cache == nullptr) return;
  for (TEscherClientDataRecord* c : cache->Obj)
    if (c != nullptr && c->ClientData != nullptr) Do(*c->ClientData);
}

}  // namespace

void TWorkSheet::ArrangeChartsInsertRowsAndCols(int32_t aRowPos, int32_t aRowCount, int32_t aColPos,
                                                int32_t aColCount, const TSheetInfo& SheetInfo) {
  if (aRowCount == 0 && aColCount == 0) return;
  ForEachClientData(FDrawing, [&](TBaseClientData& d) {
    d.ArrangeInsertRowsAndCols(aRowPos, aRowCount, aColPos, aColCount, SheetInfo);
  });
}

void TWorkSheet::ArrangeChartsCopySheet(const TSheetInfo& SheetInfo) {
  ForEachClientData(FDrawing, [&](TBaseClientData& d) { d.ArrangeCopySheet(SheetInfo); });
}

std::vector<TWorkSheet::TEmbeddedChart> TWorkSheet::EmbeddedCharts() const {
  std::vector<TEmbeddedChart> r;
  const TEscherDwgCache* cache = const_cast<TDrawing&>(FDrawing).RecordCache();
  if (cache == nullptr) return r;
  for (const TEscherClientDataRecord* c : cache->Obj) {
    auto* obj = c != nullptr ? dynamic_cast<const TObjClientData*>(c->ClientData.get()) : nullptr;
    // Drawing objects that are not charts have no chart records and are passed over. The result
    // holds pointers into the drawing, so it is valid only as long as the drawing keeps these
    // objects.
    if (obj == nullptr || obj->FChart.Count() == 0) continue;
    TEmbeddedChart e{&obj->FChart, {}};
    if (const TEscherContainerRecord* shape = c->FParent)
      for (size_t i = 0; i < shape->Count(); ++i)
        if (auto* a = dynamic_cast<const TEscherClientAnchorRecord*>((*shape)[i])) {
          e.Anchor = a->Anchor();
          break;
        }
    r.push_back(e);
  }
  return r;
}

// Applies Do to the validation records that could be read; the others stay as they are. A record
// left without ranges is deleted, and the count in DVAL is then brought up to date.
template <class TDo>
void TWorkSheet::ArrangeValidations(TDo&& Do) {
  TBaseRecord* dval = nullptr;
  bool dropped = false;
  // Runs backwards, so that deleting record i does not shift the ones still to come.
  for (size_t i = FMiscRecords2.Count(); i-- > 0;) {
    TBaseRecord* r = FMiscRecords2[i];
    if (r != nullptr && r->Id == xlr_DVAL) dval = r;
    auto* dv = dynamic_cast<TDVRecord*>(r);
    if (dv == nullptr || !dv->Readable()) continue;
    const int64_t before = dv->TotalSize();
    Do(*dv);
    // Must come before the deletion: Delete is to find the list's total in agreement with the
    // record's present size.
    FMiscRecords2.AdaptSize(dv->TotalSize() - before);
    if (dv->Ranges().empty()) {
      FMiscRecords2.Delete(i);
      dropped = true;
    }
  }
  if (!dropped || dval == nullptr || dval->DataSize() < 18) return;
  // Counted by id and not by class, so validation records that could not be read are included, as
  // they are still written.
  uint32_t count = 0;
  for (size_t i = 0; i < FMiscRecords2.Count(); ++i)
    if (const TBaseRecord* r = FMiscRecords2[i]; r != nullptr && r->Id == xlr_DV) ++count;
  // The count is a 32-bit number stored as two words, the low one first: 70000 is written as 4464
  // at byte 14 and 1 at byte 16. The size test above makes sure that the 18 bytes are there.
  SetWord(dval->Data.data(), 14, static_cast<uint16_t>(count & 0xFFFF));
  SetWord(dval->Data.data(), 16, static_cast<uint16_t>(count >> 16));
}

void TWorkSheet::InsertAndCopyRangesRowsOrCols(int32_t First, int32_t Last, int32_t Dest, int32_t aCount, bool UseCols,
                                               const TSheetInfo& SheetInfo) {
  if (aCount <= 0 || Last < First) return;
  // Copying rows 2 to 4 twice inserts 2 * 3 = 6 rows. Page breaks are only moved by this number,
  // while ranges, validations and links are also copied.
  const int32_t inserted = aCount * (Last - First + 1);
  // The lists that can refuse are asked first, so that a refusal changes nothing.
  if (UseCols) FVPageBreaks.CheckInsertAt(Dest, inserted);
  else FHPageBreaks.CheckInsertAt(Dest, inserted);
  FHLinks.CheckInsert(Dest, inserted, UseCols);
  FRanges.InsertAndCopyRowsOrCols(First, Last, UseCols, SheetInfo, aCount, Dest);
  ArrangeValidations([&](TDVRecord& dv) { dv.InsertAndCopyRowsOrCols(First, Last, UseCols, SheetInfo, aCount, Dest); });
  if (UseCols) FVPageBreaks.InsertCols(Dest, inserted);
  else FHPageBreaks.InsertRows(Dest, inserted);
  FHLinks.InsertAndCopyRange(First, Last, Dest, aCount, UseCols, SheetInfo);
}

void TWorkSheet::InsertRangesRowsOrCols(int32_t Dest, int32_t aCount, bool UseCols, const TSheetInfo& SheetInfo) {
  if (aCount <= 0) return;
  if (UseCols) FVPageBreaks.CheckInsertAt(Dest, aCount);
  else FHPageBreaks.CheckInsertAt(Dest, aCount);
  FHLinks.CheckInsert(Dest, aCount, UseCols);
  if (UseCols) FRanges.ArrangeInsertRowsAndCols(0, 0, Dest, aCount, SheetInfo);
  else FRanges.ArrangeInsertRowsAndCols(Dest, aCount, 0, 0, SheetInfo);
  // The same call serves rows and columns; the pair that does not apply is passed as 0, 0.
  ArrangeValidations([&](TDVRecord& dv) {
    if (UseCols) dv.ArrangeInsertRowsAndCols(0, 0, Dest, aCount, SheetInfo);
    else dv.ArrangeInsertRowsAndCols(Dest, aCount, 0, 0, SheetInfo);
  });
  if (UseCols) FVPageBreaks.InsertCols(Dest, aCount);
  else FHPageBreaks.InsertRows(Dest, aCount);
  FHLinks.InsertRange(Dest, aCount, UseCols);
}

// Unlike the insertions this asks no list first, since a deletion cannot push anything off the
// sheet.
void TWorkSheet::DeleteRangesRowsOrCols(int32_t aPos, int32_t aCount, bool UseCols, const TSheetInfo& SheetInfo) {
  if (aCount <= 0) return;
  FRanges.DeleteRowsOrCols(aPos, aCount, UseCols, SheetInfo);
  ArrangeValidations([&](TDVRecord& dv) { dv.DeleteRowsOrCols(aPos, aCount, UseCols, SheetInfo); });
  if (UseCols) FVPageBreaks.DeleteCols(aPos, aCount);
  else FHPageBreaks.DeleteRows(aPos, aCount);
  FHLinks.DeleteRange(aPos, aCount, UseCols, SheetInfo);
}

// --- Cell comments ---------------------------------------------------------------

std::u16string TWorkSheet::GetCommentText(int32_t aRow, int32_t aPos) const {
  // aPos is the position of the note among the notes of the row, not a column. GetCommentColumn
  // gives the column for such a position, or -1 when there is no note.
  const TNoteRecord* n = FNotes.NoteAt(aRow, aPos);
  return n != nullptr ? n->GetText() : std::u16string();
}

int32_t TWorkSheet::GetCommentColumn(int32_t aRow, int32_t aPos) const {
  const TNoteRecord* n = FNotes.NoteAt(aRow, aPos);
  return n != nullptr ? n->GetColumn() : -1;
}

void TWorkSheet::AssignComment(int32_t aRow, int32_t aPos, std::u16string_view Comment) {
  TNoteRecord* n = FNotes.NoteAt(aRow, aPos);
  if (n == nullptr) return;
  // An empty text deletes the note. DeleteNote wants the cell and not the position, so the column
  // is taken from the note.
  if (Comment.empty()) FNotes.DeleteNote(aRow, n->GetColumn());
  else n->SetText(Comment);
}

std::u16string TWorkSheet::GetCellComment(int32_t aRow, int32_t aCol) const {
  const TNoteRecord* n = FNotes.FindNote(aRow, aCol);
  return n != nullptr ? n->GetText() : std::u16string();
}

void TWorkSheet::SetCellComment(int32_t aRow, int32_t aCol, std::u16string_view Value,
                                const TImageProperties& Properties) {
  // An existing note only gets the new text; Properties are used when a note is created. An empty
  // text deletes the note, and on a cell without one it does nothing.
  if (TNoteRecord* n = FNotes.FindNote(aRow, aCol)) {
    if (Value.empty()) FNotes.DeleteNote(aRow, aCol);
    else n->SetText(Value);
    return;
  }
  if (!Value.empty()) AddNewComment(aRow, aCol, Value, Properties);
}

// --- Chart sheets and the other kinds -------------------------------------------------

namespace {

// What the chart and the other sheet kinds do with a record besides keeping it:
// false when the record is not kept.
bool KeepRecord(std::unique_ptr<TBaseRecord>& Rec, TSST* SST, TDimensionsRec& Dims) {
  TBaseRecord& R = *Rec;
  // A nested substream is accepted in worksheets only. Here a BOF is an error, because the loops
  // of the callers end at the first EOF and would take the inner one for the end of the sheet.
  if (R.Id == xlr_BOF) RaiseMsg(msg::ErrExcelInvalid);
  switch (R.Id) {
    case xlr_FORMULA:
    case xlr_STRING:
    case xlr_ARRAY:
    case xlr_TABLE:
    case xlr_SHRFMLA:
      // Only a worksheet joins the formula records: here they stay as read.
      Rec = std::make_unique<TBaseRecord>(R.Id, std::move(R.Data));
      // R refers to the record that has just been freed by the assignment, so the function has to
      // return here without looking at it again.
      return true;
    default:
      break;
  }
  if (auto* l = dynamic_cast<TLabelSSTRecord*>(&R)) l->AttachToSST(SST);
  if (auto* d = dynamic_cast<TDimensionsRecord*>(&R)) Dims = d->Dim();
  return dynamic_cast<TIgnoreRecord*>(&R) == nullptr;
}

}  // namespace

void TQurChart::Clear() {
  FChartRecords.Clear();
  RemainingData.reset();
  TSheet::Clear();
}

void TQurChart::LoadFromStream(TOle2File& DataStream, TRecordHeader& RecordHeader, std::unique_ptr<TBOFRecord> First,
                               TSST* SST) {
  Clear();
  int32_t level = 0;
  for (;;) {
    std::unique_ptr<TBaseRecord> R = LoadRecords(DataStream, RecordHeader);
    if (!KeepRecord(R, SST, OriginalDimensions)) continue;
    // BEGIN and END enclose the parts of a chart. Records inside them may have the same ids as
    // those of the sheet but describe a chart element, so pointers are cached at level 0 only. An
    // END without a BEGIN leaves the level at 0.
    if (level == 0) LoadCachePointers(R.get());
    if (R->Id == xlr_BEGIN) ++level;
    else if (R->Id == xlr_END && level > 0) --level;
    if (R->Id == xlr_EOF) {
      FEOF = Downcast<TEOFRecord>(R);
      // CONTINUE records read behind the EOF are attached to it; they are taken off and kept apart
      // in RemainingData.
      RemainingData = FEOF->TakeContinue();
      break;
    }
    if (R->Id == xlr_CODENAME) {
      FCodeName = Downcast<TCodeNameRecord>(R);
      continue;
    }
    FChartRecords.Add(std::move(R));
  }
  FBOF = std::move(First);
}

void TQurChart::SaveToStream(TOle2File& DataStream) {
  CheckLoaded();
  FBOF->SaveToStream(DataStream);
  FChartRecords.SaveToStream(DataStream);
  SaveCodeName(DataStream);
  FEOF->SaveToStream(DataStream);
}

void TQurChart::SaveRangeToStream(TOle2File& DataStream, int32_t /*SheetIndex*/, const TXlsCellRange& /*aRange*/) {
  // A chart sheet has no cells to choose from, so a range save writes the whole sheet, and
  // TotalRangeSize gives the whole size to match.
  SaveToStream(DataStream);
}

uint64_t TQurChart::TotalSize() { return TSheet::TotalSize() + static_cast<uint64_t>(FChartRecords.GetTotalSize()); }

uint64_t TQurChart::TotalRangeSize(int32_t /*SheetIndex*/, const TXlsCellRange& /*aRange*/) { return TotalSize(); }

void TQurChart::FixCachePointers() {
  ClearCachePointers();
  // Applies the same level rule as loading. Without it the copy could cache a record from inside a
  // chart element.
  int32_t level = 0;
  for (size_t i = 0; i < FChartRecords.Count(); ++i) {
    TBaseRecord* r = FChartRecords[i];
    if (r == nullptr) continue;
    if (level == 0) LoadCachePointers(r);
    if (r->Id == xlr_BEGIN) ++level;
    else if (r->Id == xlr_END && level > 0) --level;
  }
}

void TQurChart::AddZoomRecord() {
  auto scl = std::make_unique<TSCLRecord>(100);
  FZoom = scl.get();
  // A chart sheet has a single record list without a WINDOW2 at a known position, so the record
  // goes to the end. In contrast to the worksheet this succeeds for any number of records.
  FChartRecords.Add(std::move(scl));
}

std::unique_ptr<TSheet> TQurChart::DoCopyTo() const {
  std::unique_ptr<TSheet> r = TSheet::DoCopyTo();
  auto* c = static_cast<TQurChart*>(r.get());
  c->FChartRecords.CopyFrom(&FChartRecords);
  // Copied shapes would share the drawing ids of the original within the same workbook, so they
  // are given new ones. This needs the drawing group; a workbook without one leaves the copied ids
  // as they are.
  if (TEscherDwgGroupCache* group = FWorkbookGlobals != nullptr ? FWorkbookGlobals->DrawingGroup().RecordCache() : nullptr;
      group != nullptr && group->Dgg != nullptr)
    c->FChartRecords.TakeNewDrawingIds(*group->Dgg);
  c->FixCachePointers();
  return r;
}

void TQurUnsupportedSheet::Clear() {
  FSheetRecords.Clear();
  TSheet::Clear();
}

void TQurUnsupportedSheet::LoadFromStream(TOle2File& DataStream, TRecordHeader& RecordHeader,
                                          std::unique_ptr<TBOFRecord> First, TSST* SST) {
  // The records are kept in one list without further sorting and written back in the same order.
  // BOF, EOF and the code name are held apart, since SaveToStream writes them itself; no pointers
  // are cached, so the property setters have no effect on a sheet loaded this way.
  Clear();
  for (;;) {
    std::unique_ptr<TBaseRecord> R = LoadRecords(DataStream, RecordHeader);
    if (!KeepRecord(R, SST, OriginalDimensions)) continue;
    if (R->Id == xlr_EOF) {
      FEOF = Downcast<TEOFRecord>(R);
      break;
    }
    if (R->Id == xlr_CODENAME) {
      FCodeName = Downcast<TCodeNameRecord>(R);
      continue;
    }
    FSheetRecords.Add(std::move(R));
  }
  FBOF = std::move(First);
}

void TQurUnsupportedSheet::SaveToStream(TOle2File& DataStream) {
  CheckLoaded();
  FBOF->SaveToStream(DataStream);
  FSheetRecords.SaveToStream(DataStream);
  SaveCodeName(DataStream);
  FEOF->SaveToStream(DataStream);
}

void TQurUnsupportedSheet::SaveRangeToStream(TOle2File& DataStream, int32_t /*SheetIndex*/,
                                             const TXlsCellRange& /*aRange*/) {
  // Nothing is known here about cells in these records, so a range cannot be cut out and the whole
  // sheet is written.
  SaveToStream(DataStream);
}

uint64_t TQurUnsupportedSheet::TotalSize() {
  return TSheet::TotalSize() + static_cast<uint64_t>(FSheetRecords.GetTotalSize());
}

uint64_t TQurUnsupportedSheet::TotalRangeSize(int32_t /*SheetIndex*/, const TXlsCellRange& /*aRange*/) {
  return TotalSize();
}

std::unique_ptr<TSheet> TQurUnsupportedSheet::DoCopyTo() const {
  std::unique_ptr<TSheet> r = TSheet::DoCopyTo();
  static_cast<TQurUnsupportedSheet*>(r.get())->FSheetRecords.CopyFrom(&FSheetRecords);
  return r;
}

}  // namespace rowvault
