#include "formula/UXlsFormula.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/records/RecordTestUtil.h"

namespace rowvault {
namespace {

using namespace recordtest;

// Row, column, XF 15, an 8-byte result, flags, reserved, the tokens.
Bytes FormulaBody(uint16_t Row, uint16_t Col, const Bytes& Result, const Bytes& Tokens) {
  return Concat({Word(Row), Word(Col), Word(15), Result, Word(0), Long(0), Word(static_cast<uint16_t>(Tokens.size())),
                 Tokens});
}
Bytes Special(uint8_t Type, uint8_t Value) { return Concat({{Type, 0, Value, 0, 0, 0}, Word(0xFFFF)}); }
const Bytes kOne = {0x1E, 1, 0};  // =1

TEST(FormulaRecord, CachedResultsOfEveryKind) {
  struct TCase {
    const char* Name;
    Bytes Result;
    TVariant Value;
  };
  const TCase cases[] = {
      {"number", Concat({Long(0), Long(0x40450000)}), TVariant(42.0)},
      {"text (filled by its STRING)", Special(0, 0), TVariant(std::u16string())},
      {"true", Special(1, 1), TVariant(true)},
      {"false", Special(1, 0), TVariant(false)},
      {"division by zero", Special(2, 7), TVariant(u"#DIV/0!")},
      {"not available", Special(2, 0x2A), TVariant(u"#N/A")},
      {"empty text", Special(3, 0), TVariant(std::u16string())},
      {"unknown kind", Special(9, 0), TVariant()},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFormulaRecord f(xlr_FORMULA, DataOf(FormulaBody(2, 3, c.Result, kOne)));
    EXPECT_EQ(f.GetValue(), c.Value);
    // A text result writes its STRING, an empty one until the STRING's text is given.
    EXPECT_EQ(f.TotalSize(), 4 + 25 + (c.Value.IsText() && c.Result[0] == 0 ? 4 + 3 : 0));
    // A copy keeps the result, and the bytes behind it.
    std::unique_ptr<TBaseRecord> copy = f.CopyTo();
    EXPECT_EQ(static_cast<TFormulaRecord&>(*copy).GetValue(), c.Value);
    EXPECT_EQ(BodyOf(*copy), BodyOf(f));
  }
  // An error keeps its code until the result is cleared.
  TFormulaRecord f(xlr_FORMULA, DataOf(FormulaBody(0, 0, Special(2, 7), kOne)));
  EXPECT_EQ(f.Data[8], 7);
  f.ClearResult();
  EXPECT_EQ(BodyOf(f), FormulaBody(0, 0, Special(2, 0), kOne));
  EXPECT_EQ(f.GetValue(), TVariant());
  EXPECT_THROW(TFormulaRecord(xlr_FORMULA, DataOf(Bytes(21, 0))), Exception);
}

TEST(FormulaRecord, NewFormulaTakesItsValue) {
  struct TCase {
    const char* Name;
    TVariant Value;
    bool Options1904;
    Bytes Result;
    TVariant Cached;
  };
  const TCase cases[] = {
      {"none", TVariant(), false, Bytes(8, 0), TVariant()},
      {"number", TVariant(int32_t{3}), false, Concat({Long(0), Long(0x40080000)}), TVariant(3.0)},
      {"date in 1904", TVariant::Date(1465.0), true, Concat({Long(0), Long(0x40080000)}), TVariant(3.0)},
      {"text", TVariant(u"ab"), false, Special(0, 0), TVariant(u"ab")},
      {"boolean", TVariant(true), false, Special(1, 1), TVariant(true)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFormulaRecord f(xlr_FORMULA, c.Options1904, c.Value, 15, 3, 2, 25);
    EXPECT_EQ(Bytes(f.Data.data() + 6, f.Data.data() + 14), c.Result);
    EXPECT_EQ(f.GetValue(), c.Cached);
  }
}

TEST(FormulaRecord, TextResultIsSavedAsStringWithContinues) {
  struct TCase {
    size_t Length;
    char16_t Char;
    std::vector<size_t> Records;  // body sizes: STRING, then CONTINUE records
  };
  const TCase cases[] = {
      {0, u'a', {3}},
      {10, u'a', {13}},
      {8216, u'a', {8219}},
      {8217, u'a', {8219, 2}},
      {10000, u'a', {8219, 1 + (10003 - 8219)}},
      {20000, u'a', {8219, 8219, 1 + (20003 - 8219 - 8218)}},
      {5000, u'\u0394', {8219, 1 + (10003 - 8219)}},  // 16-bit characters split between characters
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Length);
    TFormulaRecord f(xlr_FORMULA, DataOf(FormulaBody(0, 0, Special(0, 0), kOne)));
    const std::u16string text(c.Length, c.Char);
    f.SetFormulaValue(TVariant(text));
    const Bytes saved = CaptureWrite([&](TOle2File& w) { f.SaveToStream(w); });
    EXPECT_EQ(static_cast<int64_t>(saved.size()), f.TotalSize());
    std::vector<size_t> sizes;
    std::vector<std::unique_ptr<TBaseRecord>> recs = LoadAll(saved);
    ASSERT_GE(recs.size(), 2u);
    EXPECT_EQ(recs[0]->Id, xlr_FORMULA);
    EXPECT_EQ(recs[1]->Id, xlr_STRING);
    sizes.push_back(recs[1]->DataSize());
    for (const TContinueRecord* k = recs[1]->Continue(); k != nullptr; k = k->Continue()) {
      sizes.push_back(k->DataSize());
      EXPECT_EQ(k->Data[0], c.Char > 0xFF ? 1 : 0);  // each piece repeats the option byte
    }
    EXPECT_EQ(sizes, c.Records);
    EXPECT_EQ(static_cast<TStringRecord&>(*recs[1]).Value(), text);
  }
  // A text result that is not the cached kind writes no STRING.
  TFormulaRecord n(xlr_FORMULA, DataOf(FormulaBody(0, 0, Bytes(8, 0), kOne)));
  n.SetFormulaValue(TVariant(u"x"));
  EXPECT_EQ(n.SaveStringRecord(nullptr, true), 0);
  // Saved for recalculation: no result, no STRING.
  TFormulaRecord r(xlr_FORMULA, DataOf(FormulaBody(0, 0, Special(0, 0), kOne)));
  r.SetFormulaValue(TVariant(u"abc"));
  EXPECT_EQ(r.FixTotalSize(false), 4 + 25 + 4 + 6);
  EXPECT_EQ(r.FixTotalSize(true), 4 + 25);
}

TEST(FormulaRecord, SharedFormulaReferenceAndMaterialisation) {
  auto exp = [](uint16_t Row, uint16_t Col) { return Concat({{0x01}, Word(Row), Word(Col)}); };
  uint32_t key = 0;
  TFormulaRecord f(xlr_FORMULA, DataOf(FormulaBody(10, 2, Bytes(8, 0), exp(9, 2))));
  ASSERT_TRUE(f.IsExp(key));
  EXPECT_EQ(key, 9u + 65536u * 2);
  // Not exactly 27 bytes, or more than one token: never a shared formula.
  EXPECT_FALSE(TFormulaRecord(xlr_FORMULA, DataOf(Concat({FormulaBody(0, 0, Bytes(8, 0), exp(0, 0)), {0}}))).IsExp(key));
  EXPECT_FALSE(TFormulaRecord(xlr_FORMULA, DataOf(FormulaBody(0, 0, Bytes(8, 0), {0x1E, 1, 0, 0x15, 0x15}))).IsExp(key));

  // SHRFMLA of rows 9..10, column 2: =B(row-1) + 1, with two bytes of array data after the tokens.
  const Bytes tokens = Concat({{0x4C}, Word(0xFFFF), Word(0xC000), kOne, {0x03}});
  const Bytes shared = Concat({Word(9), Word(10), {2, 2, 0, 2}, Word(static_cast<uint16_t>(tokens.size())), tokens, {7, 8}});
  f.MixShared(shared.data(), shared.size());
  EXPECT_EQ(BodyOf(f), Concat({FormulaBody(10, 2, Bytes(8, 0), Concat({{0x44}, Word(9), Word(0xC002), kOne, {0x03}})),
                               {7, 8}}));
  // A bad token in the shared formula is reported with the cell.
  const Bytes bad = Concat({Word(9), Word(10), {2, 2, 0, 2}, Word(3), {0x18, 0, 0}});
  TFormulaRecord g(xlr_FORMULA, DataOf(FormulaBody(10, 2, Bytes(8, 0), exp(9, 2))));
  EXPECT_EQ(FailureOf([&] { g.MixShared(bad.data(), bad.size()); }),
            "Formula at Row 11, column 3 is not supported. Token Id: 0x18");
}

TEST(FormulaRecord, MovesWithItsTokensTableAndArray) {
  TSheetInfo si;
  si.InsSheet = si.FormulaSheet = 0;
  // =A6 at B6 with a TABLE over rows 5..7 whose row input is A5.
  TFormulaRecord f(xlr_FORMULA, DataOf(FormulaBody(5, 1, Bytes(8, 0), Concat({{0x24}, Word(5), Word(0xC000)}))));
  f.SetTableRecord(std::make_unique<TTableRecord>(
      xlr_TABLE, DataOf(Concat({Word(5), Word(7), {1, 2}, Word(3), Word(4), Word(0), Word(0xFFFF), Word(0)}))));
  f.SetArrayRecord(std::make_unique<TArrayRecord>(xlr_ARRAY, DataOf(Concat({Word(5), Word(6), {1, 255}, Bytes(8, 0)}))));
  f.ArrangeInsertRowsAndCols(4, 2, 0, 0, si);
  EXPECT_EQ(f.GetRow(), 7);
  EXPECT_EQ(GetWord(f.Data.data(), 23), 7);
  EXPECT_EQ(BodyOf(*f.TableRecord()), Concat({Word(7), Word(9), {1, 2}, Word(3), Word(6), Word(0), Word(0xFFFF), Word(0)}));
  EXPECT_EQ(BodyOf(*f.ArrayRecord()), Concat({Word(7), Word(8), {1, 255}, Bytes(8, 0)}));
  // Deleting the input row drops the input cell.
  TTableRecord t(xlr_TABLE, DataOf(Concat({Word(5), Word(7), {1, 2}, Word(3), Word(2), Word(0), Word(0xFFFF), Word(0)})));
  t.ArrangeCopyRowsAndCols(-3, 0);
  EXPECT_EQ(BodyOf(t), Concat({Word(2), Word(4), {1, 2}, Word(3), Word(0xFFFF), Word(0xFFFF), Word(0xFFFF), Word(0)}));
  EXPECT_EQ(FailureOf([&] { t.ArrangeCopyRowsAndCols(-3, 0); }),
            "Too many entries for this kind of record (-1 out of a maximum of 65535)");

  // A copy one row down moves its references and loses its result.
  TFormulaRecord c(xlr_FORMULA, DataOf(FormulaBody(0, 0, Concat({Long(0), Long(0x40450000)}),
                                                     Concat({{0x24}, Word(3), Word(0xC001)}))));
  c.ArrangeCopyRowsAndCols(1, 0);
  EXPECT_EQ(c.GetRow(), 1);
  EXPECT_EQ(GetWord(c.Data.data(), 23), 4);
  EXPECT_EQ(c.GetValue(), TVariant());
  // An unknown token stops the arrangement with the cell's message.
  TFormulaRecord m(xlr_FORMULA, DataOf(FormulaBody(4, 1, Bytes(8, 0), Concat({{0x18}, Long(0), Word(0)}))));
  EXPECT_EQ(FailureOf([&] { m.ArrangeInsertRowsAndCols(0, 1, 0, 0, si); }),
            "Formula at Row 6, column 2 is not supported. Token Id: 0x18");
  // A token length past the body is a token error too.
  TFormulaRecord cut(xlr_FORMULA, DataOf(Concat({Word(0), Word(0), Word(15), Bytes(14, 0), Word(9), {0x24}})));
  EXPECT_EQ(FailureOf([&] { cut.ArrangeCopyRowsAndCols(1, 0); }),
            "Formula at Row 1, column 1 is not supported. Token Id: 0x24");
}

// The formula of an array lives in its ARRAY record: its references follow the
// cells like the cell's own, on the changed sheet and from other sheets.
TEST(FormulaRecord, ArrayFormulaTokensFollowRowsAndColumns) {
  // {=A6} over B6:B7: ptgExp to B6 in the cell, ptgRef to A6 in the array.
  const Bytes exp = Concat({{0x01}, Word(5), Word(1)});
  auto array = [](const Bytes& Tokens, uint16_t Length) {
    return std::make_unique<TArrayRecord>(
        xlr_ARRAY, DataOf(Concat({Word(5), Word(6), {1, 1}, Word(0), Long(0), Word(Length), Tokens})));
  };
  const Bytes ref = Concat({{0x24}, Word(5), Word(0xC000)});
  auto arrayRow = [](const TFormulaRecord& f) { return GetWord(f.ArrayRecord()->Data.data(), 15); };
  TSheetInfo si;
  si.InsSheet = si.FormulaSheet = 0;
  TFormulaRecord f(xlr_FORMULA, DataOf(FormulaBody(5, 1, Bytes(8, 0), exp)));
  f.SetArrayRecord(array(ref, 5));
  f.ArrangeInsertRowsAndCols(4, 2, 0, 0, si);
  EXPECT_EQ(GetWord(f.Data.data(), 23), 7);
  EXPECT_EQ(GetWord(f.ArrayRecord()->Data.data(), 0), 7);
  EXPECT_EQ(arrayRow(f), 7);
  // A copy three rows down: the relative reference goes along.
  f.ArrangeCopyRowsAndCols(3, 0);
  EXPECT_EQ(arrayRow(f), 10);
  // Deleting the column it refers to leaves #REF!.
  f.ArrangeInsertRowsAndCols(0, 0, 0, -1, si);
  EXPECT_EQ(f.ArrayRecord()->Data[14], 0x2A);
  EXPECT_EQ(f.ArrayRecord()->Data[4], 0);
  // A formula on another sheet that refers to this one (Sheet1!A6 as a 3-D reference).
  TSheetInfo other = si;
  other.FormulaSheet = 1;
  other.GetSheet = [](int32_t) { return 0; };
  other.SetSheet = [](int32_t s) { return s; };
  TFormulaRecord g(xlr_FORMULA, DataOf(FormulaBody(5, 1, Bytes(8, 0), exp)));
  g.SetArrayRecord(array(Concat({{0x3A}, Word(0), Word(5), Word(0xC000)}), 7));
  g.ArrangeInsertRowsAndCols(0, 1, 0, 0, other);
  EXPECT_EQ(GetWord(g.Data.data(), 23), 5);                // the cell is on another sheet: it stays
  EXPECT_EQ(GetWord(g.ArrayRecord()->Data.data(), 0), 5);  // so does its range
  EXPECT_EQ(GetWord(g.ArrayRecord()->Data.data(), 17), 6);
  // A token length past the array's body is reported with the cell.
  TFormulaRecord cut(xlr_FORMULA, DataOf(FormulaBody(5, 1, Bytes(8, 0), exp)));
  cut.SetArrayRecord(array(ref, 9));
  EXPECT_EQ(FailureOf([&] { cut.ArrangeInsertRowsAndCols(0, 1, 0, 0, si); }),
            "Formula at Row 7, column 2 is not supported. Token Id: 0x24");
}

Bytes NameBody(const std::string& Name, int32_t Sheet, const Bytes& Tokens) {
  return Concat({Word(0), {0, static_cast<uint8_t>(Name.size())}, Word(static_cast<uint16_t>(Tokens.size())), Word(0),
                 Word(static_cast<uint16_t>(Sheet + 1)), Bytes(4, 0), {0}, Bytes(Name.begin(), Name.end()), Tokens});
}

TEST(NameRecord, CornersTokensAndSheets) {
  // =Sheet!$B$2 as a single 3D reference: setting the last row makes it the area B2:B6.
  TNameRecord n(xlr_NAME, DataOf(NameBody("Top", -1, Concat({{0x3A}, Word(0), Word(1), Word(1)}))));
  EXPECT_EQ(n.GetR1(), 1);
  EXPECT_EQ(n.GetC2(), 1);
  n.SetR2(5);
  EXPECT_EQ(n.TokenLength(), 11);
  EXPECT_EQ(BodyOf(n), NameBody("Top", -1, Concat({{0x3B}, Word(0), Word(1), Word(5), Word(1), Word(1)})));
  EXPECT_EQ(n.GetR2(), 5);

  // Names follow inserted sheets.
  TNameRecord local1(xlr_NAME, DataOf(NameBody("A", 1, {})));
  TNameRecord local2(xlr_NAME, DataOf(NameBody("A", 2, {})));
  local1.ArrangeInsertSheets(2, 1);
  local2.ArrangeInsertSheets(2, 1);
  EXPECT_EQ(local1.RangeSheet(), 1);
  EXPECT_EQ(local2.RangeSheet(), 3);

  // Rows inserted in the referred sheet move the name's area.
  TSheetInfo si;
  si.InsSheet = 0;
  si.FormulaSheet = -1;
  si.GetSheet = [](int32_t Ixti) { return Ixti; };
  n.ArrangeInsertRowsAndCols(2, 3, 0, 0, si);
  EXPECT_EQ(n.GetR1(), 1);
  EXPECT_EQ(n.GetR2(), 8);
  TNameRecord bad(xlr_NAME, DataOf(NameBody("Bad", -1, {0x18, 0, 0, 0, 0, 0, 0})));
  EXPECT_EQ(FailureOf([&] { bad.ArrangeInsertRowsAndCols(0, 1, 0, 0, si); }),
            "Error in Worksheet name: \"Bad\". Token Id: 0x18");

  // Copied with its sheet: the name becomes local to the copy.
  TNameRecord copy(xlr_NAME, DataOf(NameBody("A", 1, Concat({{0x3A}, Word(1), Word(0), Word(0)}))));
  si.FormulaSheet = 1;
  si.InsSheet = 4;
  si.SetSheet = [](int32_t Sheet) { return Sheet; };
  EXPECT_EQ(copy.ArrangeCopySheet(si), &copy);
  EXPECT_EQ(copy.RangeSheet(), 4);
  EXPECT_EQ(GetWord(copy.Data.data(), 17), 4);  // its reference goes to the copy
}

}  // namespace
}  // namespace rowvault
