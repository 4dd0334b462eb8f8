// Calls worksheet functions without a workbook: a context over a map of cells
// of a few sheets, and a call by name with values or references as arguments.
#pragma once

#include <cmath>
#include <initializer_list>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "formula/UXlsEvalArgs.h"
#include "functions/UXlsFnRegistry.h"

namespace rowvault::fntest {

// Stands in for the workbook during a call. A test sets the public fields directly, and the
// overrides answer from them. The map orders its keys by sheet, then row, then column, and
// ForEachCell visits cells in that order.
class TFnTestContext : public TEvalContext {
public:
  // Sheet, row, column (0-based) to value.
  std::map<std::tuple<int32_t, int32_t, int32_t>, TEvalValue> Cells;
  int32_t Sheet = 0, Row = 0, Col = 0;
  bool ArrayFormula = false;
  bool Is1904 = false;
  // A fixed clock and a fixed random number make results repeatable. The fraction .5 is noon.
  double NowSerial = 45000.5;
  double NextRandom = 0.25;
  // Work adds up over the calls made on one context and is not reset between them. A test lowers
  // WorkBound to prove that a call stays cheap.
  int64_t Work = 0, WorkBound = 100'000'000;
  std::vector<std::u16string> Sheets{u"Sheet1", u"Sheet2", u"Sheet3"};

  // Puts a value at an A1-style cell of a sheet ("B3").
  void Set(const char* A1, TEvalValue v, int32_t s = 0) {
    // Letters count in base 26 with A as 1, then digits give the row: AB12 yields c = 28 and r =
    // 12, stored as row 11, column 27. Only capitals and digits are understood, without $ signs.
    int32_t c = 0, r = 0;
    const char* p = A1;
    for (; *p >= 'A' && *p <= 'Z'; ++p) c = c * 26 + (*p - 'A' + 1);
    for (; *p; ++p) r = r * 10 + (*p - '0');
    Cells[{s, r - 1, c - 1}] = std::move(v);
  }

  int32_t CallerSheet() const override { return Sheet; }
  int32_t CallerRow() const override { return Row; }
  int32_t CallerCol() const override { return Col; }
  bool InArrayFormula() const override { return ArrayFormula; }
  TEvalValue CellValue(int32_t, int32_t s, int32_t r, int32_t c) override {
    auto it = Cells.find({s, r, c});
    return it == Cells.end() ? TEvalValue() : it->second;
  }
  // Walks the stored cells rather than the area, so a whole-column reference costs no more than
  // the map holds. Cells that were never set are not visited, and a visitor that returns false
  // ends the walk.
  void ForEachCell(const TEvalArea& a, TCellVisitor Visit) override {
    for (auto& [k, v] : Cells) {
      auto [s, r, c] = k;
      if (s < a.Sheet1 || s > a.Sheet2 || r < a.Row1 || r > a.Row2 || c < a.Col1 || c > a.Col2) continue;
      if (!Visit(s, r, c, v)) return;
    }
  }
  // Pulls in the last row and column only; the start stays. The used extent is taken over the
  // cells of all sheets together. With no cells it is -1, which puts Row2 before Row1 and so makes
  // the area empty.
  TEvalArea ClipToUsed(const TEvalArea& a) override {
    TEvalArea u = a;
    int32_t r2 = -1, c2 = -1;
    for (auto& [k, v] : Cells) r2 = std::max(r2, std::get<1>(k)), c2 = std::max(c2, std::get<2>(k));
    u.Row2 = std::min(a.Row2, r2);
    u.Col2 = std::min(a.Col2, c2);
    return u;
  }
  bool Dates1904() const override { return Is1904; }
  int32_t SheetCount() const override { return int32_t(Sheets.size()); }
  std::u16string SheetName(int32_t s) const override { return Sheets.at(size_t(s)); }
  // Sheet names compare without regard to case, and -1 means no such sheet.
  int32_t FindSheet(std::u16string_view n) const override {
    for (size_t i = 0; i < Sheets.size(); ++i)
      if (EvalUpper(Sheets[i]) == EvalUpper(n)) return int32_t(i);
    return -1;
  }
  std::u16string FileName() const override { return u"test.xls"; }
  std::u16string CellFormat(int32_t, int32_t, int32_t) override { return u"General"; }
  // Reference texts are not parsed here: any of them gives #REF!.
  TEvalValue ParseReference(std::u16string_view, bool) override { return TEvalValue::Error(TEvalErr::Ref); }
  std::u16string FormatNumber(double v, std::u16string_view) override { return EvalNumberToText(v); }
  double Random() override { return NextRandom; }
  double Now() override { return NowSerial; }
  // The work is added before the check, and reaching WorkBound exactly still passes.
  void Charge(int64_t w) override {
    Work += w;
    if (Work > WorkBound) EvalFail(TEvalErr::Value);
  }
};

// Shorthands for arguments and expected values.
inline TEvalValue N(double d) { return TEvalValue::Number(d); }
inline TEvalValue S(const char16_t* s) { return TEvalValue::Text(s); }
inline TEvalValue B(bool b) { return TEvalValue::Bool(b); }
inline TEvalValue E(TEvalErr e) { return TEvalValue::Error(e); }
// An omitted argument is the same empty value that CellValue returns for a cell that was never
// set.
inline TEvalValue Missing() { return TEvalValue(); }
// A reference on sheet s: rows and columns 0-based, inclusive.
inline TEvalValue R(int32_t r1, int32_t c1, int32_t r2, int32_t c2, int32_t s = 0) {
  TEvalArea a;
  a.Sheet1 = a.Sheet2 = s;
  a.Row1 = r1, a.Col1 = c1, a.Row2 = r2, a.Col2 = c2;
  return TEvalValue::Ref(a);
}
// An array constant, row by row.
inline TEvalValue A(int32_t rows, int32_t cols, std::initializer_list<TEvalValue> items) {
  TEvalArray a(rows, cols);
  size_t i = 0;
  // Item i goes to row i / cols and column i % cols, so in a 2 by 2 array item 3 lands at row 1,
  // column 1. There must be no more items than rows * cols.
  for (const TEvalValue& v : items) a.At(int32_t(i / size_t(cols)), int32_t(i % size_t(cols))) = v, ++i;
  return TEvalValue::Array(std::move(a));
}

// Calls the function of that name (built-in or add-in) as the evaluator does.
inline TEvalValue Call(TFnTestContext& Ctx, const char16_t* Name, std::vector<TEvalValue> Args) {
  // An unknown name becomes #NAME?, so a misspelt function shows up as a failed comparison.
  const TFnEntry* e = FindFnByName(Name);
  if (!e) return TEvalValue::Error(TEvalErr::Name);
  return InvokeFn(*e, Ctx, Args);
}

// A number within a relative tolerance, or an equal value of any other kind.
inline ::testing::AssertionResult Same(const TEvalValue& Expected, const TEvalValue& Got, double RelTol = 1e-12) {
  if (Expected.IsNumber() && Got.IsNumber()) {
    double e = Expected.Num(), g = Got.Num();
    // The floor of 1.0 makes the tolerance absolute for small values: 1e-12 around 0, but 1e-9
    // around 1000. Testing e == g first lets equal infinities pass, since their difference is not
    // a number.
    if (e == g || std::fabs(e - g) <= RelTol * std::max(1.0, std::fabs(e))) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected " << e << ", got " << g;
  }
  if (Expected == Got) return ::testing::AssertionSuccess();
  // The lambda deduces its return type, so each return must be a std::string; that is why the
  // literals are wrapped.
  auto show = [](const TEvalValue& v) {
    std::string s;
    switch (v.Kind()) {
      case TEvalValue::TKind::Number: return std::to_string(v.Num());
      case TEvalValue::TKind::Text:
        for (char16_t c : v.Str()) s += c < 128 ? char(c) : '?';
        return "\"" + s + "\"";
      case TEvalValue::TKind::Bool: return std::string(v.BoolVal() ? "TRUE" : "FALSE");
      case TEvalValue::TKind::Error:
        for (char16_t c : EvalErrText(v.Err())) s += char(c);
        return s;
      case TEvalValue::TKind::Empty: return std::string("empty");
      case TEvalValue::TKind::Array: return std::string("array");
      case TEvalValue::TKind::Ref: return std::string("reference");
    }
    return s;
  };
  return ::testing::AssertionFailure() << "expected " << show(Expected) << ", got " << show(Got);
}

}  // namespace rowvault::fntest
