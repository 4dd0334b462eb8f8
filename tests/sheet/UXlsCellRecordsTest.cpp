/*
 * Checks how cell values turn into the bytes of a spreadsheet's cell records and back. The first
 * tests cover the packed 32-bit RK number alone, then the single-cell records that store a value
 * behind a row, column and format. The rest cover records holding several neighbouring cells:
 * split into single cells on reading, and joined again when a row is saved. Expected bodies are
 * spelled out field by field and compared byte for byte, so a change of layout, order or size
 * shows up here. Refusals are checked by their exact message text.
 */
#include "sheet/UXlsCellRecords.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "records/UXlsBaseRecordLists.h"
#include "tests/records/RecordTestUtil.h"

namespace rowvault {
namespace {

using namespace recordtest;

// Compares doubles by bit pattern, because == treats 0.0 and -0.0 as equal and would hide a lost
// sign.
uint64_t Bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

// RK is compared only when HasRK is true. Name becomes part of the test's name, so it must be
// unique and made of letters and digits.
struct TRKCase {
  const char* Name;
  double Value;
  bool HasRK;
  uint32_t RK;
};

class RKEncoding : public ::testing::TestWithParam<TRKCase> {};

TEST_P(RKEncoding, EncodesToTheExpectedFormAndBack) {
  const TRKCase& c = GetParam();
  int32_t rk = 0;
  ASSERT_EQ(EncodeRK(c.Value, rk), c.HasRK);
  // IsRK must give the same answer as EncodeRK, whether or not the value can be encoded.
  EXPECT_EQ(IsRK(c.Value), c.HasRK);
  if (!c.HasRK) return;
  EXPECT_EQ(static_cast<uint32_t>(rk), c.RK);
  EXPECT_EQ(Bits(DecodeRK(rk)), Bits(c.Value));
}

// The low two bits of an RK select its form: 1 means the stored number is 100 times the value, 2
// means the upper 30 bits are a signed integer rather than the top of a double. So 1.23 is stored
// as the double 123, 0x405EC000, plus 1. 4194305 is 2^22 + 1 and needs 23 significant bits, two
// more than the double form keeps, so it is shifted left by two and gets 2 added.
INSTANTIATE_TEST_SUITE_P(
    Table, RKEncoding,
    ::testing::Values(
        // The double form is tried before the integer form.
        TRKCase{"One", 1.0, true, 0x3FF00000u}, TRKCase{"Half", 0.5, true, 0x3FE00000u},
        TRKCase{"Zero", 0.0, true, 0u}, TRKCase{"NegativeZero", -0.0, true, 0x80000000u},
        TRKCase{"MinusOne", -1.0, true, 0xBFF00000u},
        // 1.23 has no form of its own; 123 has a double form, tried before the
        // integer form.
        TRKCase{"ScaledDouble", 1.23, true, 0x405EC001u}, TRKCase{"ScaledDoubleFraction", 0.0125, true, 0x3FF40001u},
        // Whole numbers of more than 21 significant bits need the integer form.
        TRKCase{"Integer", 4194305.0, true, 4194305u * 4 + 2},
        TRKCase{"ScaledInteger", 4000000.01, true, 400000001u * 4 + 3},
        // The largest integer form, and the first whole number beyond it, which
        // has a double form.
        TRKCase{"LargestInteger", 536870911.0, true, 0x7FFFFFFEu},
        TRKCase{"PowerOfTwoBeyond", 536870912.0, true, 0x41C00000u},
        TRKCase{"SmallestInteger", -536870911.0, true, 0x80000006u},
        TRKCase{"NoForm", 1e300, false, 0}, TRKCase{"NoFormFraction", 0.001, false, 0},
        TRKCase{"NoFormCents", 1234567.89, false, 0}),
    [](const ::testing::TestParamInfo<TRKCase>& i) { return std::string(i.param.Name); });

TEST(RKEncoding, DecodesTheIntegerFormWithItsSign) {
  EXPECT_EQ(DecodeRK(static_cast<int32_t>(0x80000006u)), -536870911.0);
  // -4 * 7 + 3 is -25: the low bits 3 mean integer and hundredths, and an arithmetic shift by two
  // gives -7, hence -0.07. An unsigned shift would lose the sign.
  EXPECT_EQ(DecodeRK(-4 * 7 + 2 + 1), -0.07);
  EXPECT_EQ(DecodeRK(0x3FF00001), 0.01);
}

// v * 100 may round to a whole number n although n / 100 is a neighbour of v:
// such a value must not become an RK, which would store another number.
TEST(RKEncoding, NeverStoresAnotherNumber) {
  // The double just below 2694923.2. Its product with 100 can round to 269492320, which divides
  // back to 2694923.2 and not to this value, so only a check of the way back catches it.
  const double lossy = std::nextafter(2694923.2, 0.0);
  int32_t rk;
  EXPECT_FALSE(EncodeRK(lossy, rk));
  EXPECT_TRUE(EncodeRK(2694923.2, rk));

  // The fixed seed makes every run test the same numbers.
  std::mt19937_64 gen(12345);
  std::uniform_int_distribution<int64_t> cents(-2000000000LL, 2000000000LL);
  int encoded = 0;
  for (int i = 0; i < 200000; ++i) {
    double v = static_cast<double>(cents(gen)) / 100;
    // Tries the quotient itself and the next two doubles above it, the neighbours most likely to
    // be mistaken for a whole number of hundredths.
    for (int step = 0; step < 3; ++step) {
      if (EncodeRK(v, rk)) {
        ++encoded;
        ASSERT_EQ(Bits(DecodeRK(rk)), Bits(v)) << v;
      }
      v = std::nextafter(v, 1e300);
    }
  }
  // Without this the loop would also pass if EncodeRK refused everything, as the bit comparison
  // runs only for encoded values.
  EXPECT_GT(encoded, 10000);
}

TEST(CellRecords, NewCellsHaveTheLayoutSizeAndZeroValue) {
  // The arguments are row, format, column, while the body stores row, column, format. Three
  // different numbers are used so that a swap is noticed.
  auto blank = TBlankRecord::CreateFromData(3, 17, 5);
  auto number = TNumberRecord::CreateFromData(3, 17, 5);
  auto rk = TRKRecord::CreateFromData(3, 17, 5);
  auto boolerr = TBoolErrRecord::CreateFromData(3, 17, 5);
  const std::pair<TCellRecord*, uint16_t> cells[] = {
      {blank.get(), xlr_BLANK}, {number.get(), xlr_NUMBER}, {rk.get(), xlr_RK}, {boolerr.get(), xlr_BOOLERR}};
  // Six bytes of row, column and format, then the value: none for a blank, 8 bytes for a double, 4
  // for an RK, 2 for a boolean or error. The order must match the cells array above.
  const uint16_t sizes[] = {6, 14, 10, 8};
  for (size_t i = 0; i < 4; ++i) {
    TCellRecord* c = cells[i].first;
    EXPECT_EQ(c->Id, cells[i].second);
    EXPECT_EQ(c->DataSize(), sizes[i]);
    EXPECT_EQ(c->GetRow(), 3);
    EXPECT_EQ(c->GetColumn(), 5);
    EXPECT_EQ(c->GetXF(), 17);
    for (size_t k = 6; k < c->DataSize(); ++k) EXPECT_EQ(c->Data[k], 0) << i << " byte " << k;
    // The total adds the 4-byte header of id and length.
    EXPECT_EQ(c->TotalSize(), sizes[i] + 4);
  }
  EXPECT_TRUE(blank->GetValue().IsEmpty());
  EXPECT_EQ(number->GetValue(), TVariant(0.0));
  EXPECT_EQ(boolerr->GetValue(), TVariant(false));
}

TEST(CellRecords, NumberAndRKValues) {
  auto number = TNumberRecord::CreateFromData(0, 15, 0);
  number->SetValue(TVariant(1e300));
  EXPECT_EQ(number->GetValue(), TVariant(1e300));
  number->SetValue(TVariant(int32_t{42}));
  EXPECT_EQ(number->GetValue(), TVariant(42.0));
  // Text is converted to a number, and a leading space is accepted.
  number->SetValue(TVariant(u" 2.5"));
  EXPECT_EQ(number->GetValue(), TVariant(2.5));
  EXPECT_EQ(FailureOf([&] { number->SetValue(TVariant(u"abc")); }), "Invalid cell value: \"abc\"");

  auto rk = TRKRecord::CreateFromData(0, 15, 0);
  rk->SetValue(TVariant(1.23));
  EXPECT_EQ(rk->GetValue(), TVariant(1.23));
  EXPECT_EQ(GetLongWord(rk->Data.data(), 6), 0x405EC001u);
  // 1e300 has no RK form, so the record refuses it instead of storing an approximation.
  EXPECT_EQ(FailureOf([&] { rk->SetValue(TVariant(1e300)); }), "Invalid cell value: \"1E+300\"");
  EXPECT_EQ(rk->GetValue(), TVariant(1.23));  // unchanged by the failure
}

TEST(CellRecords, BoolErrValues) {
  auto c = TBoolErrRecord::CreateFromData(0, 15, 0);
  c->SetValue(TVariant(true));
  EXPECT_EQ(BodyOf(*c), (Bytes{0, 0, 0, 0, 15, 0, 1, 0}));
  EXPECT_EQ(c->GetValue(), TVariant(true));
  c->SetValue(TVariant(u"#N/A"));
  EXPECT_EQ(c->Data[6], 0x2A);
  EXPECT_EQ(c->Data[7], 1);
  EXPECT_EQ(c->GetValue(), TVariant(u"#N/A"));
  // Follows an error on purpose: byte 7 marks byte 6 as an error code, so a boolean must clear it.
  // If it stayed 1, false would read back as #NULL!.
  c->SetValue(TVariant(false));
  EXPECT_EQ(c->Data[6], 0);
  EXPECT_EQ(c->Data[7], 0);

  EXPECT_EQ(FailureOf([&] { c->SetValue(TVariant(u"#FOO")); }), "Invalid cell error code: \"#FOO\"");
  EXPECT_EQ(FailureOf([&] { c->SetValue(TVariant::Null()); }), "Invalid cell value: \"\"");
  EXPECT_EQ(FailureOf([&] { c->SetValue(TVariant(1.5)); }), "Invalid cell value: \"1.5\"");

  // The codes are written straight into the body to reach 0x99, which matches no known error and
  // reads as #NULL!.
  const std::pair<uint8_t, const char16_t*> codes[] = {{0x00, u"#NULL!"}, {0x07, u"#DIV/0!"}, {0x0F, u"#VALUE!"},
                                                      {0x17, u"#REF!"},  {0x1D, u"#NAME?"},  {0x24, u"#NUM!"},
                                                      {0x2A, u"#N/A"},   {0x99, u"#NULL!"}};
  for (auto [code, text] : codes) {
    c->Data[6] = code;
    c->Data[7] = 1;
    EXPECT_EQ(c->GetValue(), TVariant(text)) << int(code);
  }
}

TEST(CellRecords, ShortBodiesAreRefused) {
  struct TShort {
    uint16_t Id;
    size_t Size;
    std::function<void(TRecordData)> Make;
  };
  // Each size is one byte below the smallest accepted body; the loop also checks that one byte
  // more is enough. For the two multi-cell kinds that minimum is 6: row, first column and last
  // column, with no cells.
  const TShort cases[] = {
      {xlr_BLANK, 5, [](TRecordData d) { TBlankRecord r(xlr_BLANK, std::move(d)); }},
      {xlr_NUMBER, 13, [](TRecordData d) { TNumberRecord r(xlr_NUMBER, std::move(d)); }},
      {xlr_RK, 9, [](TRecordData d) { TRKRecord r(xlr_RK, std::move(d)); }},
      {xlr_BOOLERR, 7, [](TRecordData d) { TBoolErrRecord r(xlr_BOOLERR, std::move(d)); }},
      {xlr_MULRK, 5, [](TRecordData d) { TMulRKRecord r(xlr_MULRK, std::move(d)); }},
      {xlr_MULBLANK, 5, [](TRecordData d) { TMulBlankRecord r(xlr_MULBLANK, std::move(d)); }},
  };
  for (const TShort& s : cases) {
    char expected[64];
    std::snprintf(expected, sizeof expected, "Record with ID 0x%X is invalid", s.Id);
    EXPECT_EQ(FailureOf([&] { s.Make(TRecordData(s.Size)); }), expected);
    EXPECT_NO_THROW(s.Make(TRecordData(s.Size + 1)));
  }
}

// --- MULRK / MULBLANK ------------------------------------------------------------

template <class T>
std::vector<std::unique_ptr<TCellRecord>> Extract(const Bytes& Body) {
  // Any T other than TMulRKRecord gets the MULBLANK id, so a further record type needs its own
  // case here.
  T mul(std::is_same_v<T, TMulRKRecord> ? xlr_MULRK : xlr_MULBLANK, DataOf(Body));
  std::vector<std::unique_ptr<TCellRecord>> cells;
  while (!mul.Eof()) cells.push_back(mul.ExtractOneRecord());
  return cells;
}

TEST(MultipleCells, MulRKSplitsIntoRKCells) {
  // Row 7 and first column 2, then a format and an RK for each cell, then last column 4. A cell's
  // column isn't stored but counted up from the first one.
  const Bytes body = Concat({Word(7), Word(2), Word(21), Long(0x3FF00000), Word(22), Long(0x405EC001), Word(23),
                             Long(0x3FE00000), Word(4)});
  auto cells = Extract<TMulRKRecord>(body);
  ASSERT_EQ(cells.size(), 3u);
  const double values[] = {1.0, 1.23, 0.5};
  for (size_t i = 0; i < 3; ++i) {
    auto* rk = dynamic_cast<TRKRecord*>(cells[i].get());
    ASSERT_NE(rk, nullptr);
    EXPECT_EQ(rk->DataSize(), 10);
    EXPECT_EQ(rk->GetRow(), 7);
    EXPECT_EQ(rk->GetColumn(), 2 + i);
    EXPECT_EQ(rk->GetXF(), 21 + i);
    EXPECT_EQ(rk->GetValue(), TVariant(values[i]));
  }
}

TEST(MultipleCells, MulBlankSplitsIntoBlankCells) {
  auto cells = Extract<TMulBlankRecord>(Concat({Word(1), Word(10), Word(30), Word(31), Word(11)}));
  ASSERT_EQ(cells.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_NE(dynamic_cast<TBlankRecord*>(cells[i].get()), nullptr);
    EXPECT_EQ(BodyOf(*cells[i]), Concat({Word(1), Word(uint16_t(10 + i)), Word(uint16_t(30 + i))}));
  }
}

// Damaged bodies: only whole values are taken and nothing is read past the body.
TEST(MultipleCells, TruncatedOrOverflowingBodiesStayInside) {
  // Only the row and the two column words fit, so there is no cell to extract.
  EXPECT_EQ(Extract<TMulRKRecord>(Bytes(6, 0)).size(), 0u);
  EXPECT_EQ(Extract<TMulRKRecord>(Bytes(11, 0)).size(), 1u);  // 4 + 6 + one stray byte
  EXPECT_EQ(Extract<TMulRKRecord>(Bytes(10, 0)).size(), 0u);  // no room for the last column word
  EXPECT_EQ(Extract<TMulBlankRecord>(Bytes(7, 0)).size(), 1u);
  // The first column is at the end of the 16-bit range: later cells cannot exist.
  Bytes body = Concat({Word(0), Word(0xFFFF), Bytes(18, 0), Word(1)});
  // The body has room for three values, but the second would need column 0x10000, which wraps to 0
  // in 16 bits. Extraction must stop after the first.
  auto cells = Extract<TMulRKRecord>(body);
  ASSERT_EQ(cells.size(), 1u);
  EXPECT_EQ(cells[0]->GetColumn(), 0xFFFF);
}

// --- Joining on save ---------------------------------------------------------------

Bytes SaveRow(TCellRecordList& Row, const TXlsCellRange& Range, int64_t& Size) {
  // The size is computed separately from the writing. The tests compare it with the bytes written,
  // so both must make the same joining decisions.
  Size = Row.TotalRangeSize(Range, false);
  return CaptureWrite([&](TOle2File& f) { Row.SaveRangeToStream(f, Range); });
}

// Makes a cell in row 4. Column comes before format here, the reverse of CreateFromData.
std::unique_ptr<TRKRecord> RK(uint16_t Col, uint16_t XF, double v) {
  auto r = TRKRecord::CreateFromData(4, XF, Col);
  r->SetAsNumber(v);
  return r;
}

TEST(Joining, AdjacentRKCellsBecomeOneMulRK) {
  TCellRecordList row;
  row.Add(RK(0, 20, 1.0));
  row.Add(RK(1, 21, 1.23));
  row.Add(RK(2, 22, 0.5));
  int64_t size;
  Bytes out = SaveRow(row, CellRange, size);
  const Bytes expected = Rec(xlr_MULRK, Concat({Word(4), Word(0), Word(20), Long(0x3FF00000), Word(21),
                                                Long(0x405EC001), Word(22), Long(0x3FE00000), Word(2)}));
  EXPECT_EQ(out, expected);
  // The length word leaves out the header: 4 bytes of row and first column, 3 * 6 for the cells, 2
  // for the last column.
  EXPECT_EQ(GetWord(out.data(), 2), 24);
  EXPECT_EQ(size, static_cast<int64_t>(out.size()));
  // The first cell counts as a whole RK record of 14 bytes. Joining adds 6 bytes for each further
  // cell and 2 once for the last column, 28 in all against 42 for three separate records.
  EXPECT_EQ(size, 14 + 6 + 8);
}

TEST(Joining, BlanksJoinAndRunsBreakAtGapsKindsAndTheRightColumn) {
  TCellRecordList row;
  row.Add(TBlankRecord::CreateFromData(4, 15, 0));
  row.Add(TBlankRecord::CreateFromData(4, 16, 1));
  row.Add(TBlankRecord::CreateFromData(4, 17, 2));
  row.Add(RK(3, 15, 2.0));  // another kind: the blank run ends at column 2
  row.Add(RK(5, 15, 3.0));  // a gap: no join with column 3
  row.Add(RK(6, 15, 4.0));
  int64_t size;
  Bytes out = SaveRow(row, CellRange, size);
  Bytes expected = Concat({Rec(xlr_MULBLANK, Concat({Word(4), Word(0), Word(15), Word(16), Word(17), Word(2)})),
                           Rec(xlr_RK, Concat({Word(4), Word(3), Word(15), Long(0x40000000)})),
                           Rec(xlr_MULRK, Concat({Word(4), Word(5), Word(15), Long(0x40080000), Word(15),
                                                  Long(0x40100000), Word(6)}))});
  EXPECT_EQ(out, expected);
  EXPECT_EQ(size, static_cast<int64_t>(out.size()));

  // With the range ending at column 5, the run 5..6 is a single RK at 5.
  TXlsCellRange range = CellRange;
  // Right is inclusive. The cell at column 6 must neither be written nor drawn into a run that
  // starts inside the range.
  range.Right = 5;
  out = SaveRow(row, range, size);
  expected = Concat({Rec(xlr_MULBLANK, Concat({Word(4), Word(0), Word(15), Word(16), Word(17), Word(2)})),
                     Rec(xlr_RK, Concat({Word(4), Word(3), Word(15), Long(0x40000000)})),
                     Rec(xlr_RK, Concat({Word(4), Word(5), Word(15), Long(0x40080000)}))});
  EXPECT_EQ(out, expected);
  EXPECT_EQ(size, static_cast<int64_t>(out.size()));
}

// A cell with bytes beyond its layout is written as itself, so no byte is lost.
TEST(Joining, OversizedCellsAreNotJoined) {
  TCellRecordList row;
  row.Add(RK(0, 15, 1.0));
  // Two bytes longer than an RK body. A MULRK keeps just 6 bytes per cell, so joining would drop
  // 0xABCD; the cell therefore ends the run before it and starts none after it.
  Bytes big = Concat({Word(4), Word(1), Word(15), Long(0x3FF00000), Word(0xABCD)});
  row.Add(std::make_unique<TRKRecord>(xlr_RK, DataOf(big)));
  row.Add(RK(2, 15, 1.0));
  int64_t size;
  Bytes out = SaveRow(row, CellRange, size);
  Bytes expected = Concat({Rec(xlr_RK, Concat({Word(4), Word(0), Word(15), Long(0x3FF00000)})), Rec(xlr_RK, big),
                           Rec(xlr_RK, Concat({Word(4), Word(2), Word(15), Long(0x3FF00000)}))});
  EXPECT_EQ(out, expected);
  EXPECT_EQ(size, static_cast<int64_t>(out.size()));
}

TEST(Joining, CopiesKeepTheirClass) {
  auto rk = RK(3, 15, 1.5);
  auto copy = CopyRecord(rk.get());
  EXPECT_EQ(copy->GetValue(), TVariant(1.5));
  // Joining depends on the record's class, so a copy that came back as a plain cell record would
  // no longer join. Columns 3 and 4 are adjacent and within the limit of 255.
  EXPECT_TRUE(copy->CanJoinNext(RK(4, 15, 1.0).get(), 255));
  auto blank = TBlankRecord::CreateFromData(0, 15, 0);
  auto blankCopy = CopyRecord(blank.get());
  EXPECT_NE(dynamic_cast<TBlankRecord*>(blankCopy.get()), nullptr);
}

}  // namespace
}  // namespace rowvault
