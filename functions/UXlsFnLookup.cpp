/*
 * Finds, moves and describes cells: positions and sizes of ranges, indexing and offsets, searches
 * in a line of values, address texts, transposing and the value of a link. The searches share one
 * path: LookupKey checks the key, the line to search is collected into a vector, and FindExact or
 * FindSorted returns a position from 0, or -1 for none. Where the source is a reference, INDEX,
 * OFFSET, VLOOKUP, HLOOKUP and LOOKUP with a result range return a reference and not a copied
 * value. Positions are counted from 0 inside and from 1 in arguments and results.
 */
#include "functions/UXlsFnLookup.h"

#include <cmath>

#include "functions/UXlsFnAggregate.h"

namespace rowvault {

namespace {

using K = TEvalValue::TKind;

// The first area of a reference argument; #VALUE! for anything else.
const TEvalArea& AreaArg(TEvalArgs& a, size_t i) {
  const TEvalValue& v = a.Raw(i);
  // EvalFail leaves the function, so the areas are read only from a real reference. The result
  // points into the argument and lives no longer than it does.
  if (!v.IsRef()) EvalFail(TEvalErr::Value);
  return v.Areas()[0];
}

TEvalValue RowCol(TEvalArgs& a, bool Row) {
  TEvalContext& ctx = a.Ctx();
  // Without an argument the position is that of the cell holding the formula.
  if (a.Missing(0)) return TEvalValue::Number((Row ? ctx.CallerRow() : ctx.CallerCol()) + 1);
  const TEvalArea& ar = AreaArg(a, 0);
  const int32_t first = Row ? ar.Row1 : ar.Col1, last = Row ? ar.Row2 : ar.Col2;
  // In an array formula a longer span gives one number per line: ROW(A3:A5) yields 3, 4, 5 as a
  // column, and COLUMN yields a row. Elsewhere only the first number, here 3, comes back.
  if (ctx.InArrayFormula() && last > first) {
    TEvalArray out(Row ? last - first + 1 : 1, Row ? 1 : last - first + 1);
    for (int32_t k = 0; k <= last - first; ++k) (Row ? out.At(k, 0) : out.At(0, k)) = TEvalValue::Number(first + k + 1);
    return TEvalValue::Array(std::move(out));
  }
  return TEvalValue::Number(first + 1);
}
TEvalValue Row(TEvalArgs& a) { return RowCol(a, true); }
TEvalValue Column(TEvalArgs& a) { return RowCol(a, false); }

TEvalValue RowsCols(TEvalArgs& a, bool Rows) {
  const TEvalValue& v = a.Raw(0);
  if (v.IsRef()) {
    // Several areas have no single size, so they give #REF!.
    if (v.Areas().size() != 1) return TEvalValue::Error(TEvalErr::Ref);
    const TEvalArea& ar = v.Areas()[0];
    return TEvalValue::Number(double(Rows ? ar.Rows() : ar.Cols()));
  }
  if (v.IsArray()) return TEvalValue::Number(Rows ? v.Arr().Rows() : v.Arr().Cols());
  if (v.IsError()) return v;
  // A plain value counts as one row by one column.
  return TEvalValue::Number(1);
}
TEvalValue Rows(TEvalArgs& a) { return RowsCols(a, true); }
TEvalValue Columns(TEvalArgs& a) { return RowsCols(a, false); }

TEvalValue Areas(TEvalArgs& a) {
  const TEvalValue& v = a.Raw(0);
  // An error argument keeps its own code; the test below would turn it into #VALUE!.
  if (v.IsError()) return v;
  if (!v.IsRef()) return TEvalValue::Error(TEvalErr::Value);
  return TEvalValue::Number(double(v.Areas().size()));
}

TEvalValue Index(TEvalArgs& a) {
  const TEvalValue& src = a.Raw(0);
  if (src.IsError()) return src;
  // A left out index is 0, which further down means the whole extent in that direction.
  const int32_t r = a.Missing(1) ? 0 : a.Int(1);
  const int32_t c = a.Missing(2) ? 0 : a.Int(2);
  if (r < 0 || c < 0) return TEvalValue::Error(TEvalErr::Value);
  if (src.IsRef()) {
    const int32_t areaNo = a.Missing(3) ? 1 : a.Int(3);
    auto areas = src.Areas();
    if (areaNo < 1 || size_t(areaNo) > areas.size()) return TEvalValue::Error(TEvalErr::Ref);
    TEvalArea ar = areas[size_t(areaNo - 1)];
    // With one index, INDEX(B2:F2,3) turns into row 1, column 3 and gives D2, while INDEX(B2:B9,3)
    // gives B4. A block with several rows and columns needs both indexes and otherwise gives
    // #REF!.
    int32_t row = r, col = c;
    // One index into a single row or column counts along it.
    if (a.Count() == 2 && ar.Rows() == 1 && ar.Cols() > 1) col = row, row = 1;
    else if (a.Count() == 2 && ar.Cols() == 1) col = 1;
    else if (a.Count() == 2 && ar.Rows() > 1 && ar.Cols() > 1) return TEvalValue::Error(TEvalErr::Ref);
    if (row > ar.Rows() || col > ar.Cols()) return TEvalValue::Error(TEvalErr::Ref);
    TEvalArea out = ar;
    // An index of 0 leaves that direction uncut, so INDEX(B2:D9,0,2) is the reference C2:C9.
    if (row > 0) out.Row1 = out.Row2 = ar.Row1 + row - 1;
    if (col > 0) out.Col1 = out.Col2 = ar.Col1 + col - 1;
    return TEvalValue::Ref(out);
  }
  TEvalArray m = a.Matrix(0);
  int32_t row = r, col = c;
  // The same rule for arrays, except that a single index into a block is accepted: col stays 0 and
  // the whole row comes back.
  if (a.Count() == 2 && m.Rows() == 1) col = row, row = 1;
  else if (a.Count() == 2 && m.Cols() == 1) col = 1;
  if (row > m.Rows() || col > m.Cols()) return TEvalValue::Error(TEvalErr::Ref);
  if (row > 0 && col > 0) return m.At(row - 1, col - 1);
  if (row > 0) {
    TEvalArray out(1, m.Cols());
    for (int32_t k = 0; k < m.Cols(); ++k) out.At(0, k) = m.At(row - 1, k);
    return TEvalValue::Array(std::move(out));
  }
  if (col > 0) {
    TEvalArray out(m.Rows(), 1);
    for (int32_t k = 0; k < m.Rows(); ++k) out.At(k, 0) = m.At(k, col - 1);
    return TEvalValue::Array(std::move(out));
  }
  // Both indexes are 0, so the array is returned whole.
  return TEvalValue::Array(std::move(m));
}

TEvalValue Offset(TEvalArgs& a) {
  const TEvalValue& src = a.Raw(0);
  if (src.IsError()) return src;
  if (!src.IsRef() || src.Areas().size() != 1) return TEvalValue::Error(TEvalErr::Value);
  const TEvalArea& ar = src.Areas()[0];
  // The arithmetic is done in 64 bits so that large offsets cannot overflow before the check
  // against the sheet's limits.
  const int64_t dr = a.Int(1), dc = a.Int(2);
  const int64_t h = a.Missing(3) ? ar.Rows() : a.Int(3);
  const int64_t w = a.Missing(4) ? ar.Cols() : a.Int(4);
  if (h == 0 || w == 0) return TEvalValue::Error(TEvalErr::Ref);
  int64_t r1 = ar.Row1 + dr, c1 = ar.Col1 + dc;
  // A negative size extends back from the moved corner, which itself counts as the first line.
  // From A10 with height -3, r1 = 9 and r2 = 9 + (-3 + 1) = 7, which after the swap is A8:A10.
  int64_t r2 = r1 + (h > 0 ? h - 1 : h + 1), c2 = c1 + (w > 0 ? w - 1 : w + 1);
  if (r1 > r2) std::swap(r1, r2);
  if (c1 > c2) std::swap(c1, c2);
  // The corners are tested after the swap, so one test per edge is enough for either direction.
  if (r1 < 0 || c1 < 0 || r2 > EvalMaxRow || c2 > EvalMaxCol) return TEvalValue::Error(TEvalErr::Ref);
  TEvalArea out = ar;
  out.Row1 = int32_t(r1), out.Row2 = int32_t(r2), out.Col1 = int32_t(c1), out.Col2 = int32_t(c2);
  return TEvalValue::Ref(out);
}

TEvalValue Indirect(TEvalArgs& a) {
  const std::u16string text = a.Text(0);
  const bool a1 = a.Bool(1, true);
  return a.Ctx().ParseReference(text, a1);
}

// The values of a one-row or one-column lookup range, cut to the used part of
// the sheet; Vertical tells the direction of a 2-D range.
struct TVector {
  std::vector<TEvalValue> Items;
};

TVector VectorOf(TEvalArgs& a, size_t i, bool* Is2D = nullptr) {
  TVector v;
  const TEvalValue& raw = a.Raw(i);
  if (raw.IsRef()) {
    if (raw.Areas().size() != 1) EvalFail(TEvalErr::NA);
    const TEvalArea full = raw.Areas()[0];
    if (full.Sheet1 != full.Sheet2) EvalFail(TEvalErr::NA);
    if (full.Rows() > 1 && full.Cols() > 1) {
      // A block of several rows and columns is accepted only if the caller passes Is2D; then its
      // first column is used. Without the pointer it ends in #N/A.
      if (!Is2D) EvalFail(TEvalErr::NA);
      *Is2D = true;
    }
    const bool vertical = full.Cols() == 1 || (full.Rows() > 1 && full.Cols() > 1);
    TEvalArea first = full;
    if (vertical) first.Col2 = first.Col1;
    else first.Row2 = first.Row1;
    // The context may already hold this line. It is asked with the uncut first line, before any
    // clipping, and a line it returns is copied whole.
    if (const std::vector<TEvalValue>* kept = a.Ctx().LookupLine(first)) {
      v.Items = *kept;
      return v;
    }
    const TEvalArea ar = a.Ctx().ClipToUsed(full);
    // A range with nothing in the used part gives an empty vector, in which both searches find
    // nothing.
    if (ar.Row2 < ar.Row1 || ar.Col2 < ar.Col1) return v;
    const int64_t n = vertical ? ar.Rows() : ar.Cols();
    a.Ctx().Charge(n);
    // Sized beforehand so that each value is stored by its position. A cell that ForEachCell does
    // not report keeps a default value, and the ones after it do not shift.
    v.Items.resize(size_t(n));
    TEvalArea line = ar;
    if (vertical) line.Col2 = line.Col1;
    else line.Row2 = line.Row1;
    a.Ctx().ForEachCell(line, [&](int32_t, int32_t r, int32_t c, const TEvalValue& x) {
      v.Items[size_t(vertical ? r - ar.Row1 : c - ar.Col1)] = x;
      return true;
    });
    return v;
  }
  if (raw.IsArray()) {
    const TEvalArray& m = raw.Arr();
    if (m.Rows() > 1 && m.Cols() > 1) {
      if (!Is2D) EvalFail(TEvalErr::NA);
      *Is2D = true;
    }
    const bool vertical = m.Cols() == 1 || (m.Rows() > 1 && m.Cols() > 1);
    const int32_t n = vertical ? m.Rows() : m.Cols();
    for (int32_t k = 0; k < n; ++k) v.Items.push_back(vertical ? m.At(k, 0) : m.At(0, k));
    return v;
  }
  // A single value is searched as a line of one item.
  v.Items.push_back(a.Value(i));
  return v;
}

bool SameKind(const TEvalValue& x, const TEvalValue& key) {
  // Empty cells and errors are of no matching kind, so neither search can return one. The number 5
  // and the text "5" do not match either.
  return (x.IsNumber() && key.IsNumber()) || (x.IsText() && key.IsText()) || (x.IsBool() && key.IsBool());
}

// Exact: the first equal value (texts without case, with wildcards); -1 if none.
int64_t FindExact(const std::vector<TEvalValue>& items, const TEvalValue& key) {
  // A tilde alone also takes the wildcard path, since it marks an escaped character in a pattern.
  // The key is put in upper case once, the items as they are met.
  const bool wild = key.IsText() && key.Str().find_first_of(u"*?~") != std::u16string::npos;
  const std::u16string pattern = wild ? EvalUpper(key.Str()) : std::u16string();
  for (size_t k = 0; k < items.size(); ++k) {
    const TEvalValue& x = items[k];
    if (!SameKind(x, key)) continue;
    // SameKind has passed, so with a wildcard key the item is known to be a text and Str() may be
    // read.
    if (wild ? EvalWildMatch(pattern, EvalUpper(x.Str())) : EvalCompare(x, key) == 0) return int64_t(k);
  }
  return -1;
}

// Approximate, by binary search as the spreadsheet does it: on sorted values
// the last one of the key's kind not greater (Descending: not smaller) than
// the key. An equal value met on the way is taken with the equal ones right
// of it; values of another kind met halfway are stepped over to the right.
int64_t FindSorted(const std::vector<TEvalValue>& items, const TEvalValue& key, bool Descending) {
  // With 10, 20, 20, 40 and key 30, the probes at 1 and 2 each set best, the probe at 3 is too
  // large, and 2 is returned. A key of 5 never sets best and gives -1. The values must be sorted
  // for the direction asked; on others the result depends on which items are probed.
  int64_t lo = 0, hi = int64_t(items.size()) - 1, best = -1;
  while (lo <= hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    int64_t j = mid;
    while (j <= hi && !SameKind(items[size_t(j)], key)) ++j;
    // Nothing from mid to hi can be compared with the key, so the search goes on to the left of
    // mid.
    if (j > hi) {
      hi = mid - 1;
      continue;
    }
    const int32_t c = EvalCompare(items[size_t(j)], key);
    if (c == 0) {
      // Key 20 in 10, 20, 20, 40 is met at 1 and moves on to 2, the last of the equal run.
      while (j + 1 < int64_t(items.size()) && SameKind(items[size_t(j + 1)], key) &&
             EvalCompare(items[size_t(j + 1)], key) == 0)
        ++j;
      return j;
    }
    if (Descending ? c > 0 : c < 0) {
      best = j;
      lo = j + 1;
    } else {
      // Cuts at mid and not at j, because the items between them are of another kind and cannot be
      // the answer.
      hi = mid - 1;
    }
  }
  return best;
}

// An empty key is #N/A for MATCH and LOOKUP, and 0 for VLOOKUP and HLOOKUP.
TEvalValue LookupKey(TEvalArgs& a, bool EmptyIsZero = false) {
  TEvalValue key = a.Value(0);
  // Raised here, so callers get a key that is neither an error nor empty.
  if (key.IsError()) EvalFail(key.Err());
  if (key.IsEmpty()) {
    if (!EmptyIsZero) EvalFail(TEvalErr::NA);
    key = TEvalValue::Number(0);
  }
  return key;
}

TEvalValue Match(TEvalArgs& a) {
  const TEvalValue key = LookupKey(a);
  // Only the sign counts: 0.5 acts as 1 and -2 as -1. Left out, the type is 1, the ascending
  // search.
  const int32_t type = a.Missing(2) ? 1 : int32_t(a.Number(2) > 0 ? 1 : a.Number(2) < 0 ? -1 : 0);
  const TVector v = VectorOf(a, 1);
  const int64_t k = type == 0 ? FindExact(v.Items, key) : FindSorted(v.Items, key, type < 0);
  if (k < 0) return TEvalValue::Error(TEvalErr::NA);
  // The position is relative to the start of the range, not a row or column number of the sheet.
  return TEvalValue::Number(double(k + 1));
}

// VLOOKUP and HLOOKUP: the key in the first column (row), the value Index
// columns (rows) along.
TEvalValue VHLookup(TEvalArgs& a, bool Vertical) {
  const TEvalValue key = LookupKey(a, true);
  // range_lookup: left out TRUE, given empty FALSE; a text is refused.
  bool approx = true;
  if (a.Count() > 3) {
    const TEvalValue rl = a.Value(3);
    if (rl.IsText()) return TEvalValue::Error(TEvalErr::Value);
    // The raw argument tells an empty argument from a reference to an empty cell; the latter goes
    // through Bool.
    approx = a.Raw(3).IsEmpty() ? false : a.Bool(3);
  }
  // An index that is an error, or a text that is not a whole number from 1,
  // makes the table reference fail.
  const TEvalValue iv = a.Value(2);
  if (iv.IsError()) return TEvalValue::Error(TEvalErr::Ref);
  if (iv.IsText()) {
    double d;
    // A text "2" passes, while "2.5", "0" and "abc" give #REF!. A number below 1 gives #VALUE!
    // further down instead.
    if (!EvalTextToNumber(iv.Str(), a.Ctx().Dates1904(), d) || d != std::floor(d) || d < 1)
      return TEvalValue::Error(TEvalErr::Ref);
  }
  const int32_t index = a.Int(2);
  if (index < 1) return TEvalValue::Error(TEvalErr::Value);
  const TEvalValue& raw = a.Raw(1);
  std::vector<TEvalValue> firstLine;
  const std::vector<TEvalValue>* kept = nullptr;
  int64_t across = 0;
  TEvalArea ar;
  TEvalArray m;
  if (raw.IsRef()) {
    if (raw.Areas().size() != 1 || raw.Areas()[0].Sheet1 != raw.Areas()[0].Sheet2)
      return TEvalValue::Error(TEvalErr::Ref);
    ar = raw.Areas()[0];
    across = Vertical ? ar.Cols() : ar.Rows();
    // The index is checked before the search, so one beyond the table gives #REF! even if the key
    // does not occur.
    if (index > across) return TEvalValue::Error(TEvalErr::Ref);
    TEvalArea whole = ar;
    if (Vertical) whole.Col2 = whole.Col1;
    else whole.Row2 = whole.Row1;
    // Asks for the whole key line before clipping. If the context has it, the cells are not read
    // again here.
    kept = a.Ctx().LookupLine(whole);
    TEvalArea line = a.Ctx().ClipToUsed(ar);
    if (Vertical) line.Col1 = line.Col2 = ar.Col1;
    else line.Row1 = line.Row2 = ar.Row1;
    // When the clipped line is empty, firstLine stays empty too and the result is #N/A.
    if (!kept && line.Row2 >= line.Row1 && line.Col2 >= line.Col1) {
      const int64_t n = Vertical ? line.Rows() : line.Cols();
      a.Ctx().Charge(n);
      firstLine.resize(size_t(n));
      a.Ctx().ForEachCell(line, [&](int32_t, int32_t r, int32_t c, const TEvalValue& x) {
        firstLine[size_t(Vertical ? r - ar.Row1 : c - ar.Col1)] = x;
        return true;
      });
    }
  } else if (raw.IsArray()) {
    // A copy, because the result is picked from it after the search.
    m = raw.Arr();
    across = Vertical ? m.Cols() : m.Rows();
    if (index > across) return TEvalValue::Error(TEvalErr::Ref);
    const int32_t n = Vertical ? m.Rows() : m.Cols();
    for (int32_t k = 0; k < n; ++k) firstLine.push_back(Vertical ? m.At(k, 0) : m.At(0, k));
  } else {
    // A single value is no table: an error keeps its code, anything else gives #N/A.
    return TEvalValue::Error(raw.IsError() ? raw.Err() : TEvalErr::NA);
  }
  // Either source is used through one reference, which spares a copy of a line held by the
  // context.
  const std::vector<TEvalValue>& first = kept ? *kept : firstLine;
  const int64_t k = approx ? FindSorted(first, key, false) : FindExact(first, key);
  if (k < 0) return TEvalValue::Error(TEvalErr::NA);
  if (raw.IsRef()) {
    TEvalArea cell = ar;
    // In the table B2:D9 with index 3, a key found at k = 4 gives row 1 + 4 and column 1 + 3 - 1
    // counted from 0, which is D6. The result is a reference to that cell.
    cell.Row1 = cell.Row2 = Vertical ? ar.Row1 + int32_t(k) : ar.Row1 + index - 1;
    cell.Col1 = cell.Col2 = Vertical ? ar.Col1 + index - 1 : ar.Col1 + int32_t(k);
    return TEvalValue::Ref(cell);
  }
  return Vertical ? m.At(int32_t(k), index - 1) : m.At(index - 1, int32_t(k));
}
TEvalValue VLookup(TEvalArgs& a) { return VHLookup(a, true); }
TEvalValue HLookup(TEvalArgs& a) { return VHLookup(a, false); }

TEvalValue Lookup(TEvalArgs& a) {
  const TEvalValue key = LookupKey(a);
  if (a.Count() >= 3) {
    const TVector look = VectorOf(a, 1);
    const int64_t k = FindSorted(look.Items, key, false);
    if (k < 0) return TEvalValue::Error(TEvalErr::NA);
    const TEvalValue& res = a.Raw(2);
    if (res.IsRef()) {
      const TEvalArea& ar = res.Areas()[0];
      TEvalArea cell = ar;
      // One column, or any range of several rows, is followed downwards, a single row to the
      // right. The range's own length is not a limit: with k = 5 the result range C1:C3 leads to
      // C6.
      if (ar.Cols() == 1 || ar.Rows() > 1) cell.Row1 = cell.Row2 = ar.Row1 + int32_t(k), cell.Col2 = cell.Col1;
      else cell.Col1 = cell.Col2 = ar.Col1 + int32_t(k), cell.Row2 = cell.Row1;
      // Only the edge of the sheet stops a result beyond its range.
      if (cell.Row1 > EvalMaxRow || cell.Col1 > EvalMaxCol) return TEvalValue::Error(TEvalErr::NA);
      return TEvalValue::Ref(cell);
    }
    const TVector r = VectorOf(a, 2);
    // An array has no cells beyond its end, so here a position past the last item gives #N/A.
    if (size_t(k) >= r.Items.size()) return TEvalValue::Error(TEvalErr::NA);
    return r.Items[size_t(k)];
  }
  // The array form: the key along the longer side's first line, the result
  // from the last line.
  TEvalArray m = a.Matrix(1);
  // A square array counts as vertical: the key is sought in the first column and the result taken
  // from the last.
  const bool vertical = m.Rows() >= m.Cols();
  std::vector<TEvalValue> first;
  const int32_t n = vertical ? m.Rows() : m.Cols();
  for (int32_t k = 0; k < n; ++k) first.push_back(vertical ? m.At(k, 0) : m.At(0, k));
  const int64_t k = FindSorted(first, key, false);
  if (k < 0) return TEvalValue::Error(TEvalErr::NA);
  return vertical ? m.At(int32_t(k), m.Cols() - 1) : m.At(m.Rows() - 1, int32_t(k));
}

std::u16string ColumnLetters(int32_t Col) {
  std::u16string s;
  // Digits run from 1 to 26 and not from 0, which the c - 1 provides: Col 701 gives ZZ and Col 702
  // gives AAA.
  for (int32_t c = Col + 1; c > 0; c = (c - 1) / 26) s.insert(s.begin(), char16_t(u'A' + (c - 1) % 26));
  return s;
}

TEvalValue Address(TEvalArgs& a) {
  const int32_t row = a.Int(0), col = a.Int(1);
  const int32_t abs = a.Int(2, 1);
  const bool a1 = a.Bool(3, true);
  // EvalMaxRow and EvalMaxCol are the last positions counted from 0, hence the + 1 for arguments
  // counted from 1.
  if (row < 1 || col < 1 || row > EvalMaxRow + 1 || col > EvalMaxCol + 1 || abs < 1 || abs > 4)
    return TEvalValue::Error(TEvalErr::Value);
  // 1 fixes both parts, 2 only the row, 3 only the column, 4 neither. ADDRESS(3,28,2) is AB$3.
  const bool absRow = abs == 1 || abs == 2, absCol = abs == 1 || abs == 3;
  std::u16string s;
  if (a1) {
    s = (absCol ? u"$" : u"") + ColumnLetters(col - 1) + (absRow ? u"$" : u"") + EvalNumberToText(row);
  } else {
    // In this notation a relative part stands in brackets, so the same arguments give R3C[28].
    s = u"R" + (absRow ? EvalNumberToText(row) : u"[" + EvalNumberToText(row) + u"]") + u"C" +
        (absCol ? EvalNumberToText(col) : u"[" + EvalNumberToText(col) + u"]");
  }
  if (!a.Missing(4)) {
    std::u16string sheet = a.Text(4);
    // Any character other than plain letters, digits, underscore and dot calls for quotes,
    // accented letters included.
    bool quote = false;
    for (char16_t ch : sheet)
      if (!((ch >= u'A' && ch <= u'Z') || (ch >= u'a' && ch <= u'z') || (ch >= u'0' && ch <= u'9') || ch == u'_' || ch == u'.'))
        quote = true;
    if (quote) {
      std::u16string q = u"'";
      // An apostrophe inside the quotes is doubled, so It's becomes 'It''s'.
      for (char16_t ch : sheet) q += ch == u'\'' ? std::u16string(u"''") : std::u16string(1, ch);
      sheet = q + u"'";
    }
    s = sheet + u"!" + s;
  }
  return TEvalValue::Text(s);
}

TEvalValue Transpose(TEvalArgs& a) {
  const TEvalArray m = a.Matrix(0);
  // The count is multiplied in 64 bits, so it cannot overflow for large arrays, and it is charged
  // before the output is allocated.
  a.Ctx().Charge(int64_t(m.Rows()) * m.Cols());
  TEvalArray out(m.Cols(), m.Rows());
  for (int32_t r = 0; r < m.Rows(); ++r)
    for (int32_t c = 0; c < m.Cols(); ++c) out.At(c, r) = m.At(r, c);
  return TEvalValue::Array(std::move(out));
}

TEvalValue Hyperlink(TEvalArgs& a) {
  if (!a.Missing(1)) {
    const TEvalValue v = a.Value(1);
    // The second argument is the value shown, and an empty cell there shows as 0. Without that
    // argument the link text itself is the value.
    return v.IsEmpty() ? TEvalValue::Number(0) : v;
  }
  return TEvalValue::Text(a.Text(0));
}

// {number or -1, add-in name, min args, max args (-1: the built-in table's), function, flags}
constexpr TFnEntry Table[] = {
    {8, u"", -1, -1, Row},          {9, u"", -1, -1, Column},      {76, u"", -1, -1, Rows},
    {77, u"", -1, -1, Columns},     {75, u"", -1, -1, Areas},      {29, u"", -1, -1, Index},
    {78, u"", -1, -1, Offset},      {148, u"", -1, -1, Indirect},  {64, u"", -1, -1, Match},
    {28, u"", -1, -1, Lookup},      {102, u"", -1, -1, VLookup},   {101, u"", -1, -1, HLookup},
    {219, u"", -1, -1, Address},    {83, u"", -1, -1, Transpose},  {359, u"", -1, -1, Hyperlink},
};

}  // namespace

// The span refers to a table with static storage and may be kept by the caller.
std::span<const TFnEntry> XlsFnLookup() { return Table; }

}  // namespace rowvault
