/*
 * Gathers the function tables of the families into one index, built on the first lookup and reused
 * afterwards, and answers lookups by number or by name from it. Add-in names are upper-cased both
 * when stored and when looked up. Results are pointers into the families' tables, so those tables
 * must live as long as the index.
 */
#include "functions/UXlsFnRegistry.h"

#include <array>
#include <unordered_map>

#include "formula/XlsFormulaMessages.h"
#include "functions/UXlsFnAggregate.h"
#include "functions/UXlsFnDatabase.h"
#include "functions/UXlsFnDateTime.h"
#include "functions/UXlsFnEngineering.h"
#include "functions/UXlsFnFinancial.h"
#include "functions/UXlsFnInformation.h"
#include "functions/UXlsFnLogical.h"
#include "functions/UXlsFnLookup.h"
#include "functions/UXlsFnMath.h"
#include "functions/UXlsFnStatistical.h"
#include "functions/UXlsFnText.h"

namespace rowvault {

namespace {

// One line per family.
constexpr TFnFamily Families[] = {
    {u"Logical", XlsFnLogical},
    {u"Information", XlsFnInformation},
    {u"Lookup", XlsFnLookup},
    {u"Aggregate", XlsFnAggregate},
    {u"Math", XlsFnMath},
    {u"Statistical", XlsFnStatistical},
    {u"Engineering", XlsFnEngineering},
    {u"Text", XlsFnText},
    {u"DateTime", XlsFnDateTime},
    {u"Financial", XlsFnFinancial},
    {u"Database", XlsFnDatabase},
};

struct TIndex {
  std::array<const TFnEntry*, FuncNameCount> Builtins{};
  std::unordered_map<std::u16string, const TFnEntry*> AddIns;
  TIndex() {
    for (const TFnFamily& f : Families)
      for (const TFnEntry& e : f.Table()) {
        // An entry without a function is left out, so a lookup gives null for it just as for an
        // unknown number.
        if (!e.Fn) continue;
        // Of two entries with one number the later wins, while emplace keeps the first of two
        // equal add-in names.
        if (e.Index >= 0 && e.Index < FuncNameCount) Builtins[size_t(e.Index)] = &e;
        else if (!e.AddIn.empty()) AddIns.emplace(EvalUpper(e.AddIn), &e);
      }
  }
};

const TIndex& Index() {
  static const TIndex i;
  return i;
}

}  // namespace

std::span<const TFnFamily> FnFamilies() { return Families; }

const TFnEntry* FindBuiltinFn(int32_t Index) {
  if (Index < 0 || Index >= FuncNameCount) return nullptr;
  // The namespace is spelled out because the parameter Index hides the function of that name.
  return rowvault::Index().Builtins[size_t(Index)];
}

const TFnEntry* FindAddInFn(std::u16string_view Name) {
  std::u16string n = EvalUpper(Name);
  // Prefixes of add-in and newer functions as files store them.
  if (n.starts_with(u"_XLL.")) n.erase(0, 5);
  else if (n.starts_with(u"_XLFN.")) n.erase(0, 6);
  const auto& m = Index().AddIns;
  auto it = m.find(n);
  // The full name is tried first, so an add-in whose own name begins with ATP is still found.
  if (it == m.end() && n.starts_with(u"ATP")) it = m.find(n.substr(3));
  return it == m.end() ? nullptr : it->second;
}

const TFnEntry* FindFnByName(std::u16string_view Name) {
  const std::u16string n = EvalUpper(Name);
  for (const TCellFunctionData& d : FuncNameArray())
    if (d.Name == n) {
      if (const TFnEntry* e = FindBuiltinFn(d.Index)) return e;
    }
  return FindAddInFn(n);
}

}  // namespace rowvault
