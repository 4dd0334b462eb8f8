// What a worksheet function sees: its arguments, the coercions and walks over
// them with the spreadsheet's rules, and the context of the calling cell. A
// function family is a table of TFnEntry rows (see functions/UXlsFnRegistry.h).
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "formula/UXlsEvalValue.h"

namespace rowvault {

// EEvalError (in formula/UXlsEvalValue.h) gives the cell an error value.
[[noreturn]] inline void EvalFail(TEvalErr e) { throw EEvalError{e}; }

// A callable borrowed for the length of one call (no allocation, no copy).
template <class Sig>
class TFnRef;
template <class R, class... A>
class TFnRef<R(A...)> {
public:
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, TFnRef>>>
  TFnRef(F&& f) : FObj(const_cast<void*>(static_cast<const void*>(&f))),  // NOLINT: borrowed callable
                  FCall([](void* o, A... a) -> R { return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...); }) {}
  R operator()(A... a) const { return FCall(FObj, std::forward<A>(a)...); }

private:
  void* FObj;
  R (*FCall)(void*, A...);
};

// A non-empty cell met by a walk: its sheet, row, column and value (never a
// reference or array). Return false to stop the walk.
using TCellVisitor = TFnRef<bool(int32_t Sheet, int32_t Row, int32_t Col, const TEvalValue& v)>;

// The calling cell and the workbook around it. The evaluator implements it over
// a workbook; tests give a small map of cells (tests/functions/FnTestKit.h).
class TEvalContext {
public:
  virtual ~TEvalContext() = default;

  // The calling cell (0-based); Sheet is an index into this workbook's sheets.
  virtual int32_t CallerSheet() const = 0;
  virtual int32_t CallerRow() const = 0;
  virtual int32_t CallerCol() const = 0;
  // The formula is an array formula (its arguments are lifted over areas).
  virtual bool InArrayFormula() const = 0;

  // The value of one cell (Empty when there is none); a formula cell gives its
  // computed result.
  virtual TEvalValue CellValue(int32_t Book, int32_t Sheet, int32_t Row, int32_t Col) = 0;
  // Visits the non-empty cells of the area, sheet by sheet and row by row; cost
  // follows the cells that exist, not the area's size (A:A is cheap).
  virtual void ForEachCell(const TEvalArea& Area, TCellVisitor Visit) = 0;
  // The area cut to the rows and columns its sheets use (an empty area keeps its
  // first cell with Row2 < Row1): lookups into whole columns stop early.
  virtual TEvalArea ClipToUsed(const TEvalArea& Area) = 0;

  // Workbook facts.
  virtual bool Dates1904() const = 0;
  virtual int32_t SheetCount() const = 0;
  virtual std::u16string SheetName(int32_t Sheet) const = 0;
  // -1 when there is no such sheet (case of letters ignored).
  virtual int32_t FindSheet(std::u16string_view Name) const = 0;
  // The workbook's file name ("" for a new one), as CELL("filename") shows it.
  virtual std::u16string FileName() const = 0;
  // The number format text of a cell's format ("General", "0.00", ...).
  virtual std::u16string CellFormat(int32_t Sheet, int32_t Row, int32_t Col) = 0;

  // A reference from text (INDIRECT): A1 or R1C1 style, with sheet, names;
  // #REF! when it does not read as one.
  virtual TEvalValue ParseReference(std::u16string_view Text, bool A1) = 0;

  // Renders a number through a number format, as a cell shows it (TEXT, FIXED,
  // DOLLAR), in the workbook's date system and English (United States) settings.
  virtual std::u16string FormatNumber(double v, std::u16string_view Format) = 0;
  // Uniform in [0, 1).
  virtual double Random() = 0;
  // The current local date and time as a serial of the workbook's date system.
  virtual double Now() = 0;

  // The values of a one-row or one-column area of this workbook, cut to the
  // used part of its sheet (the area's first cell is item 0), when its cells
  // hold no formulas: kept while nothing changes, so that many lookups into one
  // table read it once. Null when it cannot be kept; then read the cells.
  virtual const std::vector<TEvalValue>* LookupLine(const TEvalArea& /*Line*/) { return nullptr; }

  // Whether a row is hidden, and whether a cell holds a formula that calls
  // SUBTOTAL (which SUBTOTAL leaves out, so that subtotals are not counted twice).
  virtual bool RowHidden(int32_t /*Sheet*/, int32_t /*Row*/) { return false; }
  virtual bool HoldsSubtotal(int32_t /*Sheet*/, int32_t /*Row*/, int32_t /*Col*/) { return false; }

  // Counts work done for one formula (characters made, cells read, steps of
  // an iteration); past the bound the formula gives #VALUE!.
  virtual void Charge(int64_t Work) = 0;
};

// The evaluated arguments of one call.
class TEvalArgs {
public:
  TEvalArgs(TEvalContext& Ctx, std::span<const TEvalValue> Args) : FCtx(Ctx), FArgs(Args) {}

  size_t Count() const { return FArgs.size(); }
  TEvalContext& Ctx() const { return FCtx; }
  // As evaluated: a reference stays a reference; an omitted argument is Empty.
  const TEvalValue& Raw(size_t i) const;
  // i is past the arguments, or the argument was left out (",,").
  bool Missing(size_t i) const;
  // True for an argument given as a reference.
  bool IsRef(size_t i) const { return i < FArgs.size() && FArgs[i].IsRef(); }

  // One plain value: a one-cell reference gives its cell, a larger area the cell
  // in the caller's row or column (implicit intersection, else #VALUE!), a 3-D or
  // multi-area reference #VALUE!, an array its first element. Errors are
  // returned, not raised; an empty cell stays Empty.
  TEvalValue Value(size_t i) const;
  // Value coerced, raising errors: empty 0, boolean 0/1, a text that reads as a
  // number (else #VALUE!).
  double Number(size_t i) const;
  double Number(size_t i, double IfMissing) const { return Missing(i) ? IfMissing : Number(i); }
  // Number truncated toward zero; #NUM! outside the int32 range.
  int32_t Int(size_t i) const;
  int32_t Int(size_t i, int32_t IfMissing) const { return Missing(i) ? IfMissing : Int(i); }
  // Value as text: empty "", numbers as EvalNumberToText, TRUE/FALSE; errors raise.
  std::u16string Text(size_t i) const;
  std::u16string Text(size_t i, std::u16string_view IfMissing) const {
    return Missing(i) ? std::u16string(IfMissing) : Text(i);
  }
  // Value as boolean: numbers non-zero, texts "TRUE"/"FALSE" (any case) else
  // #VALUE!, empty FALSE; errors raise.
  bool Bool(size_t i) const;
  bool Bool(size_t i, bool IfMissing) const { return Missing(i) ? IfMissing : Bool(i); }

  // The rules of aggregates for the values inside references and arrays
  // (direct arguments always count: numbers, booleans, numeric texts, else
  // #VALUE!). Errors anywhere raise.
  enum TAggRule : uint8_t {
    agNumbers,  // SUM, AVERAGE, MIN ...: texts, booleans and empties are skipped
    agAll,      // AVERAGEA, MAXA ...: texts count as 0, booleans 0/1
  };
  // The numbers of argument i.
  void ForEachNumber(size_t i, TFnRef<void(double)> f, TAggRule Rule = agNumbers) const;
  // The numbers of arguments First.. in order.
  std::vector<double> Numbers(size_t First = 0, TAggRule Rule = agNumbers) const;
  // Every value of argument i: the non-empty cells of a reference (every cell,
  // Empty included, when WithEmpty; a whole-column area then costs its rows),
  // the elements of an array, or the plain value itself. FromRef tells which.
  // Errors are passed, not raised.
  void ForEachValue(size_t i, TFnRef<void(const TEvalValue& v, bool FromRef)> f, bool WithEmpty = false) const;
  // The argument as a rectangle: the area of a one-area reference on one sheet
  // (else #VALUE!), an array, or a plain value as 1x1. Empty cells are Empty.
  TEvalArray Matrix(size_t i) const;
  // The rows and columns Matrix(i) would have, without reading a cell (#VALUE!
  // where Matrix refuses), so that a function can refuse a shape first.
  void MatrixShape(size_t i, int64_t& Rows, int64_t& Cols) const;
  // Matrix(i) cut to its first Rows x Cols cells (a reference only; an array or
  // a plain value is given whole): the cells past the used part of a sheet are
  // empty and need not be made.
  TEvalArray MatrixPart(size_t i, int64_t Rows, int64_t Cols) const;
  // Whether argument i is a reference reaching past the rows or columns its
  // sheet uses (so it holds empty cells).
  bool PastUsed(size_t i) const;

private:
  TEvalContext& FCtx;
  std::span<const TEvalValue> FArgs;
};

// A worksheet function. Raise EEvalError (EvalFail) or return an error value;
// a number that is not finite becomes #NUM!, a text longer than MaxEvalText
// #VALUE! (the caller checks both).
using TEvalFn = TEvalValue (*)(TEvalArgs& a);

enum TFnFlags : uint32_t {
  fnNone = 0,
  fnVolatile = 1,  // recomputed at every recalculation (for add-ins; built-ins take the table's flag too)
};

// One row of a family's table.
struct TFnEntry {
  int32_t Index;               // the built-in function number, -1 for an add-in
  std::u16string_view AddIn;   // an add-in's name in upper case ("EDATE"); empty for a built-in
  int32_t MinArgs, MaxArgs;    // for a built-in, the table's counts are used when these are -1
  TEvalFn Fn;
  uint32_t Flags = fnNone;
  // A letter per argument, the last repeating: V value, R reference, A array.
  // Empty: the built-in table's letters; "V" for an add-in.
  std::u16string_view Params = {};
};

// Calls a function as the evaluator does: checks the argument count (#VALUE!),
// lifts value arguments given as arrays (and areas, in an array formula) to an
// array of results, catches EEvalError and checks the result (#NUM!, #VALUE!).
TEvalValue InvokeFn(const TFnEntry& Fn, TEvalContext& Ctx, std::span<const TEvalValue> Args);

}  // namespace rowvault
