// rowvault import as a user meets it: delimited text in, a workbook out only
// when everything succeeded.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "adapter/XLSAdapter.h"
#include "tests/cli/CliTestUtil.h"
#include "tests/util/SheetCellsTestUtil.h"
#include "util/UQurMessages.h"

namespace rowvault {
namespace {

using namespace clitest;

// Drives the import command end to end: each test writes delimited text into the test directory,
// runs the command, and looks at exit status, error text and output file. Successful runs are
// checked by opening the written workbook through the library and flattening its first sheet to a
// string, so the command's own output is never taken at its word. Failed runs start from an output
// file with known content and expect it unchanged.
class ImportCommand : public TCliTest {
protected:
  // The first sheet, as SheetCells shows it.
  static std::string Cells(const fs::path& path) {
    TXLSAdapter adapter;
    TXLSFile file(&adapter);
    file.Connect();
    file.OpenFile(Utf8ToUtf16(path.string()));
    return SheetCells(file);
  }
};

TEST_F(ImportCommand, OptionsChooseSeparatorEncodingAndColumns) {
  struct TCase {
    std::vector<std::string> Options;
    std::string Input;
    std::string Cells;
  };
  // In the expected strings a bar separates cells, a newline separates rows and # marks a number.
  // So a plain 007 becomes #7, while a text column keeps its zeros. Skipped column B leaves an
  // empty cell between the bars, so 009 stays in C instead of moving left. Column letters work in
  // either case.
  const TCase cases[] = {
      {{}, "a,\"b,c\"\r\n007,\"x\ny\"", "a|b,c\n#7|x\ny"},
      {{"--sep", ";"}, "1;x,y\n", "#1|x,y"},
      {{"--sep=tab"}, "1\t\"2\t3\"", "#1|2\t3"},
      {{"--text-columns", "a,C", "--skip-columns", "B"}, "007,008,009,010", "007||009|#10"},
      {{"--encoding", "windows-1252"}, "caf\xE9,\x80", "caf\xC3\xA9|\xE2\x82\xAC"},
      {{}, std::string("\xFF\xFE" "1\0,\0\xE9\0", 8), "#1|\xC3\xA9"},  // a UTF-16 mark is followed
      {{"--encoding", "UTF-16"}, std::string("\xFE\xFF\0x", 4), "x"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Input);
    WriteFile(Dir / "in.csv", c.Input);
    std::vector<std::string> args{"import"};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    args.push_back((Dir / "in.csv").string());
    args.push_back((Dir / "out.xls").string());
    TCliResult r = Run(args);
    // This has to be fatal: out.xls from the previous case is still there, and reading it after a
    // failed run would compare the wrong workbook.
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(Cells(Dir / "out.xls"), c.Cells);
  }
  // "-" reads standard input.
  TCliResult r = Run({"import", "-", (Dir / "stdin.xls").string()}, "from,stdin");
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(Cells(Dir / "stdin.xls"), "from|stdin");
}

TEST_F(ImportCommand, FailuresKeepTheOldOutput) {
  std::string tooLong;
  // One line more than the 65536 rows an xls sheet can hold. The message counts the line from 1
  // (65537) but the row from 0 (65536).
  for (int i = 0; i < 65537; ++i) tooLong += "x\n";
  struct TCase {
    std::string Input;
    std::string Err;
  };
  // The byte offset counts from 0 at the start of the input, not of the line: "ok" and its newline
  // take 0 to 2, the quote is 3, "caf" is 4 to 6, and the bad byte is 7.
  const TCase cases[] = {
      {"ok\n\"caf\xE9\"", "The input is not valid utf-8 text: line 2, byte offset 7\n"},
      {tooLong, "rowvault: " + (Dir / "in.csv").string() + ": line 65537: Invalid Row (65536)\n"},
  };
  for (const TCase& c : cases) {
    WriteFile(Dir / "in.csv", c.Input);
    // Written afresh for each case, so a change made by one run cannot hide in the next.
    WriteFile(Dir / "out.xls", "old");
    TCliResult r = Run({"import", (Dir / "in.csv").string(), (Dir / "out.xls").string()});
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err, c.Err);
    EXPECT_EQ(ReadFile(Dir / "out.xls"), "old");
  }
  TCliResult r = Run({"import", (Dir / "missing.csv").string(), (Dir / "out.xls").string()});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("missing.csv"), std::string::npos) << r.Err;
  EXPECT_EQ(ReadFile(Dir / "out.xls"), "old");
}

TEST_F(ImportCommand, WrongArgumentsAreUsageErrors) {
  // IW is column 257, one past IV, the last column of an xls sheet. B and b are the same column,
  // which cannot be both text and skipped. The last entry leaves --sep without its value.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"import", "in.csv"},
           {"import", "a", "b", "c"},
           {"import", "--sep", "/", "in.csv", "out.xls"},
           {"import", "--encoding", "latin-1", "in.csv", "out.xls"},
           {"import", "--text-columns", "A,1", "in.csv", "out.xls"},
           {"import", "--skip-columns", "IW", "in.csv", "out.xls"},
           {"import", "--text-columns", "", "in.csv", "out.xls"},
           {"import", "--text-columns", "B", "--skip-columns", "b", "in.csv", "out.xls"},
           {"import", "--quote", "x", "in.csv", "out.xls"},
           {"import", "in.csv", "out.xls", "--sep"}}) {
    TCliResult r = Run(args);
    EXPECT_EQ(r.Status, 2) << args[1] << " " << args[2];
    EXPECT_NE(r.Err.find("usage: rowvault import"), std::string::npos) << r.Err;
  }
}

}  // namespace
}  // namespace rowvault
