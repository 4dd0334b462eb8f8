/*
 * Keeps the links from formulas to sheets and names, in this workbook or others, and turns them
 * into text. A reference index picks an entry in the sheet table; the entry picks a supporting
 * book by position and a range of its sheets, and that book's record gives the file, sheet and
 * name texts. Loading depends on file order, because names and cached cells attach to the last
 * book added. Lookups of local ranges go through a hash index that is rebuilt on demand after the
 * table, the local book or the sheet numbers change. Saving writes the books with their names
 * first, then the sheet table.
 */
#include "records/UXlsReferences.h"

#include <algorithm>

#include "styles/UXlsStrings.h"
#include "util/UQurMessages.h"
#include "util/XlsMessages.h"

namespace rowvault {

namespace {

constexpr int32_t ExternRefSize = 6;
// Whole entries only, so that no entry is split between a record and its CONTINUE.
constexpr int32_t ExternRefsPerRecord = MaxExternSheetDataSize / ExternRefSize;  // 1370
constexpr int32_t MaxExternRefs = 0xFFFF;  // the table's count is a 16-bit word

[[noreturn]] void RaiseInvalid(uint16_t aId) { RaiseMsg(msg::ErrInvalidRecordId, {int64_t{aId}}); }

// The BIFF8 string with a 16-bit count at aPos, which may continue in CONTINUE
// records; aRecord and aPos move past it.
std::u16string ReadString16(const TBaseRecord*& aRecord, int32_t& aPos) {
  return TExcelString(2, aRecord, aPos).Value();
}

}  // namespace

// --- TExternNameRecord -------------------------------------------------------

TExternNameRecord::TExternNameRecord(uint16_t aId, TRecordData aData) : TBaseRecord(aId, std::move(aData)) {
  // The name length is at byte 6, the flags at byte 7 and the characters start at byte 8, so these
  // 8 bytes must exist before NameLength and IsWide may look. The checks use DataSize because
  // aData has already been moved from.
  if (DataSize() < 8) RaiseInvalid(Id);
  // The length counts characters, not bytes: a wide name of 5 characters needs 8 + 10 = 18 bytes.
  // Name relies on this check and reads without one of its own.
  const size_t chars = static_cast<size_t>(NameLength()) * (IsWide() ? 2 : 1);
  if (DataSize() - 8u < chars) RaiseInvalid(Id);
}

// The constructor runs again on the new bytes, so a body too short for its name is refused here as
// well.
std::unique_ptr<TBaseRecord> TExternNameRecord::CreateSame(uint16_t aId, TRecordData aData) const {
  return std::make_unique<TExternNameRecord>(aId, std::move(aData));
}

std::u16string TExternNameRecord::Name() const {
  const uint8_t* p = Data.data() + 8;
  std::u16string s(NameLength(), u'\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = IsWide() ? static_cast<char16_t>(GetWord(p, 2 * i)) : p[i];
  return s;
}

// --- TSupBookRecord ----------------------------------------------------------

TSupBookRecord::TSupBookRecord(uint16_t aId, TRecordData aData) : TBaseRecord(aId, std::move(aData)) {
  if (DataSize() < 4) RaiseInvalid(Id);
}

TSupBookRecord::TSupBookRecord(int32_t SheetCount) : TBaseRecord(xlr_SUPBOOK, TRecordData(4)) {
  if (SheetCount < 0 || SheetCount > MaxSheets) RaiseMsg(msg::ErrTooManyEntries, {int64_t{SheetCount}, int64_t{MaxSheets}});
  // The sheet count followed by 0x0401 in a body of exactly 4 bytes is what IsLocal tests for; a
  // longer body would no longer count as this workbook.
  SetWord(Data.data(), 0, static_cast<uint16_t>(SheetCount));
  SetWord(Data.data(), 2, 0x0401);
}

std::unique_ptr<TBaseRecord> TSupBookRecord::CreateSame(uint16_t aId, TRecordData aData) const {
  return std::make_unique<TSupBookRecord>(aId, std::move(aData));
}

std::unique_ptr<TBaseRecord> TSupBookRecord::DoCopyTo() const {
  std::unique_ptr<TBaseRecord> r = TBaseRecord::DoCopyTo();
  // The names are held outside the record's own data, so they are copied separately. The cast
  // needs the base copy to be a TSupBookRecord, which is what CreateSame makes.
  static_cast<TSupBookRecord*>(r.get())->FExternNameList.CopyFrom(&FExternNameList);
  return r;
}

// The names must come straight after their own SUPBOOK, since loading attaches a name to the last
// SUPBOOK read.
void TSupBookRecord::SaveToStream(TOle2File& Workbook) {
  TBaseRecord::SaveToStream(Workbook);
  FExternNameList.SaveToStream(Workbook);
}

// Has to cover the same records as SaveToStream: this one and the whole name list, cached cells
// included.
int64_t TSupBookRecord::TotalSize() { return TBaseRecord::TotalSize() + FExternNameList.GetTotalSize(); }

int64_t TSupBookRecord::TotalSizeNoHeaders() {
  int64_t size = TBaseRecord::TotalSizeNoHeaders();
  for (size_t i = 0; i < FExternNameList.Count(); ++i) {
    if (TBaseRecord* r = FExternNameList[i]) size += r->TotalSizeNoHeaders();
  }
  return size;
}

std::u16string TSupBookRecord::BookName() const {
  // In these two kinds the word at offset 2 is a marker, not a string length, so it must not be
  // read as a name.
  if (IsLocal() || IsAddIn()) return std::u16string();
  const TBaseRecord* rec = this;
  int32_t pos = 2;
  std::u16string s = ReadString16(rec, pos);
  if (s.empty() || s[0] == 0x02) return std::u16string();
  // The leading 0x01 only marks the path as encoded. It is cut off here because DecodeFileName
  // would take it for a volume code and swallow the next character.
  if (s[0] == 0x01) return DecodeFileName(std::u16string_view(s).substr(1));
  // A path stored without its mark may still hold the codes: no control
  // character reaches formula text.
  if (std::any_of(s.begin(), s.end(), [](char16_t c) { return c < 0x20; })) return DecodeFileName(s);
  return s;
}

std::u16string TSupBookRecord::ExternSheetName(int32_t SheetIndex) const {
  // A 4-byte body ends after the marker word, so there is no string to read.
  if (DataSize() <= 4 || SheetIndex < 0) return std::u16string();
  const TBaseRecord* rec = this;
  int32_t pos = 2;
  ReadString16(rec, pos);  // the file name
  // The strings vary in length, so the earlier ones must be read to find where the wanted one
  // starts. The cost grows with SheetIndex.
  for (int32_t i = 0; i < SheetIndex; ++i) ReadString16(rec, pos);
  return ReadString16(rec, pos);
}

void TSupBookRecord::InsertSheets(int32_t aSheetCount) {
  if (!IsLocal()) RaiseMsg(msg::ErrExcelInvalid);
  // A count that a damaged file stored too small stops at 0 when sheets are
  // deleted: refusing then would leave the sheets deleted and the count not.
  if (aSheetCount < 0 && GetWord(Data.data(), 0) < -int64_t{aSheetCount}) {
    SetWord(Data.data(), 0, 0);
    return;
  }
  // A negative count that gets this far is no larger than the stored one, so the result cannot
  // fall below 0.
  IncWord(Data.data(), 0, aSheetCount, MaxSheets);
}

void TSupBookRecord::AddExternName(std::unique_ptr<TBaseRecord> aRecord) {
  // A null pointer fails the cast too, so it is refused like a record of another kind, before the
  // list changes.
  if (dynamic_cast<TExternNameRecord*>(aRecord.get()) == nullptr) RaiseMsg(msg::ErrExcelInvalid);
  FExternNameList.Add(std::move(aRecord));
}

void TSupBookRecord::AddCachedCells(std::unique_ptr<TBaseRecord> aRecord) { FExternNameList.Add(std::move(aRecord)); }

// Expects the text without its leading mark. For example 0x01 C d i r 0x03 a . x l s becomes
// C:\dir\a.xls: 0x01 takes the next character as a drive, and 0x03 separates folders.
std::u16string DecodeFileName(std::u16string_view s) {
  std::u16string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c == 0x01) {
      // A code whose operand is cut off ends the text; what was decoded so far is kept.
      if (++i >= s.size()) break;
      if (s[i] == 0x40) {
        out += u"\\\\";
      } else {
        out += s[i];
        out += u":\\";
      }
    } else if (c == 0x02 || c == 0x03) {
      out += u'\\';
    } else if (c == 0x04) {
      out += u"..\\";
    } else if (c == 0x05) {
      // A volume given whole (a URL): its length, then its characters.
      if (++i >= s.size()) break;
      // A stored length beyond the end is cut to what is left: a length of 20 with 5 characters
      // remaining copies 5.
      const size_t n = std::min<size_t>(s[i], s.size() - i - 1);
      out.append(s.substr(i + 1, n));
      // Stops on the last copied character; the loop's own increment then steps past it.
      i += n;
    } else if (c >= 0x20) {
      out += c;
    }
    // Other codes (the start-up and library folders) name no text of their own.
  }
  return out;
}

// --- TExternSheetRecord ------------------------------------------------------

TExternSheetRecord::TExternSheetRecord(uint16_t aId, TRecordData aData) : TBaseRecord(aId, std::move(aData)) {
  if (DataSize() < 2) RaiseInvalid(Id);
}

std::unique_ptr<TBaseRecord> TExternSheetRecord::CreateSame(uint16_t aId, TRecordData aData) const {
  return std::make_unique<TExternSheetRecord>(aId, std::move(aData));
}

// --- TExternRefList ----------------------------------------------------------

size_t TExternRefList::Add(const TExternRef& aRef) {
  // A full table has 65535 entries, so the highest index is 65534 and the count still fits its
  // word when saved.
  if (FList.size() >= static_cast<size_t>(MaxExternRefs)) {
    RaiseMsg(msg::ErrTooManyEntries, {static_cast<int64_t>(FList.size()) + 1, int64_t{MaxExternRefs}});
  }
  FList.push_back(aRef);
  return FList.size() - 1;
}

void TExternRefList::Load(const TBaseRecord& aRecord) {
  if (aRecord.DataSize() < 2) RaiseInvalid(aRecord.Id);
  const uint16_t count = GetWord(aRecord.Data.data(), 0);
  // Checked against the entries already held, because several records may add to one table.
  if (FList.size() + count > static_cast<size_t>(MaxExternRefs)) {
    RaiseMsg(msg::ErrTooManyEntries, {static_cast<int64_t>(FList.size() + count), int64_t{MaxExternRefs}});
  }
  // Read everything first: a damaged record adds no entries.
  std::vector<TExternRef> refs(count);
  const TBaseRecord* rec = &aRecord;
  int32_t pos = 2;
  for (TExternRef& r : refs) {
    uint8_t e[ExternRefSize];
    ReadMem(rec, pos, ExternRefSize, e);
    r.SupBookRecord = GetWord(e, 0);
    r.FirstSheet = GetWord(e, 2);
    r.LastSheet = GetWord(e, 4);
  }
  // Appending keeps the indexes of earlier entries, which formulas refer to by position.
  FList.insert(FList.end(), refs.begin(), refs.end());
}

int64_t TExternRefList::TotalSize() const {
  const int64_t n = static_cast<int64_t>(FList.size());
  if (n == 0) return 0;
  // One entry gives 6 + 6 = 12 bytes: a 4-byte header, the 2-byte count and the entry. Each
  // further CONTINUE adds a 4-byte header. The minus 1 keeps an exactly full record from counting
  // one more: 1370 entries need none, 1371 need one.
  return ExternRefSize * n + 6 + 4 * ((ExternRefSize * n - 1) / MaxExternSheetDataSize);
}

void TExternRefList::SaveToStream(TOle2File& DataStream) const {
  // An empty table writes no record at all, in step with the 0 from TotalSize.
  if (FList.empty()) return;
  // The first record holds the count and up to 1370 entries; CONTINUE records
  // carry the rest, 1370 entries each.
  std::vector<uint8_t> buf(2 + MaxExternSheetDataSize);
  size_t next = 0;
  bool first = true;
  while (next < FList.size()) {
    // 3000 entries go out as 1370, 1370 and 260, in records of 8222, 8220 and 1560 bytes; the
    // first is 2 bytes longer for the count.
    const size_t n = std::min(FList.size() - next, static_cast<size_t>(ExternRefsPerRecord));
    size_t p = 0;
    if (first) {
      // The count is that of the whole table, not of this record.
      SetWord(buf.data(), 0, static_cast<uint16_t>(FList.size()));
      p = 2;
    }
    for (size_t i = 0; i < n; ++i, p += ExternRefSize) {
      const TExternRef& r = FList[next + i];
      SetWord(buf.data(), p, r.SupBookRecord);
      SetWord(buf.data(), p + 2, r.FirstSheet);
      SetWord(buf.data(), p + 4, r.LastSheet);
    }
    DataStream.WriteHeader(first ? xlr_EXTERNSHEET : xlr_CONTINUE, static_cast<uint16_t>(p));
    DataStream.WriteMem(buf.data(), static_cast<int64_t>(p));
    next += n;
    first = false;
  }
}

void TExternRefList::InsertSheets(int32_t BeforeSheet, int32_t SheetCount, int32_t LocalSupBook) {
  const int64_t delFirst = BeforeSheet;
  // Last deleted sheet. BeforeSheet 2 with SheetCount -3 gives 2 + 3 - 1 = 4, so sheets 2 to 4 are
  // marked deleted and sheet 5 becomes 2.
  const int64_t delLast = static_cast<int64_t>(BeforeSheet) - SheetCount - 1;
  auto shift = [&](uint16_t v) -> uint16_t {
    int64_t s = v;
    if (SheetCount < 0 && s >= delFirst && s <= delLast) return ExternSheetDeleted;
    // The two special values, 0xFFFE and 0xFFFF, fail the first test and stay as they are;
    // otherwise an insertion would turn them into ordinary numbers.
    if (s < ExternSheetNoSheet && s >= BeforeSheet) {
      s += SheetCount;
      if (s < 0 || s > MaxSheets) RaiseMsg(msg::ErrTooManyEntries, {s, int64_t{MaxSheets}});
    }
    return static_cast<uint16_t>(s);
  };
  // All shifted first, so that an entry pushed past the limit changes none.
  std::vector<std::pair<uint16_t, uint16_t>> moved;
  moved.reserve(FList.size());
  for (const TExternRef& r : FList)
    moved.emplace_back(static_cast<int32_t>(r.SupBookRecord) != LocalSupBook ? std::pair{r.FirstSheet, r.LastSheet}
                                                                          : std::pair{shift(r.FirstSheet), shift(r.LastSheet)});
  for (size_t i = 0; i < FList.size(); ++i) {
    FList[i].FirstSheet = moved[i].first;
    FList[i].LastSheet = moved[i].second;
  }
}

// --- TSupBookRecordList ------------------------------------------------------

int64_t TSupBookRecordList::GetTotalSize() {
  int64_t size = 0;
  for (size_t i = 0; i < Count(); ++i) {
    if (TBaseRecord* r = Items(i)) size += r->TotalSize();
  }
  return size;
}

// --- TReferences -------------------------------------------------------------

TReferences::TReferences()
    : FSupBooks(std::make_unique<TSupBookRecordList>()), FExternRefs(std::make_unique<TExternRefList>()) {}

void TReferences::AddSupBook(std::unique_ptr<TBaseRecord> aRecord) {
  // The plain pointer is taken before ownership moves to the list, and is used afterwards to ask
  // whether the book is local.
  auto* sb = dynamic_cast<TSupBookRecord*>(aRecord.get());
  if (sb == nullptr) RaiseMsg(msg::ErrExcelInvalid);
  const size_t index = FSupBooks->Add(std::move(aRecord));
  if (sb->IsLocal()) {
    FLocalSupBook = static_cast<int32_t>(index);
    // The cached ranges belong to the previous local book, so they are dropped when another takes
    // its place.
    FLocalIndex.clear();
    FLocalIndexValid = false;
  }
}

void TReferences::AddCachedCells(std::unique_ptr<TBaseRecord> aRecord) {
  // The record is destroyed on return here, whereas AddExternName raises an error in the same
  // situation.
  if (FSupBooks->Count() == 0) return;
  FSupBooks->SupBook(FSupBooks->Count() - 1)->AddCachedCells(std::move(aRecord));
}

void TReferences::AddExternName(std::unique_ptr<TBaseRecord> aRecord) {
  if (FSupBooks->Count() == 0) RaiseMsg(msg::ErrExcelInvalid);
  FSupBooks->SupBook(FSupBooks->Count() - 1)->AddExternName(std::move(aRecord));
}

void TReferences::AddExternRef(const TBaseRecord& aRecord) {
  FExternRefs->Load(aRecord);
  // The loaded entries may include local ranges that the index does not know yet. A failed Load
  // adds nothing, so the index may stay valid then.
  FLocalIndexValid = false;
}

void TReferences::Clear() {
  FSupBooks->Clear();
  FExternRefs->Clear();
  // Back to -1, so that the next AddSheet creates a new local book.
  FLocalSupBook = -1;
  FLocalIndex.clear();
  FLocalIndexValid = false;
}

void TReferences::CheckIndex(int32_t Index, std::u16string_view Property, int32_t Count) {
  // With a Count of 0 no index passes.
  if (Index < 0 || Index >= Count) {
    RaiseMsg(msg::ErrXlsIndexOutBounds, {int64_t{Index}, std::u16string(Property), int64_t{0}, int64_t{Count} - 1});
  }
}

const TExternRef& TReferences::CheckedRef(int32_t SheetRef) const {
  CheckIndex(SheetRef, u"Sheet Reference", static_cast<int32_t>(FExternRefs->Count()));
  return (*FExternRefs)[static_cast<size_t>(SheetRef)];
}

const TSupBookRecord& TReferences::CheckedSupBook(int32_t Index) const {
  CheckIndex(Index, u"idx", static_cast<int32_t>(FSupBooks->Count()));
  const TSupBookRecord* sb = FSupBooks->SupBook(static_cast<size_t>(Index));
  if (sb == nullptr) RaiseMsg(msg::ErrExcelInvalid);
  return *sb;
}

int32_t TReferences::GetSheet(int32_t SheetRef) const {
  const TExternRef& r = CheckedRef(SheetRef);
  // An entry for another book, or one that spans several sheets, gives -1.
  if (static_cast<int32_t>(r.SupBookRecord) == FLocalSupBook && r.FirstSheet == r.LastSheet) return r.FirstSheet;
  return -1;
}

int32_t TReferences::FindOrAddLocal(uint16_t FirstSheet, uint16_t LastSheet) {
  if (!FLocalIndexValid) {
    FLocalIndex.clear();
    for (size_t i = 0; i < FExternRefs->Count(); ++i) {
      const TExternRef& r = (*FExternRefs)[i];
      if (static_cast<int32_t>(r.SupBookRecord) == FLocalSupBook) {
        // emplace leaves an existing key alone, so among duplicate entries the lowest index wins.
        // The key packs both ends: sheets 2 to 4 give 0x00020004.
        FLocalIndex.emplace(LocalKey(r.FirstSheet, r.LastSheet), static_cast<int32_t>(i));
      }
    }
    FLocalIndexValid = true;
  }
  const uint32_t key = LocalKey(FirstSheet, LastSheet);
  auto it = FLocalIndex.find(key);
  if (it != FLocalIndex.end()) return it->second;
  TExternRef r;
  r.SupBookRecord = static_cast<uint16_t>(FLocalSupBook);
  r.FirstSheet = FirstSheet;
  r.LastSheet = LastSheet;
  // Added to the table first: if the table is full this raises, and the index gains no key without
  // an entry.
  const int32_t index = static_cast<int32_t>(FExternRefs->Add(r));
  FLocalIndex.emplace(key, index);
  return index;
}

// Creates no SUPBOOK, unlike AddSheet, so the local one must already exist.
int32_t TReferences::SetSheet(int32_t Sheet) {
  return FindOrAddLocal(static_cast<uint16_t>(Sheet), static_cast<uint16_t>(Sheet));
}

int32_t TReferences::AddSheet(int32_t SheetCount, int32_t FirstSheet, int32_t LastSheet) {
  // SheetCount matters only here; an existing local book keeps its own count.
  if (FLocalSupBook < 0) AddSupBook(std::make_unique<TSupBookRecord>(SheetCount));
  return FindOrAddLocal(static_cast<uint16_t>(FirstSheet), static_cast<uint16_t>(LastSheet));
}

std::u16string TReferences::QuoteSheetPart(bool IsLocalBook, const TSupBookRecord& SupBook, std::u16string Sh) {
  std::u16string result;
  if (!IsLocalBook) {
    result = SupBook.BookName();
    if (!Sh.empty()) {
      const size_t sep = result.find_last_of(u"\\:");
      // Brackets go around the file name only, after the last separator: C:\dir\a.xls with Sheet1
      // gives 'C:\dir\[a.xls]Sheet1'!. Without a separator the bracket opens the text, and without
      // a sheet name there are none.
      result.insert(sep == std::u16string::npos ? 0 : sep + 1, u"[");
      result += u']';
    }
  }
  result += Sh;
  if (result.empty()) return result;
  // A quote inside is doubled, so that the text reads back as the same name; a
  // control character of a damaged name is left out of the formula text.
  std::u16string quoted = u"'";
  for (char16_t c : result) {
    if (c < 0x20) continue;
    quoted += c;
    // The name O'Neil comes out as 'O''Neil'!.
    if (c == u'\'') quoted += c;
  }
  return quoted + u"'!";
}

std::u16string TReferences::ExternName(const TSupBookRecord& SupBook, int32_t NameIndex) {
  const TBaseRecordList& names = SupBook.ExternNames();
  CheckIndex(NameIndex, u"Name Index", static_cast<int32_t>(names.Count()));
  const TBaseRecord* r = names[static_cast<size_t>(NameIndex)];
  // The list may also hold cached cell records after the names, so an index within the count can
  // still point at something that is not a name.
  if (r == nullptr || dynamic_cast<const TExternNameRecord*>(r) == nullptr) RaiseMsg(msg::ErrExcelInvalid);
  return static_cast<const TExternNameRecord*>(r)->Name();
}

void TReferences::InsertSheets(int32_t BeforeSheet, int32_t SheetCount) {
  TSupBookRecord* local = FLocalSupBook >= 0 ? FSupBooks->SupBook(static_cast<size_t>(FLocalSupBook)) : nullptr;
  // Everything that can refuse comes before the first change.
  if (local != nullptr && SheetCount > 0 && int64_t{local->SheetCount()} + SheetCount > MaxSheets)
    RaiseMsg(msg::ErrTooManyEntries, {int64_t{local->SheetCount()} + SheetCount, int64_t{MaxSheets}});
  FLocalIndexValid = false;
  // Can still raise for an entry pushed past the limit, so it runs before the book's count
  // changes. With no local book the -1 passed here matches no entry, as the stored book numbers
  // are unsigned.
  FExternRefs->InsertSheets(BeforeSheet, SheetCount, FLocalSupBook);
  if (local != nullptr) local->InsertSheets(SheetCount);
}

void TReferences::SaveToStream(TOle2File& DataStream) {
  // The order matters to a reader: sheet table entries refer to books by their position.
  FSupBooks->SaveToStream(DataStream);
  FExternRefs->SaveToStream(DataStream);
}

int64_t TReferences::TotalSize() { return FSupBooks->GetTotalSize() + FExternRefs->TotalSize(); }

}  // namespace rowvault
