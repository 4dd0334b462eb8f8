/*
 * Keeps the records of sheets and of the workbook globals in ordered lists, and finds, shifts,
 * copies, measures and writes them. The cells of one row are held in one of two forms, compact
 * values with a side array of numbers or full records; an operation that needs records turns the
 * whole row into them, and Clear brings the compact form back. Cells are put in column order when
 * a search needs it, while a row record sits in the slot of its own row number. Measuring and
 * writing filter by the same range, so the sizes match the bytes that follow. A text cell holds a
 * counted reference to the shared string table, which passes between the two forms and is given
 * back once.
 */
#include "records/UXlsBaseRecordLists.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "formula/UXlsFormula.h"
#include "records/UXlsOtherRecords.h"
#include "sheet/UXlsCellRecords.h"
#include "styles/UXlsSST.h"
#include "util/XlsMessages.h"

namespace rowvault {

// --- TBaseRecordList --------------------------------------------------------------

void TBaseRecordList::SaveToStream(TOle2File& DataStream) {
  for (const std::unique_ptr<TBaseRecord>& r : FList)
    if (r) r->SaveToStream(DataStream);
}

// Appends copies to what the list already holds. An empty slot is copied as an empty slot, so the
// copied block keeps its length and the spacing of its records.
void TBaseRecordList::CopyFrom(const TBaseRecordList* aBaseRecordList) {
  if (aBaseRecordList == nullptr) return;
  // Copying a list into itself copies what it held before.
  const size_t n = aBaseRecordList->Count();
  FList.reserve(FList.size() + n);
  for (size_t i = 0; i < n; ++i) {
    const TBaseRecord* r = aBaseRecordList->FList[i].get();
    Add(r != nullptr ? r->CopyTo() : nullptr);
  }
}

// --- TBaseRowColRecordList --------------------------------------------------------

namespace {
// Empty slots sort after every column.
int32_t ColumnKey(const TBaseRecord* r) {
  // 0x10000 is one more than a 16-bit column can be, so an empty slot never compares equal to a
  // real column.
  return r != nullptr ? static_cast<const TBaseRowColRecord*>(r)->GetColumn() : 0x10000;
}

bool InRange(const TBaseRowColRecord* r, const TXlsCellRange& aRange) {
  const int32_t row = r->GetRow();
  const int32_t col = r->GetColumn();
  return row >= aRange.Top && row <= aRange.Bottom && col >= aRange.Left && col <= aRange.Right;
}
}  // namespace

// Orders the slots by column and leaves one record per column. The sort has to be stable: records
// of one column stay in the order they were added, which is how the pass below knows the later
// one. Columns 3, 5 (first), 5 (second), 7 end as 3, 5 (second), 7. Slot numbers taken before the
// call may no longer fit.
void TBaseRowColRecordList::Sort() {
  std::stable_sort(FList.begin(), FList.end(),
                   [](const std::unique_ptr<TBaseRecord>& a, const std::unique_ptr<TBaseRecord>& b) {
                     return ColumnKey(a.get()) < ColumnKey(b.get());
                   });
  // A file may hold two records for one cell (a MULBLANK, then a text over one
  // of its blanks): the one read last stands, as other readers show it.
  size_t kept = 0;
  for (size_t i = 0; i < FList.size(); ++i) {
    // Both slots must hold a record: empty slots share one key too, and without the null tests
    // they would be taken for cells overwriting each other.
    const bool overwritten = FList[i] != nullptr && i + 1 < FList.size() && FList[i + 1] != nullptr &&
                             ColumnKey(FList[i].get()) == ColumnKey(FList[i + 1].get());
    if (overwritten) {
      Release(i);
      continue;
    }
    // Closes the gaps left by released slots. The test avoids moving a slot onto itself while
    // nothing has been dropped yet.
    if (kept != i) FList[kept] = std::move(FList[i]);
    ++kept;
  }
  if (kept != FList.size()) Resize(kept);
  Sorted = true;
}

// Demands strictly rising columns, so two records of one column count as out of order, and so does
// an empty slot anywhere after the first.
bool TBaseRowColRecordList::IsInColumnOrder() const {
  for (size_t i = 1; i < FList.size(); ++i)
    if (FList[i] == nullptr || ColumnKey(FList[i - 1].get()) >= ColumnKey(FList[i].get())) return false;
  return true;
}

// Binary search by column. Index receives the slot of the match, or on false the slot where a
// record of that column has to be inserted to keep the order. With columns 2, 5, 9 and aItem 6,
// the search looks at 5, then at 9, and ends with Index 2. On an unsorted list it sorts first,
// which can remove overwritten records and so change slot numbers the caller still holds.
bool TBaseRowColRecordList::Find(int32_t aItem, int32_t& Index) {
  if (!Sorted) Sort();
  // Rows are mostly filled left to right: a column past the last one goes at the end.
  if (!FList.empty() && ColumnKey(FList.back().get()) < aItem) {
    Index = static_cast<int32_t>(FList.size());
    return false;
  }
  int32_t lo = 0;
  int32_t hi = static_cast<int32_t>(FList.size()) - 1;
  bool found = false;
  while (hi >= lo) {
    const int32_t mid = (lo + hi) / 2;
    const int32_t key = ColumnKey(FList[static_cast<size_t>(mid)].get());
    if (key < aItem) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (key == aItem) {
        // On a match lo carries the result out of the loop, since Index is taken from lo in both
        // outcomes.
        lo = mid;
        found = true;
        break;
      }
    }
  }
  Index = lo;
  return found;
}

void TBaseRowColRecordList::ArrangeInsertRowsAndCols(int32_t aRowPos, int32_t aRowCount, int32_t aColPos,
                                                     int32_t aColCount, const TSheetInfo& SheetInfo) {
  for (size_t i = 0; i < FList.size(); ++i)
    if (TBaseRowColRecord* r = (*this)[i]) r->ArrangeInsertRowsAndCols(aRowPos, aRowCount, aColPos, aColCount, SheetInfo);
}

void TBaseRowColRecordList::ArrangeCopyRowsAndCols(int32_t RowOffset, int32_t ColOffset) {
  for (size_t i = 0; i < FList.size(); ++i)
    if (TBaseRowColRecord* r = (*this)[i]) r->ArrangeCopyRowsAndCols(RowOffset, ColOffset);
}

void TBaseRowColRecordList::SaveRangeToStream(TOle2File& DataStream, const TXlsCellRange& aRange) {
  for (size_t i = 0; i < FList.size(); ++i) {
    TBaseRowColRecord* r = (*this)[i];
    if (r != nullptr && InRange(r, aRange)) r->SaveToStream(DataStream);
  }
}

// Uses the same InRange filter as SaveRangeToStream; the two have to stay alike, or the measured
// size would differ from what is written.
int64_t TBaseRowColRecordList::TotalRangeSize(const TXlsCellRange& aRange, bool NeedsRecalc) {
  int64_t result = 0;
  for (size_t i = 0; i < FList.size(); ++i) {
    TBaseRowColRecord* r = (*this)[i];
    if (r != nullptr && InRange(r, aRange)) result += r->FixTotalSize(NeedsRecalc);
  }
  return result;
}

// --- TCellRecordList --------------------------------------------------------------

namespace {
// Writes (Save) and/or measures (Measure) the cells of one row inside the
// range. The loop runs once per cell of every save, so it walks the slots
// directly and does only what the caller needs.
template <bool Save, bool Measure>
int64_t SaveOrMeasureCells(const std::vector<std::unique_ptr<TBaseRecord>>& aList, TOle2File* DataStream,
                           const TXlsCellRange& aRange, bool NeedsRecalc) {
  // The slots and their count are read once, so nothing called from the loop may add or remove
  // records of this list.
  const std::unique_ptr<TBaseRecord>* const slots = aList.data();
  const size_t count = aList.size();
  auto cellAt = [slots](size_t i) { return static_cast<TCellRecord*>(slots[i].get()); };
  // Next non-empty slot from i on, or count.
  auto nextCell = [slots, count](size_t i) {
    while (i < count && !slots[i]) ++i;
    return i;
  };
  size_t cur = nextCell(0);
  // The first record found speaks for the row of the whole list: when its row lies outside the
  // range, no other cell is looked at.
  if (cur == count) return 0;
  const int32_t row = cellAt(cur)->GetRow();
  if (row < aRange.Top || row > aRange.Bottom) return 0;
  // Locals: the virtual calls below could change what a reference points to.
  const int32_t left = aRange.Left, right = aRange.Right;

  int64_t result = 0;
  while (cur < count) {
    TCellRecord* c = cellAt(cur);
    const size_t next = nextCell(cur + 1);
    const int32_t col = c->GetColumn();
    if (col < left || col > right) {
      cur = next;
      continue;
    }
    // The last cell passes null here, so CanJoinNext has to accept a missing neighbour. It also
    // gets the right edge of the range, so that a run can be ended there.
    TCellRecord* n = next < count ? cellAt(next) : nullptr;
    if (!c->CanJoinNext(n, right)) {
      if constexpr (Save) c->SaveToStream(*DataStream);
      if constexpr (Measure) result += c->FixTotalSize(NeedsRecalc);
      cur = next;
      continue;
    }
    // A run: measure it first, the first cell's header carries its size.
    int64_t size = c->TotalSizeFirst();
    // Walks to the end of the run. The first cell is already counted, cells passed on the way add
    // their middle size, and the one where joining stops adds its closing size after the loop. A
    // run of two cells breaks at once and is the first size plus the last size.
    size_t last = next;
    for (;;) {
      const size_t after = nextCell(last + 1);
      TCellRecord* a = after < count ? cellAt(after) : nullptr;
      if (!cellAt(last)->CanJoinNext(a, right)) break;
      size += cellAt(last)->TotalSizeMid();
      last = after;
    }
    size += cellAt(last)->TotalSizeLast();
    // The run is added even when only saving, because its size had to be worked out for the header
    // anyway; the save-only caller ignores the result.
    result += size;
    if constexpr (Save) {
      c->SaveFirstMul(*DataStream, size);
      for (size_t m = next; m != last; m = nextCell(m + 1)) cellAt(m)->SaveMidMul(*DataStream);
      cellAt(last)->SaveLastMul(*DataStream);
    }
    cur = nextCell(last + 1);
  }
  return result;
}

// Body sizes, as the records' layouts.
constexpr uint16_t LabelSSTBody = 10;
// Indexed by TCompactCell::Kind, so the order has to follow the values of that enumeration. The
// last two entries are the two text kinds, which both write a LABELSST body.
constexpr uint16_t CompactBodies[] = {TBlankRecord::CellDataSize, TNumberRecord::CellDataSize,
                                      TRKRecord::CellDataSize,    TBoolErrRecord::CellDataSize,
                                      LabelSSTBody,               LabelSSTBody};

// The same bytes the records write: single cells as themselves, neighbouring
// blanks and RKs joined into MULBLANK and MULRK.
template <bool Save, bool Measure>
int64_t SaveOrMeasureCompact(const std::vector<TCompactCell>& aCells, const uint64_t* aNumbers, int32_t aRow,
                             const TSST* aSST, TOle2File* DataStream, const TXlsCellRange& aRange) {
  // The cells carry no row of their own, so one test of aRow settles the whole list. Cells are
  // expected in column order: runs are found by comparing neighbours only.
  const size_t count = aCells.size();
  if (count == 0 || aRow < aRange.Top || aRow > aRange.Bottom) return 0;
  const int32_t left = aRange.Left, right = aRange.Right;
  const TCompactCell* const v = aCells.data();
  const uint16_t row = static_cast<uint16_t>(aRow);
  // The next cell joins when it has the same kind, the very next column and lies within the right
  // edge. The left edge needs no test, because a run starts only at a cell already inside the
  // range.
  auto joins = [v, count, right](size_t i) {
    return i + 1 < count && v[i + 1].Kind == v[i].Kind && v[i + 1].Col == v[i].Col + 1 && v[i + 1].Col <= right;
  };
  int64_t result = 0;
  for (size_t cur = 0; cur < count; ++cur) {
    const TCompactCell& c = v[cur];
    if (c.Col < left || c.Col > right) continue;
    if ((c.Kind == TCompactCell::Blank || c.Kind == TCompactCell::RK) && joins(cur)) {
      size_t last = cur + 1;
      while (joins(last)) ++last;
      const bool blank = c.Kind == TCompactCell::Blank;
      // Per cell a blank stores its 2-byte format index, an RK the format index and its 4-byte
      // value.
      const size_t each = blank ? 2 : 6;
      // Row and first column, the cells, the last column.
      const size_t body = 4 + each * (last - cur + 1) + 2;
      // The 4 added here are the record header. Three joined blanks have a body of 4 + 2 * 3 + 2 =
      // 12 bytes and count 16; two joined RKs have 4 + 6 * 2 + 2 = 18 and count 22.
      result += 4 + static_cast<int64_t>(body);
      if constexpr (Save) {
        // Room for the longest run there can be: Col is one byte and each joined cell is one
        // column further, so a run has at most 256 cells, and an RK takes 6 bytes.
        uint8_t b[4 + 6 * 256 + 2];
        SetWord(b, 0, row);
        SetWord(b, 2, c.Col);
        size_t at = 4;
        for (size_t m = cur; m <= last; ++m) {
          SetWord(b, at, v[m].XF);
          if (!blank) SetLongWord(b, at + 2, v[m].Value);
          at += each;
        }
        SetWord(b, at, v[last].Col);
        DataStream->WriteHeader(blank ? xlr_MULBLANK : xlr_MULRK, static_cast<uint16_t>(body));
        DataStream->WriteMem(b, static_cast<int64_t>(body));
      }
      // The loop's own increment then steps past the last cell of the run.
      cur = last;
      continue;
    }
    const uint16_t n = CompactBodies[c.Kind];
    result += 4 + n;
    if constexpr (Save) {
      // The largest single body is a NUMBER with 14 bytes: row, column and format in the first 6,
      // then the 8 bytes of the value.
      uint8_t b[16] = {};
      SetWord(b, 0, row);
      SetWord(b, 2, c.Col);
      SetWord(b, 4, c.XF);
      switch (c.Kind) {
        case TCompactCell::Number: {
          const uint64_t bits = aNumbers[c.Value];
          SetLongWord(b, 6, static_cast<uint32_t>(bits));
          SetLongWord(b, 10, static_cast<uint32_t>(bits >> 32));
          break;
        }
        case TCompactCell::RK:
        // An RK value and the string index of a text not yet bound go out as the same four bytes
        // that were read.
        case TCompactCell::TextLoaded:
          SetLongWord(b, 6, c.Value);
          break;
        case TCompactCell::BoolErr:
          b[6] = static_cast<uint8_t>(c.Value);
          b[7] = static_cast<uint8_t>(c.Value >> 8);
          break;
        case TCompactCell::Text:
          // A bound text holds the number of its entry, not its place in the saved table. The
          // place is asked for at this moment, so the table must already have its final order when
          // the cells are written.
          SetLongWord(b, 6, aSST->PosInTable(static_cast<int32_t>(c.Value)));
          break;
        default:
          break;
      }
      DataStream->WriteSmallRecord(TCellRecordList::CompactId(c.Kind), n, b);
    }
  }
  if constexpr (!Measure) result = 0;
  return result;
}

// Runs an increment through IncWord, which works on a word in a byte buffer, so that compact cells
// meet the aMax limit through that same helper. The value has to fit 16 bits on the way in.
void IncChecked(int32_t& aValue, int32_t aCount, int32_t aMax) {
  uint8_t w[2];
  SetWord(w, 0, static_cast<uint16_t>(aValue));
  IncWord(w, 0, aCount, aMax);
  aValue = GetWord(w, 0);
}
}  // namespace

// Gives back the text references of compact cells. After Materialize FCompact is empty, so
// references that moved to records are not given back here a second time. The string table has to
// outlive the list.
TCellRecordList::~TCellRecordList() {
  for (const TCompactCell& c : FCompact) Drop(c);
}

// Settles the accounts of a compact cell that is about to go: a text gives back its reference, a
// number leaves an unused entry in FNumbers. The cell itself stays in FCompact, so the caller has
// to remove or overwrite it and must not drop it twice.
void TCellRecordList::Drop(const TCompactCell& c) noexcept {
  if (c.Kind == TCompactCell::Text) FSST->DecSSTRef(static_cast<int32_t>(c.Value));
  else if (c.Kind == TCompactCell::Number) ++FDeadNumbers;
}

// Rebuilds FNumbers without the entries no cell uses, once there are at least 16 of them and they
// make up half the array. With 40 numbers it acts at 20 dead ones; with 100 numbers and 30 dead
// ones it waits. Dropped cells must be out of FCompact before the call, since every number cell
// still there is kept and renumbered.
void TCellRecordList::PackNumbers() {
  if (FDeadNumbers < 16 || FDeadNumbers < FNumbers.size() / 2) return;
  std::vector<uint64_t> kept;
  kept.reserve(FNumbers.size() - FDeadNumbers);
  for (TCompactCell& c : FCompact) {
    if (c.Kind != TCompactCell::Number) continue;
    kept.push_back(FNumbers[c.Value]);
    c.Value = static_cast<uint32_t>(kept.size() - 1);
  }
  FNumbers = std::move(kept);
  FDeadNumbers = 0;
}

// FNumbers holds the raw 64 bits of each double, so a number is saved bit for bit as it was read.
// The copy turns the bits into a value without reading them through a pointer of another type.
double TCellRecordList::NumberOf(const TCompactCell& c) const {
  double d;
  std::memcpy(&d, &FNumbers[c.Value], sizeof d);
  return d;
}

namespace {
// The class test of every cell stored, by the address of its type_info: no
// name comparison. Should a class ever have two (one per library), its cells
// only go the slower way, as records.
template <class T>
bool IsExactly(const TCellRecord& aRecord) {
  return &typeid(aRecord) == &typeid(T);
}
}  // namespace

// Whether the record can become a compact cell with nothing lost: a column that fits one byte, no
// continuation, the row of the cells already there, and exactly the plain class and body size of
// its record type. Formulas and other record types fall to the default and keep the row in record
// form.
bool TCellRecordList::Compactable(const TCellRecord& aRecord) const {
  // Compact cells share the row of the list.
  if (aRecord.GetColumn() > 0xFF || aRecord.Continue() != nullptr || !FCompactMode ||
      (!FCompact.empty() && aRecord.GetRow() != FRow))
    return false;
  const uint16_t n = aRecord.DataSize();
  switch (aRecord.Id) {
    case xlr_BLANK:
      return n == TBlankRecord::CellDataSize && IsExactly<TBlankRecord>(aRecord);
    case xlr_NUMBER:
      return n == TNumberRecord::CellDataSize && IsExactly<TNumberRecord>(aRecord);
    case xlr_RK:
      return n == TRKRecord::CellDataSize && IsExactly<TRKRecord>(aRecord);
    case xlr_BOOLERR:
      return n == TBoolErrRecord::CellDataSize && IsExactly<TBoolErrRecord>(aRecord);
    case xlr_LABELSST: {
      if (n != LabelSSTBody || FSST == nullptr || !IsExactly<TLabelSSTRecord>(aRecord)) return false;
      const auto& label = static_cast<const TLabelSSTRecord&>(aRecord);
      // An entry number means something only in its own string table. A label is taken when it
      // belongs to this list's table, or when it has neither a table nor an entry and so carries
      // just the index read from the file.
      return label.SST == FSST || (label.SST == nullptr && label.pSSTEntry < 0);
    }
    default:
      return false;
  }
}

// Takes over what the record holds, so the result must be stored: a number has already been added
// to FNumbers and a text reference has left the record. Call it only after Compactable agreed, and
// before the cell is pushed, since the first cell of an empty list sets FRow.
TCompactCell TCellRecordList::ToCompact(TCellRecord& aRecord) {
  const uint8_t* d = aRecord.Data.data();
  TCompactCell c{0, aRecord.GetXF(), static_cast<uint8_t>(aRecord.GetColumn()), TCompactCell::Blank};
  switch (aRecord.Id) {
    case xlr_NUMBER:
      c.Kind = TCompactCell::Number;
      // The low half of the double is at offset 6 and the high half at 10. For 1.0 these are 0 and
      // 0x3FF00000, which join to 0x3FF0000000000000.
      FNumbers.push_back(static_cast<uint64_t>(GetLongWord(d, 10)) << 32 | GetLongWord(d, 6));
      c.Value = static_cast<uint32_t>(FNumbers.size() - 1);
      break;
    case xlr_RK:
      c.Kind = TCompactCell::RK;
      c.Value = GetLongWord(d, 6);
      break;
    case xlr_BOOLERR:
      c.Kind = TCompactCell::BoolErr;
      // The value byte goes low and the error flag above it: TRUE becomes 0x0001, error code 0x07
      // becomes 0x0107.
      c.Value = static_cast<uint32_t>(d[6]) | static_cast<uint32_t>(d[7]) << 8;
      break;
    case xlr_LABELSST: {
      // A bound text keeps only its entry: its saved index comes from the table.
      auto& label = static_cast<TLabelSSTRecord&>(aRecord);
      if (label.pSSTEntry >= 0) {
        c.Kind = TCompactCell::Text;
        c.Value = static_cast<uint32_t>(label.pSSTEntry);
        label.pSSTEntry = -1;  // the reference moves to the compact cell
      } else {
        c.Kind = TCompactCell::TextLoaded;
        c.Value = GetLongWord(d, 6);
      }
      break;
    }
    default:
      break;
  }
  if (FCompact.empty()) FRow = aRecord.GetRow();
  return c;
}

// Builds the full record for a compact cell and leaves the list unchanged. A bound text comes back
// without its entry, because the compact cell still owns the reference at that point.
std::unique_ptr<TCellRecord> TCellRecordList::ToRecord(const TCompactCell& c) const {
  const uint16_t row = static_cast<uint16_t>(FRow);
  switch (c.Kind) {
    case TCompactCell::Number: {
      auto r = std::make_unique<TNumberRecord>(row, c.Col, c.XF);
      const uint64_t bits = FNumbers[c.Value];
      SetLongWord(r->Data.data(), 6, static_cast<uint32_t>(bits));
      SetLongWord(r->Data.data(), 10, static_cast<uint32_t>(bits >> 32));
      return r;
    }
    case TCompactCell::RK: {
      auto r = std::make_unique<TRKRecord>(row, c.Col, c.XF);
      r->SetRK(static_cast<int32_t>(c.Value));
      return r;
    }
    case TCompactCell::BoolErr: {
      auto r = std::make_unique<TBoolErrRecord>(row, c.Col, c.XF);
      r->Data[6] = static_cast<uint8_t>(c.Value);
      r->Data[7] = static_cast<uint8_t>(c.Value >> 8);
      return r;
    }
    case TCompactCell::Text:
      // Bound by the caller once every record is made.
      return std::make_unique<TLabelSSTRecord>(row, c.Col, c.XF, FSST);
    case TCompactCell::TextLoaded: {
      auto r = std::make_unique<TLabelSSTRecord>(row, c.Col, c.XF, FSST);
      SetLongWord(r->Data.data(), 6, c.Value);
      return r;
    }
    default:
      return std::make_unique<TBlankRecord>(row, c.Col, c.XF);
  }
}

// Switches the row to record form, slot i taking compact cell i, so indexes and column order stay
// as they were. It is const because reading a record can call for it, although pointers into the
// compact array end here. All records are made before any reference moves: if making one raises,
// the compact cells still own everything and the list is unchanged.
void TCellRecordList::Materialize() const {
  if (!FCompactMode) return;
  auto* self = const_cast<TCellRecordList*>(this);
  std::vector<std::unique_ptr<TBaseRecord>> records;
  // Takes over the room the compact cells had, so a row still being filled does not have to grow
  // again at once.
  records.reserve(FCompact.capacity());
  for (const TCompactCell& c : FCompact) records.push_back(ToRecord(c));
  // Nothing raises from here: the text references move over.
  for (size_t i = 0; i < FCompact.size(); ++i)
    if (FCompact[i].Kind == TCompactCell::Text)
      static_cast<TLabelSSTRecord*>(records[i].get())->pSSTEntry = static_cast<int32_t>(FCompact[i].Value);
  self->FList = std::move(records);
  // Swapping with an empty vector also frees the memory. The cells are deliberately not dropped,
  // since their text references now belong to the records.
  std::vector<TCompactCell>().swap(FCompact);
  std::vector<uint64_t>().swap(FNumbers);
  self->FDeadNumbers = 0;
  FCompactMode = false;
}

// Gives the table and entry of a bound text held as a record. The class must be exactly
// TLabelSSTRecord; an empty slot, a derived class or a label without an entry gives false and
// leaves both outputs untouched. It reads FList, so it is for a row in record form.
bool TCellRecordList::RecordTextAt(size_t i, const TSST*& aSST, int32_t& aEntry) const {
  const TBaseRecord* r = FList.at(i).get();
  if (r == nullptr || r->Id != xlr_LABELSST || typeid(*r) != typeid(TLabelSSTRecord)) return false;
  const auto* label = static_cast<const TLabelSSTRecord*>(r);
  if (label->SST == nullptr || label->pSSTEntry < 0) return false;
  aSST = label->SST;
  aEntry = label->pSSTEntry;
  return true;
}

TVariant TCellRecordList::ValueAt(size_t i) const {
  if (!FCompactMode) return static_cast<const TCellRecord*>(FList.at(i).get())->GetValue();
  const TCompactCell& c = FCompact[i];
  switch (c.Kind) {
    case TCompactCell::Number:
      return TVariant(NumberOf(c));
    case TCompactCell::RK:
      return TVariant(DecodeRK(static_cast<int32_t>(c.Value)));
    case TCompactCell::BoolErr:
      // A set flag byte makes the low byte an error code, given as its text; otherwise the low
      // byte is the boolean. 0x0107 gives the text of error 0x07, 0x0001 gives true.
      if ((c.Value >> 8 & 0xFF) != 0) return TVariant(std::u16string(ErrCodeToString(static_cast<uint8_t>(c.Value))));
      return TVariant((c.Value & 0xFF) != 0);
    case TCompactCell::Text:
      return TVariant(FSST->GetSSTValue(static_cast<int32_t>(c.Value)));
    case TCompactCell::TextLoaded:
      // A text not yet bound has only its file index and no entry to look up, so it reads as an
      // empty string.
      return TVariant(std::u16string());
    default:
      return TVariant();
  }
}

bool TCellRecordList::IsErrorAt(size_t i) const {
  if (FCompactMode) return FCompact[i].Kind == TCompactCell::BoolErr && (FCompact[i].Value >> 8 & 0xFF) != 0;
  const TBaseRecord* r = FList.at(i).get();
  return r != nullptr && r->Id == xlr_BOOLERR && static_cast<const TBoolErrRecord*>(r)->IsError();
}

void TCellRecordList::SetXFAt(size_t i, uint16_t aXF) {
  if (FCompactMode) FCompact[i].XF = aXF;
  else static_cast<TCellRecord*>(FList.at(i).get())->SetXF(aXF);
}

// Hands the cell a reference the caller already holds: nothing is counted here, and nothing the
// cell held before is given back. It is therefore meant for a text cell that has no entry yet.
void TCellRecordList::AdoptTextAt(size_t i, int32_t aEntry) {
  if (FCompactMode) {
    FCompact[i].Kind = TCompactCell::Text;
    FCompact[i].Value = static_cast<uint32_t>(aEntry);
  } else {
    static_cast<TLabelSSTRecord*>(FList.at(i).get())->pSSTEntry = aEntry;
  }
}

// Appends without looking at the column. One record that has no compact form, or a null one, turns
// the whole row into records first. The returned index holds only until the next sort.
size_t TCellRecordList::Add(std::unique_ptr<TCellRecord> aRecord) {
  if (FCompactMode && aRecord && Compactable(*aRecord)) {
    // GrowCompact comes before ToCompact: should it raise, the text reference is still in the
    // record and nothing is lost.
    GrowCompact();
    FCompact.push_back(ToCompact(*aRecord));
    Sorted = false;
    return FCompact.size() - 1;
  }
  Materialize();
  return TBaseRowColRecordList::Add(std::move(aRecord));
}

// Unlike Add, this leaves Sorted alone in the compact form. Index has to be the place that keeps
// the columns in order, as a failed Find gives it, and must not lie past the end.
void TCellRecordList::Insert(size_t Index, std::unique_ptr<TCellRecord> aRecord) {
  if (FCompactMode && aRecord && Compactable(*aRecord)) {
    GrowCompact();
    const TCompactCell c = ToCompact(*aRecord);
    FCompact.insert(FCompact.begin() + static_cast<std::ptrdiff_t>(Index), c);
    return;
  }
  Materialize();
  TBaseRowColRecordList::Insert(Index, std::move(aRecord));
}

// Works on records even when the new one would have a compact form.
void TCellRecordList::SetItem(size_t Index, std::unique_ptr<TCellRecord> aRecord) {
  Materialize();
  TBaseRowColRecordList::SetItem(Index, std::move(aRecord));
}

void TCellRecordList::Delete(size_t Index) {
  if (!FCompactMode) {
    TBaseRowColRecordList::Delete(Index);
    return;
  }
  // The checked access raises for a bad index before anything has changed. The drop comes before
  // the erase because it reads the cell, and the packing after it so that the removed number is
  // not kept.
  Drop(FCompact.at(Index));
  FCompact.erase(FCompact.begin() + static_cast<std::ptrdiff_t>(Index));
  PackNumbers();
}

void TCellRecordList::InsertBlock(size_t Index, std::vector<std::unique_ptr<TBaseRecord>>&& Items) {
  Materialize();
  TBaseRowColRecordList::InsertBlock(Index, std::move(Items));
}

void TCellRecordList::DeleteBlock(size_t First, size_t Last) {
  if (!FCompactMode) {
    TBaseRowColRecordList::DeleteBlock(First, Last);
    return;
  }
  // Last is excluded and cut to the cells there are: with 5 cells, First 3 and Last 10 remove
  // cells 3 and 4.
  Last = std::min(Last, FCompact.size());
  if (First >= Last) return;
  for (size_t i = First; i < Last; ++i) Drop(FCompact[i]);
  FCompact.erase(FCompact.begin() + static_cast<std::ptrdiff_t>(First),
                 FCompact.begin() + static_cast<std::ptrdiff_t>(Last));
  PackNumbers();
}

void TCellRecordList::Clear() {
  for (const TCompactCell& c : FCompact) Drop(c);
  FCompact.clear();
  FNumbers.clear();
  FDeadNumbers = 0;
  TBaseRowColRecordList::Clear();
  // No record of the row is left to keep valid.
  FCompactMode = true;
}

// Stores a cell straight from the body of a loaded record, without building a record object. False
// means the list is unchanged and the caller has to add the cell as a record. The body's length is
// not tested here, so aBody must hold the full body for aId, which is 14 bytes for a NUMBER. Texts
// keep the index from the file until AttachTextAt or AdoptTextAt binds them.
bool TCellRecordList::AddLoaded(uint16_t aId, const uint8_t* aBody, size_t& Index) {
  const uint16_t row = GetWord(aBody, 0), col = GetWord(aBody, 2);
  if (!FCompactMode || col > 0xFF || (!FCompact.empty() && row != FRow)) return false;
  TCompactCell c{0, GetWord(aBody, 4), static_cast<uint8_t>(col), TCompactCell::Blank};
  switch (aId) {
    case xlr_BLANK:
      break;
    case xlr_NUMBER:
      c.Kind = TCompactCell::Number;
      // The index its bits will get; they are pushed only below, once no path returns false any
      // more, so a refused cell leaves no stray number.
      c.Value = static_cast<uint32_t>(FNumbers.size());
      break;
    case xlr_RK:
      c.Kind = TCompactCell::RK;
      c.Value = GetLongWord(aBody, 6);
      break;
    case xlr_BOOLERR:
      c.Kind = TCompactCell::BoolErr;
      c.Value = static_cast<uint32_t>(aBody[6]) | static_cast<uint32_t>(aBody[7]) << 8;
      break;
    case xlr_LABELSST:
      if (FSST == nullptr) return false;
      c.Kind = TCompactCell::TextLoaded;
      c.Value = GetLongWord(aBody, 6);
      break;
    default:
      return false;
  }
  GrowCompact();
  if (c.Kind == TCompactCell::Number)
    FNumbers.push_back(static_cast<uint64_t>(GetLongWord(aBody, 10)) << 32 | GetLongWord(aBody, 6));
  FCompact.push_back(c);
  if (FCompact.size() == 1) FRow = row;
  Sorted = false;
  Index = FCompact.size() - 1;
  return true;
}

// Takes the record over only on success: then aRecord is reset, else it stays with the caller.
// Unlike Add it never turns the row into records. aRecord must not be null.
bool TCellRecordList::AddUnboundText(std::unique_ptr<TCellRecord>& aRecord, size_t& Index) {
  if (!Compactable(*aRecord)) return false;
  GrowCompact();
  FCompact.push_back(ToCompact(*aRecord));
  aRecord.reset();
  Sorted = false;
  Index = FCompact.size() - 1;
  return true;
}

// Binds a compact cell to a string entry. With Count false the table's counts are left alone and
// the caller answers for the reference.
void TCellRecordList::AttachTextAt(size_t i, int32_t aEntry, bool Count) {
  TCompactCell& c = FCompact[i];
  // The new reference is added before the old one is given back, so attaching the entry a cell
  // already has never takes its count to zero in between.
  if (Count) FSST->AddSSTRef(aEntry);
  if (Count && c.Kind == TCompactCell::Text) FSST->DecSSTRef(static_cast<int32_t>(c.Value));
  c.Kind = TCompactCell::Text;
  c.Value = static_cast<uint32_t>(aEntry);
}

void TCellRecordList::Sort() {
  if (!FCompactMode) {
    TBaseRowColRecordList::Sort();
    return;
  }
  // Loaded rows are mostly in order already: no sort, and no buffer for one.
  if (!IsInColumnOrder())
    std::stable_sort(FCompact.begin(), FCompact.end(),
                     [](const TCompactCell& a, const TCompactCell& b) { return a.Col < b.Col; });
  // Of two cells in one column the one read last stands (see the records' Sort).
  size_t kept = 0;
  // With columns 1, 4, 4, 6 the first 4 is dropped and the second moves into its place, giving 1,
  // 4, 6. The next cell is always compared before it is moved, because kept never runs ahead of i.
  for (size_t i = 0; i < FCompact.size(); ++i) {
    if (i + 1 < FCompact.size() && FCompact[i].Col == FCompact[i + 1].Col) {
      Drop(FCompact[i]);
      continue;
    }
    if (kept != i) FCompact[kept] = FCompact[i];
    ++kept;
  }
  FCompact.resize(kept);
  PackNumbers();
  Sorted = true;
}

bool TCellRecordList::IsInColumnOrder() const {
  if (!FCompactMode) return TBaseRowColRecordList::IsInColumnOrder();
  for (size_t i = 1; i < FCompact.size(); ++i)
    if (FCompact[i - 1].Col >= FCompact[i].Col) return false;
  return true;
}

bool TCellRecordList::SortAndFind(int32_t aItem, int32_t& Index) {
  if (!FCompactMode) return TBaseRowColRecordList::Find(aItem, Index);
  Sort();
  return Find(aItem, Index);
}

void TCellRecordList::ArrangeInsertRowsAndCols(int32_t aRowPos, int32_t aRowCount, int32_t aColPos,
                                               int32_t aColCount, const TSheetInfo& SheetInfo) {
  if (!FCompactMode) {
    TBaseRowColRecordList::ArrangeInsertRowsAndCols(aRowPos, aRowCount, aColPos, aColCount, SheetInfo);
    return;
  }
  // Plain cells move as their records would, and only on their own sheet.
  if (FCompact.empty() || SheetInfo.InsSheet < 0 || SheetInfo.FormulaSheet != SheetInfo.InsSheet) return;
  // The row is shared, so one step moves all the cells: row 9 with 3 rows inserted at 5 becomes
  // 12.
  if (aRowCount != 0 && FRow >= aRowPos) IncChecked(FRow, aRowCount, Max_Rows);
  if (aColCount == 0) return;
  for (TCompactCell& c : FCompact) {
    // Columns left of the insertion stay. Those from aColPos on all move by the same count, so
    // inserting columns keeps the order and the list need not be sorted again.
    if (c.Col < aColPos) continue;
    int32_t col = c.Col;
    IncChecked(col, aColCount, Max_Columns);
    c.Col = static_cast<uint8_t>(col);
  }
}

void TCellRecordList::ArrangeCopyRowsAndCols(int32_t RowOffset, int32_t ColOffset) {
  if (FCompactMode) {
    bool fits = true;
    // All cells are tested before any is changed. The 16-bit cast catches both ends with one
    // comparison: column 250 moved by 10 is 260, and column 2 moved by -3 becomes 65535, both
    // above 0xFF. Such a row goes on as records.
    for (const TCompactCell& c : FCompact) fits = fits && static_cast<uint16_t>(c.Col + ColOffset) <= 0xFF;
    if (fits) {
      FRow = static_cast<uint16_t>(FRow + RowOffset);
      for (TCompactCell& c : FCompact) c.Col = static_cast<uint8_t>(c.Col + ColOffset);
      return;
    }
    Materialize();
  }
  TBaseRowColRecordList::ArrangeCopyRowsAndCols(RowOffset, ColOffset);
}

void TCellRecordList::CopyFrom(const TCellRecordList* aList) {
  if (aList == nullptr) return;
  if (Count() == 0 && FSST == nullptr) FSST = aList->FSST;
  // Cells can be copied as they are only between compact lists on one string table, because entry
  // numbers of another table would name other strings.
  if (FCompactMode && aList->FCompactMode && FSST == aList->FSST) {
    // Copying a list into itself copies what it held before.
    const size_t n = aList->FCompact.size();
    FCompact.reserve(FCompact.size() + n);
    for (size_t i = 0; i < n; ++i) {
      TCompactCell c = aList->FCompact[i];
      if (c.Kind == TCompactCell::Text) {
        // Each copy is one more user of the entry and is dropped separately later, so it needs its
        // own reference. A number likewise gets its own place in FNumbers, since its index counts
        // within one list.
        FSST->AddSSTRef(static_cast<int32_t>(c.Value));
      } else if (c.Kind == TCompactCell::Number) {
        FNumbers.push_back(aList->FNumbers[c.Value]);
        c.Value = static_cast<uint32_t>(FNumbers.size() - 1);
      }
      FCompact.push_back(c);
    }
    return;
  }
  const size_t n = aList->Count();
  for (size_t i = 0; i < n; ++i) {
    const TCellRecord* r = (*aList)[i];
    if (r == nullptr) {
      // An empty slot has no compact form, so the row has to hold records before one can be added.
      Materialize();
      TBaseRowColRecordList::Add(nullptr);
    } else {
      Add(CopyRecord(r));
    }
  }
}

// Returns the size of the cells inside the range and also writes them unless DataStream is null.
// One routine does both, so the size agrees with the bytes. NeedsRecalc matters only to records:
// no formula is ever held in compact form.
int64_t TCellRecordList::SaveAndCalcRange(TOle2File* DataStream, const TXlsCellRange& aRange, bool NeedsRecalc) {
  if (FCompactMode) {
    if (DataStream == nullptr) return SaveOrMeasureCompact<false, true>(FCompact, FNumbers.data(), FRow, FSST, nullptr, aRange);
    return SaveOrMeasureCompact<true, true>(FCompact, FNumbers.data(), FRow, FSST, DataStream, aRange);
  }
  if (DataStream == nullptr) return SaveOrMeasureCells<false, true>(FList, nullptr, aRange, NeedsRecalc);
  return SaveOrMeasureCells<true, true>(FList, DataStream, aRange, NeedsRecalc);
}

int64_t TCellRecordList::TotalRangeSize(const TXlsCellRange& aRange, bool NeedsRecalc) {
  if (FCompactMode) return SaveOrMeasureCompact<false, true>(FCompact, FNumbers.data(), FRow, FSST, nullptr, aRange);
  return SaveOrMeasureCells<false, true>(FList, nullptr, aRange, NeedsRecalc);
}

void TCellRecordList::SaveRangeToStream(TOle2File& DataStream, const TXlsCellRange& aRange) {
  // Nothing is measured here, so the recalculation flag passed for records is never read.
  if (FCompactMode) SaveOrMeasureCompact<true, false>(FCompact, FNumbers.data(), FRow, FSST, &DataStream, aRange);
  else SaveOrMeasureCells<true, false>(FList, &DataStream, aRange, false);
}

// --- TRowRecordList ---------------------------------------------------------------

namespace {
void CheckRow(int32_t aRow) {
  if (aRow < 0 || aRow > Max_Rows) RaiseMsg(msg::ErrInvalidRow, {int64_t{aRow}});
}
}  // namespace

// Puts the record into the slot of its row number and fills any gap with empty slots: row 7 added
// to a list of 3 slots makes it 8 long, with 3 to 6 empty. A second record for one row raises.
size_t TRowRecordList::AddRecord(std::unique_ptr<TRowRecord> aRecord) {
  const size_t row = aRecord->GetRow();
  if (row < FList.size()) {
    if (FList[row]) RaiseMsg(msg::ErrDupRow);
  } else {
    Resize(row + 1);
  }
  TBaseRowColRecordList::SetItem(row, std::move(aRecord));
  return row;
}

// Raises for a row without a record, so callers that allow for missing rows ask HasRow first.
TRowRecord* TRowRecordList::GetItems(int32_t Index) const {
  if (!HasRow(Index)) RaiseMsg(msg::ErrMissingRow, {int64_t{Index}});
  return (*this)[static_cast<size_t>(Index)];
}

bool TRowRecordList::HasRow(int32_t Index) const {
  return Index >= 0 && static_cast<size_t>(Index) < FList.size() && FList[static_cast<size_t>(Index)] != nullptr;
}

void TRowRecordList::AddRow(int32_t Index) {
  if (HasRow(Index)) return;
  CheckRow(Index);
  AddRecord(std::make_unique<TRowRecord>(static_cast<uint16_t>(Index)));
}

int32_t TRowRecordList::RowHeight(int32_t aRow) const { return HasRow(aRow) ? GetItems(aRow)->GetHeight() : 0; }

// Makes the row record when there is none, since GetItems would raise, and marks the height as set
// by hand. The height is cut to 16 bits.
void TRowRecordList::SetRowHeight(int32_t aRow, int32_t Height) {
  AddRow(aRow);
  TRowRecord* r = GetItems(aRow);
  r->SetHeight(static_cast<uint16_t>(Height));
  r->ManualHeight();
}

// A row without a record is left without one, and IsAutoRowHeight reports such a row as automatic.
void TRowRecordList::AutoRowHeight(int32_t aRow, bool Value) {
  if (!HasRow(aRow)) return;
  if (Value) GetItems(aRow)->AutoHeight();
  else GetItems(aRow)->ManualHeight();
}

bool TRowRecordList::IsAutoRowHeight(int32_t aRow) const {
  return !HasRow(aRow) || GetItems(aRow)->IsAutoHeight();
}

void TRowRecordList::DeleteRows(int32_t aRow, int32_t aRowCount, const TSheetInfo& SheetInfo) {
  if (aRow < 0 || aRowCount <= 0) return;
  // Removing the slots slides the later records down, and the loop then lowers their own row
  // numbers to match. After deleting rows 4 and 5, the record of row 6 is in slot 4 and is
  // renumbered to 4.
  DeleteBlock(static_cast<size_t>(aRow), static_cast<size_t>(aRow) + static_cast<size_t>(aRowCount));
  for (size_t i = static_cast<size_t>(aRow); i < FList.size(); ++i)
    if (TRowRecord* r = (*this)[i]) r->ArrangeInsertRowsAndCols(aRow, -aRowCount, 0, 0, SheetInfo);
}

void TRowRecordList::InsertRows(int32_t DestRow, int32_t aCount, const TSheetInfo& SheetInfo) {
  if (DestRow < 0 || aCount <= 0) return;
  // The records are renumbered while they are still in their old slots; the empty slots put in
  // afterwards bring slot and row number together again.
  for (size_t i = static_cast<size_t>(DestRow); i < FList.size(); ++i)
    if (TRowRecord* r = (*this)[i]) r->ArrangeInsertRowsAndCols(DestRow, aCount, 0, 0, SheetInfo);
  InsertBlock(static_cast<size_t>(DestRow), std::vector<std::unique_ptr<TBaseRecord>>(static_cast<size_t>(aCount)));
}

void TRowRecordList::InsertAndCopyRows(int32_t FirstRow, int32_t LastRow, int32_t DestRow, int32_t aCount,
                                       const TSheetInfo& SheetInfo) {
  if (DestRow < 0) return;
  const int32_t n = LastRow - FirstRow + 1;
  // Only the row numbers change here, not the slots. The copying below can therefore still find
  // the source rows at their old indexes, even when they lie at or after DestRow.
  for (size_t i = static_cast<size_t>(DestRow); i < FList.size(); ++i)
    if (TRowRecord* r = (*this)[i]) r->ArrangeInsertRowsAndCols(DestRow, n * aCount, 0, 0, SheetInfo);
  if (n <= 0 || aCount <= 0 || FirstRow < 0) return;

  // The copies are built from the rows as they stand and inserted as one block:
  // one move of the later slots instead of one per inserted row.
  std::vector<std::unique_ptr<TBaseRecord>> block;
  block.reserve(static_cast<size_t>(n) * static_cast<size_t>(aCount));
  int32_t Index = DestRow;
  for (int32_t k = 0; k < aCount; ++k) {
    for (int32_t r = FirstRow; r <= LastRow; ++r, ++Index) {
      std::unique_ptr<TBaseRecord> copy;
      if (HasRow(r)) {
        copy = (*this)[static_cast<size_t>(r)]->CopyTo();
        auto* row = static_cast<TRowRecord*>(copy.get());
        // The offset starts from the number the record has now, which the loop above may have
        // raised. Copying rows 2 and 3 twice before row 2 first renumbers them 6 and 7; the first
        // copy, meant for row 2, is then moved by 2 - 6 = -4.
        row->ArrangeCopyRowsAndCols(Index - row->GetRow(), 0);
      }
      // A missing source row adds an empty slot, so that the later copies still land in the slots
      // of their row numbers.
      block.push_back(std::move(copy));
    }
  }
  InsertBlock(static_cast<size_t>(DestRow), std::move(block));
}

// Empty slots at the end do not count; -1 when no row has a record.
int32_t TRowRecordList::LastRow() const {
  for (size_t i = FList.size(); i > 0; --i)
    if (FList[i - 1]) return static_cast<int32_t>(i - 1);
  return -1;
}

int64_t TRowRecordList::TotalRangeSize(const TXlsCellRange& aRange, bool NeedsRecalc) {
  int64_t result = 0;
  // The upper end is cut to the slots there are, so a range reaching down the whole sheet costs no
  // more than the list. For an empty list it is -1 and the loop does not run.
  const int64_t last = std::min<int64_t>(aRange.Bottom, static_cast<int64_t>(FList.size()) - 1);
  for (int64_t i = std::max(aRange.Top, 0); i <= last; ++i)
    if (TRowRecord* r = (*this)[static_cast<size_t>(i)]) result += r->FixTotalSize(NeedsRecalc);
  return result;
}

void TRowRecordList::SaveRangeToStream(TOle2File& DataStream, const TXlsCellRange& aRange) {
  const int64_t last = std::min<int64_t>(aRange.Bottom, static_cast<int64_t>(FList.size()) - 1);
  for (int64_t i = std::max(aRange.Top, 0); i <= last; ++i)
    if (TRowRecord* r = (*this)[static_cast<size_t>(i)]) r->SaveRangeToStream(DataStream, aRange.Left, aRange.Right);
}

// Takes the deepest outline level of all rows, 0 when there are no rows or none is grouped.
void TRowRecordList::CalcGuts(TGutsRecord& Guts) const {
  int32_t level = 0;
  for (size_t i = 0; i < FList.size(); ++i)
    if (const TRowRecord* r = (*this)[i]) level = std::max<int32_t>(level, r->GetRowOutlineLevel());
  Guts.SetRowLevel(level);
}

// --- TNameRecordList --------------------------------------------------------------

TNameRecord* TNameRecordList::operator[](size_t i) const { return static_cast<TNameRecord*>(FList.at(i).get()); }

size_t TNameRecordList::Add(std::unique_ptr<TNameRecord> aRecord) { return TBaseRecordList::Add(std::move(aRecord)); }

// A trial run of DeleteSheets on throwaway copies: whatever adjusting a name would raise is raised
// here, while the real names are still untouched. Names that belong to a deleted sheet are skipped
// because they are removed, not adjusted, so the range test has to match the one in DeleteSheets.
void TNameRecordList::CheckDeleteSheets(int32_t SheetIndex, int32_t SheetCount) const {
  for (size_t i = 0; i < FList.size(); ++i) {
    const TNameRecord* n = (*this)[i];
    if (n == nullptr) continue;
    const int32_t sheet = n->RangeSheet();
    if (sheet >= SheetIndex && sheet < SheetIndex + SheetCount) continue;
    std::unique_ptr<TBaseRecord> probe = n->CopyTo();
    static_cast<TNameRecord*>(probe.get())->ArrangeInsertSheets(SheetIndex, -SheetCount);
  }
}

void TNameRecordList::DeleteSheets(int32_t SheetIndex, int32_t SheetCount) {
  // Goes from the end, so that deleting a name does not move those still to be visited. Deleting 2
  // sheets from index 2 removes the names of sheets 2 and 3 and adjusts the rest.
  for (size_t i = FList.size(); i > 0; --i) {
    TNameRecord* n = (*this)[i - 1];
    if (n == nullptr) continue;
    const int32_t sheet = n->RangeSheet();
    if (sheet >= SheetIndex && sheet < SheetIndex + SheetCount) Delete(i - 1);
    else n->ArrangeInsertSheets(SheetIndex, -SheetCount);
  }
}

void TNameRecordList::ArrangeInsertRowsAndCols(int32_t aRowPos, int32_t aRowCount, int32_t aColPos,
                                               int32_t aColCount, const TSheetInfo& SheetInfo) {
  for (size_t i = 0; i < FList.size(); ++i)
    if (TNameRecord* n = (*this)[i]) n->ArrangeInsertRowsAndCols(aRowPos, aRowCount, aColPos, aColCount, SheetInfo);
}

void TNameRecordList::InsertSheets(int32_t CopyFrom, int32_t BeforeSheet, int32_t SheetCount, TSheetInfo SheetInfo) {
  // New empty sheets, asked for with -1, bring no names with them.
  if (CopyFrom < 0) return;
  const size_t count = FList.size();  // the copies are not visited again
  for (size_t i = 0; i < count; ++i) {
    const TNameRecord* n = (*this)[i];
    if (n == nullptr) continue;
    const int32_t sheet = n->RangeSheet();
    // Two sorts of names are copied: those that belong to the source sheet, and those that belong
    // to no sheet but refer to it. A name of another sheet is left out even when it refers to the
    // source.
    if (sheet != CopyFrom && (sheet >= 0 || n->RefersToSheet(SheetInfo.GetSheet) != CopyFrom)) continue;
    for (int32_t k = 0; k < SheetCount; ++k) {
      // SheetInfo was passed by value, so the caller's copy keeps its InsSheet. Two copies before
      // sheet 3 get the numbers 3 and 4.
      SheetInfo.InsSheet = BeforeSheet + k;
      std::unique_ptr<TNameRecord> c = CopyRecord(n);
      c->ArrangeCopySheet(SheetInfo);
      Add(std::move(c));
    }
  }
}

// --- TBoundSheetRecordList --------------------------------------------------------

TBoundSheetRecord* TBoundSheetRecordList::operator[](size_t i) const {
  return static_cast<TBoundSheetRecord*>(FList.at(i).get());
}

size_t TBoundSheetRecordList::Add(std::unique_ptr<TBoundSheetRecord> aRecord) {
  return TBaseRecordList::Add(std::move(aRecord));
}

void TBoundSheetRecordList::Insert(size_t Index, std::unique_ptr<TBoundSheetRecord> aRecord) {
  TBaseRecordList::Insert(Index, std::move(aRecord));
}

std::u16string TBoundSheetRecordList::GetSheetName(size_t Index) const { return (*this)[Index]->GetSheetName(); }

void TBoundSheetRecordList::SetSheetName(size_t Index, std::u16string_view Value) {
  TBoundSheetRecord* r = (*this)[Index];
  // A name of another length changes the size of the record behind the list's back, so the
  // difference has to be passed to AdaptSize; renaming the record directly would leave the list's
  // size out of date.
  const int64_t before = r->TotalSize();
  r->SetSheetName(Value);
  AdaptSize(r->TotalSize() - before);
}

TXlsSheetVisible TBoundSheetRecordList::GetSheetVisible(size_t Index) const {
  // Visibility is in the two lowest bits. The value 3 has no case of its own and reads as visible.
  switch ((*this)[Index]->GetOptionFlags() & 0x03) {
    case 1: return sv_Hidden;
    case 2: return sv_VeryHidden;
    default: return sv_Visible;
  }
}

void TBoundSheetRecordList::SetSheetVisible(size_t Index, TXlsSheetVisible Value) {
  TBoundSheetRecord* r = (*this)[Index];
  const uint16_t bits = Value == sv_Hidden ? 1 : (Value == sv_VeryHidden ? 2 : 0);
  // Replaces the two visibility bits only and leaves the other option flags as they were.
  r->SetOptionFlags(static_cast<uint16_t>((r->GetOptionFlags() & ~0x03) | bits));
}

}  // namespace rowvault
