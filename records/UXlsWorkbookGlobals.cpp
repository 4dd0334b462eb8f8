/*
 * Sorts the records of the workbook's first section into typed lists, edits them and writes them
 * back. LoadFromStream hands records to PlaceRecord, which moves them into their own list or keeps
 * them in FMiscRecords in file order; fonts, formats and cell formats leave one sub-list record
 * there that marks where the list is written. FWindow1, FPaletteCache and the other cached
 * pointers point into FMiscRecords, and FPaletteIndex is a position in it, so edits of that list
 * must keep them right. Saving raises until a load has set BOF and EOF, and the size methods must
 * count what the save methods write.
 */
#include "records/UXlsWorkbookGlobals.h"

#include <algorithm>

#include "util/UQurMessages.h"
#include "util/XlsMessages.h"

namespace rowvault {

namespace {

constexpr uint16_t xlr_COUNTRY = 0x008C;
constexpr int32_t BuiltInNameFlag = 0x20;
constexpr size_t MaxNameLength = 254;

// Count is the number of sheets, while the message names the last valid index: with 3 sheets it
// says 0 to 2.
[[noreturn]] void RaiseSheetNo(int32_t Index, int32_t Count) {
  RaiseMsg(msg::ErrInvalidSheetNo, {int64_t{Index}, int64_t{0}, int64_t{Count} - 1});
}

// The record as its class, or "File invalid" when the loader made another one.
template <class T>
std::unique_ptr<T> As(std::unique_ptr<TBaseRecord> R) {
  // The class is checked while R still owns the record, so a raise here frees it. A null R fails
  // the same check.
  if (dynamic_cast<T*>(R.get()) == nullptr) RaiseMsg(msg::ErrExcelInvalid);
  return std::unique_ptr<T>(static_cast<T*>(R.release()));
}

// Same check as As, but ownership stays with the caller, which moves the record into FMiscRecords
// afterwards. The pointer stays good because the move hands over the owner and leaves the object
// where it is.
template <class T>
T* Cached(TBaseRecord* R) {
  T* p = dynamic_cast<T*>(R);
  if (p == nullptr) RaiseMsg(msg::ErrExcelInvalid);
  return p;
}

bool IsAsciiLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

bool IsForbiddenNameChar(char16_t c) {
  // What falls between the ranges is allowed: digits (48 to 57), "?" (63), the ASCII letters, 92,
  // 94 to 96, 124, 181 and everything from 192 up.
  return c <= 47 || (c >= 58 && c <= 62) || c == 64 || c == 91 || c == 93 || c == 123 || c == 125 || c == 126 ||
         (c >= 127 && c <= 180) || (c >= 182 && c <= 191);
}

// Some character from position From on is not a digit.
bool HasNonDigitFrom(std::u16string_view s, size_t From) {
  // False as well when From is at or past the end, since there is no character left to test.
  for (size_t i = From; i < s.size(); ++i)
    if (!IsDigit(s[i])) return true;
  return false;
}

}  // namespace

// --- TBoundSheetList -------------------------------------------------------------

void TBoundSheetList::CheckIndex(int32_t SheetIndex) const {
  const int32_t count = static_cast<int32_t>(FBoundSheets.Count());
  if (SheetIndex < 0 || SheetIndex >= count) RaiseSheetNo(SheetIndex, count);
}

void TBoundSheetList::Add(std::unique_ptr<TBoundSheetRecord> aRecord) {
  FSheetNames.Add(aRecord->GetSheetName());
  FBoundSheets.Add(std::move(aRecord));
}

void TBoundSheetList::InsertSheet(int32_t BeforeSheet, uint16_t OptionFlags, std::u16string_view SheetName) {
  const int32_t count = static_cast<int32_t>(FBoundSheets.Count());
  // BeforeSheet equal to the count is valid here and appends, which is why CheckIndex, with its
  // limit of count - 1, is not used.
  if (BeforeSheet < 0 || BeforeSheet > count) {
    RaiseMsg(msg::ErrInvalidSheetNo, {int64_t{BeforeSheet}, int64_t{0}, int64_t{count}});
  }
  // This already enters the name into the index, so a failure to build the record must take it out
  // again, or the index would hold a sheet that the list does not.
  std::u16string name = FSheetNames.AddUniqueName(SheetName);
  std::unique_ptr<TBoundSheetRecord> r;
  try {
    r = TBoundSheetRecord::CreateNew(OptionFlags, name);
  } catch (...) {
    FSheetNames.DeleteSheet(name);
    throw;
  }
  FBoundSheets.Insert(static_cast<size_t>(BeforeSheet), std::move(r));
}

void TBoundSheetList::DeleteSheet(int32_t SheetIndex) {
  CheckIndex(SheetIndex);
  // The name is read from the record, so the index entry has to go before the record does.
  FSheetNames.DeleteSheet(FBoundSheets.GetSheetName(static_cast<size_t>(SheetIndex)));
  FBoundSheets.Delete(static_cast<size_t>(SheetIndex));
}

void TBoundSheetList::Clear() {
  FSheetNames.Clear();
  FBoundSheets.Clear();
}

void TBoundSheetList::SaveToStream(TOle2File& DataStream) { FBoundSheets.SaveToStream(DataStream); }

void TBoundSheetList::SaveRangeToStream(TOle2File& DataStream, int32_t SheetIndex) {
  CheckIndex(SheetIndex);
  FBoundSheets[static_cast<size_t>(SheetIndex)]->SaveToStream(DataStream);
}

int64_t TBoundSheetList::TotalRangeSize(int32_t SheetIndex) {
  // SaveRangeToStream of the globals also calls this just for the raise on a bad index.
  CheckIndex(SheetIndex);
  return FBoundSheets[static_cast<size_t>(SheetIndex)]->TotalSize();
}

// --- TWorkbookGlobals: loading -----------------------------------------------------

TWorkbookGlobals::TWorkbookGlobals() = default;

TWorkbookGlobals::~TWorkbookGlobals() = default;

void TWorkbookGlobals::Clear() {
  // The cached pointers below refer to records freed here, so they are reset with the list. The
  // sub-list records inside it point to FXF, FFonts and FFormats, which are members and outlive
  // it.
  FMiscRecords.Clear();
  FWindow1 = nullptr;
  F1904 = nullptr;
  FBookBool = nullptr;
  FPrecision = nullptr;
  FPaletteCache = nullptr;
  FSST.Clear();
  FReferences.Clear();
  FBoundSheets.Clear();
  FNames.Clear();
  FXF.Clear();
  FFonts.Clear();
  FFormats.Clear();
  FDrawingGroup.Clear();
  FPaletteIndex = 0;
  FHasMacro = false;
  FIsXltTemplate = false;
  FCodeName.clear();
  // The sub-list records went with FMiscRecords. A flag left true would keep the next load from
  // placing a new one, and that list would not be written.
  FFontsPlaced = FFormatsPlaced = FXFPlaced = false;
  TBaseSection::Clear();
}

void TWorkbookGlobals::LoadFromStream(TOle2File& DataStream, TRecordHeader& RecordHeader,
                                      std::unique_ptr<TBOFRecord> First, TSST* /*SST*/) {
  Clear();
  FBOF = std::move(First);
  // PlaceRecord ends the loop by storing the EOF record in FEOF, so FEOF has to be empty when the
  // loop starts.
  while (!FEOF) {
    std::unique_ptr<TBaseRecord> R = LoadRecords(DataStream, RecordHeader);
    // The drawing group takes the records that continue it.
    if (R->Id == xlr_MSODRAWINGGROUP) FDrawingGroup.LoadFromStream(DataStream, RecordHeader, std::move(R));
    else PlaceRecord(std::move(R));
  }
  // Which lists had no record is known only once the EOF has been read.
  PlaceMissingSubLists();
}

// Cases that return have moved the record into its own structure or need nothing more of it; cases
// that break go on to the last line, which keeps the record in FMiscRecords. For FONT, FONT,
// FORMAT, XF that list gets three sub-list records, one at each first occurrence, and none of the
// four records themselves.
void TWorkbookGlobals::PlaceRecord(std::unique_ptr<TBaseRecord> R) {
  const uint16_t id = R->Id;
  // Each list is written back where its first record stood.
  if (id == xlr_XF && !FXFPlaced) {
    FMiscRecords.Add(std::make_unique<TSubListRecord>(&FXF));
    FXFPlaced = true;
  } else if (id == xlr_FONT && !FFontsPlaced) {
    FMiscRecords.Add(std::make_unique<TSubListRecord>(&FFonts));
    FFontsPlaced = true;
  } else if (id == xlr_FORMAT && !FFormatsPlaced) {
    FMiscRecords.Add(std::make_unique<TSubListRecord>(&FFormats));
    FFormatsPlaced = true;
  }
  // Remembers where SetColorPalette would insert a new PALETTE. On the first XF the sub-list
  // record is already counted: with five records before it, it stands at index 5 and FPaletteIndex
  // becomes 6.
  if (id == xlr_XF || id == xlr_STYLE) FPaletteIndex = static_cast<int32_t>(FMiscRecords.Count());

  // This has to come before the switch: an ignored record whose id has a case there would fail the
  // class check in As or Cached.
  if (dynamic_cast<TIgnoreRecord*>(R.get()) != nullptr) return;  // rebuilt on save, or dropped
  switch (id) {
    // The section's own BOF arrives through First, so another one before the EOF makes the file
    // invalid.
    case xlr_BOF: RaiseMsg(msg::ErrExcelInvalid);
    case xlr_PALETTE: FPaletteCache = Cached<TPaletteRecord>(R.get()); break;
    // The flag makes DeleteSheets refuse; the record itself is kept and written back.
    case xlr_OBPROJ: FHasMacro = true; break;
    case xlr_CODENAME: FCodeName = Cached<TCodeNameRecord>(R.get())->GetSheetName(); break;
    case xlr_BOUNDSHEET: FBoundSheets.Add(As<TBoundSheetRecord>(std::move(R))); return;
    case xlr_NAME: FNames.Add(As<TNameRecord>(std::move(R))); return;
    case xlr_XF: FXF.Add(As<TXFRecord>(std::move(R))); return;
    case xlr_FONT: FFonts.Add(As<TFontRecord>(std::move(R))); return;
    case xlr_FORMAT: FFormats.Add(As<TFormatRecord>(std::move(R))); return;
    case xlr_EOF: FEOF = As<TEOFRecord>(std::move(R)); return;
    // The record is destroyed at the end of this statement, so nothing may keep a pointer to it.
    // The same goes for EXTERNSHEET below.
    case xlr_SST: FSST.Load(*As<TSSTRecord>(std::move(R))); return;
    case xlr_SUPBOOK: FReferences.AddSupBook(std::move(R)); return;
    case xlr_EXTERNNAME:
    case xlr_EXTERNNAME2: FReferences.AddExternName(std::move(R)); return;
    case xlr_XCT:
    case xlr_CRN: FReferences.AddCachedCells(std::move(R)); return;
    case xlr_EXTERNSHEET: FReferences.AddExternRef(*As<TExternSheetRecord>(std::move(R))); return;
    case xlr_WINDOW1: FWindow1 = Cached<TWindow1Record>(R.get()); break;
    case xlr_1904: F1904 = Cached<T1904Record>(R.get()); break;
    case xlr_BOOKBOOL: FBookBool = Cached<TBookBoolRecord>(R.get()); break;
    case xlr_PRECISION: FPrecision = Cached<TPrecisionRecord>(R.get()); break;
    // The record is dropped and the flag stands for it: saving writes a new one right after BOF,
    // so SetIsXltTemplate can switch it on or off.
    case xlr_TEMPLATE: FIsXltTemplate = true; return;
    default: break;
  }
  FMiscRecords.Add(std::move(R));
}

// Example with only the XF list placed, at index 4: fonts find no earlier neighbour and go in at
// 4, pushing XF to 5; formats then follow fonts at 5, and XF ends at 6. A list placed in one round
// serves as a neighbour in the next.
void TWorkbookGlobals::PlaceMissingSubLists() {
  TBaseRecordList* lists[3] = {&FFonts, &FFormats, &FXF};
  bool* placed[3] = {&FFontsPlaced, &FFormatsPlaced, &FXFPlaced};
  if (*placed[0] && *placed[1] && *placed[2]) return;

  // Positions are searched afresh each time because every insertion may shift the sub-list records
  // behind it.
  auto indexOf = [this](const TBaseRecordList* l) -> int32_t {
    for (size_t i = 0; i < FMiscRecords.Count(); ++i) {
      auto* s = dynamic_cast<TSubListRecord*>(FMiscRecords[i]);
      if (s != nullptr && s->FSubList == l) return static_cast<int32_t>(i);
    }
    return -1;
  };
  // Fonts, formats and cell formats, in this order: a missing one goes next to
  // its neighbour in that order, or at the end when none of them is there.
  for (int k = 0; k < 3; ++k) {
    if (*placed[k]) continue;
    int32_t at = static_cast<int32_t>(FMiscRecords.Count());
    bool found = false;
    // The nearest earlier list is tried first, and the new record goes right behind it.
    for (int p = k - 1; p >= 0 && !found; --p)
      if (*placed[p]) {
        at = indexOf(lists[p]) + 1;
        found = true;
      }
    // Without an earlier list, the new record takes the position of the nearest later one and
    // pushes it back.
    for (int n = k + 1; n < 3 && !found; ++n)
      if (*placed[n]) {
        at = indexOf(lists[n]);
        found = true;
      }
    FMiscRecords.Insert(static_cast<size_t>(at), std::make_unique<TSubListRecord>(lists[k]));
    // An insertion in front of the palette position moves the records there one place on, so the
    // position moves with them.
    if (at < FPaletteIndex) ++FPaletteIndex;
    *placed[k] = true;
  }
}

// --- Saving and sizes -------------------------------------------------------------

void TWorkbookGlobals::SaveToStream(TOle2File& DataStream) {
  // Checked before the first write, so that an unloaded section leaves the stream untouched.
  if (!FBOF || !FEOF) RaiseMsg(msg::ErrSectionNotLoaded);
  FBOF->SaveToStream(DataStream);
  if (FIsXltTemplate) TTemplateRecord::SaveNewRecord(DataStream);
  FMiscRecords.SaveToStream(DataStream);  // fonts, formats and cell formats at their sub-list records
  // These structures have no sub-list record, so their place in the file is fixed by the order of
  // these calls. A structure added here must also be counted in TotalSize.
  FBoundSheets.SaveToStream(DataStream);
  FReferences.SaveToStream(DataStream);
  FNames.SaveToStream(DataStream);
  FDrawingGroup.SaveToStream(DataStream);
  FSST.SaveToStream(DataStream);
  FEOF->SaveToStream(DataStream);
}

void TWorkbookGlobals::SaveRangeToStream(TOle2File& DataStream, int32_t SheetIndex, const TXlsCellRange& /*aRange*/) {
  if (!FBOF || !FEOF) RaiseMsg(msg::ErrSectionNotLoaded);
  FBoundSheets.TotalRangeSize(SheetIndex);  // checks the index before anything is written
  FBOF->SaveToStream(DataStream);
  if (FIsXltTemplate) TTemplateRecord::SaveNewRecord(DataStream);
  // The same sequence as SaveToStream except for the single BOUNDSHEET record and the drawing
  // group, which is not written. TotalRangeSize leaves the drawing group out to match.
  FMiscRecords.SaveToStream(DataStream);
  FBoundSheets.SaveRangeToStream(DataStream, SheetIndex);
  FReferences.SaveToStream(DataStream);
  FNames.SaveToStream(DataStream);
  FSST.SaveToStream(DataStream);
  FEOF->SaveToStream(DataStream);
}

uint64_t TWorkbookGlobals::SizeWithoutSheets() {
  // FXF, FFonts and FFormats are added by name here, though saving reaches them through their
  // sub-list records. The drawing group is not part of this sum; TotalSize adds it.
  int64_t size = TTemplateRecord::GetSize(FIsXltTemplate) + FSST.TotalSize() + FReferences.TotalSize() +
                 FMiscRecords.GetTotalSize() + FNames.GetTotalSize() + FXF.GetTotalSize() + FFonts.GetTotalSize() +
                 FFormats.GetTotalSize();
  return TBaseSection::TotalSize() + static_cast<uint64_t>(size);
}

uint64_t TWorkbookGlobals::TotalSize() {
  return SizeWithoutSheets() + static_cast<uint64_t>(FBoundSheets.TotalSize() + FDrawingGroup.TotalSize());
}

uint64_t TWorkbookGlobals::TotalRangeSize(int32_t SheetIndex, const TXlsCellRange& /*aRange*/) {
  return SizeWithoutSheets() + static_cast<uint64_t>(FBoundSheets.TotalRangeSize(SheetIndex));
}

// --- Sheets ---------------------------------------------------------------------

std::u16string TWorkbookGlobals::GetSheetName(int32_t index) const {
  // The index goes straight to the record list without CheckIndex, as in the other sheet accessors
  // below, so callers pass 0 to GetSheetCount() - 1. A negative value would turn into a huge
  // size_t.
  return FBoundSheets.BoundSheets().GetSheetName(static_cast<size_t>(index));
}

void TWorkbookGlobals::SetSheetName(int32_t index, std::u16string_view Value) {
  TBoundSheetRecordList& list = FBoundSheets.BoundSheets();
  const std::u16string valid = TSheetNameList::MakeValidSheetName(Value);
  const std::u16string old = list.GetSheetName(static_cast<size_t>(index));
  // The index is renamed first because it is the step that refuses a name in use, and at that
  // point the record is still unchanged. If the record then fails, the rename is turned round so
  // that both keep the old name.
  FBoundSheets.SheetNames().Rename(old, valid);
  try {
    list.SetSheetName(static_cast<size_t>(index), valid);
  } catch (...) {
    FBoundSheets.SheetNames().Rename(valid, old);
    throw;
  }
}

TXlsSheetVisible TWorkbookGlobals::GetSheetVisible(int32_t index) const {
  return FBoundSheets.BoundSheets().GetSheetVisible(static_cast<size_t>(index));
}

void TWorkbookGlobals::SetSheetVisible(int32_t index, TXlsSheetVisible Value) {
  FBoundSheets.BoundSheets().SetSheetVisible(static_cast<size_t>(index), Value);
}

uint16_t TWorkbookGlobals::GetSheetOptionFlags(int32_t index) const {
  return FBoundSheets.BoundSheets()[static_cast<size_t>(index)]->GetOptionFlags();
}

void TWorkbookGlobals::SheetSetOffset(int32_t index, uint32_t Offset) {
  FBoundSheets.BoundSheets()[static_cast<size_t>(index)]->SetOffset(Offset);
}

void TWorkbookGlobals::InsertSheets(int32_t BeforeSheet, int32_t SheetCount, std::u16string_view Name,
                                    uint16_t OptionFlags) {
  if (SheetCount <= 0) return;
  // New sheets are numbered after the stem from the sheet count on ("Sheet2",
  // "Sheet3" after "Sheet1") and placed left to right, as a user expects; the
  // stem alone ("Sheet") would leave a workbook of "Sheet1", "Sheet2", "Sheet".
  for (int32_t i = 0; i < SheetCount; ++i) {
    std::u16string name;
    // Starts from the current count plus one, which grows with each sheet added: in a workbook of
    // 3 sheets the first try is "Sheet4", and if that is taken, "Sheet5".
    for (int32_t n = GetSheetCount() + 1;; ++n) {
      name = TSheetNameList::GetFullName(Name, n);
      if (!FBoundSheets.SheetNames().FindFullString(name)) break;
    }
    // The first call also checks BeforeSheet, before any sheet, reference or name has changed.
    // Adding i keeps the new sheets in rising order.
    FBoundSheets.InsertSheet(BeforeSheet + i, OptionFlags, name);
  }
  // References and names are shifted once by the whole count, after all the sheets are in.
  FReferences.InsertSheets(BeforeSheet, SheetCount);
  for (size_t i = 0; i < FNames.Count(); ++i)
    if (TNameRecord* n = FNames[i]) n->ArrangeInsertSheets(BeforeSheet, SheetCount);
}

void TWorkbookGlobals::DeleteSheets(int32_t SheetIndex, int32_t SheetCount) {
  if (FHasMacro) RaiseMsg(msg::ErrCantDeleteSheetWithMacros);
  const int32_t count = GetSheetCount();
  // SheetIndex equal to the count passes and deletes nothing, because the number of sheets left
  // from there is 0.
  if (SheetIndex < 0 || SheetIndex > count)
    RaiseMsg(msg::ErrInvalidSheetNo, {int64_t{SheetIndex}, int64_t{0}, int64_t{count}});
  // Cuts the request to the sheets that exist: with 5 sheets, index 3 and a count of 10, two are
  // deleted.
  const int32_t deleted = std::min(SheetCount, count - SheetIndex);
  // A name that cannot follow refuses the deletion before any sheet goes.
  if (deleted > 0) FNames.CheckDeleteSheets(SheetIndex, deleted);
  UndoInsertSheets(SheetIndex, deleted);
}

void TWorkbookGlobals::UndoInsertSheets(int32_t BeforeSheet, int32_t SheetCount) {
  if (SheetCount <= 0) return;
  // The index stays the same because the sheets behind slide down: three deletions at 2 remove the
  // former sheets 2, 3 and 4.
  for (int32_t i = 0; i < SheetCount; ++i) FBoundSheets.DeleteSheet(BeforeSheet);
  // A negative count makes the references move back by as many sheets as were removed.
  FReferences.InsertSheets(BeforeSheet, -SheetCount);
  FNames.DeleteSheets(BeforeSheet, SheetCount);
}

// --- Settings -------------------------------------------------------------------

int32_t TWorkbookGlobals::GetActivesheet() const { return FWindow1 != nullptr ? FWindow1->GetActiveSheet() : 0; }

void TWorkbookGlobals::SetActiveSheet(int32_t Value) {
  // Without a WINDOW1 record the value is dropped and GetActivesheet goes on returning 0. The
  // record takes 16 bits, so Value should lie between 0 and 65535.
  if (FWindow1 != nullptr) FWindow1->SetActiveSheet(static_cast<uint16_t>(Value));
}

void TWorkbookGlobals::SetFirstSheetVisible(int32_t index) {
  if (FWindow1 != nullptr) FWindow1->SetFirstSheetVisible(static_cast<uint16_t>(index));
}

bool TWorkbookGlobals::GetIs1904() const { return F1904 != nullptr && F1904->GetIs1904(); }

void TWorkbookGlobals::SetIs1904(bool Value) {
  // No record is created for a missing one, unlike in SetColorPalette: the value is dropped and
  // the getter still returns false. The two setters below work the same way.
  if (F1904 != nullptr) F1904->SetIs1904(Value);
}

bool TWorkbookGlobals::GetPrecisionAsDisplayed() const {
  return FPrecision != nullptr && FPrecision->GetPrecisionAsDisplayed();
}

void TWorkbookGlobals::SetPrecisionAsDisplayed(bool Value) {
  if (FPrecision != nullptr) FPrecision->SetPrecisionAsDisplayed(Value);
}

bool TWorkbookGlobals::GetSaveExternalLinkValues() const {
  return FBookBool != nullptr && FBookBool->GetSaveExternalLinkValues();
}

void TWorkbookGlobals::SetSaveExternalLinkValues(bool Value) {
  if (FBookBool != nullptr) FBookBool->SetSaveExternalLinkValues(Value);
}

uint32_t TWorkbookGlobals::GetColorPalette(int32_t Index) const { return GetPaletteColor(FPaletteCache, Index); }

void TWorkbookGlobals::SetColorPalette(int32_t Index, uint32_t Value) {
  if (FPaletteCache == nullptr) {
    // Set before inserting, so that a refused colour leaves the workbook as it was.
    std::unique_ptr<TPaletteRecord> p = TPaletteRecord::CreateStandard();
    p->SetColor(Index, Value);
    // Taken before the move empties p. FPaletteCache is set after the insertion, so it does not
    // point to a record that never got into the list.
    TPaletteRecord* cache = p.get();
    // Keeps the position within 0 and the record count; at the count the palette is appended.
    const size_t at = std::min(static_cast<size_t>(std::max(FPaletteIndex, 0)), FMiscRecords.Count());
    FMiscRecords.Insert(at, std::move(p));
    FPaletteCache = cache;
    return;
  }
  FPaletteCache->SetColor(Index, Value);
}

// --- Names ----------------------------------------------------------------------

bool TWorkbookGlobals::IsValidRangeName(std::u16string_view Name, int32_t& OptionFlags) {
  if (Name.empty() || Name.size() > MaxNameLength) return false;
  if (Name == u"R" || Name == u"r") return false;
  // Has to come before the check for forbidden characters, which would refuse these low codes.
  if (Name.size() == 1 && Name[0] <= 13) {
    OptionFlags |= BuiltInNameFlag;
    return true;
  }
  for (char16_t c : Name)
    if (IsForbiddenNameChar(c)) return false;
  const char16_t first = Name[0];
  // After the loop above, what is left below 65 is a digit or "?", and neither may start a name.
  if (first < 65) return false;
  // A first character such as an underscore cannot begin a cell reference, so the tests below are
  // not needed.
  if (!IsAsciiLetter(first)) return true;
  if (Name.size() == 1) return true;
  // What reads as a cell reference (letters then digits) is not a name.
  if (IsAsciiLetter(Name[1])) return Name.size() == 2 || HasNonDigitFrom(Name, 2);
  // Reached when the second character is not an ASCII letter: "A1" is refused, "A1B" and "A_1"
  // pass. With two leading letters the test above starts at the third character: "AB" passes by
  // its length, "AB12" is refused and "ABC1" passes because of the C.
  return HasNonDigitFrom(Name, 1);
}

TNameRecord* TWorkbookGlobals::GetName(int32_t sheet, std::u16string_view aName) const {
  const std::u16string upper = WideUpperCase98(aName);
  // Runs backwards so that the last match wins. i stays one above the index because a size_t
  // cannot go below 0 to end the loop.
  for (size_t i = FNames.Count(); i > 0; --i) {
    TNameRecord* n = FNames[i - 1];
    if (n != nullptr && n->RangeSheet() == sheet && WideUpperCase98(n->Name()) == upper) return n;
  }
  return nullptr;
}

void TWorkbookGlobals::AddName(TXlsNamedRange& Range, const TNameRecordBuilder& Build) {
  // Called first because it also sets the built-in flag in Range, which Build must see. The result
  // is used only if no existing name matches, so a name already in the workbook can be replaced
  // even if its text would be refused as new.
  const bool valid = IsValidRangeName(Range.Name, Range.OptionFlags);
  // Any negative sheet index means workbook level and is compared as -1.
  const int32_t sheet = Range.NameSheetIndex >= 0 ? Range.NameSheetIndex : -1;
  const std::u16string upper = WideUpperCase98(Range.Name);
  for (size_t i = 0; i < FNames.Count(); ++i) {
    TNameRecord* n = FNames[i];
    if (n != nullptr && n->RangeSheet() == sheet && WideUpperCase98(n->Name()) == upper) {
      // Replaced in place, so that the other names keep the positions by which NameText finds
      // them.
      FNames.SetItem(i, Build(Range));
      return;
    }
  }
  if (!valid) RaiseMsg(msg::ErrInvalidNamedRange, {Range.Name});
  FNames.Add(Build(Range));
  CheckInternalNames(Range.OptionFlags);
}

void TWorkbookGlobals::CheckInternalNames(int32_t OptionFlags) {
  if ((OptionFlags & BuiltInNameFlag) != 0) DeleteCountry();
}

void TWorkbookGlobals::DeleteCountry() {
  for (size_t i = FMiscRecords.Count(); i > 0; --i) {
    TBaseRecord* r = FMiscRecords[i - 1];
    if (r != nullptr && r->Id == xlr_COUNTRY) {
      FMiscRecords.Delete(i - 1);
      // With COUNTRY at 3 and the palette position at 7, the records behind move up and the
      // position becomes 6.
      if (static_cast<int32_t>(i - 1) < FPaletteIndex) --FPaletteIndex;
      return;
    }
  }
}

std::u16string TWorkbookGlobals::NameText(int32_t index) const { return FNames[static_cast<size_t>(index)]->Name(); }

// --- Encryption ----------------------------------------------------------------------

const TBaseRecord* TWorkbookGlobals::FilePass() const {
  for (size_t i = 0; i < FMiscRecords.Count(); ++i)
    if (FMiscRecords[i] != nullptr && FMiscRecords[i]->Id == xlr_FILEPASS) return FMiscRecords[i];
  return nullptr;
}

void TWorkbookGlobals::SetFilePass(const std::vector<uint8_t>& aBody) {
  constexpr uint16_t xlr_WRITEPROT = 0x0086;
  // The record count stands for "not found", since no record has that index.
  size_t at = FMiscRecords.Count();
  for (size_t i = 0; i < FMiscRecords.Count(); ++i)
    if (FMiscRecords[i] != nullptr && FMiscRecords[i]->Id == xlr_FILEPASS) {
      at = i;
      break;
    }
  const bool found = at < FMiscRecords.Count();
  if (aBody.empty()) {
    if (!found) return;
    FMiscRecords.Delete(at);
    if (static_cast<int32_t>(at) < FPaletteIndex) --FPaletteIndex;
    return;
  }
  // Built before the list is touched, so a failure here leaves the old FILEPASS in place.
  auto r = std::make_unique<TFilePassRecord>(xlr_FILEPASS, TRecordData(aBody.data(), aBody.size()));
  if (found) {
    // A replacement shifts nothing, so FPaletteIndex stays as it is.
    FMiscRecords.SetItem(at, std::move(r));
    return;
  }
  // Index 0 is the first record written after BOF and the template record. FILEPASS has to stand
  // this early because the records behind it are the ones a reader has to decrypt.
  at = FMiscRecords.Count() > 0 && FMiscRecords[0] != nullptr && FMiscRecords[0]->Id == xlr_WRITEPROT ? 1 : 0;
  FMiscRecords.Insert(at, std::move(r));
  if (static_cast<int32_t>(at) < FPaletteIndex) ++FPaletteIndex;
}

}  // namespace rowvault

