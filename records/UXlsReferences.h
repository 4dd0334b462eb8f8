// External references of the workbook globals: the SUPBOOK records (with the
// EXTERNNAME records that belong to each) and the EXTERNSHEET table through which
// 3D formula references name their sheets.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "records/UXlsBaseRecordLists.h"
#include "records/UXlsBaseRecords.h"

namespace rowvault {

// Sheet numbers of an EXTERNSHEET entry that shifting leaves alone.
inline constexpr uint16_t ExternSheetDeleted = 0xFFFF;
inline constexpr uint16_t ExternSheetNoSheet = 0xFFFE;

// EXTERNNAME (0x0023, and 0x0223): the name text of an add-in function or of a
// name defined in another workbook.
class TExternNameRecord : public TBaseRecord {
public:
  // Refuses a body that does not hold the whole name.
  TExternNameRecord(uint16_t aId, TRecordData aData);
  std::unique_ptr<TBaseRecord> CreateSame(uint16_t aId, TRecordData aData) const override;

  uint8_t NameLength() const { return Data[6]; }
  bool IsWide() const { return (Data[7] & 1) != 0; }
  // 8-bit characters are widened one to one.
  std::u16string Name() const;
};

// SUPBOOK (0x01AE): a supporting workbook, this workbook itself, or an add-in.
class TSupBookRecord : public TBaseRecord {
public:
  // Refuses a body shorter than the sheet count and the marker (or name length) word.
  TSupBookRecord(uint16_t aId, TRecordData aData);
  // A new SUPBOOK that stands for this workbook, with SheetCount sheets.
  explicit TSupBookRecord(int32_t SheetCount);
  std::unique_ptr<TBaseRecord> CreateSame(uint16_t aId, TRecordData aData) const override;
  std::unique_ptr<TBaseRecord> DoCopyTo() const override;
  // The record, then its names.
  void SaveToStream(TOle2File& Workbook) override;
  int64_t TotalSize() override;
  int64_t TotalSizeNoHeaders() override;

  uint16_t SheetCount() const { return GetWord(Data.data(), 0); }
  bool IsLocal() const { return DataSize() == 4 && GetWord(Data.data(), 2) == 0x0401; }
  bool IsAddIn() const { return DataSize() == 4 && GetWord(Data.data(), 2) == 0x3A01; }
  // The file name of an external workbook, path codes decoded; empty for this
  // workbook and for add-ins.
  std::u16string BookName() const;
  // Name of sheet SheetIndex; empty outside the SUPBOOK's sheets. Globals gives the
  // names of this workbook's own sheets through GetSheetName(index).
  template <class TGlobals>
  std::u16string SheetName(int32_t SheetIndex, TGlobals& Globals) const {
    if (SheetIndex < 0 || SheetIndex >= SheetCount()) return std::u16string();
    if (IsLocal()) return Globals.GetSheetName(SheetIndex);
    return ExternSheetName(SheetIndex);
  }
  // The (SheetIndex + 1)-th string after the file name; empty for a 4-byte body,
  // which holds no names.
  std::u16string ExternSheetName(int32_t SheetIndex) const;
  // Changes the sheet count of a local SUPBOOK.
  void InsertSheets(int32_t aSheetCount);
  void AddExternName(std::unique_ptr<TBaseRecord> aRecord);
  // The cached cell values of an external workbook: XCT records, each with the
  // CRN records of one sheet. They follow the names in the name list, as in
  // the file (a SUPBOOK stays as small as it was), so that names keep their
  // indexes; name lookups check the record kind.
  void AddCachedCells(std::unique_ptr<TBaseRecord> aRecord);

  // The EXTERNNAME records, then any XCT and CRN records.
  TBaseRecordList& ExternNames() { return FExternNameList; }
  const TBaseRecordList& ExternNames() const { return FExternNameList; }

private:
  TBaseRecordList FExternNameList;
};

// Character codes of an encoded SUPBOOK path turned into a path.
std::u16string DecodeFileName(std::u16string_view s);

// EXTERNSHEET (0x0017): only read; the globals keep its entries and drop it.
class TExternSheetRecord : public TBaseRecord {
public:
  // Refuses a body without the entry count.
  TExternSheetRecord(uint16_t aId, TRecordData aData);
  std::unique_ptr<TBaseRecord> CreateSame(uint16_t aId, TRecordData aData) const override;
  uint16_t EntryCount() const { return GetWord(Data.data(), 0); }
};

// One EXTERNSHEET entry: a SUPBOOK and a range of its sheets.
struct TExternRef {
  uint16_t SupBookRecord = 0;
  uint16_t FirstSheet = 0;
  uint16_t LastSheet = 0;
};

// The EXTERNSHEET entries in file order; the position is the reference index
// that 3D tokens carry.
class TExternRefList {
public:
  size_t Count() const { return FList.size(); }
  const TExternRef& operator[](size_t i) const { return FList[i]; }
  // Appends and returns the new index; the 16-bit count of the table limits it.
  size_t Add(const TExternRef& aRef);
  void Clear() { FList.clear(); }
  // Appends the entries of an EXTERNSHEET record and of its CONTINUE records.
  void Load(const TBaseRecord& aRecord);
  void SaveToStream(TOle2File& DataStream) const;
  int64_t TotalSize() const;
  // Shifts the sheets of the entries of LocalSupBook; a negative SheetCount
  // deletes, and entries pointing into the deleted sheets are marked deleted.
  void InsertSheets(int32_t BeforeSheet, int32_t SheetCount, int32_t LocalSupBook);

private:
  std::vector<TExternRef> FList;
};

// The SUPBOOK records; names are attached after a SUPBOOK is added, so the size is
// summed on demand instead of kept as a running total.
class TSupBookRecordList : public TBaseRecordList {
public:
  TSupBookRecord* SupBook(size_t i) const { return static_cast<TSupBookRecord*>(Items(i)); }
  int64_t GetTotalSize() override;
};

class TReferences {
public:
  TReferences();
  TReferences(const TReferences&) = delete;
  TReferences& operator=(const TReferences&) = delete;

  // Loading, in file order.
  // Takes a TSupBookRecord.
  void AddSupBook(std::unique_ptr<TBaseRecord> aRecord);
  // Attaches to the last SUPBOOK read.
  void AddExternName(std::unique_ptr<TBaseRecord> aRecord);
  // An XCT or CRN record: attached to the last SUPBOOK read; dropped when
  // there is none.
  void AddCachedCells(std::unique_ptr<TBaseRecord> aRecord);
  // Takes the entries of an EXTERNSHEET record; the record stays the caller's.
  void AddExternRef(const TBaseRecord& aRecord);
  void Clear();

  // Sheet number of a reference index, or -1 when it is not a single sheet of
  // this workbook.
  int32_t GetSheet(int32_t SheetRef) const;
  // The reference index of a single sheet of this workbook, added when missing.
  int32_t SetSheet(int32_t Sheet);
  // The reference index of sheets FirstSheet..LastSheet of this workbook; a SUPBOOK
  // for this workbook (with SheetCount sheets) is added when there is none.
  int32_t AddSheet(int32_t SheetCount, int32_t FirstSheet, int32_t LastSheet);

  // The sheet part of a 3D reference: quoted and followed by "!", or empty.
  // Globals gives this workbook's sheet names through GetSheetName(index).
  // A deleted sheet of this workbook gives "#REF!", as spreadsheets show it: an
  // empty part would turn the reference into one to the formula's own sheet.
  template <class TGlobals>
  std::u16string GetSheetName(int32_t SheetRef, TGlobals& Globals) const {
    const TExternRef& ref = CheckedRef(SheetRef);
    const TSupBookRecord& sb = CheckedSupBook(ref.SupBookRecord);
    if (static_cast<int32_t>(ref.SupBookRecord) == FLocalSupBook &&
        (IsDeletedSheet(sb, ref.FirstSheet) || IsDeletedSheet(sb, ref.LastSheet)))
      return u"#REF!";
    std::u16string sh = sb.SheetName(ref.FirstSheet, Globals);
    if (ref.FirstSheet != ref.LastSheet) sh += u":" + sb.SheetName(ref.LastSheet, Globals);
    return QuoteSheetPart(static_cast<int32_t>(ref.SupBookRecord) == FLocalSupBook, sb, sh);
  }
  // The text of name NameIndex: of this workbook's names when SheetRef < 0 or the
  // reference is local (Globals gives NameCount() and NameText(index)), else of the
  // EXTERNNAME records of the reference's SUPBOOK.
  template <class TGlobals>
  std::u16string GetName(int32_t SheetRef, int32_t NameIndex, TGlobals& Globals) const {
    int32_t sbIndex = SheetRef < 0 ? FLocalSupBook : static_cast<int32_t>(CheckedRef(SheetRef).SupBookRecord);
    if (sbIndex == FLocalSupBook) {
      int32_t count = Globals.NameCount();
      CheckIndex(NameIndex, u"Name Index", count);
      return Globals.NameText(NameIndex);
    }
    return ExternName(CheckedSupBook(sbIndex), NameIndex);
  }

  // Sheets inserted before BeforeSheet (a negative SheetCount deletes them).
  void InsertSheets(int32_t BeforeSheet, int32_t SheetCount);
  void SaveToStream(TOle2File& DataStream);
  int64_t TotalSize();

  // Index of the SUPBOOK that stands for this workbook, -1 when there is none.
  int32_t LocalSupBook() const { return FLocalSupBook; }
  const TSupBookRecordList& SupBooks() const { return *FSupBooks; }
  const TExternRefList& ExternRefs() const { return *FExternRefs; }

private:
  // 0xFFFF, or a sheet past the end; 0xFFFE (no sheet) is not one.
  static bool IsDeletedSheet(const TSupBookRecord& SupBook, uint16_t Sheet) {
    return Sheet != 0xFFFE && Sheet >= SupBook.SheetCount();
  }
  static uint32_t LocalKey(uint16_t FirstSheet, uint16_t LastSheet) {
    return (static_cast<uint32_t>(FirstSheet) << 16) | LastSheet;
  }
  // The first entry of the local SUPBOOK with these sheets, appended when missing.
  int32_t FindOrAddLocal(uint16_t FirstSheet, uint16_t LastSheet);
  const TExternRef& CheckedRef(int32_t SheetRef) const;
  const TSupBookRecord& CheckedSupBook(int32_t Index) const;
  static void CheckIndex(int32_t Index, std::u16string_view Property, int32_t Count);
  static std::u16string QuoteSheetPart(bool IsLocalBook, const TSupBookRecord& SupBook, std::u16string Sh);
  static std::u16string ExternName(const TSupBookRecord& SupBook, int32_t NameIndex);

  std::unique_ptr<TSupBookRecordList> FSupBooks;
  std::unique_ptr<TExternRefList> FExternRefs;
  int32_t FLocalSupBook = -1;
  // First entry of the local SUPBOOK by sheet range, so that formulas copied in
  // bulk do not search the table once per reference. Rebuilt after shifts.
  std::unordered_map<uint32_t, int32_t> FLocalIndex;
  bool FLocalIndexValid = false;
};

}  // namespace rowvault
