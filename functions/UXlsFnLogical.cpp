#include "functions/UXlsFnLogical.h"

namespace rowvault {

namespace {

// A condition: numbers non-zero, booleans, "TRUE"/"FALSE"; errors raise.
bool Condition(TEvalArgs& a, size_t i) { return a.Bool(i); }

TEvalValue If(TEvalArgs& a) {
  if (Condition(a, 0)) return a.Raw(1);
  if (a.Count() < 3) return TEvalValue::Bool(false);
  return a.Raw(2);
}

// AND and OR: booleans and numbers count; texts and empty cells inside
// references are skipped, a direct text must read as a boolean.
TEvalValue AndOr(TEvalArgs& a, bool And) {
  bool any = false, result = And;
  for (size_t i = 0; i < a.Count(); ++i) {
    const bool direct = !a.Raw(i).IsRef() && !a.Raw(i).IsArray();
    if (direct) {
      if (a.Missing(i)) continue;
      // A direct text that reads as a number is left out; any other text must
      // read as a boolean.
      const TEvalValue v = a.Value(i);
      double d;
      if (v.IsText() && EvalTextToNumber(v.Str(), a.Ctx().Dates1904(), d)) continue;
      const bool b = a.Bool(i);
      any = true;
      result = And ? (result && b) : (result || b);
      continue;
    }
    a.ForEachValue(i, [&](const TEvalValue& v, bool) {
      if (v.IsError()) EvalFail(v.Err());
      if (!v.IsNumber() && !v.IsBool()) return;
      const bool b = v.Num() != 0;
      any = true;
      result = And ? (result && b) : (result || b);
    });
  }
  if (!any) return TEvalValue::Error(TEvalErr::Value);
  return TEvalValue::Bool(result);
}
TEvalValue And(TEvalArgs& a) { return AndOr(a, true); }
TEvalValue Or(TEvalArgs& a) { return AndOr(a, false); }

TEvalValue Not(TEvalArgs& a) { return TEvalValue::Bool(!Condition(a, 0)); }
TEvalValue True(TEvalArgs&) { return TEvalValue::Bool(true); }
TEvalValue False(TEvalArgs&) { return TEvalValue::Bool(false); }

TEvalValue Choose(TEvalArgs& a) {
  const int32_t i = a.Int(0);
  if (i < 1 || size_t(i) >= a.Count()) return TEvalValue::Error(TEvalErr::Value);
  return a.Raw(size_t(i));
}

TEvalValue IfError(TEvalArgs& a) {
  const TEvalValue v = a.Value(0);
  if (v.IsError()) return a.Raw(1);
  return a.Raw(0).IsRef() ? a.Raw(0) : v;
}

TEvalValue IfNa(TEvalArgs& a) {
  const TEvalValue v = a.Value(0);
  if (v.IsError() && v.Err() == TEvalErr::NA) return a.Raw(1);
  return a.Raw(0).IsRef() ? a.Raw(0) : v;
}

// {number or -1, add-in name, min args, max args (-1: the built-in table's), function, flags}
constexpr TFnEntry Table[] = {
    {1, u"", -1, -1, If},       {36, u"", -1, -1, And},    {37, u"", -1, -1, Or},
    {38, u"", -1, -1, Not},     {34, u"", -1, -1, True},   {35, u"", -1, -1, False},
    {100, u"", -1, -1, Choose}, {-1, u"IFERROR", 2, 2, IfError, fnNone, u"VV"},
    {-1, u"IFNA", 2, 2, IfNa, fnNone, u"VV"},
};

}  // namespace

std::span<const TFnEntry> XlsFnLogical() { return Table; }

}  // namespace rowvault
