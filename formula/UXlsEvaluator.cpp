/*
 * Computes a workbook's formula cells and writes the results into their records. Build lists the
 * formula cells, Compute works through them with an explicit stack, and Run interprets one token
 * stream, calling back into the same object for cell values. A cell that reads a formula not yet
 * computed is put aside and evaluated again from the start once that formula is done. The areas
 * read on the way are kept per cell and indexed, so that a later change marks its readers dirty
 * for Update to recompute. The frame, work counter and missing list belong to the one evaluation
 * in progress, so evaluations cannot overlap.
 */
#include "formula/UXlsEvaluator.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <exception>
#include <random>
#include <unordered_map>
#include <unordered_set>

#include "formula/UXlsEvalArgs.h"
#include "formula/UXlsFormula.h"
#include "formula/XlsFormulaMessages.h"
#include "functions/UXlsFnRegistry.h"
#include "records/UExcelRecords.h"
#include "records/UXlsReferences.h"
#include "records/UXlsWorkbookGlobals.h"
#include "sheet/UXlsCellRecords.h"
#include "sheet/UXlsSheet.h"
#include "styles/UXlsXF.h"
#include "util/UQurNumberFormat.h"

namespace rowvault {

namespace {

using K = TEvalValue::TKind;

// A dirty cell waits for computing, a busy one has been started and sits on Compute's stack, and a
// done one has a Value that readers may take. Reading a busy cell is what reveals a cycle.
enum TCellState : uint8_t { csDirty, csBusy, csDone };

// One formula cell and what the evaluator knows of it.
struct TFCell {
  int32_t Sheet = 0, Row = 0, Col = 0;
  // Not owned: it points at the record in the sheet's cell list. Build and FormulaChanged set it,
  // so replacing the record without telling the evaluator leaves it pointing at the old one.
  TFormulaRecord* Rec = nullptr;
  TCellState State = csDirty;
  bool Volatile = false;
  bool Table = false;     // a data table cell
  int32_t TableAt = -1;   // a data table cell: the cell holding its TABLE record
  bool WideDeps = false;  // read too many areas to list: any change makes it dirty
  int32_t Anchor = -1;    // the first cell of its array formula, for the other cells of it
  int32_t ArrRows = 0, ArrCols = 0;  // the range of an array formula, on its first cell
  // An index entry counts while its own generation equals this number. Raising it drops all of the
  // cell's entries at once, without searching the buckets.
  uint32_t DepGen = 0;    // entries of the dependency index made before the last computation are stale
  bool Listed = false;    // in the list of volatile cells
  uint32_t Entries = 0;   // its live entries in the dependency index
  bool Subtotal = false;  // calls SUBTOTAL
  // Readers take it when the state is csDone. While a cycle is iterated it also carries the
  // previous round's result.
  TEvalValue Value;
  TEvalValue ArrayResult;  // the first cell of an array formula: every cell's value
  // At most MaxDeps areas; when one more comes, the list is emptied and WideDeps stands in for it.
  std::vector<TEvalArea> Deps;
};

// The row goes above the low eight bits and the column into them: row 2, column 3 gives 0x203.
// BIFF8 columns run from 0 to 255, so they fit the byte.
uint32_t CellKey(int32_t Row, int32_t Col) { return (uint32_t(Row) << 8) | uint32_t(Col & 0xFF); }

// A BIFF8 token stream with the array-constant data that follows it.
struct TRpn {
  // Both spans are views into record data or the caller's buffer, which has to outlive the run.
  // Array constants have their values in Extra, in the order their tokens appear.
  std::span<const uint8_t> Tokens;
  std::span<const uint8_t> Extra;
};

// The place a formula is computed for: references without a sheet and relative offsets resolve
// against it, and what is read is listed as a dependency of Cell. With Cell at -1 nothing is
// recorded.
struct TFrame {
  int32_t Sheet = 0, Row = 0, Col = 0;
  bool Array = false;
  int32_t Cell = -1;  // the formula cell computed, -1 for none
};

// A name's formula may use further names, and each step adds one to the depth. Stopping at this
// limit with #VALUE! ends a name that leads back to itself, which would otherwise recurse without
// end.
constexpr int32_t MaxNameDepth = 32;
// Past this many areas a cell is treated as reading everything, which costs extra recomputation
// but misses no change.
constexpr size_t MaxDeps = 256;

}  // namespace

// Holds all state behind TXlsEvaluator and is at the same time the context passed to worksheet
// functions, so their cell reads pass through the dependency, work and override handling here.
class TXlsEvaluator::TImpl final : public TEvalContext {
public:
  TImpl(TWorkbook& Book, std::u16string FileName) : FBook(Book), FFileName(std::move(FileName)) {
    std::random_device rd;
    // Two draws of the device are joined so that the generator gets a 64-bit seed.
    FRandom.seed((uint64_t(rd()) << 32) ^ rd());
  }

  TWorkbook& FBook;
  std::u16string FFileName;
  // A cell's position here is its identity in the index, the stack, the dirty list and the
  // dependency entries. FormulaChanged appends, which may move the elements, so references into
  // the vector must not be held across that; Build renumbers everything.
  std::vector<TFCell> FCells;
  // Maps a CellKey to the cell's position in FCells.
  std::vector<std::unordered_map<uint32_t, int32_t>> FIndex;  // per sheet
  std::vector<int32_t> FLastRow, FLastCol;                    // per sheet, -1 for none
  // FBuilt says the cell list exists, which is enough to evaluate loose tokens. FRecalculated says
  // that every formula was computed once, which the incremental path needs because dependencies
  // are learned by computing.
  bool FBuilt = false, FRecalculated = false;
  std::vector<std::u16string> FCycles, FMissingFns;
  std::vector<int64_t> FMissingFnCells;     // per missing function, the cells that call it
  std::unordered_set<uint64_t> FMissingFnSeen;  // (function, cell) pairs counted: a cell counts once
  // A cell may be evaluated several times while its inputs are being computed, so the (function,
  // cell) pair decides whether it adds to the count. Runs for a data table are left out, since
  // they repeat cells that were computed normally before.
  void NoteMissingFn(const std::u16string& Name) {
    if (FWhatIf) return;
    const size_t i = size_t(std::find(FMissingFns.begin(), FMissingFns.end(), Name) - FMissingFns.begin());
    if (i == FMissingFns.size()) FMissingFns.push_back(Name), FMissingFnCells.push_back(0);
    // The function's position takes the upper half of the key and the cell the lower: function 1
    // in cell 5 is 0x100000005.
    if (FMissingFnSeen.insert((uint64_t(i) << 32) | uint32_t(FFrame.Cell)).second) ++FMissingFnCells[i];
  }
  // Counts the cells finished by Compute in the last full or incremental pass; the rounds of
  // Iterate are not included.
  int64_t FComputed = 0;
  // FWork restarts at zero for each evaluation of a cell or of loose tokens, so the bound limits
  // one formula run and not the whole recalculation.
  int64_t FWork = 0, FWorkBound = 20'000'000;
  std::mt19937_64 FRandom;
  // Set at the start of an evaluation. EvaluateTable has to restore it, because computing its
  // chain moves the frame to other cells.
  TFrame FFrame;
  std::vector<int32_t> FMissing;  // formula cells the current evaluation found not yet computed
  bool FSawCycle = false;
  // The same cell can be on it more than once, when several formulas asked for it before it was
  // computed.
  std::vector<int32_t> FStack;
  bool FIterate = false;
  // This count and the delta below are used as they stand when the sheet has no records for them.
  int32_t FIterCount = 100;
  double FIterDelta = 0.001;

  // Dependency index: areas read by formulas, bucketed by sheet, column and a
  // block of 64 rows; areas over many blocks go to the wide list.
  // Areas of at most 16 columns and 64 blocks go to buckets by block; taller
  // ones to buckets by column; wider ones to the wide list.
  struct TDepEntry {
    TEvalArea Area;
    int32_t Cell;
    // The reader's DepGen when the entry was made; a different number there now means the entry is
    // stale.
    uint32_t Gen;
  };
  // Grows by appending until BuildDepIndex starts it afresh. The buckets and the wide list hold
  // positions in it, so entries cannot be removed one at a time.
  std::vector<TDepEntry> FDepEntries;
  // Both are keyed by BucketKey; the second uses row block 0 throughout and so needs a map of its
  // own.
  std::unordered_map<uint64_t, std::vector<int32_t>> FDepBuckets, FColBuckets;
  std::vector<int32_t> FWideEntries;
  // Cells without usable areas, each with its generation: those that read too many areas, and data
  // table cells. Whatever cell changes, they become dirty.
  std::vector<std::pair<int32_t, uint32_t>> FWideCells;
  // Compared with the size of FDepEntries to tell when stale entries outweigh the live ones.
  size_t FLiveEntries = 0;
  // While false, the next CellChanged, FormulaChanged or Update that needs the index builds it
  // first.
  bool FDepIndexValid = false;
  // FDirty gathers the cells marked since the last pass, for Update to compute. FVolatileCells is
  // recomputed at each Update whether or not anything it reads has changed.
  std::vector<int32_t> FDirty, FVolatileCells;
  void AddDepEntries(int32_t Cell);

  // --- Building -------------------------------------------------------------------

  void Build() {
    // Works in two passes. The first gives every formula cell its position, the second links the
    // cells of array formulas and data tables to the cell holding the shared record, which needs
    // the finished index.
    FCells.clear();
    FIndex.assign(size_t(FBook.SheetCount()), {});
    FLastRow.assign(size_t(FBook.SheetCount()), -1);
    FLastCol.assign(size_t(FBook.SheetCount()), -1);
    for (int32_t s = 0; s < FBook.SheetCount(); ++s) {
      TWorkSheet* ws = FBook.GetWorkSheets(s);
      if (!ws) continue;
      TCellList& cl = ws->Cells();
      const int32_t last = cl.LastRecordRow();
      FLastRow[size_t(s)] = last;
      int32_t lastCol = -1;
      for (int32_t r = 0; r <= last; ++r) {
        TCellRecordList* row = cl.Row(r);
        if (!row) continue;
        // Reads by area stop at the first column past the area, which is right only when a row is
        // in column order.
        if (!row->Sorted) row->Sort();
        // Compact rows hold no formulas; sorted, their last cell is their widest.
        if (row->IsCompact()) {
          if (row->Count() > 0) lastCol = std::max<int32_t>(lastCol, row->ColumnAt(row->Count() - 1));
          continue;
        }
        for (size_t i = 0; i < row->Count(); ++i) {
          TCellRecord* c = (*row)[i];
          if (!c) continue;
          // Taken before the test for formulas, so that plain cells also count towards the sheet's
          // used width.
          lastCol = std::max<int32_t>(lastCol, c->GetColumn());
          if (c->Id != xlr_FORMULA) continue;
          TFCell f;
          f.Sheet = s, f.Row = c->GetRow(), f.Col = c->GetColumn();
          f.Rec = static_cast<TFormulaRecord*>(c);
          // The size before the push is the position the new cell is about to get.
          FIndex[size_t(s)][CellKey(f.Row, f.Col)] = int32_t(FCells.size());
          FCells.push_back(std::move(f));
        }
      }
      FLastCol[size_t(s)] = lastCol;
    }
    // Array formulas: their other cells point at the first one.
    for (size_t i = 0; i < FCells.size(); ++i) {
      TFCell& f = FCells[i];
      if (TArrayRecord* a = f.Rec->ArrayRecord()) {
        const uint8_t* d = a->Data.data();
        // The range is stored as first and last row in words and first and last column in bytes.
        // For A1:B3 the rows 0 and 2 give 3 and the columns 0 and 1 give 2.
        f.ArrRows = int32_t(GetWord(d, 2)) - int32_t(GetWord(d, 0)) + 1;
        f.ArrCols = int32_t(d[5]) - int32_t(d[4]) + 1;
      }
      // The cell that holds the TABLE record refers to itself, so it is evaluated like the other
      // cells of the table.
      if (f.Rec->TableRecord()) f.Table = true, f.TableAt = int32_t(i);
      const uint8_t* d = f.Rec->Data.data();
      const uint16_t len = GetWord(d, 20);
      // The token length is at offset 20 and the tokens start at 22. A reference to a shared
      // record takes five bytes, a token id, a row and a column, hence at least 27 bytes of
      // record.
      if (len >= 5 && f.Rec->DataSize() >= 27 && (d[22] == ptgExp || d[22] == ptgTbl)) {
        const int32_t r = GetWord(d, 23), c = GetWord(d, 25);
        auto it = FIndex[size_t(f.Sheet)].find(CellKey(r, c));
        // When no TABLE record is found at the place named, TableAt stays -1 and the cell keeps
        // the result stored in the file.
        if (d[22] == ptgTbl) {
          f.Table = true;
          if (it != FIndex[size_t(f.Sheet)].end() && FCells[size_t(it->second)].Rec->TableRecord()) f.TableAt = it->second;
        } else if (it != FIndex[size_t(f.Sheet)].end() && FCells[size_t(it->second)].Rec->ArrayRecord() &&
                 int32_t(i) != it->second)
          f.Anchor = it->second;
        else if (it != FIndex[size_t(f.Sheet)].end() && FCells[size_t(it->second)].Rec->TableRecord())
          f.Table = true, f.TableAt = it->second;
      }
    }
    ReadIterationSettings();
    LoadExternalCaches();
    // The cached chains hold positions in FCells, which have just been renumbered; the same goes
    // for the dependency index below.
    FTableChains.clear();
    FBuilt = true;
    FDepIndexValid = false;
  }

  void ReadIterationSettings() {
    // ITERATION, CALCCOUNT and DELTA of the first worksheet's calculation settings.
    FIterate = false;
    // The loop ends after the first sheet that is a worksheet, whether or not it holds the
    // records.
    for (int32_t s = 0; s < FBook.SheetCount(); ++s) {
      TWorkSheet* ws = FBook.GetWorkSheets(s);
      if (!ws) continue;
      for (size_t i = 0; i < ws->FMiscRecords1.Count(); ++i) {
        TBaseRecord* r = ws->FMiscRecords1.Items(i);
        if (!r) continue;
        // Iteration was switched off before the loop, so a workbook without this record has it
        // off. The count and the delta keep their former values when theirs are absent or too
        // short.
        if (r->Id == 0x0011 && r->DataSize() >= 2) FIterate = GetWord(r->Data.data(), 0) != 0;
        else if (r->Id == 0x000C && r->DataSize() >= 2) FIterCount = GetWord(r->Data.data(), 0);
        else if (r->Id == 0x0010 && r->DataSize() >= 8) FIterDelta = GetDouble(r->Data.data(), 0);
      }
      break;
    }
  }

  // --- Reading cells --------------------------------------------------------------

  void AddDep(const TEvalArea& a) {
    // Nothing is recorded for loose tokens, which have no cell. A data table run records nothing
    // either, because it computes cells over again whose lists are complete and would only be
    // lengthened.
    if (FFrame.Cell < 0 || FWhatIf) return;
    TFCell& f = FCells[size_t(FFrame.Cell)];
    if (f.WideDeps) return;
    // Clipping an area and then walking it reports the same area twice in a row; comparing with
    // the last entry is enough to drop that.
    if (!f.Deps.empty() && f.Deps.back() == a) return;
    // The list is given up as a whole: with WideDeps set, AddDepEntries ignores the areas anyway.
    if (f.Deps.size() >= MaxDeps) {
      f.WideDeps = true;
      f.Deps.clear();
      return;
    }
    f.Deps.push_back(a);
  }

  static TEvalValue PlainCellValue(const TCellRecord* c) {
    if (c->Id == xlr_BOOLERR) {
      // The byte at offset 6 is the value and the one at 7 tells an error code from a boolean.
      const uint8_t* d = c->Data.data();
      if (d[7] != 0) return TEvalValue::Error(EvalErrFromCode(d[6]));
      return TEvalValue::Bool(d[6] != 0);
    }
    if (c->Id == xlr_BLANK) return TEvalValue();
    return VariantValue(c->GetValue());
  }

  // The same for a cell of a row, read where it is stored.
  static TEvalValue PlainSlotValue(const TCellRecordList& Row, size_t i) {
    // A null result means the cell is held as a full record and is read from that.
    const TCompactCell* c = Row.CompactAt(i);
    if (c == nullptr) return PlainCellValue(Row[i]);
    if (c->Kind == TCompactCell::BoolErr) {
      // The low byte is the value and the next one the error mark: 0x0107 is the error with code
      // 0x07, #DIV/0!, while 0x0001 is TRUE.
      if ((c->Value >> 8 & 0xFF) != 0) return TEvalValue::Error(EvalErrFromCode(static_cast<uint8_t>(c->Value)));
      return TEvalValue::Bool((c->Value & 0xFF) != 0);
    }
    if (c->Kind == TCompactCell::Blank) return TEvalValue();
    return VariantValue(Row.ValueAt(i));
  }

  static TEvalValue VariantValue(const TVariant& v) {
    switch (v.Type()) {
      case TVarType::Text: return TEvalValue::Text(v.AsText());
      case TVarType::Boolean: return TEvalValue::Bool(v.AsBool());
      case TVarType::Empty:
      case TVarType::Null: return TEvalValue();
      // The variant's own error is not carried over; it arrives in formulas as #VALUE!.
      case TVarType::Error: return TEvalValue::Error(TEvalErr::Value);
      default: return TEvalValue::Number(v.ToDouble());
    }
  }

  // The stored result of a formula (a data table's, or one not yet computed).
  static TEvalValue StoredResult(const TFormulaRecord* r) {
    const uint8_t* d = r->Data.data();
    // The result takes the eight bytes from offset 6. A last word of 0xFFFF marks something other
    // than a number, with its kind at offset 6 and a boolean or error code at offset 8.
    if (GetWord(d, 12) != 0xFFFF) return TEvalValue::Number(GetDouble(d, 6));
    switch (d[6]) {
      case 0: {
        // The text is not in these eight bytes, so it comes from the record's own value, with an
        // empty text when there is none.
        TVariant v = r->GetValue();
        return TEvalValue::Text(v.IsText() ? v.AsText() : std::u16string());
      }
      case 1: return TEvalValue::Bool(d[8] != 0);
      case 2: return TEvalValue::Error(EvalErrFromCode(d[8]));
      default: return TEvalValue::Text(u"");
    }
  }

  // A formula cell's value for the current evaluation: computed, or noted as
  // missing (Empty for now), or a cycle.
  TEvalValue FormulaValue(int32_t idx) {
    // The order of the tests matters: a done cell answers at once, a table cell without its record
    // has no formula to compute, and only then does a busy state mean a cycle.
    TFCell& f = FCells[size_t(idx)];
    if (f.State == csDone) return f.Value;
    if (f.Table && f.TableAt < 0) return StoredResult(f.Rec);
    if (f.State == csBusy) {
      // During iteration a busy cell is one of the cycle's members, and its value from the round
      // before is exactly what is wanted.
      if (FIterating) return f.Value;
      // The cycle is noted for Iterate, and 0 lets the reading formula finish.
      NoteCycle(idx);
      return TEvalValue::Number(0);
    }
    // The evaluation goes on with an empty value so that one run finds as many missing cells as it
    // can. Compute throws the result away because this list is not empty.
    FMissing.push_back(idx);
    return TEvalValue();
  }

  TEvalValue ReadCell(int32_t Sheet, int32_t Row, int32_t Col) {
    // A sheet outside the workbook gives #REF!, while an absent cell or a sheet that is no
    // worksheet reads as empty.
    if (Sheet < 0 || Sheet >= int32_t(FIndex.size())) return TEvalValue::Error(TEvalErr::Ref);
    // Substituted values are looked up before the records, since an input cell of a data table may
    // have no record at all.
    if (!FOverride.empty()) {
      auto o = FOverride.find(OverrideKey(Sheet, Row, Col));
      if (o != FOverride.end()) return o->second;
    }
    TWorkSheet* ws = FBook.GetWorkSheets(Sheet);
    if (!ws) return TEvalValue();
    size_t slot;
    TCellRecordList* row = ws->Cells().FindSlot(Row, Col, slot);
    if (!row) return TEvalValue();
    if (row->IsCompact()) return PlainSlotValue(*row, slot);
    TCellRecord* c = (*row)[slot];
    if (c->Id == xlr_FORMULA) {
      // A formula record that is not in the index answers with its stored result, because the
      // evaluator has no state for it.
      auto it = FIndex[size_t(Sheet)].find(CellKey(Row, Col));
      if (it != FIndex[size_t(Sheet)].end()) return FormulaValue(it->second);
      return StoredResult(static_cast<TFormulaRecord*>(c));
    }
    return PlainCellValue(c);
  }

  // --- TEvalContext ---------------------------------------------------------------

  int32_t CallerSheet() const override { return FFrame.Sheet; }
  int32_t CallerRow() const override { return FFrame.Row; }
  int32_t CallerCol() const override { return FFrame.Col; }
  bool InArrayFormula() const override { return FFrame.Array; }

  TEvalValue CellValue(int32_t Book, int32_t Sheet, int32_t Row, int32_t Col) override {
    Charge(1);
    // Cells of other workbooks come from the cache loaded by Build and do not change, so no
    // dependency is recorded.
    if (Book >= 0) return ExternalValue(Book, Sheet, Row, Col);
    TEvalArea a;
    a.Sheet1 = a.Sheet2 = Sheet, a.Row1 = a.Row2 = Row, a.Col1 = a.Col2 = Col;
    // Recorded even when the cell turns out to be empty, so that filling it later still makes the
    // reader dirty.
    AddDep(a);
    return ReadCell(Sheet, Row, Col);
  }

  void ForEachCell(const TEvalArea& a, TCellVisitor Visit) override {
    if (a.Book >= 0) {
      for (int32_t s = a.Sheet1; s <= a.Sheet2; ++s) {
        // Without cached values for the sheet the whole formula gets #REF!, raised here because
        // the visitor cannot be handed an error for the sheet as such.
        if (!FExtSheets.count(ExtKey(a.Book, s, 0, 0))) EvalFail(TEvalErr::Ref);
        // The cache is probed position by position, so the full area is charged before the loops
        // start.
        Charge(a.Rows() * a.Cols());
        for (int32_t r = a.Row1; r <= a.Row2 && r <= EvalMaxRow; ++r)
          for (int32_t c = a.Col1; c <= a.Col2; ++c) {
            auto it = FExtCells.find(ExtKey(a.Book, s, r, c));
            if (it != FExtCells.end() && !Visit(s, r, c, it->second)) return;
          }
      }
      return;
    }
    // The area is one dependency, however many cells are visited. The visitor sees cells that are
    // not empty, row by row, and ends the walk by returning false.
    AddDep(a);
    if (!FOverride.empty() && OverrideOutsideRecords(a)) {
      // A data table's input cell that has no record of its own: read cell by
      // cell over the used part and the input cells.
      TEvalArea u = ClipToUsed(a);
      // The used part is stretched to take in input cells beyond it: with a used part ending at
      // row 10 and an input at row 20, the walk goes to row 20.
      for (const auto& [k, v] : FOverride) {
        const int32_t r = int32_t((k >> 8) & 0xFFFFFF), c = int32_t(k & 0xFF);
        if (int32_t(k >> 32) >= a.Sheet1 && int32_t(k >> 32) <= a.Sheet2 && r >= a.Row1 && r <= a.Row2 &&
            c >= a.Col1 && c <= a.Col2)
          u.Row2 = std::max(u.Row2, r), u.Col2 = std::max(u.Col2, c);
      }
      Charge(std::max<int64_t>(u.Cells(), 0));
      for (int32_t s = u.Sheet1; s <= u.Sheet2; ++s)
        for (int32_t r = u.Row1; r <= u.Row2; ++r)
          for (int32_t c = u.Col1; c <= u.Col2; ++c) {
            const TEvalValue v = ReadCell(s, r, c);
            if (!v.IsEmpty() && !Visit(s, r, c, v)) return;
          }
      return;
    }
    // Walks the records and not the positions of the area, so a reference to a whole column costs
    // about as much as the rows in use.
    for (int32_t s = std::max(a.Sheet1, 0); s <= a.Sheet2 && s < int32_t(FIndex.size()); ++s) {
      TWorkSheet* ws = FBook.GetWorkSheets(s);
      if (!ws) continue;
      TCellList& cl = ws->Cells();
      const int32_t last = std::min(a.Row2, FLastRow[size_t(s)]);
      for (int32_t r = std::max(a.Row1, 0); r <= last; ++r) {
        TCellRecordList* row = cl.Row(r);
        if (!row || row->Count() == 0) continue;
        int32_t i = 0;
        row->Find(a.Col1, i);
        Charge(1);
        for (size_t k = size_t(i); k < row->Count(); ++k) {
          if (!row->HasCell(k)) continue;
          const int32_t col = row->ColumnAt(k);
          // Relies on the rows having been sorted by Build.
          if (col > a.Col2) break;
          if (col < a.Col1) continue;
          Charge(1);
          TEvalValue v;
          // A substituted value takes the place of whatever the record holds, formula or not.
          auto o = FOverride.empty() ? FOverride.end() : FOverride.find(OverrideKey(s, r, col));
          if (o != FOverride.end()) {
            v = o->second;
          } else if (row->IdAt(k) == xlr_FORMULA) {
            auto it = FIndex[size_t(s)].find(CellKey(r, col));
            v = it != FIndex[size_t(s)].end() ? FormulaValue(it->second)
                                               : StoredResult(static_cast<TFormulaRecord*>((*row)[k]));
          } else {
            v = PlainSlotValue(*row, k);
          }
          // This also passes over formulas noted as missing, which are empty for now; the run is
          // repeated once they are computed.
          if (v.IsEmpty()) continue;
          if (!Visit(s, r, col, v)) return;
        }
      }
    }
  }

  TEvalArea ClipToUsed(const TEvalArea& a) override {
    // Cuts the last row and column to the used part of the sheets and leaves the first ones alone.
    // On empty sheets the limits are -1, so the result ends before it starts and callers have to
    // test for that.
    TEvalArea u = a;
    if (a.Book >= 0) return u;
    int32_t lr = -1, lc = -1;
    for (int32_t s = std::max(a.Sheet1, 0); s <= a.Sheet2 && s < int32_t(FLastRow.size()); ++s)
      lr = std::max(lr, FLastRow[size_t(s)]), lc = std::max(lc, FLastCol[size_t(s)]);
    u.Row2 = std::min(a.Row2, lr);
    u.Col2 = std::min(a.Col2, lc);
    // The area is recorded as it was written and not as clipped, so that a cell added below the
    // used part still reaches this formula.
    AddDep(a);
    return u;
  }

  bool Dates1904() const override { return FBook.Globals().GetIs1904(); }
  int32_t SheetCount() const override { return FBook.SheetCount(); }
  std::u16string SheetName(int32_t Sheet) const override { return FBook.Globals().GetSheetName(Sheet); }
  int32_t FindSheet(std::u16string_view Name) const override {
    // Both names are compared in upper case, so the search ignores case; -1 means no such sheet.
    const std::u16string u = EvalUpper(Name);
    for (int32_t s = 0; s < FBook.SheetCount(); ++s)
      if (EvalUpper(FBook.Globals().GetSheetName(s)) == u) return s;
    return -1;
  }
  std::u16string FileName() const override { return FFileName; }
  std::u16string CellFormat(int32_t Sheet, int32_t Row, int32_t Col) override {
    TWorkSheet* ws = Sheet >= 0 && Sheet < FBook.SheetCount() ? FBook.GetWorkSheets(Sheet) : nullptr;
    if (!ws) return u"General";
    size_t slot;
    const TCellRecordList* row = ws->Cells().FindSlot(Row, Col, slot);
    // A position without a cell takes the format its row or column would give it.
    const int32_t xf = row ? row->XFAt(slot) : ws->Cells().DefaultXF(Row, Col);
    TWorkbookGlobals& g = FBook.Globals();
    // An index that leads to no format record falls back to General, so the caller gets a usable
    // format.
    if (xf < 0 || size_t(xf) >= g.XF().Count() || !g.XF()[size_t(xf)]) return u"General";
    std::u16string f = g.Formats().GetFormat(g.XF()[size_t(xf)]->FormatIndex());
    return f.empty() ? u"General" : f;
  }

  std::u16string FormatNumber(double v, std::u16string_view Format) override {
    static const TFormatSettings Settings;
    uint32_t color = 0;
    return XlsFormatValue1904(TVariant(v), Format, Dates1904(), color, &Settings);
  }
  double Random() override { return std::uniform_real_distribution<double>(0.0, 1.0)(FRandom); }
  double Now() override {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    double day = 0;
    // The C library counts years from 1900 and months from 0, while EvalDateSerial takes the full
    // year and months from 1.
    EvalDateSerial(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, Dates1904(), day);
    // The time of day is the fraction of the serial: 18:00:00 is 64800 seconds, and 64800 / 86400
    // is 0.75.
    return day + (tm.tm_hour * 3600.0 + tm.tm_min * 60.0 + tm.tm_sec) / 86400.0;
  }
  void Charge(int64_t Work) override {
    // Callers charge before they allocate or loop, so that an oversized job is stopped with
    // #VALUE! before it begins.
    FWork += Work;
    if (FWork > FWorkBound) EvalFail(TEvalErr::Value);
  }

  TEvalValue ParseReference(std::u16string_view Text, bool A1) override;

  bool RowHidden(int32_t Sheet, int32_t Row) override {
    TWorkSheet* ws = Sheet >= 0 && Sheet < FBook.SheetCount() ? FBook.GetWorkSheets(Sheet) : nullptr;
    return ws && ws->GetRowHidden(Row);
  }
  // Known once the cell was computed; SUBTOTAL cells read by a SUBTOTAL are
  // computed before it.
  bool HoldsSubtotal(int32_t Sheet, int32_t Row, int32_t Col) override {
    // The flag is looked up by cell, and a cell that holds no formula answers false.
    if (Sheet < 0 || size_t(Sheet) >= FIndex.size()) return false;
    auto it = FIndex[size_t(Sheet)].find(CellKey(Row, Col));
    return it != FIndex[size_t(Sheet)].end() && FCells[size_t(it->second)].Subtotal;
  }

  // Lookup lines of plain cells, by area; an empty entry when the area holds a
  // formula. Cleared whenever a cell changes.
  struct TAreaHash {
    size_t operator()(const TEvalArea& a) const {
      // The book and the second sheet are left out of the hash. LookupLine admits lines on one
      // sheet of this workbook, so those two add nothing, and equality still compares all fields.
      return std::hash<uint64_t>()((uint64_t(uint32_t(a.Sheet1)) << 48) ^ (uint64_t(uint32_t(a.Row1)) << 24) ^
                                   (uint64_t(uint32_t(a.Row2)) << 8) ^ uint64_t(uint32_t(a.Col1)) ^
                                   (uint64_t(uint32_t(a.Col2)) << 40));
    }
  };
  // A null pointer is a remembered answer as well, so that a line with formulas is not scanned
  // again. Vectors handed out stay valid until the map is cleared.
  std::unordered_map<TEvalArea, std::unique_ptr<std::vector<TEvalValue>>, TAreaHash> FLines;

  const std::vector<TEvalValue>* LookupLine(const TEvalArea& Line) override {
    // Null tells the caller that there is no ready line and it has to read the cells itself. That
    // is so while data table inputs are substituted, because the stored lines know nothing of
    // them.
    if (FWhatIf || Line.Book >= 0 || Line.Sheet1 != Line.Sheet2 || (Line.Rows() > 1 && Line.Cols() > 1)) return nullptr;
    // Recorded before the cache is consulted: a second formula using the same line needs the
    // dependency just as the first one did.
    AddDep(Line);
    auto it = FLines.find(Line);
    if (it == FLines.end()) {
      std::unique_ptr<std::vector<TEvalValue>> v;
      const TEvalArea u = ClipToUsed(Line);
      bool plain = true;
      if (u.Row2 >= u.Row1 && u.Col2 >= u.Col1) {
        const bool vertical = Line.Cols() == 1;
        // A line one column wide runs down the rows, any other along the columns, so a single cell
        // counts as vertical. Positions without a record stay empty values.
        v = std::make_unique<std::vector<TEvalValue>>(size_t(vertical ? u.Rows() : u.Cols()));
        Charge(int64_t(v->size()));
        TWorkSheet* ws = Line.Sheet1 < int32_t(FIndex.size()) ? FBook.GetWorkSheets(Line.Sheet1) : nullptr;
        if (ws) {
          TCellList& cl = ws->Cells();
          for (int32_t r = u.Row1; r <= u.Row2 && plain; ++r) {
            TCellRecordList* row = cl.Row(r);
            if (!row || row->Count() == 0) continue;
            int32_t i = 0;
            row->Find(u.Col1, i);
            for (size_t k = size_t(i); k < row->Count(); ++k) {
              if (!row->HasCell(k)) continue;
              const int32_t col = row->ColumnAt(k);
              if (col > u.Col2) break;
              if (col < u.Col1) continue;
              // A formula's value depends on the order of computing, so one formula makes the
              // whole line unfit for keeping.
              if (row->IdAt(k) == xlr_FORMULA) {
                plain = false;
                break;
              }
              (*v)[size_t(vertical ? r - u.Row1 : col - u.Col1)] = PlainSlotValue(*row, k);
            }
          }
        }
      } else {
        // The line lies wholly outside the used part: an empty vector, which is different from
        // null and means there is nothing in it.
        v = std::make_unique<std::vector<TEvalValue>>();
      }
      if (!plain) v.reset();
      it = FLines.emplace(Line, std::move(v)).first;
    }
    return it->second.get();
  }

  // --- External workbooks ---------------------------------------------------------

  // The values Excel cached of other workbooks' cells (XCT and CRN records).
  std::unordered_map<uint64_t, TEvalValue> FExtCells;
  // Holds the sheets that have cached values, under their key with row and column 0. It tells a
  // sheet without a cache from a cell the cache lacks.
  std::unordered_map<uint64_t, bool> FExtSheets;
  static uint64_t ExtKey(int32_t Book, int32_t Sheet, int32_t Row, int32_t Col) {
    // Sixteen bits of book, sixteen of sheet, then the row above eight bits of column: book 1,
    // sheet 2, row 3, column 4 gives 0x0001000200000304.
    return (uint64_t(uint32_t(Book) & 0xFFFF) << 48) | (uint64_t(uint32_t(Sheet) & 0xFFFF) << 32) |
           (uint64_t(uint32_t(Row)) << 8) | uint64_t(uint32_t(Col) & 0xFF);
  }

  void LoadExternalCaches() {
    FExtCells.clear();
    FExtSheets.clear();
    const TSupBookRecordList& sbs = FBook.Globals().References().SupBooks();
    for (size_t b = 0; b < sbs.Count(); ++b) {
      const TBaseRecordList& recs = sbs.SupBook(b)->ExternNames();
      // The CRN records that follow an XCT record belong to its sheet; until one is seen they have
      // no sheet and are skipped.
      int32_t sheet = -1;
      for (size_t i = 0; i < recs.Count(); ++i) {
        const TBaseRecord* r = recs[i];
        if (!r) continue;
        const uint8_t* d = r->Data.data();
        const size_t n = r->DataSize();
        if (r->Id == xlr_XCT) {
          sheet = n >= 4 ? GetWord(d, 2) : -1;
          if (sheet >= 0) FExtSheets[ExtKey(int32_t(b), sheet, 0, 0)] = true;
          continue;
        }
        if (r->Id != xlr_CRN || sheet < 0 || n < 4) continue;
        // The last column comes before the first one in the record, and the row follows as a word.
        const int32_t last = d[0], first = d[1], row = GetWord(d, 2);
        size_t pos = 4;
        for (int32_t c = first; c <= last && pos < n; ++c) {
          const uint8_t kind = d[pos++];
          TEvalValue v;
          if (kind == 0x02) {
            // A record cut short ends the loop here; the values read before that point are kept.
            if (pos + 3 > n) break;
            const size_t len = GetWord(d, pos);
            const bool wide = d[pos + 2] & 1;
            pos += 3;
            if (pos + len * (wide ? 2 : 1) > n) break;
            std::u16string t(len, u'\0');
            for (size_t k = 0; k < len; ++k) t[k] = wide ? char16_t(GetWord(d, pos + 2 * k)) : char16_t(d[pos + k]);
            pos += len * (wide ? 2 : 1);
            v = TEvalValue::Text(std::move(t));
          } else {
            // Every kind but text takes eight bytes. An unknown kind is stepped over with its
            // value left empty, and empty values are not stored.
            if (pos + 8 > n) break;
            if (kind == 0x01) v = TEvalValue::Number(GetDouble(d, pos));
            else if (kind == 0x04) v = TEvalValue::Bool(d[pos] != 0);
            else if (kind == 0x10) v = TEvalValue::Error(EvalErrFromCode(d[pos]));
            pos += 8;
          }
          if (!v.IsEmpty()) FExtCells[ExtKey(int32_t(b), sheet, row, c)] = std::move(v);
        }
      }
    }
  }

  // Without a cache of the sheet the reference cannot be followed (#REF!);
  // a cell the cache does not hold is empty.
  TEvalValue ExternalValue(int32_t Book, int32_t Sheet, int32_t Row, int32_t Col) {
    if (!FExtSheets.count(ExtKey(Book, Sheet, 0, 0))) return TEvalValue::Error(TEvalErr::Ref);
    auto it = FExtCells.find(ExtKey(Book, Sheet, Row, Col));
    return it == FExtCells.end() ? TEvalValue() : it->second;
  }

  // --- Cycles ---------------------------------------------------------------------

  bool FIterating = false;
  // Data tables: the values put in place of input cells (and of the cells
  // computed from them) while a table cell is computed.
  bool FWhatIf = false;
  // Filled while EvaluateTable computes a chain and empty otherwise, so a plain read pays for no
  // more than the test for emptiness.
  std::unordered_map<uint64_t, TEvalValue> FOverride;
  // Keyed by the formula and its input cells, so the cells of a table that share a formula share
  // its chain. Dropped at each recalculation, because the chains come from recorded dependencies.
  std::unordered_map<uint64_t, std::vector<int32_t>> FTableChains;
  static uint64_t OverrideKey(int32_t Sheet, int32_t Row, int32_t Col) {
    // The sheet goes above a CellKey: sheet 1, row 2, column 3 is 0x100000203. The loops over
    // FOverride take the key apart again by the same shifts.
    return (uint64_t(uint32_t(Sheet)) << 32) | CellKey(Row, Col);
  }
  bool OverrideOutsideRecords(const TEvalArea& a) {
    for (const auto& [k, v] : FOverride) {
      const int32_t s = int32_t(k >> 32), r = int32_t((k >> 8) & 0xFFFFFF), c = int32_t(k & 0xFF);
      if (s < a.Sheet1 || s > a.Sheet2 || r < a.Row1 || r > a.Row2 || c < a.Col1 || c > a.Col2) continue;
      TWorkSheet* ws = FBook.GetWorkSheets(s);
      size_t slot;
      // An input cell of the area without a record would be passed over by a walk along the
      // records, so ForEachCell has to go position by position.
      if (!ws || !ws->Cells().FindSlot(r, c, slot)) return true;
    }
    return false;
  }
  TEvalValue EvaluateTable(int32_t idx);
  const std::vector<int32_t>* TableChain(int32_t Formula, std::span<const uint64_t> Inputs);
  // Each set lists the members of one cycle. Compute fills the list by way of NoteCycle, and
  // Iterate settles it once everything else has a value.
  std::vector<std::vector<int32_t>> FCycleSets;

  void NoteCycle(int32_t idx) {
    FSawCycle = true;
    // The busy cells from idx up the stack form the cycle.
    std::vector<int32_t> members;
    bool in = false;
    // Cells on the stack that are not busy were merely queued. With A, B, X, C on the stack, X
    // still dirty and C reading A, the cycle is A, B, C.
    for (int32_t s : FStack) {
      if (s == idx) in = true;
      if (in && FCells[size_t(s)].State == csBusy &&
          (members.empty() || members.back() != s))
        members.push_back(s);
    }
    if (FFrame.Cell >= 0 && (members.empty() || members.back() != FFrame.Cell)) members.push_back(FFrame.Cell);
    // A cell evaluated again runs into the same cycle again, and one entry is enough.
    for (auto& m : FCycleSets)
      if (m == members) return;
    FCycleSets.push_back(std::move(members));
  }

  std::u16string CellName(int32_t idx) const {
    const TFCell& f = FCells[size_t(idx)];
    std::u16string col;
    // Column letters count from 1 without a zero digit: column index 27 becomes 28, which gives B
    // and then, from 27 / 26 = 1, A, so the name is AB.
    for (int32_t c = f.Col + 1; c > 0; c = (c - 1) / 26) col.insert(col.begin(), char16_t(u'A' + (c - 1) % 26));
    std::u16string r = EvalNumberToText(f.Row + 1);
    return FBook.Globals().GetSheetName(f.Sheet) + u"!" + col + r;
  }

  // --- Token interpreter ----------------------------------------------------------

  struct TItem {
    TEvalValue V;
    // The token, or an operand it was computed from, asked for whole arrays; Operand then keeps an
    // area as an array even outside an array formula.
    bool ArrayClass = false;
    bool FnName = false;  // an add-in's name, for function 255 (as an operand, #NAME?)
    std::u16string Fn;
  };

  TEvalValue Run(const TRpn& Rpn, int32_t Depth);
  TEvalValue RunName(int32_t NameIndex, int32_t Depth);
  TEvalValue Operand(const TItem& it);
  TEvalValue Binary(uint8_t Op, const TEvalValue& a, const TEvalValue& b);
  TEvalValue Unary(uint8_t Op, const TEvalValue& a);
  TEvalValue Call(int32_t Index, std::vector<TItem>& Stack, int32_t Argc);
  bool ExternRef(int32_t Ixti, TEvalArea& a);

  TEvalValue EvaluateCell(int32_t idx);
  void Compute(int32_t idx);
  void Store(TFCell& f);
  TEvalValue FinalValue(const TEvalValue& v);
  TEvalValue ArrayOfRange(const TEvalValue& v, int32_t Rows, int32_t Cols);

  void RecalcAll();
  void Iterate();
  void BuildDepIndex();
  void MarkDirtyFrom(int32_t Sheet, int32_t Row, int32_t Col, std::vector<int32_t>& Work);
  void UpdateDirty();
};

// --- Operands and operators ------------------------------------------------------

TEvalValue TXlsEvaluator::TImpl::Operand(const TItem& it) {
  // Turns a reference into values at the moment an operator needs them. Function arguments skip
  // this step and reach the function as references.
  const TEvalValue& v = it.V;
  if (!v.IsRef()) return v;
  auto areas = v.Areas();
  // A union of several areas has no single value or rectangle to stand for it.
  if (areas.size() != 1) return TEvalValue::Error(TEvalErr::Value);
  const TEvalArea& a = areas[0];
  if (a.IsCell()) return CellValue(a.Book, a.Sheet1, a.Row1, a.Col1);
  if (a.Sheet1 != a.Sheet2) return TEvalValue::Error(TEvalErr::Value);
  if (FFrame.Array || it.ArrayClass) {
    // Charged before the array is made, so that a huge area fails here and the sizes below fit
    // their type.
    Charge(a.Cells());
    TEvalArray m(int32_t(a.Rows()), int32_t(a.Cols()));
    // Each element is read, and recorded as a dependency, on its own; more than MaxDeps of them
    // turn the formula into one that reads everything.
    for (int32_t r = 0; r < m.Rows(); ++r)
      for (int32_t c = 0; c < m.Cols(); ++c) m.At(r, c) = CellValue(a.Book, a.Sheet1, a.Row1 + r, a.Col1 + c);
    return TEvalValue::Array(std::move(m));
  }
  // Outside an array context the area has to come down to one value, which is left to the argument
  // helper.
  TEvalValue one[] = {v};
  TEvalArgs args(*this, one);
  return args.Value(0);
}

namespace {

// False means no number can be had, with the reason in e. An empty value counts as 0 and a boolean
// as 0 or 1; a text that does not read as a number is #VALUE!.
bool ToNum(const TEvalValue& v, bool Dates1904, double& d, TEvalErr& e) {
  switch (v.Kind()) {
    case K::Empty: d = 0; return true;
    case K::Number:
    case K::Bool: d = v.Num(); return true;
    case K::Error: e = v.Err(); return false;
    case K::Text:
      if (EvalTextToNumber(v.Str(), Dates1904, d)) return true;
      e = TEvalErr::Value;
      return false;
    default: e = TEvalErr::Value; return false;
  }
}

// The counterpart for text: empty becomes an empty text and booleans their English names, while
// errors pass through e.
bool ToStr(const TEvalValue& v, std::u16string& s, TEvalErr& e) {
  switch (v.Kind()) {
    case K::Empty: s.clear(); return true;
    case K::Number: s = EvalNumberToText(v.Num()); return true;
    case K::Bool: s = v.BoolVal() ? u"TRUE" : u"FALSE"; return true;
    case K::Text: s = v.Str(); return true;
    case K::Error: e = v.Err(); return false;
    default: e = TEvalErr::Value; return false;
  }
}

TEvalValue ScalarBinary(uint8_t Op, const TEvalValue& a, const TEvalValue& b, bool Dates1904) {
  TEvalErr e = TEvalErr::Value;
  if (Op == ptgConcat) {
    std::u16string x, y;
    // The left side is converted first, so when both sides are errors the left one is the result;
    // arithmetic below keeps the same order.
    if (!ToStr(a, x, e) || !ToStr(b, y, e)) return TEvalValue::Error(e);
    if (x.size() + y.size() > MaxEvalText) return TEvalValue::Error(TEvalErr::Value);
    return TEvalValue::Text(x + y);
  }
  // The comparison tokens are consecutive numbers, so one range test catches the six of them.
  if (Op >= ptgLT && Op <= ptgNE) {
    // EvalCompare ranks numbers, texts and booleans and has no place for errors, so these are
    // returned before it is called.
    if (a.IsError()) return a;
    if (b.IsError()) return b;
    const int32_t c = EvalCompare(a, b);
    switch (Op) {
      case ptgLT: return TEvalValue::Bool(c < 0);
      case ptgLE: return TEvalValue::Bool(c <= 0);
      case ptgEQ: return TEvalValue::Bool(c == 0);
      case ptgGE: return TEvalValue::Bool(c >= 0);
      case ptgGT: return TEvalValue::Bool(c > 0);
      default: return TEvalValue::Bool(c != 0);
    }
  }
  double x, y;
  if (!ToNum(a, Dates1904, x, e) || !ToNum(b, Dates1904, y, e)) return TEvalValue::Error(e);
  double r = 0;
  switch (Op) {
    case ptgAdd: r = x + y; break;
    case ptgSub: r = x - y; break;
    case ptgMul: r = x * y; break;
    case ptgDiv:
      // Tested before dividing, so 0 / 0 is #DIV/0! too and not the #NUM! that a result without a
      // finite value gives below.
      if (y == 0) return TEvalValue::Error(TEvalErr::Div0);
      r = x / y;
      break;
    case ptgPower:
      // Zero to the power of zero is #NUM!, and zero to a negative power is a division by zero.
      if (x == 0 && y == 0) return TEvalValue::Error(TEvalErr::Num);
      if (x == 0 && y < 0) return TEvalValue::Error(TEvalErr::Div0);
      r = std::pow(x, y);
      break;
    default: return TEvalValue::Error(TEvalErr::Value);
  }
  // Catches overflow, such as 1E200 * 1E200, and powers without a real result, such as -8 to the
  // power of 0.5.
  if (!std::isfinite(r)) return TEvalValue::Error(TEvalErr::Num);
  return TEvalValue::Number(r);
}

}  // namespace

TEvalValue TXlsEvaluator::TImpl::Binary(uint8_t Op, const TEvalValue& a, const TEvalValue& b) {
  const bool d1904 = Dates1904();
  if (!a.IsArray() && !b.IsArray()) return ScalarBinary(Op, a, b, d1904);
  auto dims = [](const TEvalValue& v, int32_t& r, int32_t& c) {
    if (v.IsArray()) r = v.Arr().Rows(), c = v.Arr().Cols();
    else r = c = 1;
  };
  int32_t ra, ca, rb, cb;
  dims(a, ra, ca);
  dims(b, rb, cb);
  // The result spans the larger side in each direction, and a side with one row or column repeats:
  // 3 by 1 with 1 by 2 gives 3 by 2. With 2 by 1 and 3 by 1 the third row is #N/A.
  const int32_t rows = std::max(ra, rb), cols = std::max(ca, cb);
  Charge(int64_t(rows) * cols);
  TEvalArray out(rows, cols);
  auto at = [](const TEvalValue& v, int32_t R, int32_t C, int32_t r, int32_t c, bool& outside) -> TEvalValue {
    if (!v.IsArray()) return v;
    // A side of length 1 maps each position onto its single row or column; a longer one is read
    // position by position and may run out.
    int32_t rr = R == 1 ? 0 : r, cc = C == 1 ? 0 : c;
    if (rr >= R || cc >= C) return outside = true, TEvalValue();
    return v.Arr().At(rr, cc);
  };
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c) {
      bool outside = false;
      TEvalValue x = at(a, ra, ca, r, c, outside), y = at(b, rb, cb, r, c, outside);
      out.At(r, c) = outside ? TEvalValue::Error(TEvalErr::NA) : ScalarBinary(Op, x, y, d1904);
    }
  return TEvalValue::Array(std::move(out));
}

TEvalValue TXlsEvaluator::TImpl::Unary(uint8_t Op, const TEvalValue& a) {
  auto one = [&](const TEvalValue& v) -> TEvalValue {
    // A leading plus changes nothing, so a text stays a text and is not read as a number.
    if (Op == ptgUplus) return v;
    double x;
    TEvalErr e = TEvalErr::Value;
    if (!ToNum(v, Dates1904(), x, e)) return TEvalValue::Error(e);
    // Two operators are left at this point, minus and percent, so whatever is not a minus divides
    // by 100.
    return TEvalValue::Number(Op == ptgUminus ? -x : x / 100);
  };
  if (!a.IsArray()) return one(a);
  TEvalArray out(a.Arr().Rows(), a.Arr().Cols());
  for (int32_t r = 0; r < out.Rows(); ++r)
    for (int32_t c = 0; c < out.Cols(); ++c) out.At(r, c) = one(a.Arr().At(r, c));
  return TEvalValue::Array(std::move(out));
}

// Resolves the sheet index of a 3-D reference to a book and a range of sheets. On false the area
// must not be used, and the callers push #REF! in its place.
bool TXlsEvaluator::TImpl::ExternRef(int32_t Ixti, TEvalArea& a) {
  const TReferences& refs = FBook.Globals().References();
  if (Ixti < 0 || size_t(Ixti) >= refs.ExternRefs().Count()) return false;
  const TExternRef& r = refs.ExternRefs()[size_t(Ixti)];
  const TSupBookRecordList& sbs = refs.SupBooks();
  if (r.SupBookRecord >= sbs.Count()) return false;
  const TSupBookRecord* sb = sbs.SupBook(r.SupBookRecord);
  if (r.FirstSheet == ExternSheetNoSheet || r.FirstSheet == ExternSheetDeleted || r.LastSheet == ExternSheetDeleted)
    return false;
  if (sb->IsLocal()) {
    a.Book = -1;
    // The sheets of this workbook are checked against its count. Those of another workbook are
    // numbered in its own list, so the check does not apply to them.
    if (r.FirstSheet >= FBook.SheetCount() || r.LastSheet >= FBook.SheetCount()) return false;
  } else if (sb->IsAddIn()) {
    return false;
  } else {
    a.Book = r.SupBookRecord;
  }
  // The two sheets may be stored in either order, while loops over an area run from the first to
  // the last.
  a.Sheet1 = std::min(r.FirstSheet, r.LastSheet);
  a.Sheet2 = std::max(r.FirstSheet, r.LastSheet);
  return true;
}

namespace {

// The row and column of a reference token; relative parts of the N forms are
// offsets from the caller.
void DecodeCell(const uint8_t* p, bool Relative, int32_t BaseRow, int32_t BaseCol, int32_t& Row, int32_t& Col) {
  // The second word holds the column in its low byte and two marks on top: 0x8000 for a relative
  // row and 0x4000 for a relative column.
  const uint16_t rw = GetWord(p, 0), cw = GetWord(p, 2);
  Row = rw;
  Col = cw & 0xFF;
  if (!Relative) return;
  // The offset is signed and wraps around the sheet: an offset of 0xFFFF, that is -1, seen from
  // row 0 gives row 65535. Columns wrap the same way within 256.
  if (cw & 0x8000) Row = (BaseRow + int16_t(rw)) & 0xFFFF;
  if (cw & 0x4000) Col = (BaseCol + int8_t(cw & 0xFF)) & 0xFF;
}

void DecodeArea(const uint8_t* p, bool Relative, int32_t BaseRow, int32_t BaseCol, TEvalArea& a) {
  const uint16_t r1 = GetWord(p, 0), r2 = GetWord(p, 2), c1 = GetWord(p, 4), c2 = GetWord(p, 6);
  a.Row1 = r1, a.Row2 = r2, a.Col1 = c1 & 0xFF, a.Col2 = c2 & 0xFF;
  if (Relative) {
    if (c1 & 0x8000) a.Row1 = (BaseRow + int16_t(r1)) & 0xFFFF;
    if (c1 & 0x4000) a.Col1 = (BaseCol + int8_t(c1 & 0xFF)) & 0xFF;
    if (c2 & 0x8000) a.Row2 = (BaseRow + int16_t(r2)) & 0xFFFF;
    if (c2 & 0x4000) a.Col2 = (BaseCol + int8_t(c2 & 0xFF)) & 0xFF;
  }
  // Wrapped offsets, or the order in the token, can leave the corners reversed. The rest of the
  // evaluator expects the first row and column not to exceed the last.
  if (a.Row1 > a.Row2) std::swap(a.Row1, a.Row2);
  if (a.Col1 > a.Col2) std::swap(a.Col1, a.Col2);
}

// Thrown when a token stream cannot be decoded. EvaluateCell and EvaluateTokens turn it into
// #VALUE!, so one damaged formula does not stop the others.
struct EBadTokens {};

// Has to come before a read from the tokens or the extra data, as the reads themselves check
// nothing.
void Need(size_t Pos, size_t Size, size_t Limit) {
  if (Pos + Size > Limit) throw EBadTokens{};
}

std::u16string ReadBiffString(std::span<const uint8_t> d, size_t& pos, size_t LenBytes) {
  // Asks for one byte beyond the length, for the option byte whose lowest bit tells two-byte from
  // one-byte characters.
  Need(pos, LenBytes + 1, d.size());
  size_t n = LenBytes == 1 ? d[pos] : GetWord(d.data(), pos);
  pos += LenBytes;
  const bool wide = d[pos] & 1;
  ++pos;
  // Checked before the string is made, so a false length cannot allocate more than the data could
  // fill.
  Need(pos, n * (wide ? 2 : 1), d.size());
  std::u16string s(n, u'\0');
  for (size_t i = 0; i < n; ++i) s[i] = wide ? char16_t(GetWord(d.data(), pos + 2 * i)) : char16_t(d[pos + i]);
  pos += n * (wide ? 2 : 1);
  return s;
}

}  // namespace

TEvalValue TXlsEvaluator::TImpl::Call(int32_t Index, std::vector<TItem>& Stack, int32_t Argc) {
  // The arguments are the top Argc items. The count comes from the token or the function table,
  // and a stack with fewer items means a broken stream.
  if (Argc < 0 || size_t(Argc) > Stack.size()) throw EBadTokens{};
  const size_t base = Stack.size() - size_t(Argc);
  const TFnEntry* fn = nullptr;
  size_t first = base;
  if (Index == 255) {
    // An add-in or a macro function: the first argument names it.
    if (Argc == 0) throw EBadTokens{};
    const TItem& nameItem = Stack[base];
    // The item with the name is not an argument, so the arguments start one further up, while the
    // final resize removes the name as well.
    first = base + 1;
    // When the first item is not a function name, fn stays null and the call gives #NAME? without
    // being listed as a missing function.
    if (nameItem.FnName) {
      fn = FindAddInFn(nameItem.Fn);
      if (!fn) {
        NoteMissingFn(nameItem.Fn);
      }
    }
  } else {
    // SUBTOTAL: the mark lets another SUBTOTAL find out through HoldsSubtotal that this cell is
    // one.
    if (Index == 344 && FFrame.Cell >= 0) FCells[size_t(FFrame.Cell)].Subtotal = true;
    fn = FindBuiltinFn(Index);
    if (!fn) {
      // A function without an implementation is reported by its name, or by its number when the
      // table does not reach that far.
      std::u16string n = Index >= 0 && Index < FuncNameCount ? std::u16string(FuncNameArray()[size_t(Index)].Name)
                                                             : EvalNumberToText(Index);
      NoteMissingFn(n);
    }
  }
  TEvalValue r;
  if (!fn) {
    r = TEvalValue::Error(TEvalErr::Name);
  } else {
    // Volatility may come from the implementation's flags or from the function table. It is noted
    // on the cell and becomes effective when the pass lists its volatile cells.
    if ((fn->Flags & fnVolatile) || (fn->Index >= 0 && fn->Index < FuncNameCount && FuncNameArray()[size_t(fn->Index)].Volatile))
      if (FFrame.Cell >= 0) FCells[size_t(FFrame.Cell)].Volatile = true;
    std::vector<TEvalValue> args;
    args.reserve(Stack.size() - first);
    // Values are moved out because their stack items are dropped right after the call. References
    // arrive unresolved, so a function decides itself how to read them.
    for (size_t i = first; i < Stack.size(); ++i) args.push_back(std::move(Stack[i].V));
    r = InvokeFn(*fn, *this, args);
  }
  Stack.resize(base);
  return r;
}

TEvalValue TXlsEvaluator::TImpl::RunName(int32_t NameIndex, int32_t Depth) {
  TNameRecordList& names = FBook.Globals().Names();
  // Name numbers in tokens start at 1, so the record is found one position lower.
  if (NameIndex < 1 || size_t(NameIndex) > names.Count()) return TEvalValue::Error(TEvalErr::Name);
  if (Depth >= MaxNameDepth) return TEvalValue::Error(TEvalErr::Value);
  TNameRecord* n = names[size_t(NameIndex - 1)];
  const size_t pos = n->TokenPos(), len = n->TokenLength();
  if (len == 0 || pos + len > n->DataSize()) return TEvalValue::Error(TEvalErr::Name);
  // The bytes after the name's tokens are its array constant data, so a name brings its own Extra.
  TRpn rpn{{n->Data.data() + pos, len}, {n->Data.data() + pos + len, n->DataSize() - pos - len}};
  // The name runs in the caller's frame: relative tokens count from the calling cell, and what the
  // name reads is a dependency of that cell. The result may still be a reference.
  return Run(rpn, Depth + 1);
}

// A stack machine over postfix tokens: operands are pushed, and operators and functions replace
// theirs by a result. References stay unresolved on the stack as long as possible, since the
// reference operators and many functions need the areas and not the values.
TEvalValue TXlsEvaluator::TImpl::Run(const TRpn& Rpn, int32_t Depth) {
  std::vector<TItem> st;
  const std::span<const uint8_t> t = Rpn.Tokens;
  // Moves forward across the whole run. Each token with extra data has to advance it by its full
  // size, or the array constants after it are read from the wrong place.
  size_t extraPos = 0;
  size_t i = 0;
  auto pop = [&]() {
    if (st.empty()) throw EBadTokens{};
    TItem it = std::move(st.back());
    st.pop_back();
    return it;
  };
  auto push = [&](TEvalValue v, bool arr = false) {
    TItem it;
    it.V = std::move(v);
    it.ArrayClass = arr;
    st.push_back(std::move(it));
  };
  while (i < t.size()) {
    Charge(1);
    const uint8_t id = t[i];
    // Tokens from 0x20 up exist in three classes, told apart by the bits 0x60. Taking those out
    // maps 0x24, 0x44 and 0x64 all to 0x24.
    const uint8_t base = id < 0x20 ? id : uint8_t((id & 0x1F) | 0x20);
    const bool arrClass = id >= 0x20 && (id & 0x60) == 0x60;
    ++i;
    switch (base) {
      case ptgAdd: case ptgSub: case ptgMul: case ptgDiv: case ptgPower: case ptgConcat:
      case ptgLT: case ptgLE: case ptgEQ: case ptgGE: case ptgGT: case ptgNE: {
        // The right operand was pushed last and comes off first; the order matters for minus,
        // division, powers and comparisons.
        TItem b = pop(), a = pop();
        // The array class passes from the operands to the result, so that it is not lost halfway
        // through a longer expression.
        const bool arr = a.ArrayClass || b.ArrayClass;
        push(Binary(id, Operand(a), Operand(b)), arr);
        break;
      }
      case ptgUplus: case ptgUminus: case ptgPercent: {
        TItem a = pop();
        push(Unary(id, Operand(a)), a.ArrayClass);
        break;
      }
      case ptgIsect: case ptgUnion: case ptgRange: {
        TItem b = pop(), a = pop();
        // An error on the left wins over one on the right, and both win over the #VALUE! for
        // operands that are not references.
        if (a.V.IsError()) { push(a.V); break; }
        if (b.V.IsError()) { push(b.V); break; }
        if (!a.V.IsRef() || !b.V.IsRef()) { push(TEvalValue::Error(TEvalErr::Value)); break; }
        auto aa = a.V.Areas(), ba = b.V.Areas();
        if (id == ptgUnion) {
          // The areas are strung together as they come, so a cell in two of them occurs twice.
          std::vector<TEvalArea> all(aa.begin(), aa.end());
          all.insert(all.end(), ba.begin(), ba.end());
          push(TEvalValue::Ref(std::move(all)));
        } else if (id == ptgRange) {
          // The smallest rectangle around all areas of both sides: A1:B2 with D5 gives A1:D5.
          TEvalArea u = aa[0];
          for (auto list : {aa, ba})
            for (const TEvalArea& x : list) {
              // Real books are numbered from -1, so -2 can mark areas on different sheets or
              // books, which no rectangle can span.
              if (x.Sheet1 != u.Sheet1 || x.Sheet2 != u.Sheet2 || x.Book != u.Book) u.Book = -2;
              u.Row1 = std::min(u.Row1, x.Row1), u.Row2 = std::max(u.Row2, x.Row2);
              u.Col1 = std::min(u.Col1, x.Col1), u.Col2 = std::max(u.Col2, x.Col2);
            }
          push(u.Book == -2 ? TEvalValue::Error(TEvalErr::Value) : TEvalValue::Ref(u));
        } else {
          // Each area on the left is cut with each one on the right: A1:C3 and B2:D5 share B2:C3.
          // When nothing is shared the result is #NULL!.
          std::vector<TEvalArea> out;
          for (const TEvalArea& x : aa)
            for (const TEvalArea& y : ba) {
              if (x.Book != y.Book || x.Sheet1 != y.Sheet1 || x.Sheet2 != y.Sheet2) continue;
              TEvalArea z = x;
              z.Row1 = std::max(x.Row1, y.Row1), z.Row2 = std::min(x.Row2, y.Row2);
              z.Col1 = std::max(x.Col1, y.Col1), z.Col2 = std::min(x.Col2, y.Col2);
              if (z.Row1 <= z.Row2 && z.Col1 <= z.Col2) out.push_back(z);
            }
          push(out.empty() ? TEvalValue::Error(TEvalErr::Null) : TEvalValue::Ref(std::move(out)));
        }
        break;
      }
      case ptgParen: break;
      // An omitted argument keeps its place as an empty value, so that the argument count still
      // fits.
      case ptgMissArg: push(TEvalValue()); break;
      case ptgStr: {
        size_t pos = i;
        push(TEvalValue::Text(ReadBiffString(t, pos, 1)));
        i = pos;
        break;
      }
      case ptgAttr: {
        Need(i, 3, t.size());
        const uint8_t flags = t[i];
        const uint16_t data = GetWord(t.data(), i + 1);
        // Jump distances for IF and the like are not followed. The branches are evaluated one
        // after the other and the function gets them all as arguments.
        i += 3;
        if (flags & attr_bitFChoose) {
          // A CHOOSE attribute is followed by a table of data + 1 words, which is stepped over:
          // two choices take 6 bytes.
          Need(i, 2 * (size_t(data) + 1), t.size());
          i += 2 * (size_t(data) + 1);
        }
        if (flags & attr_bitFVolatile)
          if (FFrame.Cell >= 0) FCells[size_t(FFrame.Cell)].Volatile = true;
        // A SUM with one argument is stored as an attribute and not as a call; function 4 is SUM.
        if (flags & attr_bitFSum) push(Call(4, st, 1));
        break;
      }
      case ptgSheet: case ptgEndSheet: Need(i, 4, t.size()); i += 4; break;
      case ptgErr: Need(i, 1, t.size()); push(TEvalValue::Error(EvalErrFromCode(t[i]))); ++i; break;
      case ptgBool: Need(i, 1, t.size()); push(TEvalValue::Bool(t[i] != 0)); ++i; break;
      case ptgInt: Need(i, 2, t.size()); push(TEvalValue::Number(GetWord(t.data(), i))); i += 2; break;
      case ptgNum: Need(i, 8, t.size()); push(TEvalValue::Number(GetDouble(t.data(), i))); i += 8; break;
      // These tokens stand for a formula kept elsewhere, and EvaluateCell handles such cells
      // before it gets here. One that does arrive gives #N/A.
      case ptgExp: case ptgTbl: Need(i, 4, t.size()); i += 4; push(TEvalValue::Error(TEvalErr::NA)); break;
      default: {
        if (id < 0x20) throw EBadTokens{};
        switch ((id & 0x1F) | 0x20) {
          case ptgArray: {
            Need(i, 7, t.size());
            // The seven bytes in the token are not used; size and elements are in the extra data.
            i += 7;
            const std::span<const uint8_t> x = Rpn.Extra;
            Need(extraPos, 3, x.size());
            // Both counts are stored less one, the columns in a byte and the rows in a word: the
            // bytes 01 02 00 mean 2 columns and 3 rows.
            const int32_t cols = x[extraPos] + 1, rows = GetWord(x.data(), extraPos + 1) + 1;
            extraPos += 3;
            // Every element takes four bytes at least: no bigger array than the data holds.
            Need(extraPos, size_t(rows) * size_t(cols) * 4, x.size());
            Charge(int64_t(rows) * cols);
            TEvalArray a(rows, cols);
            for (int32_t r = 0; r < rows; ++r)
              for (int32_t c = 0; c < cols; ++c) {
                Need(extraPos, 1, x.size());
                const uint8_t kind = x[extraPos++];
                switch (kind) {
                  case 0x01: Need(extraPos, 8, x.size()); a.At(r, c) = TEvalValue::Number(GetDouble(x.data(), extraPos)); extraPos += 8; break;
                  case 0x02: a.At(r, c) = TEvalValue::Text(ReadBiffString(x, extraPos, 2)); break;
                  case 0x04: Need(extraPos, 8, x.size()); a.At(r, c) = TEvalValue::Bool(x[extraPos] != 0); extraPos += 8; break;
                  case 0x10: Need(extraPos, 8, x.size()); a.At(r, c) = TEvalValue::Error(EvalErrFromCode(x[extraPos])); extraPos += 8; break;
                  // An element of kind 0 leaves the array's initial empty value but still takes
                  // its eight bytes.
                  case 0x00: Need(extraPos, 8, x.size()); extraPos += 8; break;
                  default: throw EBadTokens{};
                }
              }
            push(TEvalValue::Array(std::move(a)), true);
            break;
          }
          case ptgFunc: {
            Need(i, 2, t.size());
            const int32_t idx = GetWord(t.data(), i);
            i += 2;
            if (idx >= FuncNameCount) throw EBadTokens{};
            // This token carries no argument count, so the function table supplies it.
            const int32_t argc = FuncNameArray()[size_t(idx)].MinArgCount;
            push(Call(idx, st, argc), arrClass);
            break;
          }
          case ptgFuncVar: {
            Need(i, 3, t.size());
            // The top bit of the count, and of the function number below, is a flag and not part
            // of the number.
            const int32_t argc = t[i] & 0x7F;
            const int32_t idx = GetWord(t.data(), i + 1) & 0x7FFF;
            i += 3;
            push(Call(idx, st, argc), arrClass);
            break;
          }
          case ptgName: {
            Need(i, 4, t.size());
            const int32_t n = GetWord(t.data(), i);
            i += 4;
            // A function name (newer functions are stored as "_xlfn.NAME"
            // names): the first argument of function 255.
            TNameRecordList& names = FBook.Globals().Names();
            if (n >= 1 && size_t(n) <= names.Count()) {
              TNameRecord* nr = names[size_t(n - 1)];
              const std::u16string text = nr->Name();
              if ((nr->GetOptionFlags() & 0x0002) != 0 || EvalUpper(text).starts_with(u"_XLFN.")) {
                TItem it;
                it.V = TEvalValue::Error(TEvalErr::Name);
                it.Fn = text;
                it.FnName = true;
                st.push_back(std::move(it));
                break;
              }
            }
            TEvalValue v = RunName(n, Depth);
            push(std::move(v), arrClass);
            break;
          }
          case ptgRef: case ptgRefN: {
            Need(i, 4, t.size());
            TEvalArea a;
            a.Sheet1 = a.Sheet2 = FFrame.Sheet;
            // The row and column are offsets in the N form alone; the ordinary form already holds
            // the final position.
            DecodeCell(t.data() + i, ((id & 0x1F) | 0x20) == ptgRefN, FFrame.Row, FFrame.Col, a.Row1, a.Col1);
            a.Row2 = a.Row1, a.Col2 = a.Col1;
            i += 4;
            push(TEvalValue::Ref(a), arrClass);
            break;
          }
          case ptgArea: case ptgAreaN: {
            Need(i, 8, t.size());
            TEvalArea a;
            a.Sheet1 = a.Sheet2 = FFrame.Sheet;
            DecodeArea(t.data() + i, ((id & 0x1F) | 0x20) == ptgAreaN, FFrame.Row, FFrame.Col, a);
            i += 8;
            push(TEvalValue::Ref(a), arrClass);
            break;
          }
          case ptgMemArea: {
            Need(i, 6, t.size());
            i += 6;
            // Its cached areas follow the array constants' data: a count and 6 bytes each.
            const std::span<const uint8_t> x = Rpn.Extra;
            // The cached areas are skipped, because the tokens that follow compute the reference
            // again. Stepping over them keeps the position right for later array constants.
            if (extraPos + 2 <= x.size()) extraPos += 2 + size_t(GetWord(x.data(), extraPos)) * 6;
            break;
          }
          // These record what became of a cached reference. The expression itself follows in the
          // stream and is evaluated, so nothing is pushed here.
          case ptgMemErr: case ptgMemNoMem: Need(i, 6, t.size()); i += 6; break;
          case ptgMemFunc: case ptgMemAreaN: case ptgMemNoMemN: Need(i, 2, t.size()); i += 2; break;
          // References to deleted cells have the same size as living ones, and their old position
          // is skipped in favour of #REF!.
          case ptgRefErr: Need(i, 4, t.size()); i += 4; push(TEvalValue::Error(TEvalErr::Ref)); break;
          case ptgAreaErr: Need(i, 8, t.size()); i += 8; push(TEvalValue::Error(TEvalErr::Ref)); break;
          case ptgRefErr3d: Need(i, 6, t.size()); i += 6; push(TEvalValue::Error(TEvalErr::Ref)); break;
          case ptgAreaErr3d: Need(i, 10, t.size()); i += 10; push(TEvalValue::Error(TEvalErr::Ref)); break;
          case ptgNameX: {
            Need(i, 6, t.size());
            const int32_t ixti = GetWord(t.data(), i), n = GetWord(t.data(), i + 2);
            i += 6;
            const TReferences& refs = FBook.Globals().References();
            TItem it;
            it.V = TEvalValue::Error(TEvalErr::Name);
            if (ixti >= 0 && size_t(ixti) < refs.ExternRefs().Count()) {
              const TExternRef& r = refs.ExternRefs()[size_t(ixti)];
              if (r.SupBookRecord < refs.SupBooks().Count()) {
                const TSupBookRecord* sb = refs.SupBooks().SupBook(r.SupBookRecord);
                if (sb->IsLocal()) {
                  // A name of this workbook reached through its sheet table runs like a plain name
                  // token.
                  it.V = RunName(n, Depth);
                } else if (n >= 1 && size_t(n) <= sb->ExternNames().Count() &&
                           dynamic_cast<const TExternNameRecord*>(sb->ExternNames().Items(size_t(n - 1)))) {
                  const auto* en = static_cast<const TExternNameRecord*>(sb->ExternNames().Items(size_t(n - 1)));
                  if (sb->IsAddIn()) {
                    // The name of an add-in function is passed on for the call to function 255;
                    // the error value is what anything else sees.
                    it.Fn = en->Name();
                    it.FnName = true;
                  } else {
                    // The name exists but belongs to another workbook, where its formula cannot be
                    // followed.
                    it.V = TEvalValue::Error(TEvalErr::Ref);
                  }
                }
              }
            }
            st.push_back(std::move(it));
            break;
          }
          case ptgRef3d: {
            Need(i, 6, t.size());
            TEvalArea a;
            const bool ok = ExternRef(GetWord(t.data(), i), a);
            // The position is decoded as absolute and is ignored when the sheet could not be
            // resolved.
            DecodeCell(t.data() + i + 2, false, 0, 0, a.Row1, a.Col1);
            a.Row2 = a.Row1, a.Col2 = a.Col1;
            i += 6;
            push(ok ? TEvalValue::Ref(a) : TEvalValue::Error(TEvalErr::Ref), arrClass);
            break;
          }
          case ptgArea3d: {
            Need(i, 10, t.size());
            TEvalArea a;
            const bool ok = ExternRef(GetWord(t.data(), i), a);
            DecodeArea(t.data() + i + 2, false, 0, 0, a);
            i += 10;
            push(ok ? TEvalValue::Ref(a) : TEvalValue::Error(TEvalErr::Ref), arrClass);
            break;
          }
          default: throw EBadTokens{};
        }
      }
    }
  }
  // A sound formula leaves exactly one value; fewer or more mean that the stream was damaged.
  if (st.size() != 1) throw EBadTokens{};
  return std::move(st.back().V);
}

// --- Cells -----------------------------------------------------------------------

TEvalValue TXlsEvaluator::TImpl::FinalValue(const TEvalValue& v) {
  // Reduces a result to what one cell can hold, in stages: a reference to its value, an array to
  // its top left element, an empty value to 0. The limits on numbers and text are tested last, on
  // what is left.
  TEvalValue r = v;
  if (r.IsRef()) {
    TItem it;
    it.V = r;
    r = Operand(it);
  }
  if (r.IsArray()) r = r.Arr().Rows() && r.Arr().Cols() ? r.Arr().At(0, 0) : TEvalValue::Error(TEvalErr::Value);
  if (r.IsEmpty()) return TEvalValue::Number(0);
  if (r.IsNumber() && !std::isfinite(r.Num())) return TEvalValue::Error(TEvalErr::Num);
  if (r.IsText() && r.Str().size() > MaxEvalText) return TEvalValue::Error(TEvalErr::Value);
  return r;
}

// An array formula's result over its range: an area's cells, an array (one row
// or column repeats, the rest #N/A), or one value everywhere.
TEvalValue TXlsEvaluator::TImpl::ArrayOfRange(const TEvalValue& v0, int32_t Rows, int32_t Cols) {
  TEvalValue v = v0;
  if (v.IsRef()) {
    TItem it;
    it.V = v;
    // Asks Operand for the whole area, where a plain cell would get a single value.
    it.ArrayClass = true;
    v = Operand(it);
  }
  TEvalArray out(Rows, Cols);
  for (int32_t r = 0; r < Rows; ++r)
    for (int32_t c = 0; c < Cols; ++c) {
      TEvalValue e;
      if (v.IsArray()) {
        const TEvalArray& a = v.Arr();
        // A result one row high repeats down the range: 1 by 3 over a range of 2 by 4 fills both
        // rows alike and gives #N/A in the fourth column.
        const int32_t rr = a.Rows() == 1 ? 0 : r, cc = a.Cols() == 1 ? 0 : c;
        e = rr < a.Rows() && cc < a.Cols() ? a.At(rr, cc) : TEvalValue::Error(TEvalErr::NA);
      } else {
        e = v;
      }
      // Each element passes the same limits as a plain cell, so empty cells of an area appear as
      // 0.
      out.At(r, c) = FinalValue(e);
    }
  return TEvalValue::Array(std::move(out));
}

TEvalValue TXlsEvaluator::TImpl::EvaluateCell(int32_t idx) {
  // Returns the value and leaves State and Value to the caller, which lets Compute, Iterate and
  // EvaluateTable share it. ArrayResult is the exception: it is written here. The result is good
  // only if FMissing is empty afterwards.
  TFCell& f = FCells[size_t(idx)];
  FFrame = {f.Sheet, f.Row, f.Col, false, idx};
  FWork = 0;
  try {
    if (f.Table && f.TableAt >= 0) return EvaluateTable(idx);
    if (f.Anchor >= 0) {
      // Goes through FormulaValue so that an array formula not yet computed lands in the missing
      // list and is computed first.
      TEvalValue a = FormulaValue(f.Anchor);
      const TFCell& an = FCells[size_t(f.Anchor)];
      if (an.State != csDone) return a;
      // The cell picks its element by its distance from the first cell of the range; a place the
      // result does not cover is #N/A.
      const int32_t r = f.Row - an.Row, c = f.Col - an.Col;
      if (!an.ArrayResult.IsArray() || r < 0 || c < 0 || r >= an.ArrayResult.Arr().Rows() ||
          c >= an.ArrayResult.Arr().Cols())
        return TEvalValue::Error(TEvalErr::NA);
      return an.ArrayResult.Arr().At(r, c);
    }
    if (TArrayRecord* ar = f.Rec->ArrayRecord()) {
      FFrame.Array = true;
      const uint8_t* d = ar->Data.data();
      // An ARRAY record has its token length at offset 12 and its tokens from 14 on, unlike a
      // formula record, where they are at 20 and 22.
      const size_t len = ar->DataSize() >= 14 ? GetWord(d, 12) : 0;
      if (len == 0 || 14 + len > ar->DataSize()) return TEvalValue::Error(TEvalErr::Value);
      TRpn rpn{{d + 14, len}, {d + 14 + len, ar->DataSize() - 14 - len}};
      TEvalValue v = Run(rpn, 0);
      // With inputs missing the value is provisional, and it must not overwrite the array that the
      // other cells read.
      if (!FMissing.empty()) return TEvalValue();
      f.ArrayResult = ArrayOfRange(v, std::max(f.ArrRows, 1), std::max(f.ArrCols, 1));
      return f.ArrayResult.Arr().At(0, 0);
    }
    const uint8_t* d = f.Rec->Data.data();
    const size_t len = GetWord(d, 20);
    if (22 + len > f.Rec->DataSize()) return TEvalValue::Error(TEvalErr::Value);
    // What follows the tokens in the record is the array constants' data.
    TRpn rpn{{d + 22, len}, {d + 22 + len, f.Rec->DataSize() - 22 - len}};
    return FinalValue(Run(rpn, 0));
  } catch (const EEvalError& e) {
    return TEvalValue::Error(e.Err);
  } catch (const EBadTokens&) {
    return TEvalValue::Error(TEvalErr::Value);
  } catch (const std::exception&) {
    // Out of memory and the like: this formula fails, the others go on.
    return TEvalValue::Error(TEvalErr::Value);
  }
}

// The formula cells between a data table's input cells and one of its
// formulas that depend on the inputs, in an order that computes each after
// what it reads (null when too many to follow).
const std::vector<int32_t>* TXlsEvaluator::TImpl::TableChain(int32_t Formula, std::span<const uint64_t> Inputs) {
  uint64_t key = uint64_t(uint32_t(Formula));
  // The key is a hash over the formula and its input cells in order, so that different tables
  // using one formula have separate chains.
  for (uint64_t in : Inputs) key = key * 0x9E3779B97F4A7C15ull ^ in;
  auto found = FTableChains.find(key);
  if (found != FTableChains.end()) return &found->second;
  constexpr size_t MaxChain = 100'000;
  auto hitsInput = [&](const TEvalArea& a) {
    for (uint64_t in : Inputs) {
      const int32_t s = int32_t(in >> 32), r = int32_t((in >> 8) & 0xFFFFFF), c = int32_t(in & 0xFF);
      // Input cells are on sheets of this workbook, so an area of another book cannot hold one.
      if (a.Book < 0 && s >= a.Sheet1 && s <= a.Sheet2 && r >= a.Row1 && r <= a.Row2 && c >= a.Col1 && c <= a.Col2)
        return true;
    }
    return false;
  };
  // The formula cells an area holds: probed one by one when small, else by a walk over every formula.
  int64_t work = 0;
  auto within = [&](const TEvalArea& a, std::vector<int32_t>& out) {
    if (a.Book >= 0) return;
    // Up to 4096 positions are looked up singly; a larger area is cheaper to match against the
    // list of formulas. Both ways add to the work that ends the search.
    if (a.Cells() <= 4096) {
      work += a.Cells();
      for (int32_t s = std::max(a.Sheet1, 0); s <= a.Sheet2 && s < int32_t(FIndex.size()); ++s)
        for (int32_t r = a.Row1; r <= a.Row2; ++r)
          for (int32_t c = a.Col1; c <= a.Col2; ++c) {
            auto it = FIndex[size_t(s)].find(CellKey(r, c));
            if (it != FIndex[size_t(s)].end()) out.push_back(it->second);
          }
      return;
    }
    work += int64_t(FCells.size());
    for (size_t i = 0; i < FCells.size(); ++i) {
      const TFCell& g = FCells[i];
      if (g.Sheet >= a.Sheet1 && g.Sheet <= a.Sheet2 && g.Row >= a.Row1 && g.Row <= a.Row2 && g.Col >= a.Col1 &&
          g.Col <= a.Col2)
        out.push_back(int32_t(i));
    }
  };
  // Depth-first from the formula: a cell depends on the inputs when an area it
  // reads holds one, or holds a cell that does; the order of leaving is the order of computing.
  enum : uint8_t { vBusy = 1, vDepends, vFree };
  std::unordered_map<int32_t, uint8_t> seen;
  struct TVisit {
    int32_t Cell;
    std::vector<int32_t> Next;
    size_t At = 0;
    bool Depends = false;
  };
  std::vector<TVisit> stack;
  std::vector<int32_t> chain;
  auto enter = [&](int32_t c) {
    // Works from the dependencies recorded when the cell was last computed, so the formula and
    // what it reads must be done before a chain is asked for.
    seen[c] = vBusy;
    TVisit v{c, {}, 0, false};
    const TFCell& g = FCells[size_t(c)];
    // A cell that read too many areas to list is taken to depend on the inputs.
    v.Depends = g.WideDeps;
    // A cell of an array formula takes its value from the first cell without recording an area, so
    // that link is added by hand.
    if (g.Anchor >= 0) v.Next.push_back(g.Anchor);
    for (const TEvalArea& a : g.Deps) {
      if (hitsInput(a)) v.Depends = true;
      within(a, v.Next);
    }
    stack.push_back(std::move(v));
  };
  enter(Formula);
  while (!stack.empty()) {
    // Giving up returns null, and the table cell becomes #VALUE!.
    if (work > FWorkBound || seen.size() > MaxChain) return nullptr;
    TVisit& v = stack.back();
    if (v.At < v.Next.size()) {
      // The position moves on before enter is called. Entering pushes onto the stack and may move
      // its elements, so v is not touched afterwards.
      const int32_t n = v.Next[v.At++];
      auto it = seen.find(n);
      if (it == seen.end()) enter(n);
      else if (it->second == vDepends) v.Depends = true;
      continue;
    }
    const int32_t c = v.Cell;
    // Cells of data tables stay out of the chain, so a table read on the way keeps its normal
    // values.
    const bool dep = v.Depends && !FCells[size_t(c)].Table;
    seen[c] = dep ? vDepends : vFree;
    // Added on leaving, after everything the cell reads. With A1 as input, C1 = A1 + 1 and the
    // formula D1 = C1 * 2, the chain is C1, D1.
    if (dep) chain.push_back(c);
    stack.pop_back();
    if (!stack.empty() && dep) stack.back().Depends = true;
  }
  return &(FTableChains[key] = std::move(chain));
}

// A data table cell: its row's or column's formula computed with the input
// cell(s) taken from the table's edges, as Excel computes it.
TEvalValue TXlsEvaluator::TImpl::EvaluateTable(int32_t idx) {
  const TFCell f = FCells[size_t(idx)];
  const TTableRecord* t = FCells[size_t(f.TableAt)].Rec->TableRecord();
  if (!t || t->DataSize() < 16) return StoredResult(f.Rec);
  const uint8_t* d = t->Data.data();
  // The TABLE record starts with the range of the results, which leaves out the edges; flags
  // follow at offset 6 and the two input cells at 8 and 12.
  const int32_t r1 = GetWord(d, 0), c1 = d[4];
  const uint16_t flags = GetWord(d, 6);
  const int32_t inRowR = GetWord(d, 8), inRowC = d[10], inColR = GetWord(d, 12), inColC = d[14];
  const bool twoInputs = (flags & 0x08) != 0, rowInput = (flags & 0x04) != 0;
  // The formulas and input values sit in the row above and the column to the left, so a table
  // starting in the first row or column has no edges.
  if (r1 < 1 || c1 < 1) return TEvalValue::Error(TEvalErr::Ref);
  // The formula, and the input cells with the values that go into them.
  int32_t fr, fc;
  std::vector<std::pair<uint64_t, TEvalValue>> inputs;
  auto input = [&](int32_t r, int32_t c, int32_t vr, int32_t vc) {
    // Row 0xFFFF marks an input that is not there.
    if (r == 0xFFFF) return;
    // The edge value is read before anything is substituted. An edge formula not yet computed is
    // put on the missing list by this read.
    inputs.emplace_back(OverrideKey(f.Sheet, r, c), ReadCell(f.Sheet, vr, vc));
  };
  if (twoInputs) {
    // With two inputs the formula is in the corner. For results from C3 on, cell D4 uses the
    // formula in B2, the row input from D2 and the column input from B4.
    fr = r1 - 1, fc = c1 - 1;
    input(inRowR, inRowC, r1 - 1, f.Col);
    input(inColR, inColC, f.Row, c1 - 1);
  } else {
    const bool first = inRowR != 0xFFFF;
    const int32_t ir = first ? inRowR : inColR, ic = first ? inRowC : inColC;
    // With a row input the formulas stand in the left column and the values in the top row; with a
    // column input it is the other way round.
    if (rowInput) fr = f.Row, fc = c1 - 1, input(ir, ic, r1 - 1, f.Col);
    else fr = r1 - 1, fc = f.Col, input(ir, ic, f.Row, c1 - 1);
  }
  auto it = FIndex[size_t(f.Sheet)].find(CellKey(fr, fc));
  // Without a formula in the edge there is nothing to compute with substituted inputs, so the cell
  // there is shown as it is.
  if (it == FIndex[size_t(f.Sheet)].end()) return ReadCell(f.Sheet, fr, fc);
  const int32_t formula = it->second;
  // Besides giving the normal value, this makes sure that the formula has been computed and its
  // dependencies are known to TableChain.
  const TEvalValue plain = FormulaValue(formula);
  if (!FMissing.empty()) return TEvalValue();
  std::vector<uint64_t> keys;
  for (const auto& in : inputs) keys.push_back(in.first);
  const std::vector<int32_t>* chain = TableChain(formula, keys);
  if (!chain) return TEvalValue::Error(TEvalErr::Value);
  // An empty chain means that the formula does not depend on the inputs, so its normal value holds
  // for the whole row or column.
  if (chain->empty()) return plain;
  // The chain computed again over the substituted values, then put back.
  std::vector<std::pair<int32_t, TEvalValue>> arrays;
  // EvaluateCell overwrites ArrayResult on the first cell of an array formula, so the normal
  // results are kept aside and restored at the end.
  for (int32_t c : *chain)
    if (FCells[size_t(c)].ArrRows > 0) arrays.emplace_back(c, FCells[size_t(c)].ArrayResult);
  FOverride.clear();
  for (auto& in : inputs) FOverride[in.first] = in.second;
  // Set after the substitutes are in place; it stops dependency lists, missing functions and
  // lookup lines from being affected by these runs.
  FWhatIf = true;
  TEvalValue out;
  for (int32_t c : *chain) {
    FMissing.clear();
    const TFCell& g = FCells[size_t(c)];
    const uint64_t k = OverrideKey(g.Sheet, g.Row, g.Col);
    TEvalValue v = EvaluateCell(c);
    if (c == formula) out = v;
    // The result replaces the cell for the rest of the chain and is not written to Value, so the
    // cells keep their normal results.
    FOverride[k] = std::move(v);
  }
  // Both must be undone before anything else is computed, or ordinary reads would see the table's
  // substituted values. EvaluateCell turns its exceptions into values, so the loop reaches this
  // point.
  FWhatIf = false;
  FOverride.clear();
  FMissing.clear();
  for (auto& [c, a] : arrays) FCells[size_t(c)].ArrayResult = std::move(a);
  FFrame = {f.Sheet, f.Row, f.Col, false, idx};
  // The formula is left last by the search, so it ends the chain whenever it depends on the inputs
  // itself.
  return chain->back() == formula ? out : plain;
}

void TXlsEvaluator::TImpl::Store(TFCell& f) {
  // Writes the value into the formula record; a kind that a cell cannot show is written as 0.
  const TEvalValue& v = f.Value;
  switch (v.Kind()) {
    case K::Number: f.Rec->SetNumberResult(v.Num()); break;
    case K::Text: f.Rec->SetTextResult(v.Str()); break;
    case K::Bool: f.Rec->SetBoolResult(v.BoolVal()); break;
    case K::Error: f.Rec->SetErrorResult(static_cast<uint8_t>(v.Err())); break;
    default: f.Rec->SetNumberResult(0); break;
  }
}

void TXlsEvaluator::TImpl::Compute(int32_t idx) {
  if (FCells[size_t(idx)].State == csDone) return;
  // The stack replaces recursion, so a long chain of formulas cannot exhaust the call stack.
  FStack.clear();
  FStack.push_back(idx);
  while (!FStack.empty()) {
    const int32_t top = FStack.back();
    TFCell& f = FCells[size_t(top)];
    // A cell queued twice was computed at its first turn; the second entry is simply dropped.
    if (f.State == csDone) {
      FStack.pop_back();
      continue;
    }
    if (f.Table && f.TableAt < 0) {
      // A table cell without its TABLE record keeps the result stored.
      f.Value = StoredResult(f.Rec);
      f.State = csDone;
      FStack.pop_back();
      continue;
    }
    // Set before evaluating, so that a formula above it that reads this cell is recognised as
    // closing a cycle.
    f.State = csBusy;
    // Each attempt starts the list afresh. Otherwise the areas of an abandoned attempt would pile
    // up and push the cell towards WideDeps.
    f.Deps.clear();
    f.WideDeps = false;
    FMissing.clear();
    TEvalValue v = EvaluateCell(top);
    // Nothing was missing, so the value is final. In the other case it is discarded and the cell
    // stays busy on the stack.
    if (FMissing.empty()) {
      TFCell& g = FCells[size_t(top)];
      g.Value = std::move(v);
      g.State = csDone;
      Store(g);
      ++FComputed;
      FStack.pop_back();
      continue;
    }
    // The missing cells go on top and are computed first, then this one runs again. For A1 = B1 +
    // C1 with both dirty, A1 is evaluated twice and the others once.
    for (int32_t m : FMissing)
      if (FCells[size_t(m)].State == csDirty) FStack.push_back(m);
  }
}

void TXlsEvaluator::TImpl::Iterate() {
  // Cells of a cycle without iteration show 0; with it, they are computed in
  // turn until the largest change is below DELTA or CALCCOUNT rounds are done.
  for (const auto& members : FCycleSets) {
    std::u16string w;
    for (int32_t m : members) {
      if (!w.empty()) w += u", ";
      w += CellName(m);
    }
    // The warning lists the cells by name, such as Sheet1!A1, Sheet1!B1, whether or not iteration
    // is on.
    FCycles.push_back(w);
    // Excel computes an array formula as one block and shows its results even
    // when a cell it reads depends on it: such cycles keep what was computed.
    bool throughArray = false;
    for (int32_t m : members) throughArray = throughArray || FCells[size_t(m)].ArrRows > 0 || FCells[size_t(m)].Anchor >= 0;
    if (!FIterate && throughArray) continue;
    if (!FIterate) {
      // Readers outside the cycle were computed with what the members gave at the time; only the
      // members are set to 0 here.
      for (int32_t m : members) {
        FCells[size_t(m)].Value = TEvalValue::Number(0);
        Store(FCells[size_t(m)]);
      }
      continue;
    }
    FIterating = true;
    // At least one round is run, even when the workbook's count is 0.
    for (int32_t k = 0; k < std::max(FIterCount, 1); ++k) {
      double change = 0;
      // Members are computed in turn, and each sees the new values of those before it in the same
      // round.
      for (int32_t m : members) {
        TFCell& f = FCells[size_t(m)];
        const TEvalValue before = f.Value;
        // Busy together with FIterating makes a formula that reads itself get its value from the
        // previous round.
        f.State = csBusy;
        FMissing.clear();
        TEvalValue v = EvaluateCell(m);
        TFCell& g = FCells[size_t(m)];
        g.Value = std::move(v);
        g.State = csDone;
        // The change of a round is its largest single step: 2.5 to 2.501 and 10 to 10.2 count as
        // 0.2. A value that is not a number and differs counts as 1.
        if (g.Value.IsNumber() && before.IsNumber()) change = std::max(change, std::fabs(g.Value.Num() - before.Num()));
        else if (!(g.Value == before)) change = std::max(change, 1.0);
      }
      if (change < FIterDelta) break;
    }
    FIterating = false;
    // The records are written once, after the last round, and not in between.
    for (int32_t m : members) Store(FCells[size_t(m)]);
  }
}

void TXlsEvaluator::TImpl::RecalcAll() {
  // Makes a new cell list in which every cell starts dirty. What was collected under the old
  // positions has to go before computing starts.
  Build();
  FLines.clear();
  FCycles.clear();
  FMissingFns.clear();
  FMissingFnCells.clear();
  FMissingFnSeen.clear();
  FCycleSets.clear();
  FComputed = 0;
  for (size_t i = 0; i < FCells.size(); ++i) Compute(int32_t(i));
  // Has to follow the loop above, since the cycles are known and the cells around them have values
  // only then.
  Iterate();
  FRecalculated = true;
  FDepIndexValid = false;
  FDirty.clear();
  FVolatileCells.clear();
  // Whether a cell is volatile shows while it is computed, so the list can be made only now.
  for (size_t i = 0; i < FCells.size(); ++i)
    if (FCells[i].Volatile) FCells[i].Listed = true, FVolatileCells.push_back(int32_t(i));
}

// --- Incremental -----------------------------------------------------------------

namespace {
uint64_t BucketKey(int32_t Sheet, int32_t Col, int32_t RowBlock) {
  // The row block needs ten bits at most, as 65535 >> 6 is 1023, so it stays clear of the column
  // that starts at bit 16.
  return (uint64_t(uint32_t(Sheet)) << 32) | (uint64_t(uint32_t(Col)) << 16) | uint64_t(uint32_t(RowBlock));
}
// Blocks of 64 rows: row 200 is in block 3.
constexpr int32_t RowBlockBits = 6;
constexpr int64_t MaxBuckets = 64;
}  // namespace

void TXlsEvaluator::TImpl::AddDepEntries(int32_t Cell) {
  TFCell& f = FCells[size_t(Cell)];
  f.Entries = 0;
  // Table cells read their edges and chain without recording areas, so they are treated like cells
  // that read everything.
  if (f.WideDeps || f.Table) {
    FWideCells.emplace_back(Cell, f.DepGen);
    return;
  }
  auto add = [&](const TEvalArea& a) {
    if (a.Book >= 0) return;
    const int32_t k = int32_t(FDepEntries.size());
    FDepEntries.push_back({a, Cell, f.DepGen});
    ++FLiveEntries;
    ++f.Entries;
    const int64_t sheets = int64_t(a.Sheet2) - a.Sheet1 + 1, cols = a.Cols() * sheets;
    // Counts the buckets an area would fill: A1:A100 touches blocks 0 and 1 of one column, so 2. A
    // whole column would need 1024 and goes by column, while A1:Z1 has 26 columns and goes to the
    // wide list.
    const int64_t blocks = ((int64_t(a.Row2) >> RowBlockBits) - (a.Row1 >> RowBlockBits) + 1) * cols;
    if (cols > 16) {
      FWideEntries.push_back(k);
    } else if (blocks > MaxBuckets) {
      for (int32_t s = a.Sheet1; s <= a.Sheet2; ++s)
        for (int32_t c = a.Col1; c <= a.Col2; ++c) FColBuckets[BucketKey(s, c, 0)].push_back(k);
    } else {
      for (int32_t s = a.Sheet1; s <= a.Sheet2; ++s)
        for (int32_t c = a.Col1; c <= a.Col2; ++c)
          for (int32_t b = a.Row1 >> RowBlockBits; b <= (a.Row2 >> RowBlockBits); ++b)
            FDepBuckets[BucketKey(s, c, b)].push_back(k);
    }
  };
  // The first cell is read without AddDep, so its position is added here; a change of the array
  // formula then reaches all cells of its range.
  if (f.Anchor >= 0) {
    // The other cells of an array formula follow its first cell.
    const TFCell& an = FCells[size_t(f.Anchor)];
    TEvalArea a;
    a.Sheet1 = a.Sheet2 = an.Sheet, a.Row1 = a.Row2 = an.Row, a.Col1 = a.Col2 = an.Col;
    add(a);
  }
  for (const TEvalArea& a : f.Deps) add(a);
}

void TXlsEvaluator::TImpl::BuildDepIndex() {
  FDepEntries.clear();
  FDepBuckets.clear();
  FColBuckets.clear();
  FWideEntries.clear();
  FWideCells.clear();
  FLiveEntries = 0;
  // Takes the dependencies recorded at the last computation, so it makes sense only after a full
  // recalculation.
  for (size_t i = 0; i < FCells.size(); ++i) AddDepEntries(int32_t(i));
  FDepIndexValid = true;
}

void TXlsEvaluator::TImpl::MarkDirtyFrom(int32_t Sheet, int32_t Row, int32_t Col, std::vector<int32_t>& Work) {
  auto mark = [&](int32_t c) {
    TFCell& f = FCells[size_t(c)];
    // A cell already dirty is not queued again, which also ends the walk around a cycle. A table
    // cell without its record has nothing to recompute.
    if (f.State != csDone || (f.Table && f.TableAt < 0)) return;
    f.State = csDirty;
    // Marks the direct readers alone; the caller takes them from Work one after the other and
    // calls again for each, which reaches the indirect readers.
    Work.push_back(c);
    FDirty.push_back(c);
  };
  auto hit = [&](int32_t k) {
    const TDepEntry& e = FDepEntries[size_t(k)];
    const TEvalArea& a = e.Area;
    if (e.Gen != FCells[size_t(e.Cell)].DepGen) return;
    // A bucket covers 64 rows or a whole column, so the area itself has to be checked against the
    // cell.
    if (Sheet < a.Sheet1 || Sheet > a.Sheet2 || Row < a.Row1 || Row > a.Row2 || Col < a.Col1 || Col > a.Col2) return;
    mark(e.Cell);
  };
  auto it = FDepBuckets.find(BucketKey(Sheet, Col, Row >> RowBlockBits));
  if (it != FDepBuckets.end())
    for (int32_t k : it->second) hit(k);
  it = FColBuckets.find(BucketKey(Sheet, Col, 0));
  if (it != FColBuckets.end())
    for (int32_t k : it->second) hit(k);
  for (int32_t k : FWideEntries) hit(k);
  for (auto [c, gen] : FWideCells)
    if (gen == FCells[size_t(c)].DepGen) mark(c);
}

void TXlsEvaluator::TImpl::UpdateDirty() {
  // Recomputing may change what a cell reads, and the chains were derived from that.
  FTableChains.clear();
  FCycles.clear();
  FMissingFns.clear();
  FMissingFnCells.clear();
  FMissingFnSeen.clear();
  FCycleSets.clear();
  FComputed = 0;
  // Volatile cells and what depends on them.
  std::vector<int32_t> work;
  for (int32_t c : FVolatileCells) {
    TFCell& f = FCells[size_t(c)];
    // A volatile cell that is already dirty was put on FDirty, with its readers, when it was
    // marked.
    if (f.State == csDone) f.State = csDirty, work.push_back(c), FDirty.push_back(c);
  }
  while (!work.empty()) {
    const int32_t c = work.back();
    work.pop_back();
    MarkDirtyFrom(FCells[size_t(c)].Sheet, FCells[size_t(c)].Row, FCells[size_t(c)].Col, work);
  }
  std::vector<int32_t> dirty;
  // Takes the list away so that the next round of changes starts with an empty one.
  dirty.swap(FDirty);
  for (int32_t i : dirty) Compute(i);
  Iterate();
  // What the recomputed cells read now joins the index; their old entries go stale.
  for (int32_t i : dirty) {
    TFCell& f = FCells[size_t(i)];
    // The old entries are taken out of the count and made stale by the new generation, then the
    // areas just read are added under it.
    FLiveEntries -= f.Entries;
    ++f.DepGen;
    AddDepEntries(i);
    if (f.Volatile && !f.Listed) f.Listed = true, FVolatileCells.push_back(i);
  }
  // Stale entries take memory and slow the buckets down. With 1000 live ones the index is rebuilt
  // once it holds more than 6096.
  if (FDepEntries.size() > 2 * FLiveEntries + 4096) FDepIndexValid = false;
}

// --- INDIRECT --------------------------------------------------------------------

namespace {

bool ReadA1Cell(std::u16string_view s, size_t& i, int32_t& Row, int32_t& Col, bool& HasRow, bool& HasCol) {
  // Reads at i and moves it on success alone. Column and row are each optional, so that A:C and
  // 2:5 can be read; the flags say which part was there, and the caller must not use the other.
  size_t j = i;
  if (j < s.size() && s[j] == u'$') ++j;
  int32_t c = 0;
  size_t letters = 0;
  while (j < s.size() && ((s[j] >= u'A' && s[j] <= u'Z') || (s[j] >= u'a' && s[j] <= u'z')) && letters < 3) {
    // Letters count from 1 in base 26, in either case: AB is 1 * 26 + 2 = 28, which ends up as
    // column 27.
    c = c * 26 + ((s[j] | 0x20) - u'a' + 1);
    ++j, ++letters;
  }
  HasCol = letters > 0;
  // Without letters a dollar sign just passed belongs to the row, as in $3, so it is given back.
  if (!HasCol) j = i;
  size_t k = j;
  if (k < s.size() && s[k] == u'$') ++k;
  int64_t r = 0;
  size_t digits = 0;
  while (k < s.size() && s[k] >= u'0' && s[k] <= u'9' && digits < 6) r = r * 10 + (s[k] - u'0'), ++k, ++digits;
  HasRow = digits > 0;
  if (!HasRow) k = j;
  if (!HasCol && !HasRow) return false;
  // Three letters may be read, but columns past IV, the 256th, are refused. Rows are limited in
  // the same way to 65536.
  if (HasCol && (c < 1 || c > EvalMaxCol + 1)) return false;
  if (HasRow && (r < 1 || r > EvalMaxRow + 1)) return false;
  Col = c - 1, Row = int32_t(r - 1);
  i = k;
  return true;
}

bool ReadR1C1Part(std::u16string_view s, size_t& i, char16_t Letter, int32_t Base, int32_t Max, int32_t& Out, bool& Has) {
  Has = false;
  // A missing letter is no failure: the part counts as absent, and the caller decides whether that
  // is allowed.
  if (i >= s.size() || (s[i] | 0x20) != (Letter | 0x20)) return true;
  Has = true;
  ++i;
  if (i < s.size() && s[i] == u'[') {
    ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) neg = s[i] == u'-', ++i;
    int64_t n = 0;
    size_t d = 0;
    while (i < s.size() && s[i] >= u'0' && s[i] <= u'9' && d < 6) n = n * 10 + (s[i] - u'0'), ++i, ++d;
    if (!d || i >= s.size() || s[i] != u']') return false;
    ++i;
    // Brackets hold an offset from the calling cell: from row 4, R[-2] gives row 2. An offset that
    // leaves the sheet fails here and does not wrap.
    int64_t v = Base + (neg ? -n : n);
    if (v < 0 || v > Max) return false;
    Out = int32_t(v);
    return true;
  }
  int64_t n = 0;
  size_t d = 0;
  while (i < s.size() && s[i] >= u'0' && s[i] <= u'9' && d < 6) n = n * 10 + (s[i] - u'0'), ++i, ++d;
  // The letter alone means the caller's own row or column.
  if (!d) {
    Out = Base;
    return true;
  }
  // Numbers without brackets count from 1, so R5 is row 4.
  if (n < 1 || n > Max + 1) return false;
  Out = int32_t(n - 1);
  return true;
}

}  // namespace

TEvalValue TXlsEvaluator::TImpl::ParseReference(std::u16string_view Text, bool A1) {
  // Reads text as a reference in the chosen style and then as a defined name. The result is a
  // reference or #REF!, and a text followed by anything unexpected is not accepted in part.
  std::u16string_view s = Text;
  while (!s.empty() && s.front() == u' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == u' ') s.remove_suffix(1);
  if (s.size() > 512) return TEvalValue::Error(TEvalErr::Ref);
  int32_t sheet1 = FFrame.Sheet, sheet2 = FFrame.Sheet;
  // The last exclamation mark separates the sheet from the cell, since a quoted sheet name may
  // contain one itself.
  const size_t bang = s.rfind(u'!');
  if (bang != std::u16string_view::npos) {
    std::u16string sh(s.substr(0, bang));
    if (sh.size() >= 2 && sh.front() == u'\'' && sh.back() == u'\'') {
      sh = sh.substr(1, sh.size() - 2);
      std::u16string un;
      // Inside quotes a doubled apostrophe stands for one, so 'It''s'!A1 names the sheet It's.
      for (size_t k = 0; k < sh.size(); ++k) {
        un += sh[k];
        if (sh[k] == u'\'' && k + 1 < sh.size() && sh[k + 1] == u'\'') ++k;
      }
      sh = un;
    }
    const size_t colon = sh.find(u':');
    // Two sheets joined by a colon give a reference through all sheets between them, in whichever
    // order they are written.
    if (colon != std::u16string::npos) {
      sheet1 = FindSheet(sh.substr(0, colon));
      sheet2 = FindSheet(sh.substr(colon + 1));
    } else {
      sheet1 = sheet2 = FindSheet(sh);
    }
    if (sheet1 < 0 || sheet2 < 0) return TEvalValue::Error(TEvalErr::Ref);
    if (sheet1 > sheet2) std::swap(sheet1, sheet2);
    s = s.substr(bang + 1);
  }
  TEvalArea a;
  a.Sheet1 = sheet1, a.Sheet2 = sheet2;
  size_t i = 0;
  if (A1) {
    int32_t r1, c1, r2, c2;
    bool hr1, hc1, hr2, hc2;
    if (ReadA1Cell(s, i, r1, c1, hr1, hc1)) {
      // A single cell needs both parts; a lone A or 3 gets no further here and may still be a
      // name.
      if (i == s.size() && hr1 && hc1) {
        a.Row1 = a.Row2 = r1, a.Col1 = a.Col2 = c1;
        return TEvalValue::Ref(a);
      }
      if (i < s.size() && s[i] == u':') {
        ++i;
        // Both ends must have the same shape, so A1:C is refused.
        if (ReadA1Cell(s, i, r2, c2, hr2, hc2) && i == s.size() && hr1 == hr2 && hc1 == hc2) {
          // A part that is absent covers the whole sheet in that direction: A:C runs over rows 0
          // to 65535 and columns 0 to 2.
          a.Row1 = hr1 ? std::min(r1, r2) : 0, a.Row2 = hr1 ? std::max(r1, r2) : EvalMaxRow;
          a.Col1 = hc1 ? std::min(c1, c2) : 0, a.Col2 = hc1 ? std::max(c1, c2) : EvalMaxCol;
          return TEvalValue::Ref(a);
        }
      }
    }
  } else {
    int32_t r1 = FFrame.Row, c1 = FFrame.Col, r2, c2;
    bool hr, hc, hr2, hc2;
    if (ReadR1C1Part(s, i, u'R', FFrame.Row, EvalMaxRow, r1, hr) &&
        ReadR1C1Part(s, i, u'C', FFrame.Col, EvalMaxCol, c1, hc) && (hr || hc)) {
      r2 = r1, c2 = c1;
      hr2 = hr, hc2 = hc;
      // In this style one part is enough: R2 without a column is the whole row, where the A1 style
      // needs 2:2.
      bool ok = i == s.size();
      if (!ok && s[i] == u':') {
        ++i;
        ok = ReadR1C1Part(s, i, u'R', FFrame.Row, EvalMaxRow, r2, hr2) &&
             ReadR1C1Part(s, i, u'C', FFrame.Col, EvalMaxCol, c2, hc2) && i == s.size() && hr2 == hr && hc2 == hc;
      }
      if (ok) {
        a.Row1 = hr ? std::min(r1, r2) : 0, a.Row2 = hr ? std::max(r1, r2) : EvalMaxRow;
        a.Col1 = hc ? std::min(c1, c2) : 0, a.Col2 = hc ? std::max(c1, c2) : EvalMaxCol;
        return TEvalValue::Ref(a);
      }
    }
  }
  // A defined name.
  if (bang == std::u16string_view::npos) {
    TNameRecord* n = FBook.Globals().GetName(FFrame.Sheet, s);
    if (n) {
      TNameRecordList& names = FBook.Globals().Names();
      // RunName takes the number of a name and not its record, so the position is searched for and
      // raised by one.
      for (size_t k = 0; k < names.Count(); ++k)
        if (names[k] == n) {
          TEvalValue v = RunName(int32_t(k + 1), 1);
          // A name that holds a number or an expression is no reference and gives #REF!.
          return v.IsRef() ? v : TEvalValue::Error(TEvalErr::Ref);
        }
    }
  }
  return TEvalValue::Error(TEvalErr::Ref);
}

// --- The evaluator ---------------------------------------------------------------

TXlsEvaluator::TXlsEvaluator(TWorkbook& Book, std::u16string FileName)
    : FImpl(std::make_unique<TImpl>(Book, std::move(FileName))) {}
// Defined here, where TImpl is complete, because the unique_ptr has to delete it.
TXlsEvaluator::~TXlsEvaluator() = default;

void TXlsEvaluator::Recalc() { FImpl->RecalcAll(); }

void TXlsEvaluator::CellChanged(int32_t Sheet, int32_t Row, int32_t Col) {
  // Marks whatever depends on the cell, directly or through other formulas, and computes nothing;
  // Update does that. To be called after the content of a cell without a formula has changed.
  TImpl& m = *FImpl;
  // Done even before the first recalculation, because evaluating loose tokens may already have
  // stored lines.
  m.FLines.clear();
  if (!m.FRecalculated) return;
  if (!m.FDepIndexValid) m.BuildDepIndex();
  std::vector<int32_t> work;
  m.MarkDirtyFrom(Sheet, Row, Col, work);
  while (!work.empty()) {
    const int32_t c = work.back();
    work.pop_back();
    m.MarkDirtyFrom(m.FCells[size_t(c)].Sheet, m.FCells[size_t(c)].Row, m.FCells[size_t(c)].Col, work);
  }
  // Last row and column of the sheet may have grown.
  if (Sheet >= 0 && size_t(Sheet) < m.FLastRow.size()) {
    // The limits grow and do not shrink; a limit that is too large merely makes reads look at a
    // few empty rows.
    m.FLastRow[size_t(Sheet)] = std::max(m.FLastRow[size_t(Sheet)], Row);
    m.FLastCol[size_t(Sheet)] = std::max(m.FLastCol[size_t(Sheet)], Col);
  }
}

bool TXlsEvaluator::FormulaChanged(int32_t Sheet, int32_t Row, int32_t Col) {
  // Takes over a new or edited plain formula. False means that this way cannot handle the cell,
  // such as one in an array formula or data table, and nothing has been marked dirty.
  TImpl& m = *FImpl;
  if (!m.FRecalculated) return true;  // the first Update computes everything anyway
  if (Sheet < 0 || size_t(Sheet) >= m.FIndex.size()) return false;
  TWorkSheet* ws = m.FBook.GetWorkSheets(Sheet);
  TFormulaRecord* rec = ws ? ws->Cells().FindFormula(Row, Col) : nullptr;
  if (!rec || rec->ArrayRecord() || rec->TableRecord() || rec->DataSize() < TFormulaRecord::TokenOffset + 1) return false;
  const uint8_t first = rec->Data.data()[TFormulaRecord::TokenOffset];
  if (GetWord(rec->Data.data(), 20) > 0 && (first == ptgExp || first == ptgTbl)) return false;
  if (!m.FDepIndexValid) m.BuildDepIndex();
  auto& index = m.FIndex[size_t(Sheet)];
  auto it = index.find(CellKey(Row, Col));
  int32_t i;
  if (it != index.end()) {
    i = it->second;
    const TFCell& old = m.FCells[size_t(i)];
    // The cell used to belong to an array formula or a table, whose links to other cells are only
    // made by Build.
    if (old.Anchor >= 0 || old.ArrRows > 0 || old.Table) return false;
  } else {
    // A new formula cell goes to the end, so that the positions held elsewhere stay valid.
    i = int32_t(m.FCells.size());
    TFCell f;
    f.Sheet = Sheet, f.Row = Row, f.Col = Col;
    f.State = csDone;
    m.FCells.push_back(std::move(f));
    index[CellKey(Row, Col)] = i;
  }
  m.FLines.clear();
  TFCell& f = m.FCells[size_t(i)];
  // Editing may have replaced the record. What is known of the old formula is cleared with it,
  // since computing the new one finds it out again.
  f.Rec = rec;
  f.Deps.clear();
  f.WideDeps = false;
  f.Volatile = false;
  m.FLiveEntries -= f.Entries;
  f.Entries = 0;
  ++f.DepGen;  // what it read before no longer makes it dirty
  // It and everything that reads its cell.
  std::vector<int32_t> work;
  // MarkDirtyFrom passes over cells that are not done, so the state is set first; a formula that
  // reads itself is then marked there.
  f.State = csDone;
  m.MarkDirtyFrom(Sheet, Row, Col, work);
  // No reader led back to the cell, so it is marked here; either way it ends up in the dirty list.
  if (m.FCells[size_t(i)].State == csDone) {
    m.FCells[size_t(i)].State = csDirty;
    m.FDirty.push_back(i);
  }
  while (!work.empty()) {
    const int32_t c = work.back();
    work.pop_back();
    m.MarkDirtyFrom(m.FCells[size_t(c)].Sheet, m.FCells[size_t(c)].Row, m.FCells[size_t(c)].Col, work);
  }
  m.FLastRow[size_t(Sheet)] = std::max(m.FLastRow[size_t(Sheet)], Row);
  m.FLastCol[size_t(Sheet)] = std::max(m.FLastCol[size_t(Sheet)], Col);
  return true;
}

void TXlsEvaluator::Update() {
  TImpl& m = *FImpl;
  // Without a full pass there are no recorded dependencies to work from, so the first call
  // computes everything.
  if (!m.FRecalculated) return m.RecalcAll();
  if (!m.FDepIndexValid) m.BuildDepIndex();
  m.UpdateDirty();
}

bool TXlsEvaluator::HasRecalculated() const { return FImpl->FRecalculated; }
const std::vector<std::u16string>& TXlsEvaluator::CycleWarnings() const { return FImpl->FCycles; }
const std::vector<std::u16string>& TXlsEvaluator::MissingFunctions() const { return FImpl->FMissingFns; }
const std::vector<int64_t>& TXlsEvaluator::MissingFunctionCells() const { return FImpl->FMissingFnCells; }
int64_t TXlsEvaluator::ComputedCount() const { return FImpl->FComputed; }
void TXlsEvaluator::SetWorkBound(int64_t Work) { FImpl->FWorkBound = Work; }

TEvalValue TXlsEvaluator::EvaluateTokens(int32_t Sheet, int32_t Row, int32_t Col, std::span<const uint8_t> Rpn,
                                         bool ArrayFormula) {
  TImpl& m = *FImpl;
  // Builds the cell list if necessary but computes no cells. A formula not yet computed reads as
  // empty here, so a recalculation should come first.
  if (!m.FBuilt) m.Build();
  // With no cell of its own the evaluation leaves no dependencies or volatile marks behind.
  m.FFrame = {Sheet, Row, Col, ArrayFormula, -1};
  m.FWork = 0;
  m.FMissing.clear();
  try {
    if (Rpn.size() < 2) return TEvalValue::Error(TEvalErr::Value);
    // The buffer starts with the token length in a word, followed by the tokens and then the array
    // constants' data.
    const size_t len = GetWord(Rpn.data(), 0);
    if (2 + len > Rpn.size()) return TEvalValue::Error(TEvalErr::Value);
    TRpn rpn{Rpn.subspan(2, len), Rpn.subspan(2 + len)};
    TEvalValue v = m.Run(rpn, 0);
    // For an array formula an array is returned whole, without the limits that FinalValue applies
    // to a single cell.
    if (ArrayFormula) return v.IsRef() ? m.ArrayOfRange(v, 1, 1) : v;
    return m.FinalValue(v);
  } catch (const EEvalError& e) {
    return TEvalValue::Error(e.Err);
  } catch (const EBadTokens&) {
    return TEvalValue::Error(TEvalErr::Value);
  } catch (const std::exception&) {
    return TEvalValue::Error(TEvalErr::Value);
  }
}

}  // namespace rowvault
