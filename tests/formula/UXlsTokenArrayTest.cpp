/*
 * Feeds hand-built formula token bytes to the token-array functions and compares the whole result
 * byte for byte, so a wrong step length or a stray write shows as well as a wrong reference. The
 * builders at the top assemble tokens, a move or a sheet mapping says what changes, and the
 * functions edit the buffer in place between two byte offsets. Most tests are tables of named
 * cases run through one loop. They cover moving, copying, sheet copying and shared formulas first,
 * then the refusal of bad tokens, the change of a reference into its error token, and the token id
 * sets.
 */
#include "formula/UXlsTokenArray.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "formula/UXlsFormula.h"
#include "formula/XlsFormulaMessages.h"
#include "records/UXlsBaseRecordLists.h"
#include "tests/records/RecordTestUtil.h"

namespace rowvault {
namespace {

using namespace recordtest;

// Column words: the column in the low byte, 0x8000 a relative row, 0x4000 a
// relative column.
constexpr uint16_t Rel = 0xC000;
// A reference takes 5 bytes and an area 9; the 3-D forms below add a two-byte sheet index, making
// 7 and 11. The mem token cases write these sizes out as sub-expression lengths, so a change of
// layout here must be carried over there.
Bytes Ref(uint8_t Id, uint16_t Row, uint16_t Col) { return Concat({{Id}, Word(Row), Word(Col)}); }
Bytes Area(uint8_t Id, uint16_t R1, uint16_t R2, uint16_t C1, uint16_t C2) {
  return Concat({{Id}, Word(R1), Word(R2), Word(C1), Word(C2)});
}
Bytes Ref3d(uint8_t Id, uint16_t Ixti, uint16_t Row, uint16_t Col) {
  return Concat({{Id}, Word(Ixti), Word(Row), Word(Col)});
}
Bytes Area3d(uint8_t Id, uint16_t Ixti, uint16_t R1, uint16_t R2, uint16_t C1, uint16_t C2) {
  return Concat({{Id}, Word(Ixti), Word(R1), Word(R2), Word(C1), Word(C2)});
}

// The cases fill this by position, so the order of the fields matters: {5, 2} inserts rows, {0, 0,
// 1} copies one row down, and {0, 0, 0, 3, 2} inserts columns. Fields left out keep their
// defaults, which move nothing.
struct TMove {
  int32_t InsRowPos = 0, InsRowOffset = 0, CopyRowOffset = 0;
  int32_t InsColPos = 0, InsColOffset = 0, CopyColOffset = 0;
  bool AllowedAbsolute = true;
};

// The formula lives on sheet 1; rows and columns move on sheet 1; reference
// index i stands for sheet i.
TSheetInfo OwnSheet() {
  TSheetInfo si;
  si.InsSheet = 1;
  // Being equal to InsSheet is what lets plain references move, since they carry no sheet of their
  // own and belong to the formula's sheet.
  si.FormulaSheet = 1;
  // With the identity mapping, the index inside a 3-D token can be compared directly with InsSheet
  // when reading a case.
  si.GetSheet = [](int32_t Ixti) { return Ixti; };
  return si;
}

// Takes the tokens by value because the walk edits its buffer in place; the case table keeps its
// input. The range is the whole buffer, so this suits only tokens with no extra data behind them.
Bytes Arrange(Bytes Tokens, const TMove& m, const TSheetInfo& si) {
  UXlsTokenArray_ArrangeInsertRowsAndCols(Tokens, 0, static_cast<int32_t>(Tokens.size()), m.InsRowPos,
                                          m.InsRowOffset, m.CopyRowOffset, m.InsColPos, m.InsColOffset,
                                          m.CopyColOffset, si, m.AllowedAbsolute);
  return Tokens;
}

TEST(TokenArray, RowsAndColumnsInsertedDeletedAndCopied) {
  // Rows from 5 on move by 2. A single reference to row 65534 would land on 65536, past the last
  // row 65535, so its id becomes the error token while its old row stays in the bytes. An area
  // that ends on row 65535 keeps that end instead of failing.
  const TMove ins2At5{5, 2};
  // A negative offset deletes: rows 5 and 6 go, and row 9 becomes 7. An area that loses one end is
  // clamped to what is left, so 3..6 becomes 3..4 and 6..20 becomes 5..18. Only an area wholly
  // inside the deleted rows turns into an error.
  const TMove del5to6{5, -2};
  const TMove copyDown{0, 0, 1};
  const TMove copyUp{0, 0, -1};
  TMove copyDownAll = copyDown;
  // With the flag off, a copy shifts absolute parts too: the same reference to row 0 without flags
  // stays at 0 under copyDown and goes to 1 here.
  copyDownAll.AllowedAbsolute = false;
  // Columns follow the same rules with 255 as the last one: 254 + 2 is off the sheet, while an
  // area ending at 255 keeps its end. The relative flags in the column word must survive the
  // change, so 3 | Rel becomes 5 | Rel.
  const TMove insCol2At3{0, 0, 0, 3, 2};
  const TMove delCols3to4{0, 0, 0, 3, -2};
  struct TCase {
    const char* Name;
    Bytes In;
    TMove Move;
    Bytes Out;
  };
  // An error token keeps the class of the reference it replaces, as in 0x64 to 0x6A. The last case
  // chains tokens of many lengths before one reference that must move from 5 to 7, which happens
  // only if each token is stepped over exactly. Some of their payloads are filled with 0x24, so a
  // step that is too short would read them as references.
  const TCase cases[] = {
      {"ref above the insertion stays", Ref(0x24, 4, 0), ins2At5, Ref(0x24, 4, 0)},
      {"ref at the insertion moves", Ref(0x24, 5, 0), ins2At5, Ref(0x24, 7, 0)},
      {"value-class ref moves too", Ref(0x44, 5, 0 | Rel), ins2At5, Ref(0x44, 7, 0 | Rel)},
      {"area across the insertion grows", Area(0x25, 3, 10, 0, 1), ins2At5, Area(0x25, 3, 12, 0, 1)},
      {"area below it moves", Area(0x25, 5, 10, 0, 1), ins2At5, Area(0x25, 7, 12, 0, 1)},
      {"area to the last row keeps it", Area(0x25, 3, 65535, 0, 1), ins2At5, Area(0x25, 3, 65535, 0, 1)},
      {"ref pushed off the sheet", Ref(0x24, 65534, 0), ins2At5, Ref(0x2A, 65534, 0)},
      {"deleted ref (first row)", Ref(0x24, 5, 0), del5to6, Ref(0x2A, 5, 0)},
      {"deleted ref (last row), array class", Ref(0x64, 6, 0), del5to6, Ref(0x6A, 6, 0)},
      {"ref below the deletion moves up", Ref(0x24, 9, 0), del5to6, Ref(0x24, 7, 0)},
      {"ref above the deletion stays", Ref(0x24, 4, 0), del5to6, Ref(0x24, 4, 0)},
      {"area inside the deletion", Area(0x25, 5, 6, 0, 0), del5to6, Area(0x2B, 5, 6, 0, 0)},
      {"area ending in it shrinks", Area(0x25, 3, 6, 0, 0), del5to6, Area(0x25, 3, 4, 0, 0)},
      {"area starting in it shrinks", Area(0x25, 6, 20, 0, 0), del5to6, Area(0x25, 5, 18, 0, 0)},
      {"area around it shrinks", Area(0x45, 2, 20, 0, 0), del5to6, Area(0x45, 2, 18, 0, 0)},
      {"whole columns stay whole", Area(0x25, 0, 65535, 0, 0), del5to6, Area(0x25, 0, 65535, 0, 0)},
      {"relative ref copied down", Ref(0x24, 0, 0 | Rel), copyDown, Ref(0x24, 1, 0 | Rel)},
      {"absolute ref stays", Ref(0x24, 0, 0), copyDown, Ref(0x24, 0, 0)},
      {"mixed: only the relative row moves", Ref(0x24, 0, 3 | 0x8000), copyDown, Ref(0x24, 1, 3 | 0x8000)},
      {"absolute moves when not allowed", Ref(0x24, 0, 0), copyDownAll, Ref(0x24, 1, 0)},
      {"copied above row 1", Ref(0x24, 0, 0 | Rel), copyUp, Ref(0x2A, 0, 0 | Rel)},
      {"area corners follow their own flags", Area(0x25, 0, 4, 0 | Rel, 2), copyDown, Area(0x25, 1, 4, 0 | Rel, 2)},
      {"column insertion", Ref(0x24, 0, 3 | Rel), insCol2At3, Ref(0x24, 0, 5 | Rel)},
      {"area to the last column keeps it", Area(0x25, 0, 0, 1, 255), insCol2At3, Area(0x25, 0, 0, 1, 255)},
      {"column pushed off the sheet", Ref(0x24, 0, 254), insCol2At3, Ref(0x2A, 0, 254)},
      {"deleted column ref", Ref(0x24, 0, 4), delCols3to4, Ref(0x2A, 0, 4)},
      {"ref right of deleted columns", Ref(0x24, 0, 9 | Rel), delCols3to4, Ref(0x24, 0, 7 | Rel)},
      {"area over deleted columns shrinks", Area(0x25, 0, 0, 2, 8), delCols3to4, Area(0x25, 0, 0, 2, 6)},
      {"area inside deleted columns", Area(0x25, 0, 0, 3, 4), delCols3to4, Area(0x2B, 0, 0, 3, 4)},
      {"error tokens move but stay errors", Ref(0x2A, 5, 0), ins2At5, Ref(0x2A, 7, 0)},
      {"exp token moves with its cell", Concat({{0x01}, Word(5), Word(2)}), ins2At5,
       Concat({{0x01}, Word(7), Word(2)})},
      // Tokens without references are stepped over exactly.
      {"other tokens",
       Concat({{0x17, 3, 0}, Bytes{'a', 'b', 'c'}, {0x17, 1, 1}, Word(u'x'), {0x1E}, Word(7), {0x1F}, Bytes(8, 0x24),
               {0x1C, 7, 0x1D, 1, 0x16, 0x03, 0x15, 0x14}, {0x19, 0x04}, Word(1), Word(4), Word(8), {0x21}, Word(1),
               {0x42, 2}, Word(4), {0x20}, Bytes(7, 0x24), {0x29}, Word(7), {0x23}, Word(1), Word(0),
               {0x39}, Word(0), Word(1), Word(0), Ref(0x2C, 5, 0), Area(0x2D, 5, 6, 0, 0), Ref(0x24, 5, 0)}),
       ins2At5,
       Concat({{0x17, 3, 0}, Bytes{'a', 'b', 'c'}, {0x17, 1, 1}, Word(u'x'), {0x1E}, Word(7), {0x1F}, Bytes(8, 0x24),
               {0x1C, 7, 0x1D, 1, 0x16, 0x03, 0x15, 0x14}, {0x19, 0x04}, Word(1), Word(4), Word(8), {0x21}, Word(1),
               {0x42, 2}, Word(4), {0x20}, Bytes(7, 0x24), {0x29}, Word(7), {0x23}, Word(1), Word(0),
               {0x39}, Word(0), Word(1), Word(0), Ref(0x2C, 5, 0), Area(0x2D, 5, 6, 0, 0), Ref(0x24, 7, 0)})},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Arrange(c.In, c.Move, OwnSheet()), c.Out);
  }
}

// Intersections and reference-valued functions come as mem tokens: the walk
// steps over their heads into the sub-expression, and the rectangles cached for
// ptgMemArea after the tokens follow the sheet of that sub-expression.
TEST(TokenArray, MemTokensAndTheirCachedAreasMove) {
  const TMove ins2At5{5, 2};
  const TMove del5to6{5, -2};
  // The head takes 7 bytes: the id, four bytes and the length of the sub-expression behind it. Cce
  // has to match the tokens that follow, 5 for a reference, 7 for a 3-D one and 9 for an area.
  auto memArea = [](uint8_t Id, uint16_t Cce) { return Concat({{Id}, Long(0), Word(Cce)}); };
  // A count, then 8 bytes for each rectangle in the order first row, last row, first column, last
  // column. The columns here are plain numbers without relative flags.
  auto rects = [](std::initializer_list<std::array<uint16_t, 4>> r) {
    Bytes b = Word(static_cast<uint16_t>(r.size()));
    for (const auto& a : r) b = Concat({b, Word(a[0]), Word(a[1]), Word(a[2]), Word(a[3])});
    return b;
  };
  // These 12 bytes belong to the array token 0x60. Extra data lies in the order of the tokens that
  // own it, so the walk must measure this constant correctly to find the rectangles behind it.
  const Bytes numberConst = Concat({{0, 0, 0, 0x01}, Bytes(8, 0)});  // a 1x1 array of one number
  struct TCase {
    const char* Name;
    Bytes Tokens, Extra;
    TMove Move;
    Bytes TokensOut, ExtraOut;
  };
  // Cached rectangles change like areas: deleting rows 5 and 6 turns 5..10 into 5..8 and leaves
  // 2..3 alone. A sub-expression that refers to sheet 2 keeps its rectangle, as the rows move on
  // sheet 1. In the last case the count promises three rectangles but only two bytes follow; the
  // reference still moves and the extra bytes stay as they were.
  const TCase cases[] = {
      {"mem area and its rectangle", Concat({memArea(0x26, 9), Area(0x25, 5, 10, 0, 1)}), rects({{5, 10, 0, 1}}),
       ins2At5, Concat({memArea(0x26, 9), Area(0x25, 7, 12, 0, 1)}), rects({{7, 12, 0, 1}})},
      {"value class, rectangle shrinks on deletion", Concat({memArea(0x46, 9), Area(0x25, 5, 10, 0, 1)}),
       rects({{5, 10, 0, 1}, {2, 3, 0, 0}}), del5to6, Concat({memArea(0x46, 9), Area(0x25, 5, 8, 0, 1)}),
       rects({{5, 8, 0, 1}, {2, 3, 0, 0}})},
      {"rectangles after an array constant", Concat({{0x60}, Bytes(7, 0), memArea(0x66, 5), Ref(0x24, 5, 0)}),
       Concat({numberConst, rects({{5, 5, 0, 0}})}), ins2At5,
       Concat({{0x60}, Bytes(7, 0), memArea(0x66, 5), Ref(0x24, 7, 0)}), Concat({numberConst, rects({{7, 7, 0, 0}})})},
      {"rectangle on another sheet stays", Concat({memArea(0x26, 7), Ref3d(0x3A, 2, 5, 0)}), rects({{5, 5, 0, 0}}),
       ins2At5, Concat({memArea(0x26, 7), Ref3d(0x3A, 2, 5, 0)}), rects({{5, 5, 0, 0}})},
      {"mem err", Concat({{0x27, 0x17, 0, 0, 0}, Word(5), Ref(0x24, 5, 0)}), {}, ins2At5,
       Concat({{0x27, 0x17, 0, 0, 0}, Word(5), Ref(0x24, 7, 0)}), {}},
      {"mem no mem, value class", Concat({memArea(0x48, 5), Ref(0x24, 5, 0)}), {}, ins2At5,
       Concat({memArea(0x48, 5), Ref(0x24, 7, 0)}), {}},
      {"value-class mem func", Concat({{0x49}, Word(5), Ref(0x24, 5, 0)}), {}, ins2At5,
       Concat({{0x49}, Word(5), Ref(0x24, 7, 0)}), {}},
      {"array-class mem func", Concat({{0x69}, Word(5), Ref(0x24, 5, 0)}), {}, ins2At5,
       Concat({{0x69}, Word(5), Ref(0x24, 7, 0)}), {}},
      {"mem area N and mem no mem N", Concat({{0x2E}, Word(5), Ref(0x24, 5, 0), {0x2F}, Word(5), Ref(0x24, 6, 0)}),
       {}, ins2At5, Concat({{0x2E}, Word(5), Ref(0x24, 7, 0), {0x2F}, Word(5), Ref(0x24, 8, 0)}), {}},
      {"cut-short rectangles are left alone", Concat({memArea(0x26, 5), Ref(0x24, 5, 0)}), Concat({Word(3), Word(5)}),
       ins2At5, Concat({memArea(0x26, 5), Ref(0x24, 7, 0)}), Concat({Word(3), Word(5)})},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Bytes t = Concat({c.Tokens, c.Extra});
    const TMove& m = c.Move;
    // The end offset covers the tokens alone, although the extra data sits in the same buffer.
    // Passing t.size() would make the walk read the constants and rectangles as tokens.
    UXlsTokenArray_ArrangeInsertRowsAndCols(t, 0, static_cast<int32_t>(c.Tokens.size()), m.InsRowPos,
                                            m.InsRowOffset, m.CopyRowOffset, m.InsColPos, m.InsColOffset,
                                            m.CopyColOffset, OwnSheet(), true);
    EXPECT_EQ(t, Concat({c.TokensOut, c.ExtraOut}));
  }
}

// The check walks as the arrangement does, raising the same, on a copy.
TEST(TokenArray, CheckedWalkChangesNothing) {
  // A good reference before an unknown token: a plain walk could already have moved the reference
  // when it reaches 0x18 and throws.
  Bytes t = Concat({Ref(0x24, 5, 0), {0x18}});
  const Bytes before = t;
  {
    // The check works through its lifetime: the same call leaves row 5 alone inside these braces
    // and moves it to 7 after them. Widening the scope would make the final expectation fail.
    TTokenWalkCheck check;
    EXPECT_THROW(UXlsTokenArray_ArrangeInsertRowsAndCols(t, 0, static_cast<int32_t>(t.size()), 5, 2, 0, 0, 0, 0,
                                                         OwnSheet(), true),
                 ETokenException);
    // With the bad token gone the walk succeeds, so only the check can be holding the row at 5.
    // The comparison below also shows that the call that threw had not moved it.
    t.pop_back();
    UXlsTokenArray_ArrangeInsertRowsAndCols(t, 0, static_cast<int32_t>(t.size()), 5, 2, 0, 0, 0, 0, OwnSheet(),
                                            true);
    EXPECT_EQ(t, Ref(0x24, 5, 0));
  }
  UXlsTokenArray_ArrangeInsertRowsAndCols(t, 0, static_cast<int32_t>(t.size()), 5, 2, 0, 0, 0, 0, OwnSheet(), true);
  EXPECT_EQ(t, Ref(0x24, 7, 0));
  // Six bytes at the start and five now: the difference is the token popped above, so the walks
  // themselves neither added nor removed bytes.
  EXPECT_EQ(before.size(), t.size() + 1);
}

TEST(TokenArray, OnlyReferencesToTheChangedSheetMove) {
  const TMove ins{5, 2};
  TSheetInfo other = OwnSheet();
  other.FormulaSheet = 0;  // the formula lives on sheet 0, rows go into sheet 1
  struct TCase {
    const char* Name;
    Bytes In;
    // One case binds this reference to the temporary returned by OwnSheet(). Brace initialization
    // of the aggregate extends that temporary's life to that of the table; giving TCase a
    // constructor would end this and leave the reference dangling.
    const TSheetInfo& Info;
    Bytes Out;
  };
  // A plain reference is judged by the sheet the formula lives on, a 3-D one by its own index. So
  // index 1 moves from a formula on sheet 0, while index 0 stays even though its formula is on the
  // changed sheet. Row 65535 + 2 leaves the sheet, which gives the 3-D error token with its class
  // kept, 0x7A to 0x7C.
  const TCase cases[] = {
      {"plain ref on another sheet", Ref(0x24, 5, 0), other, Ref(0x24, 5, 0)},
      {"3D ref from another sheet to it", Ref3d(0x3A, 1, 5, 0), other, Ref3d(0x3A, 1, 7, 0)},
      {"3D area from another sheet to it", Area3d(0x5B, 1, 5, 6, 0, 0), other, Area3d(0x5B, 1, 7, 8, 0, 0)},
      {"3D ref on it to elsewhere", Ref3d(0x3A, 0, 5, 0), OwnSheet(), Ref3d(0x3A, 0, 5, 0)},
      {"3D ref pushed off, error twin", Ref3d(0x7A, 1, 65535, 0), other, Ref3d(0x7C, 1, 65535, 0)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Arrange(c.In, ins, c.Info), c.Out);
  }
  // Deleting rows of sheet 1 turns a 3D area inside them into its error twin.
  EXPECT_EQ(Arrange(Area3d(0x3B, 1, 5, 6, 0, 0), TMove{5, -2}, other), Area3d(0x3D, 1, 5, 6, 0, 0));
}

// Each token becomes its ordinary form in the same class, 0x4C to 0x44 and 0x2D to 0x25. Row
// 0xFFFF means -1, giving 10 - 1 = 9, and column byte 0xFF gives 2 - 1 = 1 with the flag bits
// untouched. Each corner of an area obeys its own flags: in the area case the second row is
// absolute and stays 2 while its column goes from 1 to 3, and the corners are not reordered.
TEST(TokenArray, SharedFormulaBecomesTheCellsOwnTokens) {
  struct TCase {
    const char* Name;
    Bytes In;
    Bytes Out;
  };
  // At row 10, column 2. Relative parts are signed offsets from the cell.
  const TCase cases[] = {
      {"row above, same column", Ref(0x2C, 0xFFFF, 0 | Rel), Ref(0x24, 9, 2 | Rel)},
      {"column to the left keeps its flags", Ref(0x4C, 0, 0xFF | Rel), Ref(0x44, 10, 1 | Rel)},
      {"absolute parts stay", Ref(0x2C, 3, 7), Ref(0x24, 3, 7)},
      {"area", Area(0x2D, 0, 2, 0 | Rel, 1 | 0x4000), Area(0x25, 10, 2, 2 | Rel, 3 | 0x4000)},
      {"plain tokens are left alone", Concat({Ref(0x24, 3, 3), {0x1E}, Word(1), {0x03}}),
       Concat({Ref(0x24, 3, 3), {0x1E}, Word(1), {0x03}})},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Bytes t = c.In;
    UXlsTokenArray_ArrangeSharedFormulas(t, 0, static_cast<int32_t>(t.size()), 10, 2);
    EXPECT_EQ(t, c.Out);
  }
}

Bytes NameBody(const std::string& Name, int32_t Sheet) {
  // The sheet is stored one higher than it is passed, so -1 becomes 0 for a workbook-wide name and
  // 0 becomes 1 for a name local to the first sheet. The length has a single byte, which limits
  // names to 255 characters. The token length is zero, as only the name's text and sheet matter
  // here.
  return Concat({Word(0), {0, static_cast<uint8_t>(Name.size())}, Word(0), Word(0),
                 Word(static_cast<uint16_t>(Sheet + 1)), Bytes(4, 0), {0}, Bytes(Name.begin(), Name.end())});
}

// Sheet 0 is copied to sheet 2. Name tokens refer to the list by a position counted from 1, so the
// order of these additions fixes the indexes used in the cases.
TEST(TokenArray, CopyingASheetRetargetsItsReferencesAndNames) {
  TNameRecordList names;
  names.Add(std::make_unique<TNameRecord>(xlr_NAME, DataOf(NameBody("Sales", -1))));  // 1
  names.Add(std::make_unique<TNameRecord>(xlr_NAME, DataOf(NameBody("Rate", 0))));    // 2
  names.Add(std::make_unique<TNameRecord>(xlr_NAME, DataOf(NameBody("Rate", 2))));    // 3
  names.Add(std::make_unique<TNameRecord>(xlr_NAME, DataOf(NameBody("Sales", 2))));   // 4
  names.Add(std::make_unique<TNameRecord>(xlr_NAME, DataOf(NameBody("Other", 1))));   // 5
  TSheetInfo si;
  si.FormulaSheet = 0;
  si.InsSheet = 2;
  si.GetSheet = [](int32_t Ixti) { return Ixti; };
  // The added 10 tells a reference index from a sheet number: a reference to sheet 0 must come out
  // as 12, which proves that the result of SetSheet was stored and not the bare sheet 2.
  si.SetSheet = [](int32_t Sheet) { return Sheet + 10; };
  // A plain pointer to the local list, which therefore has to outlive the calls made with si.
  si.Names = &names;
  struct TCase {
    const char* Name;
    Bytes In;
    Bytes Out;
  };
  auto name = [](uint8_t Id, uint16_t Index) { return Concat({{Id}, Word(Index), Word(0)}); };
  // A name is replaced by one with the same text that is local to the copy: index 2, \"Rate\" on
  // sheet 0, becomes 3, and the workbook-wide \"Sales\" at 1 becomes 4. Index 5 belongs to sheet
  // 1, which is not being copied, and index 9 lies past the five entries; both stay.
  const TCase cases[] = {
      {"3D ref to the copied sheet goes to the copy", Ref3d(0x3A, 0, 1, 1), Ref3d(0x3A, 12, 1, 1)},
      {"3D ref elsewhere stays", Ref3d(0x3A, 1, 1, 1), Ref3d(0x3A, 1, 1, 1)},
      {"plain refs stay", Ref(0x24, 1, 1), Ref(0x24, 1, 1)},
      {"sheet's own name goes to the copy's", name(0x23, 2), name(0x23, 3)},
      {"workbook name goes to the copy's of that text", name(0x43, 1), name(0x43, 4)},
      {"name of another sheet stays", name(0x23, 5), name(0x23, 5)},
      {"index outside the list stays", name(0x23, 9), name(0x23, 9)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Bytes t = c.In;
    UXlsTokenArray_ArrangeInsertSheets(t, 0, static_cast<int32_t>(t.size()), si);
    EXPECT_EQ(t, c.Out);
  }
}

// Joins the exception's token in decimal with its message, which shows it in hex, so a case checks
// both. A negative afPos means the end of the data, while a larger value may deliberately point
// past it. Other exception types are not caught and fail the test.
std::string TokenFailure(Bytes t, int32_t afPos = -1) {
  try {
    UXlsTokenArray_ArrangeInsertRowsAndCols(t, 0, afPos < 0 ? static_cast<int32_t>(t.size()) : afPos, 0, 1, 0, 0, 0,
                                            0, OwnSheet(), true);
  } catch (const ETokenException& e) {
    return std::to_string(e.Token) + ": " + e.what();
  }
  return "no failure";
}

TEST(TokenArray, UnknownTokensAndTruncatedOnesAreRefused) {
  struct TCase {
    const char* Name;
    Bytes Tokens;
    int32_t End;
    std::string Failure;
  };
  // A token cut short is reported under its own id, so 0x26 gives 38. In the last case the
  // reference ends at byte 5 but the range runs to 9; the walk goes on to where no byte exists and
  // reports token 0x00.
  const TCase cases[] = {
      {"mem area cut short", Concat({{0x26}, Word(0)}), -1, "38: Error reading formula, Token Id: 0x26 is not supported"},
      {"nothing", {0x00}, -1, "0: Error reading formula, Token Id: 0x00 is not supported"},
      {"unassigned 0x18", {0x18}, -1, "24: Error reading formula, Token Id: 0x18 is not supported"},
      {"value-class mem func cut short", {0x49}, -1, "73: Error reading formula, Token Id: 0x49 is not supported"},
      {"sheet token", Concat({{0x1A}, Bytes(4, 0)}), -1, "26: Error reading formula, Token Id: 0x1A is not supported"},
      {"ref cut short", Concat({{0x24}, Word(0)}), -1, "36: Error reading formula, Token Id: 0x24 is not supported"},
      {"3D area cut short", Concat({{0x3B}, Word(0), Word(0)}), -1,
       "59: Error reading formula, Token Id: 0x3B is not supported"},
      {"string longer than the tokens", Concat({{0x17, 9, 0}, Bytes{'a'}}), -1,
       "23: Error reading formula, Token Id: 0x17 is not supported"},
      {"choose table past the end", Concat({{0x19, 0x04}, Word(200), Word(0)}), -1,
       "25: Error reading formula, Token Id: 0x19 is not supported"},
      {"number cut short", Concat({{0x1F}, Bytes(4, 0)}), -1, "31: Error reading formula, Token Id: 0x1F is not supported"},
      {"range end past the data", Ref(0x24, 1, 1), 9, "0: Error reading formula, Token Id: 0x00 is not supported"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(TokenFailure(c.Tokens, c.End), c.Failure);
  }
  // An empty range changes nothing; a token after the range is not read.
  Bytes t = Concat({Ref(0x24, 1, 1), {0x26}});
  // Offset 5 holds a lone 0x26, which would be refused if it were read. Start and end are equal,
  // so nothing is looked at.
  UXlsTokenArray_ArrangeInsertRowsAndCols(t, 5, 5, 0, 1, 0, 0, 0, 0, OwnSheet(), true);
  UXlsTokenArray_ArrangeInsertRowsAndCols(t, 0, 5, 0, 1, 0, 0, 0, 0, OwnSheet(), true);
  EXPECT_EQ(t, Concat({Ref(0x24, 2, 1), {0x26}}));
  // Rows beyond the sheet in a table token cannot become an error.
  EXPECT_EQ(TokenFailure(Concat({{0x02}, Word(65535), Word(0)})), "2: Error reading formula, Token Id: 0x02 is not supported");
}

// The error id lies 6 above a plain reference or area and 2 above a 3-D one, whatever the class.
// Ids that are already errors map to themselves, so invalidating a reference twice is harmless.
TEST(TokenArray, InvalidReferenceTwins) {
  const std::pair<uint8_t, uint8_t> twins[] = {
      {0x24, 0x2A}, {0x44, 0x4A}, {0x64, 0x6A}, {0x25, 0x2B}, {0x45, 0x4B}, {0x65, 0x6B},
      {0x3A, 0x3C}, {0x5A, 0x5C}, {0x7A, 0x7C}, {0x3B, 0x3D}, {0x5B, 0x5D}, {0x7B, 0x7D},
      {0x2A, 0x2A}, {0x4B, 0x4B}, {0x7C, 0x7C}, {0x3D, 0x3D},
  };
  for (auto [before, after] : twins) {
    uint8_t t = before;
    CreateInvalidRef(t);
    // The cast to int makes a failure print a number; a uint8_t would be streamed as a character.
    EXPECT_EQ(t, after) << int{before};
  }
  // These ids have no error form, so the call must throw instead of inventing one. That is why a
  // table token 0x02 pushed past the last row ends in a failure in the test above.
  for (uint8_t id : {uint8_t{0x01}, uint8_t{0x02}, uint8_t{0x23}, uint8_t{0x2C}, uint8_t{0x17}}) {
    uint8_t t = id;
    EXPECT_THROW(CreateInvalidRef(t), ETokenException) << int{id};
  }
}

TEST(TokenArray, IdSets) {
  // One token has three ids, 0x20 apart, one for each class. 0x84 continues that pattern one step
  // too far and must not match.
  EXPECT_TRUE(tk_Ref.Contains(0x24) && tk_Ref.Contains(0x44) && tk_Ref.Contains(0x64));
  EXPECT_FALSE(tk_Ref.Contains(0x84));
  EXPECT_TRUE(tk_BinaryOps.Contains(0x03) && tk_BinaryOps.Contains(0x11) && !tk_BinaryOps.Contains(0x12));
  for (uint8_t id : {0x20, 0x23, 0x2B, 0x2C, 0x2D, 0x39, 0x3A, 0x3D, 0x5D, 0x7D}) EXPECT_TRUE(tk_Operand.Contains(id)) << id;
  for (uint8_t id : {0x21, 0x22, 0x26, 0x29, 0x1F}) EXPECT_FALSE(tk_Operand.Contains(id)) << id;
}

}  // namespace
}  // namespace rowvault
