// Owning record lists that keep the running byte size of what they will write,
// so that sheet offsets are known before anything is written.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "records/UXlsBaseRecords.h"

namespace rowvault {

// An owning list; slots may be empty (null), and every operation skips them.
template <class T>
class TBaseList {
public:
  virtual ~TBaseList() = default;
  size_t Count() const { return FList.size(); }
  T* operator[](size_t i) const { return FList.at(i).get(); }
  T* Items(size_t i) const { return FList.at(i).get(); }
  // Hooks for the size bookkeeping of record lists.
  virtual void Notify(T* /*aItem*/, bool /*aAdded*/) {}

  // The capacity to grow to when the list is full; 0 leaves it to the vector.
  virtual size_t GrowTo(size_t /*aCount*/) const { return 0; }

  size_t Add(std::unique_ptr<T> aItem) {
    T* p = aItem.get();
    Grow();
    FList.push_back(std::move(aItem));
    Notify(p, true);
    return FList.size() - 1;
  }
  void Insert(size_t Index, std::unique_ptr<T> aItem) {
    T* p = aItem.get();
    Grow();
    FList.insert(FList.begin() + static_cast<std::ptrdiff_t>(Index), std::move(aItem));
    Notify(p, true);
  }
  void Delete(size_t Index) {
    Release(Index);
    FList.erase(FList.begin() + static_cast<std::ptrdiff_t>(Index));
  }
  // Replaces the item (the old one is destroyed).
  void SetItem(size_t Index, std::unique_ptr<T> aItem) {
    Release(Index);
    T* p = aItem.get();
    FList.at(Index) = std::move(aItem);
    Notify(p, true);
  }
  // Takes the item out of its slot without destroying it; the slot stays, empty.
  std::unique_ptr<T> Extract(size_t Index) {
    std::unique_ptr<T> p = std::move(FList.at(Index));
    if (p) Notify(p.get(), false);
    return p;
  }
  void Clear() {
    for (size_t i = FList.size(); i > 0; --i) Release(i - 1);
    FList.clear();
  }
  void Resize(size_t aCount) {  // grows with empty slots or destroys the tail
    for (size_t i = FList.size(); i > aCount; --i) Release(i - 1);
    FList.resize(aCount);
  }
  // Puts the items (empty ones too) in at Index in one move of the later slots,
  // growing the list with empty slots up to Index first. Empty items that would
  // end the list are dropped: a list never ends in empty slots it did not have.
  void InsertBlock(size_t Index, std::vector<std::unique_ptr<T>>&& Items) {
    if (Index >= FList.size()) {
      while (!Items.empty() && !Items.back()) Items.pop_back();
      if (Items.empty()) return;
      FList.resize(Index);
    }
    FList.insert(FList.begin() + static_cast<std::ptrdiff_t>(Index), std::make_move_iterator(Items.begin()),
                 std::make_move_iterator(Items.end()));
    for (size_t i = Index; i < Index + Items.size(); ++i)
      if (FList[i]) Notify(FList[i].get(), true);
  }
  // Destroys the items of [First, Last) and closes the gap.
  void DeleteBlock(size_t First, size_t Last) {
    Last = std::min(Last, FList.size());
    if (First >= Last) return;
    for (size_t i = Last; i > First; --i) Release(i - 1);
    FList.erase(FList.begin() + static_cast<std::ptrdiff_t>(First), FList.begin() + static_cast<std::ptrdiff_t>(Last));
  }

protected:
  void Grow() {
    if (FList.size() == FList.capacity()) {
      if (size_t n = GrowTo(FList.size())) FList.reserve(n);
    }
  }
  void Release(size_t Index) {
    std::unique_ptr<T>& slot = FList.at(Index);
    if (slot) {
      Notify(slot.get(), false);
      slot.reset();
    }
  }
  std::vector<std::unique_ptr<T>> FList;
};

class TBaseRecordList : public TBaseList<TBaseRecord> {
public:
  // Destroys the records without the size bookkeeping of Clear.
  ~TBaseRecordList() override { FList.clear(); }
  void Notify(TBaseRecord* aItem, bool aAdded) override {
    if (aItem != nullptr) FTotalSize += aAdded ? aItem->TotalSize() : -aItem->TotalSize();
  }
  void AdaptSize(int64_t Delta) { FTotalSize += Delta; }
  virtual int64_t GetTotalSize() { return FTotalSize; }
  virtual void SaveToStream(TOle2File& DataStream);
  // Appends a copy of every record of the other list (empty slots stay empty).
  void CopyFrom(const TBaseRecordList* aBaseRecordList);

protected:
  int64_t FTotalSize = 0;
};

// The whole sheet: columns 0 to 255, rows 0 to 65535.
inline constexpr TXlsCellRange CellRange{0, 0, Max_Columns, Max_Rows};

// Records that begin with row and column, searchable by column.
class TBaseRowColRecordList : public TBaseRecordList {
public:
  bool Sorted = false;

  TBaseRowColRecord* operator[](size_t i) const { return static_cast<TBaseRowColRecord*>(FList.at(i).get()); }
  TBaseRowColRecord* Items(size_t i) const { return (*this)[i]; }
  // Marks the list unsorted.
  size_t Add(std::unique_ptr<TBaseRowColRecord> aRecord) {
    Sorted = false;
    return TBaseRecordList::Add(std::move(aRecord));
  }
  // Leaves the sorted mark as it is: the caller inserts at the right place.
  void Insert(size_t Index, std::unique_ptr<TBaseRowColRecord> aRecord) {
    TBaseRecordList::Insert(Index, std::move(aRecord));
  }
  void SetItem(size_t Index, std::unique_ptr<TBaseRowColRecord> aRecord) {
    TBaseRecordList::SetItem(Index, std::move(aRecord));
  }

  // By column, ascending; empty slots go last. Of two records in one column the
  // later one stays.
  void Sort();
  // Whether every record stands after the one before it, one per column.
  bool IsInColumnOrder() const;
  // Sorts when needed, then searches by column: true with the index of a record
  // in column aItem, or false with the index where one would be inserted.
  bool Find(int32_t aItem, int32_t& Index);

  void ArrangeInsertRowsAndCols(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount,
                                const TSheetInfo& SheetInfo);
  void ArrangeCopyRowsAndCols(int32_t RowOffset, int32_t ColOffset);
  // The records whose row and column lie inside the range, in list order.
  virtual void SaveRangeToStream(TOle2File& DataStream, const TXlsCellRange& aRange);
  virtual int64_t TotalRangeSize(const TXlsCellRange& aRange, bool NeedsRecalc);
};

class TSST;

// A plain cell of a row held without an object: BLANK, NUMBER, RK, BOOLERR or a
// LABELSST of the row's string table, as loaded or assigned. 8 bytes against
// the 40 of a pooled record and the 8 of its slot; a NUMBER's double lies in the
// row's list of numbers, as only some cells have one.
struct TCompactCell {
  // TextLoaded: a LABELSST not bound to its string yet.
  enum TKind : uint8_t { Blank, Number, RK, BoolErr, Text, TextLoaded };
  // RK: the RK; BOOLERR: value | error flag << 8; Text: the entry; TextLoaded:
  // the index the file gave; Number: its place in the row's numbers.
  uint32_t Value;
  uint16_t XF;
  uint8_t Col;
  uint8_t Kind;
};
static_assert(sizeof(TCompactCell) == 8);

// The cells of one row, sorted by column, one record per column. Neighbouring
// cells that can join are written as one multi-cell record, so the size is
// measured by walking the cells, not kept as a running total.
//
// A row made only of plain cells (columns up to 255, bodies of their exact
// layout) keeps them compact. The first caller that needs a record object of
// the row (operator[], a cell that has no compact form) turns the whole row
// into objects for good: a record handed out stays valid as long as today's.
// Loading, sorting, searching, the values, arranging and saving work on the
// compact form directly.
class TCellRecordList : private TBaseRowColRecordList {
public:
  // aSST: the table compact text cells are bound to (null: text cells stay objects).
  explicit TCellRecordList(int32_t aRow = 0, TSST* aSST = nullptr) : FRow(aRow), FSST(aSST) {}
  ~TCellRecordList() override;
  TCellRecordList(const TCellRecordList&) = delete;
  TCellRecordList& operator=(const TCellRecordList&) = delete;

  using TBaseRowColRecordList::Sorted;

  size_t Count() const { return FCompactMode ? FCompact.size() : FList.size(); }
  bool IsCompact() const { return FCompactMode; }
  // The record of slot i (null for an empty one); turns the row into objects.
  TCellRecord* operator[](size_t i) const {
    if (FCompactMode) Materialize();
    return static_cast<TCellRecord*>(FList.at(i).get());
  }
  TCellRecord* Items(size_t i) const { return (*this)[i]; }
  // Turns the row into record objects (nothing when it is already).
  void Materialize() const;

  // Reads of slot i that leave a compact row compact.
  bool HasCell(size_t i) const { return FCompactMode || FList.at(i) != nullptr; }
  uint16_t ColumnAt(size_t i) const {
    return FCompactMode ? FCompact[i].Col : static_cast<const TCellRecord*>(FList.at(i).get())->GetColumn();
  }
  uint16_t XFAt(size_t i) const {
    return FCompactMode ? FCompact[i].XF : static_cast<const TCellRecord*>(FList.at(i).get())->GetXF();
  }
  // The record id of a compact cell's kind.
  static uint16_t CompactId(uint8_t aKind) {
    constexpr uint16_t Ids[] = {xlr_BLANK, xlr_NUMBER, xlr_RK, xlr_BOOLERR, xlr_LABELSST, xlr_LABELSST};
    return Ids[aKind];
  }
  // The record id of the cell (xlr_LABELSST, xlr_NUMBER, ...; 0 for an empty slot).
  uint16_t IdAt(size_t i) const {
    if (FCompactMode) return CompactId(FCompact[i].Kind);
    const TBaseRecord* r = FList[i].get();
    return r != nullptr ? r->Id : 0;
  }
  // The compact cell of slot i, null when the row holds objects.
  const TCompactCell* CompactAt(size_t i) const { return FCompactMode ? &FCompact[i] : nullptr; }
  // A LABELSST bound to its table: true with the table and the entry. Inline
  // for compact rows: csv and cells ask once per cell.
  bool TextAt(size_t i, const TSST*& aSST, int32_t& aEntry) const {
    if (!FCompactMode) return RecordTextAt(i, aSST, aEntry);
    const TCompactCell& c = FCompact[i];
    if (c.Kind != TCompactCell::Text) return false;
    aSST = FSST;
    aEntry = static_cast<int32_t>(c.Value);
    return true;
  }
  // The cell's value as its record gives it.
  TVariant ValueAt(size_t i) const;
  bool IsErrorAt(size_t i) const;
  void SetXFAt(size_t i, uint16_t aXF);
  // Binds the text cell of slot i to aEntry, taking over a reference already added.
  void AdoptTextAt(size_t i, int32_t aEntry);

  // A record of its class's exact layout in the row's row, which the list can
  // hold compact (a list that holds objects takes no compact cell).
  bool Compactable(const TCellRecord& aRecord) const;
  // Marks the list unsorted.
  size_t Add(std::unique_ptr<TCellRecord> aRecord);
  // Leaves the sorted mark as it is: the caller inserts at the right place.
  void Insert(size_t Index, std::unique_ptr<TCellRecord> aRecord);
  void SetItem(size_t Index, std::unique_ptr<TCellRecord> aRecord);
  void Delete(size_t Index);
  void InsertBlock(size_t Index, std::vector<std::unique_ptr<TBaseRecord>>&& Items);
  void DeleteBlock(size_t First, size_t Last);
  void Clear();
  // Loading: a LABELSST whose index the caller binds later (AttachTextAt); false
  // when the row keeps objects, and then the record stays with the caller.
  bool AddUnboundText(std::unique_ptr<TCellRecord>& aRecord, size_t& Index);
  uint32_t LoadedTextIndex(size_t i) const { return FCompact[i].Value; }
  // Loading: the body of a cell record of its exact layout, read from the file
  // (a LABELSST unbound, as AddUnboundText). False when the row cannot hold it
  // compact; then nothing has changed.
  bool AddLoaded(uint16_t aId, const uint8_t* aBody, size_t& Index);
  // Room for aCount cells, as the row's ROW record announces them.
  void Reserve(size_t aCount) {
    if (FCompactMode && FCompact.capacity() < aCount) FCompact.reserve(std::min<size_t>(aCount, 256));
  }
  // The double of a Number cell.
  double NumberOf(const TCompactCell& c) const;
  // Count: the entry gains the reference (see TSST::SetCountLoadedRefs).
  void AttachTextAt(size_t i, int32_t aEntry, bool Count = true);

  // By column, ascending; empty slots go last. Of two records in one column the
  // later one stays.
  void Sort();
  bool IsInColumnOrder() const;
  // Sorts when needed, then searches by column: true with the index of a record
  // in column aItem, or false with the index where one would be inserted.
  // Inline for sorted compact rows: every cell read searches its row.
  bool Find(int32_t aItem, int32_t& Index) {
    if (!FCompactMode || !Sorted) return SortAndFind(aItem, Index);
    size_t lo = 0, n = FCompact.size();
    while (n > 0) {
      const size_t half = n / 2;
      if (FCompact[lo + half].Col < aItem) {
        lo += half + 1;
        n -= half + 1;
      } else {
        n = half;
      }
    }
    Index = static_cast<int32_t>(lo);
    return lo < FCompact.size() && FCompact[lo].Col == aItem;
  }

  // The row the compact cells stand in; records keep their own.
  int32_t RowNumber() const { return FRow; }
  void SetRowNumber(int32_t aRow) { FRow = aRow; }
  TSST* Table() const { return FSST; }

  void ArrangeInsertRowsAndCols(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount,
                                const TSheetInfo& SheetInfo);
  void ArrangeCopyRowsAndCols(int32_t RowOffset, int32_t ColOffset);
  // Appends copies of the other row's cells (compact ones stay compact).
  void CopyFrom(const TCellRecordList* aList);

  int64_t GetTotalSize() override { return TotalRangeSize(CellRange, false); }
  void SaveToStream(TOle2File& DataStream) override { SaveRangeToStream(DataStream, CellRange); }
  // Writes without measuring single cells.
  void SaveRangeToStream(TOle2File& DataStream, const TXlsCellRange& aRange) override;
  int64_t TotalRangeSize(const TXlsCellRange& aRange, bool NeedsRecalc) override;
  int64_t FixTotalSize(bool NeedsRecalc) { return TotalRangeSize(CellRange, NeedsRecalc); }
  // Writes the cells inside the range (when DataStream is given) and returns
  // the bytes they take, joined runs counted as one record.
  int64_t SaveAndCalcRange(TOle2File* DataStream, const TXlsCellRange& aRange, bool NeedsRecalc);

private:
  void Notify(TBaseRecord* /*aItem*/, bool /*aAdded*/) override {}
  // A row holds at most 256 cells. Short rows (the common case) grow a few slots
  // at a time so that little capacity lies unused in each of them; long rows
  // grow geometrically so that filling one stays cheap.
  static size_t Grown(size_t aCount) { return aCount < 32 ? aCount + 4 : std::min<size_t>(aCount + aCount / 2, 256); }
  size_t GrowTo(size_t aCount) const override { return Grown(aCount); }
  void GrowCompact() {
    if (FCompact.size() == FCompact.capacity()) FCompact.reserve(Grown(FCompact.size()));
  }
  // The compact form of a compactable record; a text's reference moves to it.
  // The first compact cell gives the list its row.
  TCompactCell ToCompact(TCellRecord& aRecord);
  std::unique_ptr<TCellRecord> ToRecord(const TCompactCell& c) const;
  bool RecordTextAt(size_t i, const TSST*& aSST, int32_t& aEntry) const;
  bool SortAndFind(int32_t aItem, int32_t& Index);
  // Gives up what the cell holds: its string reference, its number.
  void Drop(const TCompactCell& c) noexcept;
  // Numbers of deleted cells go once they are most of the list.
  void PackNumbers();

  // Mutable: a const reader may need the objects (see operator[]).
  mutable std::vector<TCompactCell> FCompact;
  mutable std::vector<uint64_t> FNumbers;  // the bits of the Number cells' doubles
  uint32_t FDeadNumbers = 0;                // numbers no cell refers to
  mutable bool FCompactMode = true;
  int32_t FRow;
  TSST* FSST;  // not owned
};

// The ROW records of a sheet: slot i holds the record of row i, or nothing.
class TRowRecordList : public TBaseRowColRecordList {
public:
  // Rows are placed by number (AddRecord), never sorted by column.
  size_t Add(std::unique_ptr<TBaseRowColRecord>) = delete;
  void Sort() = delete;
  bool Find(int32_t, int32_t&) = delete;

  // May be empty.
  TRowRecord* operator[](size_t i) const { return static_cast<TRowRecord*>(FList.at(i).get()); }
  // Places the record at the slot of its row.
  size_t AddRecord(std::unique_ptr<TRowRecord> aRecord);
  // Raises "Missing ROW Record for row %d" for a row without a record.
  TRowRecord* GetItems(int32_t Index) const;
  bool HasRow(int32_t Index) const;
  // A standard row when the row has none.
  void AddRow(int32_t Index);

  int32_t RowHeight(int32_t aRow) const;
  // Creates the row when needed and marks its height as manual.
  void SetRowHeight(int32_t aRow, int32_t Height);
  void AutoRowHeight(int32_t aRow, bool Value);
  bool IsAutoRowHeight(int32_t aRow) const;

  // Removes rows aRow..aRow+aRowCount-1; later rows move up.
  void DeleteRows(int32_t aRow, int32_t aRowCount, const TSheetInfo& SheetInfo);
  // Inserts aCount copies of rows FirstRow..LastRow at DestRow. DestRow must not
  // lie inside FirstRow+1..LastRow (the worksheet refuses that).
  void InsertAndCopyRows(int32_t FirstRow, int32_t LastRow, int32_t DestRow, int32_t aCount,
                         const TSheetInfo& SheetInfo);
  // Inserts aCount rows without records at DestRow.
  void InsertRows(int32_t DestRow, int32_t aCount, const TSheetInfo& SheetInfo);
  // The last row that has a record, -1 for none.
  int32_t LastRow() const;
  // The ROW records of rows Top..Bottom; rows without one take no room.
  int64_t TotalRangeSize(const TXlsCellRange& aRange, bool NeedsRecalc) override;
  // The same rows, each with its columns clamped to Left..Right.
  void SaveRangeToStream(TOle2File& DataStream, const TXlsCellRange& aRange) override;
  // The deepest outline level of the rows, given to the GUTS record.
  void CalcGuts(TGutsRecord& Guts) const;
};

class TNameRecord;

class TNameRecordList : public TBaseRecordList {
public:
  TNameRecord* operator[](size_t i) const;
  TNameRecord* Items(size_t i) const { return (*this)[i]; }
  size_t Add(std::unique_ptr<TNameRecord> aRecord);
  // Names local to the deleted sheets go; the others follow their sheets.
  void DeleteSheets(int32_t SheetIndex, int32_t SheetCount);
  // Throws what DeleteSheets would throw for a name that stays, changing nothing.
  void CheckDeleteSheets(int32_t SheetIndex, int32_t SheetCount) const;
  // The names' references follow rows and columns of SheetInfo.InsSheet.
  void ArrangeInsertRowsAndCols(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount,
                                const TSheetInfo& SheetInfo);
  // SheetCount copies of sheet CopyFrom went in at BeforeSheet, names already
  // shifted: each new sheet gets, as its own local names, copies of the names
  // local to CopyFrom and of the workbook-level names that refer to it, made to
  // refer to the new sheet (SheetInfo.FormulaSheet is CopyFrom).
  void InsertSheets(int32_t CopyFrom, int32_t BeforeSheet, int32_t SheetCount, TSheetInfo SheetInfo);
};

enum TXlsSheetVisible : uint8_t { sv_Visible, sv_Hidden, sv_VeryHidden };

class TBoundSheetRecord;

class TBoundSheetRecordList : public TBaseRecordList {
public:
  TBoundSheetRecord* operator[](size_t i) const;
  TBoundSheetRecord* Items(size_t i) const { return (*this)[i]; }
  size_t Add(std::unique_ptr<TBoundSheetRecord> aRecord);
  void Insert(size_t Index, std::unique_ptr<TBoundSheetRecord> aRecord);

  std::u16string GetSheetName(size_t Index) const;
  // The list's size follows the record's.
  void SetSheetName(size_t Index, std::u16string_view Value);
  TXlsSheetVisible GetSheetVisible(size_t Index) const;
  void SetSheetVisible(size_t Index, TXlsSheetVisible Value);
};

}  // namespace rowvault
