// The evaluator through the file object: operators, references, names, cycles,
// long chains, incremental recalculation, and results that survive saving.
#include "formula/UXlsEvaluator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapter/XLSAdapter.h"
#include "records/UExcelRecords.h"
#include "sheet/UXlsSheet.h"
#include "tests/TestPython.h"
#include "tests/TestScratchDir.h"
#include "util/UQurEncodings.h"
#include "util/UQurStreams.h"

namespace rowvault {
namespace {

struct TBook {
  explicit TBook(int32_t Sheets = 1) : F(&Adapter) {
    F.Connect();
    F.NewFile(Sheets);
    F.SetActiveSheet(1);
  }
  // "B3" style, on the active sheet.
  static void At(const char* A1, int32_t& r, int32_t& c) {
    c = 0, r = 0;
    const char* p = A1;
    for (; *p >= 'A' && *p <= 'Z'; ++p) c = c * 26 + (*p - 'A' + 1);
    for (; *p; ++p) r = r * 10 + (*p - '0');
  }
  void Set(const char* A1, const TVariant& v) {
    int32_t r, c;
    At(A1, r, c);
    F.SetCellValue(r, c, v);
  }
  void Formula(const char* A1, const char16_t* f) {
    int32_t r, c;
    At(A1, r, c);
    F.SetCellFormula(r, c, f);
  }
  TVariant Get(const char* A1) {
    int32_t r, c;
    At(A1, r, c);
    return F.GetCellValue(r, c);
  }
  TXLSAdapter Adapter;
  TXLSFile F;
};

std::string Show(const TVariant& v) { return Utf16ToUtf8(VariantToString(v)) + " (type " + std::to_string(int(v.Type())) + ")"; }

TEST(Evaluator, OperatorsWithTheSpreadsheetsSemantics) {
  struct {
    const char16_t* Formula;
    TVariant Want;
  } cases[] = {
      {u"=1+2*3", TVariant(7.0)},
      {u"=2^3^2", TVariant(64.0)},  // left to right
      {u"=-2^2", TVariant(4.0)},    // the minus binds first
      {u"=50%", TVariant(0.5)},
      {u"=\"a\"&1.5&TRUE", TVariant(u"a1.5TRUE")},
      {u"=1/3&\"\"", TVariant(u"0.333333333333333")},
      {u"=0.1+0.2=0.3", TVariant(true)},
      {u"=\"abc\"=\"ABC\"", TVariant(true)},
      {u"=1<\"a\"", TVariant(true)},
      {u"=\"zzz\"<FALSE", TVariant(true)},
      {u"=Z99+1", TVariant(1.0)},      // an empty cell is 0
      {u"=Z99&\"x\"", TVariant(u"x")},  // ... and "" by context
      {u"=\"3\"*2", TVariant(6.0)},
      {u"=\"x\"+1", TVariant(u"#VALUE!")},
      {u"=1/0", TVariant(u"#DIV/0!")},
      {u"=0^0", TVariant(u"#NUM!")},
      {u"=10^400", TVariant(u"#NUM!")},
      {u"=#N/A+1/0", TVariant(u"#N/A")},  // the left error first
      {u"=SUM((A1,B2,B2))", TVariant(9.0)},
      {u"=SUM(A1:B1:B2)", TVariant(7.0)},
      {u"=IF(A1>0,\"yes\",\"no\")", TVariant(u"yes")},
      {u"=IF(FALSE,1)", TVariant(false)},
      {u"=IF(TRUE,\"\")", TVariant(std::u16string())},
  };
  TBook b;
  b.Set("A1", TVariant(1.0));
  b.Set("A2", TVariant(2.0));
  b.Set("B1", TVariant(0.0));
  b.Set("B2", TVariant(4.0));
  int row = 10;
  for (auto& c : cases) b.F.SetCellFormula(row++, 5, c.Formula);
  row = 10;
  for (auto& c : cases) {
    const TVariant got = b.F.GetCellValue(row++, 5);
    EXPECT_EQ(got, c.Want) << Utf16ToUtf8(c.Formula) << " gave " << Show(got);
  }
}

// The formula text reader has no intersection operator; files do.
TEST(Evaluator, IntersectionFromTokens) {
  TBook b;
  b.Set("B2", TVariant(4.0));
  b.Set("A1", TVariant(1.0));
  TXlsEvaluator e(*b.F.GetTWorkbook(), u"");
  auto area = [](std::vector<uint8_t>& t, int r1, int r2, int c1, int c2) {
    const int w[] = {r1, r2, c1 | 0xC000, c2 | 0xC000};
    t.push_back(0x25);
    for (int x : w) t.push_back(uint8_t(x & 0xFF)), t.push_back(uint8_t(x >> 8));
  };
  auto run = [&](int r1, int r2, int c1, int c2) {
    std::vector<uint8_t> t;
    area(t, 0, 1, 0, 1);  // A1:B2
    area(t, r1, r2, c1, c2);
    t.insert(t.end(), {0x0F, 0x22, 0x01, 0x04, 0x00});  // intersect, SUM with one argument
    std::vector<uint8_t> rpn{uint8_t(t.size()), 0};
    rpn.insert(rpn.end(), t.begin(), t.end());
    return e.EvaluateTokens(0, 9, 9, rpn, false);
  };
  EXPECT_EQ(run(1, 2, 1, 2), TEvalValue::Number(4));             // B2:C3
  EXPECT_EQ(run(5, 6, 5, 6), TEvalValue::Error(TEvalErr::Null));  // F6:G7
}

TEST(Evaluator, ImplicitIntersectionOfAnAreaInAValueContext) {
  TBook b;
  for (int r = 1; r <= 3; ++r) b.F.SetCellValue(r, 1, TVariant(10.0 * r));
  b.Formula("B2", u"=A1:A3*2");  // row 2 meets A2
  b.Formula("B7", u"=A1:A3*2");  // no row in common
  EXPECT_EQ(b.Get("B2"), TVariant(40.0));
  EXPECT_EQ(b.Get("B7"), TVariant(u"#VALUE!"));
}

TEST(Evaluator, SheetRangesWholeColumnsAndNames) {
  TBook b(3);
  for (int s = 1; s <= 3; ++s) {
    b.F.SetActiveSheet(s);
    b.Set("A1", TVariant(double(s)));
    b.Set("A500", TVariant(100.0));
  }
  b.F.SetActiveSheet(1);
  TXlsNamedRange all;
  all.Name = u"Firsts";
  all.RangeFormula = u"=Sheet1:Sheet3!$A$1";
  b.F.AddRange(all);
  TXlsNamedRange local;
  local.Name = u"Here";
  local.RangeFormula = u"=Sheet2!$A$1*10";
  local.NameSheetIndex = 1;
  b.F.AddRange(local);
  b.Formula("C1", u"=SUM(Sheet1:Sheet3!A1)");
  b.Formula("C2", u"=SUM(A:A)");
  b.Formula("C3", u"=SUM(Firsts)+Here");
  b.Formula("C4", u"=Sheet3!A1+Sheet2!A500");
  EXPECT_EQ(b.Get("C1"), TVariant(6.0));
  EXPECT_EQ(b.Get("C2"), TVariant(101.0));
  EXPECT_EQ(b.Get("C3"), TVariant(26.0));
  EXPECT_EQ(b.Get("C4"), TVariant(103.0));
}

TEST(Evaluator, AChainOfAWholeColumnNeedsNoDeepStack) {
  TBook b;
  b.Set("A1", TVariant(1.0));
  // Set from the bottom, so that every cell is first met before the one it reads.
  for (int r = 65536; r >= 2; --r) b.F.SetCellFormula(r, 1, u"=A" + Utf8ToUtf16(std::to_string(r - 1)) + u"+1");
  b.F.Recalc();
  EXPECT_EQ(b.F.GetCellValue(65536, 1), TVariant(65536.0));
  EXPECT_EQ(b.F.Evaluator()->ComputedCount(), 65535);
}

TEST(Evaluator, CyclesGetZeroAndAreNamed) {
  TBook b;
  b.Formula("A1", u"=B1+1");
  b.Formula("B1", u"=A1+1");
  b.Formula("C1", u"=C1");
  b.Formula("D1", u"=5");
  b.F.Recalc();
  EXPECT_EQ(b.Get("A1"), TVariant(0.0));
  EXPECT_EQ(b.Get("B1"), TVariant(0.0));
  EXPECT_EQ(b.Get("C1"), TVariant(0.0));
  EXPECT_EQ(b.Get("D1"), TVariant(5.0));
  std::vector<std::string> w;
  for (const auto& s : b.F.Evaluator()->CycleWarnings()) w.push_back(Utf16ToUtf8(s));
  EXPECT_EQ(w, (std::vector<std::string>{"Sheet1!A1, Sheet1!B1", "Sheet1!C1"}));
}

// With the workbook's iteration on, a cycle is iterated until it changes less
// than DELTA: A1 = B1/2 + 1 with B1 = A1 settles at 2.
TEST(Evaluator, CyclesIterateWhenTheWorkbookAsks) {
  TBook b;
  b.Formula("A1", u"=B1/2+1");
  b.Formula("B1", u"=A1");
  TWorkSheet* ws = b.F.GetTWorkbook()->GetWorkSheets(0);
  bool found = false;
  for (size_t i = 0; i < ws->FMiscRecords1.Count(); ++i) {
    TBaseRecord* r = ws->FMiscRecords1.Items(i);
    if (r && r->Id == 0x0011 && r->DataSize() >= 2) r->Data.data()[0] = 1, found = true;  // ITERATION on
  }
  ASSERT_TRUE(found) << "the new sheet has no ITERATION record";
  b.F.Recalc();
  const double a1 = b.Get("A1").ToDouble();
  EXPECT_NEAR(a1, 2.0, 0.01);
  EXPECT_EQ(b.F.Evaluator()->CycleWarnings().size(), 1u);
}

TEST(Evaluator, AChangedInputRecomputesOnlyItsDependents) {
  TBook b;
  for (int r = 1; r <= 200; ++r) {
    b.F.SetCellValue(r, 1, TVariant(double(r)));
    b.F.SetCellFormula(r, 2, u"=A" + Utf8ToUtf16(std::to_string(r)) + u"*2");
  }
  b.Formula("C1", u"=SUM(B1:B200)");
  b.Formula("C2", u"=VLOOKUP(7,A1:B200,2,FALSE)");
  b.F.Recalc();
  EXPECT_EQ(b.Get("C1"), TVariant(40200.0));
  b.Set("A7", TVariant(1000.0));
  EXPECT_EQ(b.Get("B7"), TVariant(2000.0));
  EXPECT_EQ(b.Get("C1"), TVariant(40200.0 - 14 + 2000));
  EXPECT_EQ(b.Get("C2"), TVariant(u"#N/A"));
  // B7, C1 and C2 (which read A7); not the other 199 formulas.
  EXPECT_EQ(b.F.Evaluator()->ComputedCount(), 3);
  // A formula replaced by a value is followed as well.
  b.Set("B8", TVariant(0.0));
  EXPECT_EQ(b.Get("C1"), TVariant(40200.0 - 14 + 2000 - 16));
}

// Volatile functions are computed at every recalculation, with what reads them,
// even when no input of theirs changed.
TEST(Evaluator, VolatileCellsRecomputeEveryTime) {
  TBook b;
  b.Formula("A1", u"=INDIRECT(\"C1\")");
  b.Formula("B1", u"=A1*2");
  b.Formula("D1", u"=1+1");
  b.Set("C1", TVariant(1.0));
  b.F.Recalc();
  EXPECT_EQ(b.Get("B1"), TVariant(2.0));
  b.Set("E5", TVariant(7.0));  // read by nothing
  b.F.Recalc();
  EXPECT_EQ(b.F.Evaluator()->ComputedCount(), 2);  // A1 and B1, not D1
}

// SUBTOTAL leaves out other SUBTOTALs (and, from 101, hidden rows).
TEST(Evaluator, SubtotalsAreNotCountedTwice) {
  TBook b;
  for (int r = 1; r <= 4; ++r) b.F.SetCellValue(r, 1, TVariant(double(r)));
  b.Formula("A5", u"=SUBTOTAL(9,A1:A4)");
  b.Formula("A6", u"=SUBTOTAL(9,A1:A5)");
  b.Formula("A7", u"=SUM(A1:A5)");
  b.Formula("A8", u"=SUBTOTAL(109,A1:A5)");
  b.Formula("A9", u"=SUBTOTAL(2,A1:A6)");
  b.F.GetTWorkbook()->GetWorkSheets(0)->SetRowHidden(1, true);  // row 2
  b.F.Recalc();
  EXPECT_EQ(b.Get("A5"), TVariant(10.0));
  EXPECT_EQ(b.Get("A6"), TVariant(10.0));
  EXPECT_EQ(b.Get("A7"), TVariant(20.0));
  EXPECT_EQ(b.Get("A8"), TVariant(8.0));
  EXPECT_EQ(b.Get("A9"), TVariant(4.0));
}

TEST(Evaluator, TextsLongerThanACellHoldsAreValueErrors) {
  TBook b;
  b.Set("A1", TVariant(std::u16string(20000, u'x')));
  b.Formula("B1", u"=A1&A1");
  b.Formula("B2", u"=A1&\"y\"");
  EXPECT_EQ(b.Get("B1"), TVariant(u"#VALUE!"));
  EXPECT_EQ(b.Get("B2").AsText().size(), 20001u);
}

// A formula set after a recalculation is computed with what reads its cell,
// and nothing else.
TEST(Evaluator, ASetFormulaRecomputesOnlyItsDependents) {
  TBook b;
  for (int r = 1; r <= 100; ++r) {
    b.F.SetCellValue(r, 1, TVariant(double(r)));
    b.F.SetCellFormula(r, 2, u"=A" + Utf8ToUtf16(std::to_string(r)) + u"+1");
  }
  b.Formula("C1", u"=SUM(B1:B100)");
  b.F.Recalc();
  EXPECT_EQ(b.Get("C1"), TVariant(5150.0));
  b.Formula("B5", u"=A5*100");  // replaces a formula
  EXPECT_EQ(b.Get("C1"), TVariant(5150.0 - 6 + 500));
  EXPECT_EQ(b.F.Evaluator()->ComputedCount(), 2);
  b.Formula("A7", u"=1000");  // replaces a value that B7 reads
  EXPECT_EQ(b.Get("B7"), TVariant(1001.0));
  EXPECT_EQ(b.F.Evaluator()->ComputedCount(), 3);
  b.Formula("D1", u"=C1+B5");  // a new cell
  EXPECT_EQ(b.Get("D1"), TVariant(5150.0 - 6 + 500 + 993 + 500));
  b.Set("A5", TVariant(1.0));  // and its inputs are followed
  EXPECT_EQ(b.Get("D1"), TVariant(5150.0 - 6 + 100 + 993 + 100));
}

// What changes the formulas without a recalculation flag (a formula with its
// own cached result, a new file in the same object) leaves no stale evaluator.
TEST(Evaluator, ReplacedFormulasAndFilesAreFollowed) {
  TBook b;
  b.Set("A1", TVariant(2.0));
  b.Formula("B1", u"=A1*2");
  b.F.Recalc();
  b.F.SetCellFormulaX(1, 2, u"=A1*3", TVariant(99.0));
  EXPECT_EQ(b.Get("B1"), TVariant(99.0));  // the given result, until something changes
  b.Set("A1", TVariant(5.0));
  EXPECT_EQ(b.Get("B1"), TVariant(15.0));
  b.F.Recalc();
  b.F.NewFile(1);
  b.F.SetActiveSheet(1);
  b.Formula("C1", u"=1+1");
  b.F.Recalc();
  EXPECT_EQ(b.Get("C1"), TVariant(2.0));
}

TEST(Evaluator, FunctionsNotBuiltGiveNameErrorAndTheRestGoesOn) {
  TBook b;
  b.Formula("A1", u"=GETPIVOTDATA(\"x\",B1)");
  b.Formula("A2", u"=1+1");
  b.Formula("A3", u"=GETPIVOTDATA(\"y\",B1)+GETPIVOTDATA(\"z\",A4)");
  b.Formula("A4", u"=GETPIVOTDATA(\"x\",B1)");
  b.F.Recalc();
  EXPECT_EQ(b.Get("A1"), TVariant(u"#NAME?"));
  EXPECT_EQ(b.Get("A2"), TVariant(2.0));
  ASSERT_EQ(b.F.Evaluator()->MissingFunctions().size(), 1u);
  EXPECT_EQ(Utf16ToUtf8(b.F.Evaluator()->MissingFunctions()[0]), "GETPIVOTDATA");
  // One count per cell, however often it calls the function or is retried.
  ASSERT_EQ(b.F.Evaluator()->MissingFunctionCells().size(), 1u);
  EXPECT_EQ(b.F.Evaluator()->MissingFunctionCells()[0], 3);
}

TEST(Evaluator, IndirectInBothStylesAndOffset) {
  TBook b(2);
  b.F.SetActiveSheet(2);
  b.Set("B3", TVariant(42.0));
  b.F.SetActiveSheet(1);
  b.Set("A1", TVariant(u"Sheet2!B3"));
  b.Set("C5", TVariant(7.0));
  b.Formula("D1", u"=INDIRECT(A1)");
  b.Formula("D2", u"=INDIRECT(\"R5C3\",FALSE)");
  b.Formula("D3", u"=INDIRECT(\"R[3]C[-1]\",FALSE)");  // from D3: row 6, column C
  b.Formula("D4", u"=SUM(OFFSET(A1,4,2,1,1))");
  b.Formula("D5", u"=INDIRECT(\"nonsense!!\")");
  b.Set("C6", TVariant(9.0));
  EXPECT_EQ(b.Get("D1"), TVariant(42.0));
  EXPECT_EQ(b.Get("D2"), TVariant(7.0));
  EXPECT_EQ(b.Get("D3"), TVariant(9.0));
  EXPECT_EQ(b.Get("D4"), TVariant(7.0));
  EXPECT_EQ(b.Get("D5"), TVariant(u"#REF!"));
}

// Data tables computed as Excel does, from the corpus file whose tables Excel
// computed: one input in a row or a column, two inputs, and formulas reading
// other formulas of the input; then a changed edge value of each.
TEST(Evaluator, DataTablesSubstituteTheirInputCells) {
  TBook b;
  b.F.OpenFile(Utf8ToUtf16(ROWVAULT_CORPUS_DIR "/poi-testArraysAndTables.xls"));
  b.F.SetActiveSheet(1);
  b.F.Recalc();
  struct TCase {
    const char* Cell;
    TVariant Want;
  } Stored[] = {
      {"C27", TVariant(u"103a")}, {"E27", TVariant(u"150a")}, {"D28", TVariant(16.0)},   // row input
      {"C33", TVariant(97.0)},    {"D34", TVariant(u"#4#")},  {"E35", TVariant(u"50#50#")},  // column input
      {"C41", TVariant(u"9aa")},                                                          // two inputs
  };
  for (const TCase& c : Stored) EXPECT_EQ(b.Get(c.Cell), c.Want) << c.Cell << ": " << Show(b.Get(c.Cell));
  b.Set("D26", TVariant(7.0));
  b.Set("B34", TVariant(5.0));
  b.Set("C40", TVariant(10.0));
  b.F.Recalc();
  const TCase Changed[] = {
      {"D27", TVariant(u"107a")}, {"D28", TVariant(49.0)}, {"C34", TVariant(95.0)},
      {"E34", TVariant(u"95#5#")}, {"C41", TVariant(u"100aa")},
      {"B27", TVariant(u"100a")},  // the formula itself keeps its own input
  };
  for (const TCase& c : Changed) EXPECT_EQ(b.Get(c.Cell), c.Want) << c.Cell << ": " << Show(b.Get(c.Cell));
  // A change read back without a recalculation: the table follows it too.
  b.Set("E26", TVariant(8.0));
  EXPECT_EQ(b.Get("E27"), TVariant(u"108a"));
  EXPECT_EQ(b.Get("E28"), TVariant(64.0));
}

// Formula text with array constants and the intersection operator, set as a
// program sets it, computes (the constants' data follows the tokens).
TEST(Evaluator, ArrayConstantsAndIntersectionsFromText) {
  TBook b;
  b.Set("A1", TVariant(1.0));
  b.Set("B1", TVariant(2.0));
  b.Set("A2", TVariant(3.0));
  b.Set("B2", TVariant(4.0));
  const struct {
    const char* Cell;
    const char16_t* Formula;
    TVariant Want;
  } Cases[] = {
      {"C1", u"=SUM({1,2;3,4})", TVariant(10.0)},
      {"C2", u"=SUM(A1:B2 B1:B2)", TVariant(6.0)},
      {"C3", u"=INDEX({\"a\",\"b\";\"c\",\"d\"},2,1)", TVariant(u"c")},
      {"C4", u"=A1:B2 B2:C3", TVariant(4.0)},
      {"C5", u"=A1 B2", TVariant(u"#NULL!")},
      {"C6", u"=SUMPRODUCT({1,2}*{TRUE,FALSE},{-1.5,7})", TVariant(-1.5)},
      {"C7", u"=INDEX({1,#N/A},1,2)", TVariant(u"#N/A")},
  };
  for (const auto& c : Cases) b.Formula(c.Cell, c.Formula);
  b.F.Recalc();
  for (const auto& c : Cases) EXPECT_EQ(b.Get(c.Cell), c.Want) << c.Cell << ": " << Show(b.Get(c.Cell));
}

class EvaluatorSaved : public TScratchDirTest {};

// What a recalculation stores reads back in an independent reader.
TEST_F(EvaluatorSaved, EveryKindOfResultIsWrittenAsTheCachedResult) {
  TBook b;
  b.Set("A1", TVariant(2.0));
  b.Formula("B1", u"=A1*21");
  b.Formula("B2", u"=\"long \"&REPT(\"x\",300)");
  b.Formula("B3", u"=A1>1");
  b.Formula("B4", u"=A1/0");
  b.Formula("B5", u"=IF(A1,\"\")");
  b.F.Recalc();
  const std::string path = (Dir / "results.xls").string();
  b.F.SaveAsXls(Utf8ToUtf16(path), nullptr);
  const char* script = R"(import sys, xlrd
s = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)
for r in range(5):
    c = s.cell(r, 1)
    v = xlrd.error_text_from_code[c.value] if c.ctype == xlrd.XL_CELL_ERROR else c.value
    print(c.ctype, repr(v)[:12])
)";
  const auto run = testpython::RunPython(Dir, "read.py", script, {path});
  ASSERT_EQ(run.Status, 0);
  // REPT belongs to another family: until it is built, B2 holds #NAME?.
  const bool rept = run.Out.find("1 'long xxxxxx") != std::string::npos;
  EXPECT_EQ(run.Out, std::string("2 42.0\n") + (rept ? "1 'long xxxxxx\n" : "5 '#NAME?'\n") +
                         "4 1\n5 '#DIV/0!'\n1 ''\n");
}

}  // namespace
}  // namespace rowvault
