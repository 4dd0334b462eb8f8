/*
 * Walks a formula's parsed tokens once, from left to right, and rewrites row, column, sheet and
 * name operands in place without changing the length of a token. The free functions at the end
 * each set up one TTokenWalk with the moves they need and call Run, which measures each token and
 * hands the reference-like ones to Operand. Along the way the walk notes which tokens own data
 * behind the token block, because that data can only be found by stepping through it in the same
 * order. A reference that cannot be moved turns into its error id, while an unknown or cut-short
 * token raises and leaves earlier rewrites in place. A thread-local counter can divert the row and
 * column walk to a scratch copy, so that a caller can test it first.
 */
#include "formula/UXlsTokenArray.h"

#include <algorithm>
#include <vector>

#include "formula/UXlsFormula.h"
#include "formula/XlsFormulaMessages.h"
#include "records/UXlsBaseRecordLists.h"
#include "util/UQurMessages.h"
#include "util/XlsMessages.h"

namespace rowvault {

void CreateInvalidRef(uint8_t& Token) {
  // Operand ids come in three classes, each 0x20 wide, so the class is folded away before the
  // comparison: 0x44 gives (0x24 & 0x1F) + 0x20 = 0x24. An id outside 0x20..0x7F is compared as it
  // is. The additions below work on Token itself, which keeps its class.
  const uint8_t base = Token >= 0x20 && Token < 0x80 ? static_cast<uint8_t>(((Token - 0x20) & 0x1F) + 0x20) : Token;
  switch (base) {
    case ptgRef:
    case ptgArea: Token = static_cast<uint8_t>(Token + tk_RefToRefErr); return;
    case ptgRef3d:
    case ptgArea3d: Token = static_cast<uint8_t>(Token + tk_Ref3DToRef3DErr); return;
    case ptgRefErr:
    case ptgAreaErr:
    case ptgRefErr3d:
    case ptgAreaErr3d: return;
    default: throw ETokenException(Token);
  }
}

namespace {

// The operand's id in the reference class (0x20..0x3F).
inline uint8_t BaseId(uint8_t Id) { return static_cast<uint8_t>(((Id - 0x20) & 0x1F) + 0x20); }

// value + Offset when it stays inside 0..Max and, with the inside test, does not
// fall in the block being deleted (InsPos .. InsPos - Offset - 1).
inline bool CheckedAdd(int64_t Value, int32_t InsPos, bool CheckInside, int64_t Max, int64_t Offset,
                       int64_t& Result) {
  // With InsPos 5 and Offset -3 the values 5, 6 and 7 are refused, while 8 goes on and becomes 5.
  // A negative InsPos switches this test off as well.
  if (CheckInside && Offset < 0 && InsPos >= 0 && Value >= InsPos && Value < InsPos - Offset) return false;
  // The sum is 64-bit, so it cannot wrap before the range test. Result is written even when the
  // answer is false, so callers must look at the return value first.
  Result = Value + Offset;
  return Result >= 0 && Result <= Max;
}

// One walk over one token block. The caller sets the public fields between construction and Run;
// with their defaults no reference moves. It borrows both the bytes and the TSheetInfo, which must
// outlive it.
class TTokenWalk {
public:
  TTokenWalk(std::span<uint8_t> aData, const TSheetInfo& aSheetInfo) : D(aData.data()), Size(aData.size()), SI(aSheetInfo) {}

  // Ins offsets apply to references into SI.InsSheet at or past the Ins position; Copy offsets
  // apply to relative parts whatever their sheet. Within one reference the insertion is done
  // before the copy.
  int32_t InsRowPos = 0, InsRowOffset = 0, CopyRowOffset = 0;
  int32_t InsColPos = 0, InsColOffset = 0, CopyColOffset = 0;
  bool InsertingSheet = false;
  // -1 means that no shared formula is being expanded, since 0 is a real row and column.
  int32_t SharedRow = -1, SharedCol = -1;
  // When false, the relative flags are ignored and absolute parts take the copy offset too.
  bool AllowedAbsolute = true;
  bool RejectTableAndArray = false;

  void Run(int32_t atPos, int32_t afPos) {
    if (atPos < 0 || afPos <= atPos) return;
    // The limit for Need is the nearer of afPos and the end of the data, so a token may not run
    // into the constants behind the block even though those bytes exist.
    End = std::min<size_t>(static_cast<size_t>(afPos), Size);
    size_t p = static_cast<size_t>(atPos);
    const size_t last = static_cast<size_t>(afPos);
    while (p < last) {
      // Reached only when the data is shorter than afPos. There is no id left to report, hence 0.
      if (p >= End) throw ETokenException(0);
      const uint8_t id = D[p];
      switch (id) {
        case ptgExp:
        case ptgTbl: p = TableAndArray(p); break;
        case ptgStr: p += StrTokenSize(p); break;
        case ptgErr:
        case ptgBool: p += Need(p, 2); break;
        case ptgInt:
        case ptgFunc:
        case ptgFunc + 0x20:
        case ptgFunc + 0x40: p += Need(p, 3); break;
        // The sub-expression of a mem token follows it as ordinary tokens, so the
        // walk just steps over the head; ptgMemArea also has cached rectangles
        // among the data after the tokens.
        case ptgMemArea:
        case ptgMemArea + 0x20:
        case ptgMemArea + 0x40:
          Need(p, 7);
          // The word at p + 5 is the length of the sub-expression, so the sum is the position just
          // past it. Operand uses it to tell which references belong to this token.
          Extras.push_back({true, p + 7 + GetWord(D, p + 5), -1});
          HasMemArea = true;
          p += 7;
          break;
        case ptgMemErr:
        case ptgMemErr + 0x20:
        case ptgMemErr + 0x40:
        case ptgMemNoMem:
        case ptgMemNoMem + 0x20:
        case ptgMemNoMem + 0x40: p += Need(p, 7); break;
        case ptgMemFunc:
        case ptgMemFunc + 0x20:
        case ptgMemFunc + 0x40:
        case ptgMemAreaN:
        case ptgMemAreaN + 0x20:
        case ptgMemAreaN + 0x40:
        case ptgMemNoMemN:
        case ptgMemNoMemN + 0x20:
        case ptgMemNoMemN + 0x40: p += Need(p, 3); break;
        case ptgFuncVar:
        case ptgFuncVar + 0x20:
        case ptgFuncVar + 0x40: p += Need(p, 4); break;
        case ptgNum: p += Need(p, 9); break;
        case ptgAttr: {
          Need(p, 4);
          size_t n = 4;
          // A choose attribute carries a jump table of count + 1 words after its 4-byte head: a
          // count of 3 gives 4 + 2 * 4 = 12 bytes. The head has to be checked first because the
          // count is read from it.
          if (D[p + 1] & attr_bitFChoose) n += 2 * (static_cast<size_t>(GetWord(D, p + 2)) + 1);
          p += Need(p, n);
          break;
        }
        default:
          // Operators and the missing argument are a lone id byte, and the test at the top of the
          // loop already showed that this byte exists.
          if (id >= ptgAdd && id <= ptgMissArg) {
            ++p;
          } else if (tk_Operand.Contains(id)) {
            p = Operand(p);
          } else {
            throw ETokenException(id);
          }
      }
    }
    // This has to wait for the end of the walk: the data starts at afPos, and the sheet of each
    // cached area is known only once its sub-expression has been visited.
    if (HasMemArea) MoveCachedAreas(last);
  }

private:
  uint8_t* D;
  size_t Size;
  size_t End = 0;
  const TSheetInfo& SI;

  // The operands with data after the tokens, in token order: array constants
  // and ptgMemArea (with the end of its sub-expression and the sheet of its
  // first reference, -1 until one is seen).
  struct TExtra {
    bool MemArea;
    size_t SubEnd;
    int32_t Sheet;
  };
  // Order matters here: the data blocks carry no link back to their tokens and are matched purely
  // by sequence.
  std::vector<TExtra> Extras;
  bool HasMemArea = false;

  // The rectangles Excel cached for each ptgMemArea follow the moves of the
  // sheet of its sub-expression. They are a cache: one the walk cannot place is
  // left as it is, and data that ends early ends the walk, never the operation.
  void MoveCachedAreas(size_t p) {
    for (const TExtra& e : Extras) {
      if (!e.MemArea) {
        if (p + 3 > Size) return;
        // Both dimensions are stored less one: a byte of 2 and a word of 1 mean 3 * 2 = 6 values.
        // Array constants are not changed, but they must be measured to reach the next block.
        const size_t values = (static_cast<size_t>(D[p]) + 1) * (static_cast<size_t>(GetWord(D, p + 1)) + 1);
        p += 3;
        for (size_t i = 0; i < values; ++i) {
          if (p >= Size) return;
          // A string value has a 4-byte head (tag, 16-bit count, option byte) and then one or two
          // bytes per character; each other value takes 9 bytes.
          if (D[p] == 0x02) {
            if (p + 4 > Size) return;
            p += 4 + static_cast<size_t>(GetWord(D, p + 1)) * ((D[p + 3] & 1) ? 2 : 1);
          } else {
            p += 9;
          }
        }
        continue;
      }
      if (p + 2 > Size) return;
      const size_t count = GetWord(D, p);
      p += 2;
      // Checked for the whole list before the first rectangle is moved, so a truncated list is not
      // half updated.
      if (count * 8 > Size - p) return;
      // A sub-expression in which no sheet was recorded counts as belonging to the formula's own
      // sheet.
      const int32_t sheet = e.Sheet >= 0 ? e.Sheet : SI.FormulaSheet;
      for (size_t i = 0; i < count; ++i, p += 8) {
        // Skips the move but still steps p over the rectangle through the loop header, so that the
        // next block is found.
        if (SI.InsSheet != sheet || InsertingSheet || SharedRow >= 0) continue;
        // A rectangle is four words: first row, last row, first column, last column. Columns are
        // whole words here, unlike in the tokens, where the upper byte holds flags.
        MoveCachedSpan(p, p + 2, InsRowPos, InsRowOffset, Max_Rows);
        MoveCachedSpan(p + 4, p + 6, InsColPos, InsColOffset, Max_Columns);
      }
    }
  }

  void MoveCachedSpan(size_t FirstPos, size_t LastPos, int32_t InsPos, int32_t Offset, int32_t Max) {
    if (Offset == 0) return;
    int64_t first = GetWord(D, FirstPos), last = GetWord(D, LastPos);
    if (first > Max || last > Max || last < first) return;
    if (Offset > 0) {
      if (first >= InsPos) first += Offset;
      if (last >= InsPos && last != Max) last += Offset;
      if (last > Max) return;
    } else {
      // With InsPos 10 and Offset -5, delEnd is 15. The span 12..20 becomes 10..15, and 5..12
      // becomes 5..9 because a last row inside the block falls back to the one before it.
      const int64_t delEnd = int64_t{InsPos} - Offset;  // first row after the deleted block
      if (first >= InsPos && last < delEnd) return;    // all of it deleted
      auto moved = [&](int64_t v) { return v >= delEnd ? v + Offset : (v >= InsPos ? InsPos : v); };
      first = moved(first);
      last = last == Max ? last : (last >= InsPos && last < delEnd ? int64_t{InsPos} - 1 : moved(last));
      if (last < first) return;
    }
    // Both ends are worked out before either is stored, so an early return above leaves the pair
    // as it was.
    SetWord(D, FirstPos, static_cast<uint16_t>(first));
    SetWord(D, LastPos, static_cast<uint16_t>(last));
  }

  // n, when the token of n bytes at p lies inside the range; else raises.
  size_t Need(size_t p, size_t n) const {
    // Written as a subtraction so that a huge n, such as one built from a 32-bit extension size,
    // cannot overflow a sum. It relies on p < End, which Run checks before each token.
    if (n > End - p) throw ETokenException(D[p]);
    return n;
  }

  // The id, then a string with an 8-bit count, an option byte, optional run and
  // extension counts, the characters and the runs and extension data.
  size_t StrTokenSize(size_t p) const {
    Need(p, 3);
    const uint8_t flags = D[p + 2];
    // Counts the id, the character count and the option byte. Each optional field is checked
    // before it is read, and the total is checked at the end: 5 two-byte characters with no extras
    // give 3 + 10 = 13.
    size_t n = 3;
    size_t runs = 0, ext = 0;
    if (flags & 0x08) {
      Need(p, n + 2);
      runs = GetWord(D, p + n);
      n += 2;
    }
    if (flags & 0x04) {
      Need(p, n + 4);
      ext = GetLongWord(D, p + n);
      n += 4;
    }
    n += static_cast<size_t>(D[p + 1]) * ((flags & 1) ? 2 : 1) + 4 * runs + ext;
    return Need(p, n);
  }

  // Only the id byte changes and the error twin has the same size, so the walk can step on as
  // planned. Calling it again for another part of the same token does no harm, as an error id
  // stays.
  void Invalid(size_t TokPos) { CreateInvalidRef(D[TokPos]); }

  // When the result does not fit, the stored row is left alone and the token at TokPos becomes an
  // error. Copy moves pass -1 and false, as no deleted block applies to them.
  void IncWordRef(size_t Pos, int32_t InsPos, bool CheckInside, size_t TokPos, int32_t Offset) {
    if (Offset == 0) return;
    int64_t r;
    if (!CheckedAdd(GetWord(D, Pos), InsPos, CheckInside, Max_Rows, Offset, r)) Invalid(TokPos);
    else SetWord(D, Pos, static_cast<uint16_t>(r));
  }
  void IncByteRef(size_t Pos, int32_t InsPos, bool CheckInside, size_t TokPos, int32_t Offset) {
    if (Offset == 0) return;
    int64_t r;
    if (!CheckedAdd(D[Pos], InsPos, CheckInside, Max_Columns, Offset, r)) Invalid(TokPos);
    else D[Pos] = static_cast<uint8_t>(r);
  }

  // Rows InsRowPos .. InsRowPos - InsRowOffset - 1 are deleted: an area inside
  // them becomes invalid, one that overlaps them shrinks, one below moves up; an
  // area that reaches the last row keeps reaching it.
  void DeleteArea(size_t FirstPos, size_t LastPos, bool IsWord, int32_t InsPos, int32_t Offset, int32_t MaxValue,
                  size_t TokPos) {
    auto get = [&](size_t pos) -> int32_t { return IsWord ? GetWord(D, pos) : D[pos]; };
    // The block test is switched off because the branches below have already worked out where each
    // end must land.
    auto inc = [&](size_t pos, int32_t by) {
      if (IsWord) IncWordRef(pos, -1, false, TokPos, by);
      else IncByteRef(pos, -1, false, TokPos, by);
    };
    const int32_t first = get(FirstPos), last = get(LastPos);
    if (first >= InsPos) {
      if (last < InsPos - Offset) {
        Invalid(TokPos);
        return;
      }
      // The first row moves up by the full offset, but no further than InsPos. Deleting 10..14
      // (Offset -5) from 12..20 moves the first by max(-5, -2) to 10 and the last by -5 to 15.
      inc(FirstPos, std::max(Offset, InsPos - first));
      if (last < MaxValue) inc(LastPos, Offset);
    } else if (last < MaxValue && last >= InsPos) {
      // Here the area starts above the block. For 5..12 and the same deletion the last row moves
      // by max(-5, -3) to 9, just above the block; for 5..20 it moves by the full -5 to 15.
      inc(LastPos, std::max(Offset, InsPos - last - 1));
    }
  }

  size_t Operand(size_t p) {
    uint8_t id = D[p];
    // The relative ids sit 8 above the plain ones in the same class (0x2C becomes 0x24). The
    // rewritten id then runs through the plain case below, which adds the cell position.
    if (SharedRow >= 0 && (tk_RefN.Contains(id) || tk_AreaN.Contains(id))) {
      id = static_cast<uint8_t>(id - 8);
      D[p] = id;
    }
    const size_t tok = p++;
    const uint8_t base = BaseId(id);
    int32_t localSheet = SI.FormulaSheet;

    if (base == ptgRef3d || base == ptgArea3d || base == ptgRefErr3d || base == ptgAreaErr3d) {
      // The id, a 2-byte sheet index and 4 bytes for a cell or 8 for an area.
      Need(tok, base == ptgRef3d || base == ptgRefErr3d ? 7 : 11);
      if (SI.GetSheet) {
        // Without a GetSheet callback, localSheet remains the formula's own sheet.
        localSheet = SI.GetSheet(GetWord(D, p));
        if (InsertingSheet && localSheet == SI.FormulaSheet && SI.SetSheet)
          SetWord(D, p, static_cast<uint16_t>(SI.SetSheet(SI.InsSheet)));
      }
      p += 2;
    }

    // Names and array constants say nothing about a sheet, so they are passed over. Each memory
    // token whose sub-expression covers this operand takes the sheet if it has none yet, which
    // also serves nested ones.
    if (base != ptgArray && base != ptgName && base != ptgNameX)
      for (TExtra& e : Extras)
        if (e.MemArea && e.Sheet < 0 && tok < e.SubEnd) e.Sheet = localSheet;

    switch (base) {
      case ptgArray:
        Need(tok, 8);
        // Recorded only to keep the data blocks in step; its values are skipped later.
        Extras.push_back({false, 0, -1});
        return tok + 8;
      case ptgNameX: return tok + Need(tok, 7);  // indexes the names of its reference's book: never retargeted
      case ptgName: {
        Need(tok, 5);
        if (SI.Names != nullptr && InsertingSheet) RetargetName(p);
        return p + 4;
      }
      case ptgRef:
      case ptgRefErr:
      case ptgRef3d:
      case ptgRefErr3d: {
        Need(tok, p - tok + 4);
        const size_t rowPos = p, colPos = p + 2;
        // Insertions and deletions touch only references into the changed sheet, whereas the copy
        // offsets further down apply to any sheet.
        if (SI.InsSheet == localSheet) {
          if (GetWord(D, rowPos) >= InsRowPos) IncWordRef(rowPos, InsRowPos, true, tok, InsRowOffset);
          if (D[colPos] >= InsColPos) IncByteRef(colPos, InsColPos, true, tok, InsColOffset);
        }
        // The high byte of the column word holds the flags: 0x80 for a relative row, 0x40 for a
        // relative column. The column itself is the low byte.
        const uint8_t flags = D[p + 3];
        const bool rowAbs = AllowedAbsolute && !(flags & 0x80);
        const bool colAbs = AllowedAbsolute && !(flags & 0x40);
        if (!rowAbs) IncWordRef(rowPos, -1, false, tok, CopyRowOffset);
        if (!colAbs) IncByteRef(colPos, -1, false, tok, CopyColOffset);
        if (SharedRow >= 0) {
          // A relative part of a shared formula is a signed offset from its cell.
          if (!rowAbs) SetWord(D, rowPos, static_cast<uint16_t>(GetWord(D, rowPos) + SharedRow));
          // Negative offsets rely on the narrowing cast to wrap. A stored column 0xFE (-2) with
          // SharedCol 3 gives 257, cut to 1; the row above works the same way in 16 bits.
          if (!colAbs) D[colPos] = static_cast<uint8_t>(D[colPos] + SharedCol);
        }
        return p + 4;
      }
      case ptgArea:
      case ptgAreaErr:
      case ptgArea3d:
      case ptgAreaErr3d: {
        Need(tok, p - tok + 8);
        const size_t r1 = p, r2 = p + 2, c1 = p + 4, c2 = p + 6;
        if (SI.InsSheet == localSheet) {
          if (InsRowOffset < 0) {
            DeleteArea(r1, r2, true, InsRowPos, InsRowOffset, Max_Rows, tok);
          } else if (InsRowOffset > 0) {
            const int32_t last = GetWord(D, r2);
            if (GetWord(D, r1) >= InsRowPos) IncWordRef(r1, InsRowPos, true, tok, InsRowOffset);
            // An end on the last row stays there, so a whole-column area survives an insertion
            // instead of being pushed off the sheet and turned into an error.
            if (last >= InsRowPos && last != Max_Rows) IncWordRef(r2, InsRowPos, true, tok, InsRowOffset);
          }
          if (InsColOffset < 0) {
            DeleteArea(c1, c2, false, InsColPos, InsColOffset, Max_Columns, tok);
          } else if (InsColOffset > 0) {
            const int32_t last = D[c2];
            if (D[c1] >= InsColPos) IncByteRef(c1, InsColPos, true, tok, InsColOffset);
            if (last >= InsColPos && last != Max_Columns) IncByteRef(c2, InsColPos, true, tok, InsColOffset);
          }
        }
        // Each corner has its own flags, so an area with one absolute and one relative corner
        // moves only the relative one.
        const uint8_t f1 = D[c1 + 1], f2 = D[c2 + 1];
        const bool r1Abs = AllowedAbsolute && !(f1 & 0x80), c1Abs = AllowedAbsolute && !(f1 & 0x40);
        const bool r2Abs = AllowedAbsolute && !(f2 & 0x80), c2Abs = AllowedAbsolute && !(f2 & 0x40);
        if (!r1Abs) IncWordRef(r1, -1, false, tok, CopyRowOffset);
        if (!r2Abs) IncWordRef(r2, -1, false, tok, CopyRowOffset);
        if (!c1Abs) IncByteRef(c1, -1, false, tok, CopyColOffset);
        if (!c2Abs) IncByteRef(c2, -1, false, tok, CopyColOffset);
        if (SharedRow >= 0) {
          if (!r1Abs) SetWord(D, r1, static_cast<uint16_t>(GetWord(D, r1) + SharedRow));
          if (!r2Abs) SetWord(D, r2, static_cast<uint16_t>(GetWord(D, r2) + SharedRow));
          if (!c1Abs) D[c1] = static_cast<uint8_t>(D[c1] + SharedCol);
          if (!c2Abs) D[c2] = static_cast<uint8_t>(D[c2] + SharedCol);
        }
        return p + 8;
      }
      // Outside a shared formula expansion these hold offsets rather than positions, so they are
      // stepped over unchanged.
      case ptgRefN: return tok + Need(tok, 5);
      case ptgAreaN: return tok + Need(tok, 9);
      default: throw ETokenException(id);
    }
  }

  // A name of the copied sheet (or of the workbook) becomes the copy's name of
  // the same text, when the copy has one.
  void RetargetName(size_t p) {
    const TNameRecordList& names = *SI.Names;
    const size_t index = GetWord(D, p);
    // Name indexes count from 1; 0 or one past the list leaves the token as it is.
    if (index == 0 || index > names.Count()) return;
    const TNameRecord* name = names[index - 1];
    if (name == nullptr) return;
    const int32_t sheet = name->RangeSheet();
    if (sheet != SI.FormulaSheet && sheet != -1) return;
    const std::u16string text = name->Name();
    for (size_t i = 0; i < names.Count(); ++i) {
      const TNameRecord* n = names[i];
      if (n != nullptr && n->RangeSheet() == SI.InsSheet && n->Name() == text) {
        // The loop counts from 0, so the stored index is i + 1. The first match wins, and without
        // a match the token keeps its old name.
        SetWord(D, p, static_cast<uint16_t>(i + 1));
        return;
      }
    }
  }

  // Array and table formulas: the cell that holds the formula; no relative flags.
  size_t TableAndArray(size_t p) {
    const uint8_t id = D[p];
    Need(p, 5);
    if (RejectTableAndArray) throw ETokenException(id);
    if (SI.FormulaSheet != SI.InsSheet || SharedRow > 0 || SharedCol > 0 || InsertingSheet) return p + 5;
    auto move = [&](size_t pos, bool IsWord, int32_t InsPos, bool CheckInside, int32_t Offset) {
      if (Offset == 0) return;
      int64_t r;
      const int64_t v = IsWord ? GetWord(D, pos) : D[pos];
      // These ids have no error twin, so a position that cannot be moved ends the walk with an
      // exception instead of becoming an invalid reference.
      if (!CheckedAdd(v, InsPos, CheckInside, IsWord ? Max_Rows : Max_Columns, Offset, r)) throw ETokenException(id);
      if (IsWord) SetWord(D, pos, static_cast<uint16_t>(r));
      else D[pos] = static_cast<uint8_t>(r);
    };
    if (GetWord(D, p + 1) >= InsRowPos) move(p + 1, true, InsRowPos, true, InsRowOffset);
    move(p + 1, true, -1, false, CopyRowOffset);
    if (D[p + 3] >= InsColPos) move(p + 3, false, InsColPos, true, InsColOffset);
    move(p + 3, false, -1, false, CopyColOffset);
    return p + 5;
  }
};

}  // namespace

namespace {
// A count rather than a flag, so that guards may nest: checking ends when the last one on the
// thread is gone.
thread_local int CheckOnly = 0;
}  // namespace

TTokenWalkCheck::TTokenWalkCheck() { ++CheckOnly; }
TTokenWalkCheck::~TTokenWalkCheck() { --CheckOnly; }

void UXlsTokenArray_ArrangeInsertRowsAndCols(std::span<uint8_t> Data, int32_t atPos, int32_t afPos,
                                             int32_t InsRowPos, int32_t InsRowOffset, int32_t CopyRowOffset,
                                             int32_t InsColPos, int32_t InsColOffset, int32_t CopyColOffset,
                                             const TSheetInfo& SheetInfo, bool AllowedAbsolute) {
  // One scratch buffer per thread: checking a sheet of formulas allocates once.
  thread_local std::vector<uint8_t> scratch;
  // Data is pointed at the copy, so the walk below runs its normal code and raises as usual while
  // the caller's bytes stay untouched. The counter is consulted only here; the sheet copy and
  // shared formula walks write even while a guard lives.
  if (CheckOnly > 0) {
    scratch.assign(Data.begin(), Data.end());
    Data = scratch;
  }
  TTokenWalk w(Data, SheetInfo);
  w.InsRowPos = InsRowPos;
  w.InsRowOffset = InsRowOffset;
  w.CopyRowOffset = CopyRowOffset;
  w.InsColPos = InsColPos;
  w.InsColOffset = InsColOffset;
  w.CopyColOffset = CopyColOffset;
  w.AllowedAbsolute = AllowedAbsolute;
  w.Run(atPos, afPos);
}

bool UXlsTokenArray_Walkable(std::span<const uint8_t> Data, int32_t atPos, int32_t afPos,
                             const TSheetInfo& SheetInfo) {
  // With every offset 0 the walk only reads: the const_cast writes nothing.
  TTokenWalk w({const_cast<uint8_t*>(Data.data()), Data.size()}, SheetInfo);
  // Raises at the first ptgExp or ptgTbl, which the catch below turns into false.
  w.RejectTableAndArray = true;
  try {
    w.Run(atPos, afPos);
  } catch (const Exception&) {
    return false;
  }
  return true;
}

void UXlsTokenArray_ArrangeInsertSheets(std::span<uint8_t> Data, int32_t atPos, int32_t afPos,
                                        const TSheetInfo& SheetInfo) {
  // All offsets stay 0, so only sheet indexes and name indexes can change.
  TTokenWalk w(Data, SheetInfo);
  w.InsertingSheet = true;
  w.Run(atPos, afPos);
}

void UXlsTokenArray_ArrangeSharedFormulas(std::span<uint8_t> Data, int32_t atPos, int32_t afPos, int32_t SharedRow,
                                          int32_t SharedCol) {
  // Has to live as long as the walk, which keeps a reference to it.
  TSheetInfo info;
  info.InsSheet = 0;
  info.FormulaSheet = 0;
  TTokenWalk w(Data, info);
  // Setting SharedRow to 0 or more is what turns on the conversion of relative ids and the adding
  // of the cell position.
  w.SharedRow = SharedRow;
  w.SharedCol = SharedCol;
  w.Run(atPos, afPos);
}

}  // namespace rowvault
