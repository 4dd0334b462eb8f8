// rowvault recalc, and the recalculation of edit, cells and csv.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/CliTestUtil.h"

namespace rowvault {
namespace {

using namespace clitest;

// Checks when formula results are computed, when they are stored and what is reported about those
// that cannot be computed. The tests build or edit a workbook with edit, then read it back with
// cells or csv; Formulas reduces the cells output to its formula lines so that results can be
// compared exactly. Passing --no-recalc to edit is what leaves work for a later recalc or --recalc
// to show.
class RecalcCommand : public TCliTest {
protected:
  static std::string Corpus(const char* Name) { return (fs::path(ROWVAULT_CORPUS_DIR) / Name).string(); }
  // The cells lines of the formulas.
  std::string Formulas(const std::vector<std::string>& Args) {
    TCliResult c = Run(Args);
    // Not fatal, because the fatal assertions of GoogleTest can only be used in functions
    // returning void.
    EXPECT_EQ(c.Status, 0) << c.Err;
    std::string out;
    size_t p = 0;
    while (p < c.Out.size()) {
      size_t e = c.Out.find('\n', p);
      // The newline is kept with the line, so expected strings end in one too.
      const std::string line = c.Out.substr(p, e - p + 1);
      if (line.find("\tformula\t") != std::string::npos) out += line;
      p = e == std::string::npos ? c.Out.size() : e + 1;
    }
    return out;
  }
};

// Filling a template and reading it back: the sum keeps its value although the
// edited cell is not in it.
TEST_F(RecalcCommand, EditKeepsResultsUnlessToldNotTo) {
  const std::string out = (Dir / "out.xls").string();
  // A7 is one of the three summed cells: the other two add up to 12, so 20 gives 32. The edits
  // below start again from the corpus file, where A7 is 1 and the sum 13.
  ASSERT_EQ(Run({"edit", Corpus("poi-SampleSS.xls"), out}, "sheet 2\nset A1 hello\nset A7 20\n").Status, 0);
  EXPECT_EQ(Formulas({"cells", out}), "2\tD7\tformula\t=SUM(A7:C7)\tnumber:32\n");
  ASSERT_EQ(Run({"edit", Corpus("poi-SampleSS.xls"), out, "--no-recalc"}, "sheet 2\nset A1 hello\n").Status, 0);
  // Without recalculation the saved formula has no computed result and reads back as #NULL!.
  EXPECT_EQ(Formulas({"cells", out}), "2\tD7\tformula\t=SUM(A7:C7)\terror:#NULL!\n");
  // cells --recalc computes without saving.
  EXPECT_EQ(Formulas({"cells", out, "--recalc"}), "2\tD7\tformula\t=SUM(A7:C7)\tnumber:13\n");
}

TEST_F(RecalcCommand, RecalcNamesCyclesAndMissingFunctionsAndSucceeds) {
  const std::string in = (Dir / "in.xls").string(), out = (Dir / "out.xls").string();
  // A1 and B1 refer to each other, C1 and E1 use a function that is not built, and D1 depends on
  // nothing, to show that it is computed despite the others.
  ASSERT_EQ(Run({"edit", "--new", in, "--no-recalc"},
                "formula A1 =B1+1\nformula B1 =A1*2\nformula C1 =GETPIVOTDATA(\"x\",A1)\nformula D1 =6*7\n"
                "formula E1 =GETPIVOTDATA(\"y\",A1)\n")
                .Status,
            0);
  TCliResult r = Run({"recalc", in, out});
  ASSERT_EQ(r.Status, 0) << r.Err;
  // Only the end of the path is matched, since the test directory in front of it varies.
  EXPECT_NE(r.Err.find("in.xls: warning: circular reference: Sheet1!A1, Sheet1!B1"), std::string::npos) << r.Err;
  // One line for the function, with its count of cells.
  EXPECT_NE(r.Err.find("in.xls: warning: function not built, its cells are #NAME?: GETPIVOTDATA (2 cells)\n"),
            std::string::npos)
      << r.Err;
  // First and last occurrence being the same means the name is printed just once, although two
  // cells use it.
  EXPECT_EQ(r.Err.find("GETPIVOTDATA"), r.Err.rfind("GETPIVOTDATA")) << r.Err;
  // Cells in the cycle end up as 0, and the run still succeeds.
  EXPECT_EQ(Formulas({"cells", out}),
            "1\tA1\tformula\t=B1+1\tnumber:0\n"
            "1\tB1\tformula\t=A1*2\tnumber:0\n"
            "1\tC1\tformula\t=GETPIVOTDATA(\"x\",A1)\terror:#NAME?\n"
            "1\tD1\tformula\t=6*7\tnumber:42\n"
            "1\tE1\tformula\t=GETPIVOTDATA(\"y\",A1)\terror:#NAME?\n");
}

// CELL reads the calling context: the cell's format, address, kind and row.
TEST_F(RecalcCommand, CellDescribesItsReference) {
  const std::string out = (Dir / "out.xls").string();
  // No recalc call is needed, as edit computes by default. Setting 50% also gives A1 a percent
  // format, hence P0, while 1.5 stays general, G. B3 joins $A$2, v for a value, row 2 and b for
  // the blank C9.
  ASSERT_EQ(Run({"edit", "--new", out},
                "set A1 50%\nset A2 1.5\nformula B1 =CELL(\"format\",A1)\nformula B2 =CELL(\"format\",A2)\n"
                "formula B3 =CELL(\"address\",A2)&CELL(\"type\",A2)&CELL(\"row\",A2)&CELL(\"type\",C9)\n")
                .Status,
            0);
  EXPECT_EQ(Formulas({"cells", out}),
            "1\tB1\tformula\t=CELL(\"format\",A1)\ttext:P0\n"
            "1\tB2\tformula\t=CELL(\"format\",A2)\ttext:G\n"
            "1\tB3\tformula\t=CELL(\"address\",A2)&CELL(\"type\",A2)&CELL(\"row\",A2)&CELL(\"type\",C9)\ttext:$A$2v2b\n");
}

TEST_F(RecalcCommand, CsvShowsComputedResults) {
  const std::string in = (Dir / "in.xls").string();
  ASSERT_EQ(Run({"edit", "--new", in, "--no-recalc"}, "number A1 2\nformula B1 =A1*3\n").Status, 0);
  TCliResult plain = Run({"csv", in});
  TCliResult computed = Run({"csv", in, "--recalc"});
  ASSERT_EQ(computed.Status, 0) << computed.Err;
  // The same file gives both outputs: csv shows the stored result unless told to compute, and then
  // 2*3 gives 6.
  EXPECT_EQ(plain.Out, "2,#NULL!\r\n");
  EXPECT_EQ(computed.Out, "2,6\r\n");
}

TEST_F(RecalcCommand, WrongArgumentsAndUnreadableInput) {
  EXPECT_EQ(Run({"recalc", "only-one"}).Status, 2);
  TCliResult r = Run({"recalc", (Dir / "missing.xls").string(), (Dir / "out.xls").string()});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("missing.xls"), std::string::npos) << r.Err;
  // An input that cannot be read must not leave an output file behind.
  EXPECT_FALSE(fs::exists(Dir / "out.xls"));
}

}  // namespace
}  // namespace rowvault
