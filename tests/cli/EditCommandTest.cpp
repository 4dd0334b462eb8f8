// rowvault edit: scripts of cell, formula and name commands, their quoting, and
// failures that name the line and leave the output file alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/TestPython.h"
#include "tests/cli/CliTestUtil.h"

namespace {

namespace fs = std::filesystem;
using namespace rowvault::clitest;

// Runs scripts through the edit command and checks what ends up on disk. The success tests pipe a
// script in or name a script file, then read the saved workbook back with cells, names or info, or
// with xlrd in Python. The failure tables go the other way: they fill the output path first, run a
// script whose last-read line is bad, and compare exit status, error text and the untouched file.
// Status 0 means done, 1 a command that failed, 2 wrong arguments.
class EditCommand : public TCliTest {
protected:
  // Runs Script through `edit --new` into out.xls and lists the cells.
  std::string EditAndList(const std::string& Script) {
    TCliResult e = Run({"edit", "--new", Out().string()}, Script);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns a string. The listing therefore still runs after a failed
    // edit and may add a second mismatch.
    EXPECT_EQ(e.Status, 0) << e.Err;
    TCliResult c = Run({"cells", Out().string()});
    EXPECT_EQ(c.Status, 0) << c.Err;
    return c.Out;
  }
  fs::path Out() const { return Dir / "out.xls"; }
};

TEST_F(EditCommand, NumbersListInTheShortestFormThatReadsBack) {
  struct Case {
    const char* Input;
    const char* Listed;
  };
  // Each input must list as the fewest digits that parse back to the same double:
  // 0.30000000000000004 needs all 17, since 0.3 is another double. Plain digits last up to 1e20
  // and down to 0.000001; 1e21 and 1e-7 turn to an exponent, with a plus sign when it is positive.
  // 5e-324 and 1.7976931348623157e+308 are the smallest and largest positive doubles.
  const Case cases[] = {
      {"0.1", "0.1"},
      {"0.30000000000000004", "0.30000000000000004"},
      {"100", "100"},
      {"-2.5", "-2.5"},
      {"12.34", "12.34"},  // an RK number scaled by 100
      {"1e20", "100000000000000000000"},
      {"1e21", "1e+21"},
      {"0.000001", "0.000001"},
      {"1e-7", "1e-7"},
      {"+123456789012", "123456789012"},
      {"5e-324", "5e-324"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"-0", "-0"},
      {"2.", "2"},
      {".5", "0.5"},
  };
  std::string script, want;
  int row = 1;
  for (const Case& c : cases) {
    script += "number A" + std::to_string(row) + " " + c.Input + "\n";
    want += "1\tA" + std::to_string(row) + "\tnumber\t" + c.Listed + "\n";
    ++row;
  }
  EXPECT_EQ(EditAndList(script), want);
}

TEST_F(EditCommand, SetRecognisesValuesTextKeepsThemAndQuotesHoldBlanks) {
  // set picks a type from the value, text does not: 15% becomes 0.15 and true a boolean, while
  // text A2 12 stays text. Quotes come off when they enclose the whole text, so "a" and "b" keeps
  // its four. Blanks before an unquoted text go, those inside and after it stay. A carriage return
  // is dropped before the line feed but kept inside a line.
  const std::string script =
      "# a comment, then an empty line and one of blanks\n"
      "\n"
      "   \t\n"
      "set A1 12\n"
      "set B1 15%\n"
      "set C1 true\n"
      "set D1 hello world\n"
      "set E1 \"  padded \"\n"
      "text A2 12\n"
      "text B2 \"say \"\"hi\"\"\"\n"
      "text C2 \"a\" and \"b\"\n"
      "text D2 tab\there\\back\r\n"
      "text E2 cr\rinside\n"
      "number \"F2\" 7\n"
      "  text   g2   spaced   out  \n"
      "set H2 x\n"
      "clear H2\n";
  // Cells come row by row, and by column inside a row. Tab, backslash and carriage return print as
  // escapes, which keeps a cell on one line and leaves real tabs to separate fields. H2 is missing
  // because clear removed what set had put there.
  EXPECT_EQ(EditAndList(script),
            "1\tA1\tnumber\t12\n"
            "1\tB1\tnumber\t0.15\n"
            "1\tC1\tboolean\tTRUE\n"
            "1\tD1\ttext\thello world\n"
            "1\tE1\ttext\t  padded \n"
            "1\tA2\ttext\t12\n"
            "1\tB2\ttext\tsay \"hi\"\n"
            "1\tC2\ttext\t\"a\" and \"b\"\n"
            "1\tD2\ttext\ttab\\there\\\\back\n"
            "1\tE2\ttext\tcr\\rinside\n"
            "1\tF2\tnumber\t7\n"
            "1\tG2\ttext\tspaced   out  \n");
}

TEST_F(EditCommand, SheetsScriptFilesAndEditingInPlace) {
  const fs::path book = Dir / "three.xls", script = Dir / "script.txt";
  ASSERT_EQ(Run({"new", "--sheets", "3", book.string()}).Status, 0);
  // The script opens with a byte order mark and ends its lines with CR LF; neither may reach the
  // first command word or the stored text. It fills sheet 3 before sheet 1, so the listing also
  // shows that output follows sheet order.
  WriteFile(script, "\xEF\xBB\xBFsheet 3\r\nnumber B2 3\r\nsheet 1\r\ntext A1 first\r\n");
  // Input and output are the same path, so the source has to be read in before the result takes
  // its place.
  TCliResult e = Run({"edit", book.string(), book.string(), script.string()});
  ASSERT_EQ(e.Status, 0) << e.Err;
  EXPECT_EQ(Run({"cells", book.string()}).Out, "1\tA1\ttext\tfirst\n3\tB2\tnumber\t3\n");
  EXPECT_EQ(Run({"cells", book.string(), "--sheet", "3"}).Out, "3\tB2\tnumber\t3\n");
  EXPECT_EQ(Run({"cells", "--sheet=2", book.string()}).Out, "");

  // Status 1 and 2 part here: 4 is a proper number that this workbook of three sheets lacks, while
  // x is no number and an edit without an output path is incomplete, which are usage errors.
  TCliResult past = Run({"cells", book.string(), "--sheet", "4"});
  EXPECT_EQ(past.Status, 1);
  EXPECT_EQ(past.Err, "rowvault: " + book.string() + ": Sheet number \"4\" invalid. Must be between 1 and 3\n");
  EXPECT_EQ(Run({"cells", book.string(), "--sheet", "x"}).Status, 2);
  EXPECT_EQ(Run({"edit", book.string()}).Status, 2);
  TCliResult noScript = Run({"edit", book.string(), (Dir / "o.xls").string(), (Dir / "missing.txt").string()});
  EXPECT_EQ(noScript.Status, 1);
  EXPECT_NE(noScript.Err.find("missing.txt"), std::string::npos) << noScript.Err;
  EXPECT_FALSE(fs::exists(Dir / "o.xls"));
}

TEST_F(EditCommand, AFailingLineStopsTheScriptAndLeavesOutAlone) {
  struct Case {
    const char* Line;
    const char* Message;
  };
  // Script addresses count from 1, the Invalid Row and Invalid Column messages from 0: IW is the
  // 257th column and reports 256. An address far too large still gives a bounded number, eleven
  // nines coming out as 9999999. insert-sheets accepts a position one past the last sheet, hence 1
  // to 2 in a workbook of one, while copy-sheet needs an existing source and gets 1 to 1.
  const Case cases[] = {
      {"frobnicate A1", "unknown command \"frobnicate\""},
      {"text A1", "usage: text A1 TEXT"},
      {"number A1 1 2", "usage: number A1 VALUE"},
      {"clear", "usage: clear A1"},
      {"number A1 12abc", "not a number: \"12abc\""},
      {"number A1 1,5", "not a number: \"1,5\""},
      {"number A1 inf", "not a number: \"inf\""},
      {"text 1A x", "not a cell address: \"1A\""},
      {"text A0 x", "not a cell address: \"A0\""},
      {"text $A$1 x", "not a cell address: \"$A$1\""},
      {"text IW1 x", "Invalid Column (256)"},
      {"text A65537 x", "Invalid Row (65536)"},
      {"text ZZZZZZZZ99999999999 x", "Invalid Row (9999999)"},
      {"sheet 2", "Sheet number \"2\" invalid. Must be between 1 and 1"},
      {"sheet two", "not a sheet number: \"two\""},
      {"number \"A1 5", "a quoted argument has no closing double quote"},
      {"number \"A1\"x 5", "a quoted argument must end at a blank"},
      {"formula A1 1+2", "Formula must start with \"=\": \"1+2\""},
      {"formula A1 =SUM(1", "Unexpected end of formula: \"=SUM(1\""},
      {"formula A1 =NOSUCH(1)", "Function not found: \"NOSUCH\" on formula \"=NOSUCH(1)\""},
      {"formula A1 =Nowhere!A1", "Invalid sheet: NOWHERE"},
      {"insert-rows 0 1", "not a row number: \"0\""},
      {"insert-rows A 1", "not a row number: \"A\""},
      {"delete-rows 65537 1", "Invalid Row (65536)"},
      {"insert-cols 3 1", "not a column: \"3\""},
      {"delete-cols IW 1", "Invalid Column (256)"},
      {"insert-rows 1 0", "not a count from 1 to 65535: \"0\""},
      {"copy-cols A C B 1",
       "copying columns A to C 1 times before column B: past the sheet's last row or column, or a destination inside "
       "the copied cells (Ivalid arguments to call InsertAndCopyRows)"},
      {"insert-rows 65536 1",
       "inserting 1 rows before row 65536: past the sheet's last row or column, or a destination inside the copied "
       "cells (Ivalid arguments to call InsertAndCopyRows)"},
      {"copy-rows 1 2 3", "usage: copy-rows FIRST LAST DEST COUNT"},
      {"copy-sheet 2 1", "Sheet number \"2\" invalid. Must be between 1 and 1"},
      {"insert-sheets 3 1", "Sheet number \"3\" invalid. Must be between 1 and 2"},
      {"delete-sheets 1", "There are not visible sheets on the file"},
      {"note A1", "usage: note A1 TEXT [AUTHOR]"},
      {"note A1 text author more", "usage: note A1 TEXT [AUTHOR]"},
      {"note A1 \"\"", "a note needs a text"},
      {"note IW1 x", "Invalid Column (256)"},
      {"delete-note B7", "cell B7 has no note"},
      {"hide", "There are not visible sheets on the file"},
      {"hide 1", "usage: hide"},
      {"rename", "usage: rename NAME"},
      {"merge A1:B2:C3", "not a cell range: \"A1:B2:C3\""},
      {"merge A1:", "not a cell address: \"\""},
      {"unmerge A1:IW2", "Invalid Column (256)"},
      {"hbreak 0", "not a row number: \"0\""},
      {"delete-vbreak 3", "not a column: \"3\""},
      {"width B 256", "not a width from 0 to 255 characters: \"256\""},
      {"width B -1", "not a width from 0 to 255 characters: \"-1\""},
      {"width B 12,5", "not a width from 0 to 255 characters: \"12,5\""},
      {"height 1 409.5", "not a height from 0 to 409 points: \"409.5\""},
      {"height 65537 10", "Invalid Row (65536)"},
      {"freeze B", "not a cell address: \"B\""},
      {"zoom 9", "not a zoom from 10 to 400: \"9\""},
      {"zoom 401", "not a zoom from 10 to 400: \"401\""},
      {"zoom 1.5", "not a zoom from 10 to 400: \"1.5\""},
      {"autofilter A1:D2", "an autofilter range is one row of headers: \"A1:D2\""},
      {"outline-rows 1 3 8", "not an outline level from 0 to 7: \"8\""},
      {"outline-cols A 3 1", "not a column: \"3\""},
      {"autofit-cols A", "usage: autofit-cols FIRST LAST"},
      {"autofit-cols 1 2", "not a column: \"1\""},
      {"autofit-rows 0 2", "not a row number: \"0\""},
  };
  const fs::path out = Out();
  WriteFile(out, "keep me");
  for (const Case& c : cases) {
    // The bad line is the third, after a command that worked and a comment. So the number proves
    // that comment lines count, and the file check that the accepted text A1 is not saved on its
    // own.
    TCliResult r = Run({"edit", "--new", out.string()}, "text A1 ok\n# two\n" + std::string(c.Line) + "\ntext B1 later\n");
    EXPECT_EQ(r.Status, 1) << c.Line;
    EXPECT_EQ(r.Err, "line 3: " + std::string(c.Message) + "\n") << c.Line;
    EXPECT_EQ(ReadFile(out), "keep me") << c.Line;
  }
}

TEST_F(EditCommand, FormulasAndNamesListWithTheirResults) {
  const fs::path book = Dir / "two.xls";
  ASSERT_EQ(Run({"new", "--sheets", "2", book.string()}).Status, 0);
  // B2 keeps the blank after its equals sign and a real tab inside the string, while C4 loses the
  // quotes that enclose the argument. D1 names sheet1 in lower case and still resolves to Sheet1,
  // and its whole column A:A is stored as rows 1 to 65536.
  TCliResult e = Run({"edit", book.string(), Out().string()},
                     "number A1 2\n"
                     "number A2 3\n"
                     "name Pair =Sheet1!$A$1:$A$2\n"
                     "formula B1 =SUM(Pair)*2\n"
                     "formula B2 = A1 & \"a\tb\"\n"
                     "sheet 2\n"
                     "formula C3 =IF(Sheet1!A1>1,\"big\",\"small\")\n"
                     "formula \"C4\" \"=1 + 2\"\n"
                     "formula D1 =SUM(sheet1!A:A)\n");
  ASSERT_EQ(e.Status, 0) << e.Err;
  TCliResult c = Run({"cells", Out().string()});
  ASSERT_EQ(c.Status, 0) << c.Err;
  // A formula written here has no result until a spreadsheet computes it;
  // sheet names come back quoted, 3-D columns as areas.
  EXPECT_EQ(c.Out,
            "1\tA1\tnumber\t2\n"
            "1\tB1\tformula\t=SUM(Pair)*2\terror:#NULL!\n"
            "1\tA2\tnumber\t3\n"
            "1\tB2\tformula\t= A1 & \"a\\tb\"\terror:#NULL!\n"
            "2\tD1\tformula\t=SUM('Sheet1'!A$1:A$65536)\terror:#NULL!\n"
            "2\tC3\tformula\t=IF('Sheet1'!A1>1,\"big\",\"small\")\terror:#NULL!\n"
            "2\tC4\tformula\t=1 + 2\terror:#NULL!\n");
  TCliResult n = Run({"names", Out().string()});
  EXPECT_EQ(n.Status, 0) << n.Err;
  EXPECT_EQ(n.Out, "Pair\t0\t='Sheet1'!$A$1:$A$2\n");
}

TEST_F(EditCommand, RowsAndColumnsInsertedCopiedAndDeleted) {
  // The three formulas use a range, a single relative reference and an absolute one, because
  // inserting, deleting and copying treat these differently.
  const std::string start =
      "number A1 1\nnumber A2 2\nnumber A3 3\nformula B1 =SUM(A1:A3)\nformula B2 =A3*2\nformula C1 =$A$2+A1\n";
  struct Case {
    const char* Script;
    const char* Listed;
  };
  // insert-rows 2 2 moves old rows 2 and 3 to 4 and 5, so SUM(A1:A3) grows to A1:A5 and $A$2
  // follows to $A$4. Deleting row 3 shrinks the range to A1:A2 but turns the single A3 into #REF!.
  // Copying row 1 to rows 4 and 5 shifts relative references by 3 and 4 rows and keeps $A$2. In
  // copy-cols C C A 1 the old columns move right by one, so $A$2 becomes $B$2; the relative A1
  // lies two columns left of C, which from column A is off the sheet, hence #REF!.
  const Case cases[] = {
      {"insert-rows 2 2",
       "1\tA1\tnumber\t1\n1\tB1\tformula\t=SUM(A1:A5)\terror:#NULL!\n1\tC1\tformula\t=$A$4+A1\terror:#NULL!\n"
       "1\tA4\tnumber\t2\n1\tB4\tformula\t=A5*2\terror:#NULL!\n1\tA5\tnumber\t3\n"},
      {"delete-rows 3 1",
       "1\tA1\tnumber\t1\n1\tB1\tformula\t=SUM(A1:A2)\terror:#NULL!\n1\tC1\tformula\t=$A$2+A1\terror:#NULL!\n"
       "1\tA2\tnumber\t2\n1\tB2\tformula\t=#REF!*2\terror:#NULL!\n"},
      {"copy-rows 1 1 4 2",
       "1\tA1\tnumber\t1\n1\tB1\tformula\t=SUM(A1:A3)\terror:#NULL!\n1\tC1\tformula\t=$A$2+A1\terror:#NULL!\n"
       "1\tA2\tnumber\t2\n1\tB2\tformula\t=A3*2\terror:#NULL!\n1\tA3\tnumber\t3\n"
       "1\tA4\tnumber\t1\n1\tB4\tformula\t=SUM(A4:A6)\terror:#NULL!\n1\tC4\tformula\t=$A$2+A4\terror:#NULL!\n"
       "1\tA5\tnumber\t1\n1\tB5\tformula\t=SUM(A5:A7)\terror:#NULL!\n1\tC5\tformula\t=$A$2+A5\terror:#NULL!\n"},
      {"insert-cols a 1",
       "1\tB1\tnumber\t1\n1\tC1\tformula\t=SUM(B1:B3)\terror:#NULL!\n1\tD1\tformula\t=$B$2+B1\terror:#NULL!\n"
       "1\tB2\tnumber\t2\n1\tC2\tformula\t=B3*2\terror:#NULL!\n1\tB3\tnumber\t3\n"},
      {"delete-cols B 1",
       "1\tA1\tnumber\t1\n1\tB1\tformula\t=$A$2+A1\terror:#NULL!\n1\tA2\tnumber\t2\n1\tA3\tnumber\t3\n"},
      {"copy-cols C C A 1",
       "1\tA1\tformula\t=$B$2+#REF!\terror:#NULL!\n1\tB1\tnumber\t1\n1\tC1\tformula\t=SUM(B1:B3)\terror:#NULL!\n"
       "1\tD1\tformula\t=$B$2+B1\terror:#NULL!\n1\tB2\tnumber\t2\n1\tC2\tformula\t=B3*2\terror:#NULL!\n"
       "1\tB3\tnumber\t3\n"},
  };
  // EditAndList starts from a new workbook, so the cases do not build on each other. The start
  // script must end in a line break for the case's command to stand on its own line.
  for (const Case& c : cases) EXPECT_EQ(EditAndList(start + c.Script + "\n"), c.Listed) << c.Script;
}

TEST_F(EditCommand, SheetsInsertedCopiedAndDeleted) {
  const fs::path book = Dir / "two.xls";
  ASSERT_EQ(Run({"new", "--sheets", "2", book.string()}).Status, 0);
  // insert-sheets 3 2 puts Sheet3 and Sheet4 behind Sheet2, copy-sheet 1 5 adds the copy as
  // Sheet5, and Sheet1 is deleted last. The reference from Sheet2 then has no target and shows
  // #REF!, while the copy's formula names Sheet5 and survives.
  TCliResult e = Run({"edit", book.string(), Out().string()},
                     "number A1 5\nformula B1 =Sheet1!A1*2\nsheet 2\nformula A1 =Sheet1!A1+1\n"
                     "insert-sheets 3 2\ncopy-sheet 1 5\nsheet 1\ndelete-sheets 1\n");
  ASSERT_EQ(e.Status, 0) << e.Err;
  // Sheet2, Sheet3, Sheet4, the copy of Sheet1 (Sheet5), Sheet1 gone.
  EXPECT_EQ(Run({"cells", Out().string()}).Out,
            "1\tA1\tformula\t=#REF!A1+1\terror:#NULL!\n4\tA1\tnumber\t5\n"
            "4\tB1\tformula\t='Sheet5'!A1*2\terror:#NULL!\n");
}

// What xlrd, an independent reader, finds of the settings edit writes: one
// line per fact, sheets from 0, rows and columns from 0 as xlrd counts.
constexpr const char* kXlrdSheetSettings = R"(import sys, xlrd
b = xlrd.open_workbook(sys.argv[1], formatting_info=True)
for s in b.sheets():
    print("sheet", s.name, s.visibility)
    for m in s.merged_cells: print("merged", *m)
    for r in s.horizontal_page_breaks: print("hbreak", *r)
    for c in s.vertical_page_breaks: print("vbreak", *c)
    for c in sorted(s.colinfo_map):
        i = s.colinfo_map[c]
        if i.width != s.defcolwidth * 256 or i.outline_level: print("col", c, i.width, i.hidden, i.outline_level)
    for r in sorted(s.rowinfo_map):
        i = s.rowinfo_map[r]
        if i.outline_level or i.height != 255: print("row", r, i.height, i.outline_level)
    if s.panes_are_frozen: print("frozen", s.horz_split_pos, s.vert_split_pos)
    print("zoom", s.scl_mag_factor)
for n in b.name_obj_list:
    if n.builtin: print("name", n.name, n.scope, n.hidden, *n.area2d()[1:])
)";

TEST_F(EditCommand, SheetSettingsReadBackInAnIndependentReader) {
  const fs::path book = Dir / "two.xls";
  ASSERT_EQ(Run({"new", "--sheets", "2", book.string()}).Status, 0);
  // B4:C5 overlaps A3:B4 and the two join into A3:C5; unmerge A3:B4 then matches no merged range
  // and changes nothing. Reversed corners are put in order, as in autofilter D1:A1 and
  // outline-rows 8 5. A freeze at A1 has no rows or columns before it, so it takes away the one
  // set at C1.
  TCliResult e = Run({"edit", book.string(), Out().string()},
                     "text A1 Name\n"
                     "merge A3:B4\nmerge B4:C5\nmerge E1:F1\nmerge G1:H2\nunmerge G1:H2\nunmerge A3:B4\n"
                     "hbreak 10\nhbreak 20\ndelete-hbreak 20\nvbreak C\nvbreak E\ndelete-vbreak E\n"
                     "width B 12.5\nwidth D 0\nheight 2 20.25\nheight 7 0.05\n"
                     "freeze B3\nzoom 150\nautofilter D1:A1\n"
                     "outline-rows 8 5 2\noutline-cols C E 1\n"
                     "rename \"Data sheet\"\nhide\n"
                     "sheet 2\nfreeze C1\nfreeze A1\nzoom 75\nrename Two words\n");
  ASSERT_EQ(e.Status, 0) << e.Err;
  rowvault::testpython::TPythonRun r =
      rowvault::testpython::RunPython(Dir, "settings.py", kXlrdSheetSettings, {Out().string()});
  ASSERT_EQ(r.Status, 0) << r.Out;
  // xlrd gives range ends as one past the last, so A3:C5 reads 2 5 0 3. A break index is the first
  // row or column after the break: hbreak 10 falls below row 10, vbreak C to the right of C.
  // Widths are in 1/256 of a character, 12.5 giving 3200, and heights in 1/20 point, 20.25 giving
  // 405 and 0.05 giving 1. Frozen 2 1 are the two rows and one column before B3.
  EXPECT_EQ(r.Out,
            "sheet Data sheet 1\n"
            "merged 2 5 0 3\n"
            "merged 0 1 4 6\n"
            "hbreak 10 0 255\n"
            "vbreak 3 0 65535\n"
            "col 1 3200 0 0\n"
            "col 2 2344 0 1\n"  // new column info takes the default width
            "col 3 0 0 1\n"
            "col 4 2344 0 1\n"
            "row 1 405 0\n"
            "row 4 255 2\n"
            "row 5 255 2\n"
            "row 6 1 2\n"
            "row 7 255 2\n"
            "frozen 2 1\n"
            "zoom 150\n"
            "sheet Two words 0\n"
            "zoom 75\n"
            "name _FilterDatabase 0 1 0 1 0 4\n");
}

// info lists the settings in the words edit takes them.
TEST_F(EditCommand, InfoListsSettingsAsEditWritesThem) {
  // The used range reported below stays A1 although merge, breaks and filter reach further, since
  // text A1 is the one cell with content.
  const std::string script = "text A1 x\nmerge B2:C3\nhbreak 10\nvbreak C\nfreeze B3\nautofilter A1:D1\n";
  ASSERT_EQ(Run({"edit", "--new", Out().string()}, script + "rename Data\n").Status, 0);
  TCliResult info = Run({"info", Out().string()});
  ASSERT_EQ(info.Status, 0) << info.Err;
  EXPECT_EQ(info.Out,
            "Sheet 1 \"Data\" worksheet visible\n"
            "  used A1\n"
            "  merged B2:C3\n"
            "  hbreak 10\n"
            "  vbreak C\n"
            "  frozen B3\n"
            "  autofilter A1:D1\n"
            "Name \"_FilterDatabase\" sheet 1 ='Data'!$A$1:$D$1\n");
}

// xlrd reads the widths and heights autofit stored: a long text makes a wide
// column, a short one a narrow column, a column outside the span keeps its
// width, and the row gets Arial 10's height, now manual.
TEST_F(EditCommand, AutofitStoresWidthsAndHeights) {
  TCliResult e = Run({"edit", "--new", Out().string()},
                     "text A1 A rather long text for one column\ntext B1 ab\ntext C1 untouched\n"
                     "autofit-cols A B\nautofit-rows 1 1\n");
  ASSERT_EQ(e.Status, 0) << e.Err;
  const auto r = rowvault::testpython::RunPython(Dir, "sizes.py", R"(
import sys, xlrd
s = xlrd.open_workbook(sys.argv[1], formatting_info=True).sheet_by_index(0)
w = lambda c: s.colinfo_map[c].width if c in s.colinfo_map else 0
print(w(0), w(1), w(2), s.rowinfo_map[0].height, s.rowinfo_map[0].height_mismatch)
)",
                                                 {Out().string()});
  ASSERT_EQ(r.Status, 0);
  int a = 0, b = 0, c = -1, height = 0, manual = 0;
  // All five numbers must be read before they are compared: on a short line b would keep its 0 and
  // pass the upper bound below.
  ASSERT_EQ(std::sscanf(r.Out.c_str(), "%d %d %d %d %d", &a, &b, &c, &height, &manual), 5) << r.Out;
  // The widths are bounded and not exact: the 33 characters of A1 must take more than 25 character
  // widths of 256 units, the two of B1 fewer than 3.
  EXPECT_GT(a, 256 * 25);
  EXPECT_LT(b, 256 * 3);
  EXPECT_EQ(c, 0);
  EXPECT_EQ(height, 300);  // Arial 10: 15 pixels of text and 5 of padding
  EXPECT_EQ(manual, 1);
}

// What the link commands refuse; what they write is read back by xlrd, POI and
// LibreOffice in the oracle test of hyperlinks.
TEST_F(EditCommand, LinkAndUnlinkRefuseWhatTheyCannotDo) {
  struct Case {
    const char* Line;
    const char* Message;
  };
  // The first script line puts one link on the sheet, so 1 is the sole valid number, and 0 and 2
  // test both sides of the range. After A1: the missing second corner is reported as an empty
  // address.
  const Case cases[] = {
      {"link A1", "usage: link A1[:B2] TARGET [DESCRIPTION]"},
      {"link A0 http://x.example/", "not a cell address: \"A0\""},
      {"link A1:IW2 http://x.example/", "Invalid Column (256)"},
      {"link A1: http://x.example/", "not a cell address: \"\""},
      {"unlink 0",
       "there is no link 0 on this sheet (it has 1): The index \"0\" of the property \"HyperLinkIndex\" is not in the "
       "range 1-1"},
      {"unlink 2",
       "there is no link 2 on this sheet (it has 1): The index \"2\" of the property \"HyperLinkIndex\" is not in the "
       "range 1-1"},
      {"unlink x", "not a link number"},
      {"unlink", "usage: unlink N"},
  };
  const fs::path out = Out();
  WriteFile(out, "keep me");
  for (const Case& c : cases) {
    TCliResult r = Run({"edit", "--new", out.string()}, "link B2:A1 http://a.example/ A \"quoted\" text\n" +
                                                            std::string(c.Line) + "\n");
    EXPECT_EQ(r.Status, 1) << c.Line;
    EXPECT_EQ(r.Err, "line 2: " + std::string(c.Message) + "\n") << c.Line;
    EXPECT_EQ(ReadFile(out), "keep me") << c.Line;
  }
  // Corners in any order, a description with blanks and quotes, links removed
  // by their number.
  TCliResult r = Run({"edit", "--new", out.string()}, "link B2:A1 http://a.example/ A \"quoted\" text\n"
                                                      "link C3 #Sheet1!A1\nlink D4 x.xls\nunlink 2\n");
  ASSERT_EQ(r.Status, 0) << r.Err;
  TCliResult info = Run({"info", out.string()});
  // The two lines are sought as one piece, so the link at C3, second of the three, cannot stand
  // between them. The corners B2:A1 come back in order, the inner quotes with a backslash before
  // them.
  EXPECT_NE(info.Out.find("  link A1:B2 url \"http://a.example/\" description \"A \\\"quoted\\\" text\"\n"
                          "  link D4 file \"x.xls\"\n"),
            std::string::npos)
      << info.Out;
  EXPECT_EQ(info.Out.find("workbook"), std::string::npos) << info.Out;
}

}  // namespace
