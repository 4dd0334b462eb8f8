/*
 * Answers worksheet questions about a value, a cell or the workbook, and hands its functions to
 * the evaluator as a table. A handler takes its arguments from TEvalArgs: Value(0) where the
 * content matters, Raw(0) where it matters whether a reference or an array was passed. CELL and
 * INFO also ask the evaluation context for the caller's position, the file name, sheet names and
 * cell formats. The handlers keep no state between calls, so they need no order among themselves.
 */
#include "functions/UXlsFnInformation.h"

#include <cmath>

namespace rowvault {

namespace {

using K = TEvalValue::TKind;

// The test is a template argument, so each instantiation is a plain function that fits a table
// entry. An error in the argument is itself tested and not passed on.
template <bool (*Test)(const TEvalValue&)>
TEvalValue Is(TEvalArgs& a) {
  return TEvalValue::Bool(Test(a.Value(0)));
}

bool IsNa(const TEvalValue& v) { return v.IsError() && v.Err() == TEvalErr::NA; }
// Leaves out #N/A, so IsNa and IsErr split between them what IsError accepts.
bool IsErr(const TEvalValue& v) { return v.IsError() && v.Err() != TEvalErr::NA; }
bool IsError(const TEvalValue& v) { return v.IsError(); }
bool IsText(const TEvalValue& v) { return v.IsText(); }
// Empty cells, errors, numbers and booleans all count as non-text.
bool IsNonText(const TEvalValue& v) { return !v.IsText(); }
bool IsNumber(const TEvalValue& v) { return v.IsNumber(); }
bool IsLogical(const TEvalValue& v) { return v.IsBool(); }
bool IsBlank(const TEvalValue& v) { return v.IsEmpty(); }

// Looks at the raw argument because the question is about the reference itself, not the value
// behind it.
TEvalValue IsRef(TEvalArgs& a) { return TEvalValue::Bool(a.Raw(0).IsRef()); }

// ISEVEN and ISODD (add-ins): the number truncated; a text that reads as a
// number counts as that number, as Excel coerces an add-in's argument; other
// texts and booleans #VALUE!.
TEvalValue IsEvenOdd(TEvalArgs& a, bool Even) {
  const TEvalValue v = a.Value(0);
  if (v.IsError()) return v;
  if (v.IsBool()) return TEvalValue::Error(TEvalErr::Value);
  // An empty cell counts as 0 and is therefore even. A text also starts at 0, but the next line
  // either replaces that with the number read or returns #VALUE!.
  double n = v.IsEmpty() ? 0 : v.IsText() ? 0 : v.Num();
  if (v.IsText() && !EvalTextToNumber(v.Str(), a.Ctx().Dates1904(), n)) return TEvalValue::Error(TEvalErr::Value);
  // The sign and the fraction go first: -3.7 becomes 3, whose remainder by 2 is 1, so it is odd.
  const double d = std::trunc(std::fabs(n));
  const bool even = std::fmod(d, 2) == 0;
  return TEvalValue::Bool(even == Even);
}
TEvalValue IsEven(TEvalArgs& a) { return IsEvenOdd(a, true); }
TEvalValue IsOdd(TEvalArgs& a) { return IsEvenOdd(a, false); }

TEvalValue Na(TEvalArgs&) { return TEvalValue::Error(TEvalErr::NA); }

TEvalValue ErrorType(TEvalArgs& a) {
  const TEvalValue v = a.Value(0);
  // A value that is no error has no error number, and the answer is then #N/A.
  if (!v.IsError()) return TEvalValue::Error(TEvalErr::NA);
  return TEvalValue::Number(EvalErrNumber(v.Err()));
}

TEvalValue Type(TEvalArgs& a) {
  const TEvalValue& raw = a.Raw(0);
  // The shape of the raw argument is tested before its value: an array gives 64 whatever it holds.
  if (raw.IsArray()) return TEvalValue::Number(64);
  // Several areas, or one area larger than a cell, give 16. A single-cell reference goes on and is
  // judged by the value in the cell.
  if (raw.IsRef() && (raw.Areas().size() > 1 || !raw.Areas()[0].IsCell())) return TEvalValue::Number(16);
  const TEvalValue v = a.Value(0);
  switch (v.Kind()) {
    case K::Text: return TEvalValue::Number(2);
    case K::Bool: return TEvalValue::Number(4);
    case K::Error: return TEvalValue::Number(16);
    // Numbers and empty cells both end here.
    default: return TEvalValue::Number(1);
  }
}

// N and T look at the first cell of a reference.
TEvalValue FirstValue(TEvalArgs& a) {
  const TEvalValue& raw = a.Raw(0);
  // A reference is read at the top left cell of its first area, so B2:D5 gives B2 wherever the
  // formula stands.
  if (raw.IsRef()) {
    const TEvalArea& ar = raw.Areas()[0];
    return a.Ctx().CellValue(ar.Book, ar.Sheet1, ar.Row1, ar.Col1);
  }
  return a.Value(0);
}

TEvalValue N(TEvalArgs& a) {
  const TEvalValue v = FirstValue(a);
  // Errors pass through unchanged; texts and empty cells fall to the 0 at the end.
  if (v.IsNumber() || v.IsError()) return v;
  if (v.IsBool()) return TEvalValue::Number(v.Num());
  return TEvalValue::Number(0);
}

TEvalValue T(TEvalArgs& a) {
  const TEvalValue v = FirstValue(a);
  if (v.IsText() || v.IsError()) return v;
  // Numbers, booleans and empty cells become an empty text, while errors were already passed
  // through above.
  return TEvalValue::Text(u"");
}

std::u16string ColumnLetters(int32_t Col) {
  std::u16string s;
  // Col counts from 0. The letters have no zero digit, hence the c - 1 at each step: Col 27 starts
  // with c = 28, gives B, then c = 1 gives A, so the result is AB.
  for (int32_t c = Col + 1; c > 0; c = (c - 1) / 26) s.insert(s.begin(), char16_t(u'A' + (c - 1) % 26));
  return s;
}

TEvalValue Cell(TEvalArgs& a) {
  std::u16string what = EvalUpper(a.Text(0));
  // Files keep the info type as the user typed it: French and German names too.
  static const std::pair<std::u16string_view, std::u16string_view> Aliases[] = {
      {u"ADRESSE", u"ADDRESS"}, {u"LIGNE", u"ROW"},      {u"COLONNE", u"COL"},     {u"CONTENU", u"CONTENTS"},
      {u"NOMFICHIER", u"FILENAME"}, {u"ZEILE", u"ROW"}, {u"SPALTE", u"COL"},     {u"INHALT", u"CONTENTS"},
      {u"TYP", u"TYPE"},         {u"DATEINAME", u"FILENAME"}};
  // The loop may run on after a match because no replacement is itself an alias.
  for (auto [from, to] : Aliases)
    if (what == from) what = to;
  TEvalContext& ctx = a.Ctx();
  TEvalArea ar;
  // Without a second argument the cell described is the one holding the formula.
  ar.Sheet1 = ar.Sheet2 = ctx.CallerSheet();
  ar.Row1 = ar.Row2 = ctx.CallerRow();
  ar.Col1 = ar.Col2 = ctx.CallerCol();
  if (!a.Missing(1)) {
    if (!a.Raw(1).IsRef()) return TEvalValue::Error(TEvalErr::Value);
    // Only the first area counts, and the answers below use its top left corner.
    ar = a.Raw(1).Areas()[0];
  }
  if (what == u"ROW") return TEvalValue::Number(ar.Row1 + 1);
  if (what == u"COL") return TEvalValue::Number(ar.Col1 + 1);
  if (what == u"ADDRESS")
    return TEvalValue::Text(u"$" + ColumnLetters(ar.Col1) + u"$" + EvalNumberToText(ar.Row1 + 1));
  if (what == u"SHEET") return TEvalValue::Number(ar.Sheet1 + 1);
  if (what == u"FILENAME") {
    const std::u16string f = ctx.FileName();
    if (f.empty()) return TEvalValue::Text(u"");
    // Splits after the last slash of either kind, so C:\data\a.xls on Sheet1 becomes
    // C:\data\[a.xls]Sheet1. A name without a slash gets no folder part.
    const size_t slash = f.find_last_of(u"/\\");
    const std::u16string dir = slash == std::u16string::npos ? u"" : f.substr(0, slash + 1);
    const std::u16string name = slash == std::u16string::npos ? f : f.substr(slash + 1);
    return TEvalValue::Text(dir + u"[" + name + u"]" + ctx.SheetName(ar.Sheet1));
  }
  // Only these read the cell's value (the others do not depend on it).
  if (what == u"CONTENTS" || what == u"TYPE") {
    const TEvalValue v = ctx.CellValue(ar.Book, ar.Sheet1, ar.Row1, ar.Col1);
    // An empty cell reports its contents as 0, not as an empty value.
    if (what == u"CONTENTS") return v.IsEmpty() ? TEvalValue::Number(0) : v;
    // Errors and booleans share the v of numbers.
    return TEvalValue::Text(v.IsEmpty() ? u"b" : v.IsText() ? u"l" : u"v");
  }
  if (what == u"PREFIX") return TEvalValue::Text(u"");
  if (what == u"PROTECT") return TEvalValue::Number(1);
  if (what == u"FORMAT") {
    // The format text must match one of these exactly; any other format is reported as G, like
    // General.
    const std::u16string f = ctx.CellFormat(ar.Sheet1, ar.Row1, ar.Col1);
    if (f == u"General") return TEvalValue::Text(u"G");
    if (f == u"0") return TEvalValue::Text(u"F0");
    if (f == u"0.00") return TEvalValue::Text(u"F2");
    if (f == u"#,##0") return TEvalValue::Text(u",0");
    if (f == u"#,##0.00") return TEvalValue::Text(u",2");
    if (f == u"0%") return TEvalValue::Text(u"P0");
    if (f == u"0.00%") return TEvalValue::Text(u"P2");
    return TEvalValue::Text(u"G");
  }
  // Reached only by an info type that matched none of the names above.
  return TEvalValue::Error(TEvalErr::Value);
}

TEvalValue Info(TEvalArgs& a) {
  const std::u16string what = EvalUpper(a.Text(0));
  TEvalContext& ctx = a.Ctx();
  if (what == u"NUMFILE") return TEvalValue::Number(ctx.SheetCount());
  if (what == u"RECALC") return TEvalValue::Text(u"Automatic");
  if (what == u"RELEASE") return TEvalValue::Text(u"11.0");
  if (what == u"SYSTEM") return TEvalValue::Text(u"pcdos");
  if (what == u"OSVERSION") return TEvalValue::Text(u"Windows (32-bit) NT 5.01");
  if (what == u"ORIGIN") return TEvalValue::Text(u"$A:$A$1");
  if (what == u"DIRECTORY") {
    const std::u16string f = ctx.FileName();
    const size_t slash = f.find_last_of(u"/\\");
    // Without a slash, which includes an empty file name, the folder is an empty text.
    return TEvalValue::Text(slash == std::u16string::npos ? u"" : f.substr(0, slash + 1));
  }
  // These names are recognised but give #N/A, which sets them apart from an unknown name with its
  // #VALUE!.
  if (what == u"MEMAVAIL" || what == u"MEMUSED" || what == u"TOTMEM") return TEvalValue::Error(TEvalErr::NA);
  return TEvalValue::Error(TEvalErr::Value);
}

// {number or -1, add-in name, min args, max args (-1: the built-in table's), function, flags}
constexpr TFnEntry Table[] = {
    {2, u"", -1, -1, Is<IsNa>},         {3, u"", -1, -1, Is<IsError>},     {126, u"", -1, -1, Is<IsErr>},
    {127, u"", -1, -1, Is<IsText>},     {128, u"", -1, -1, Is<IsNumber>},  {129, u"", -1, -1, Is<IsBlank>},
    {190, u"", -1, -1, Is<IsNonText>},  {198, u"", -1, -1, Is<IsLogical>}, {105, u"", -1, -1, IsRef},
    {10, u"", -1, -1, Na},              {261, u"", -1, -1, ErrorType},
    {86, u"", -1, -1, Type, fnNone, u"R"},  // an array is a kind of its own: not taken element by element
    {131, u"", -1, -1, N},              {130, u"", -1, -1, T},             {125, u"", -1, -1, Cell},
    {244, u"", -1, -1, Info},           {-1, u"ISEVEN", 1, 1, IsEven},     {-1, u"ISODD", 1, 1, IsOdd},
};

}  // namespace

// The table has static storage, so the span stays valid after the call.
std::span<const TFnEntry> XlsFnInformation() { return Table; }

}  // namespace rowvault
