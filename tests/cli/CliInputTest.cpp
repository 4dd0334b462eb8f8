// The command line's conventions as a user meets them: what an argument names
// (a file, a folder, a FIFO, a device, "-"), what a file that is no workbook
// is said to be, messages that name the file and the line, --version, help
// within 80 columns, and inputs past the format's limits refused early.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/CliTestUtil.h"

namespace rowvault {
namespace {

namespace fs = std::filesystem;
using namespace clitest;

class CliInput : public TCliTest {
protected:
  std::string P(const char* Name) const { return (Dir / Name).string(); }
  // A workbook with "a" in A1 of sheet 1 and "b" in A1 of sheet 2.
  std::string TwoSheets() {
    const std::string book = P("two.xls");
    EXPECT_EQ(Run({"new", "--sheets", "2", book}).Status, 0);
    EXPECT_EQ(Run({"edit", book, book}, "text A1 a\nsheet 2\ntext A1 b\n").Status, 0);
    return book;
  }
};

TEST_F(CliInput, ArgumentsAndWhatTheyGive) {
  const std::string book = TwoSheets();
  const std::string workbookBytes = ReadFile(book);
  fs::create_directory(Dir / "folder");
  WriteFile(Dir / "empty.xls", "");
  WriteFile(Dir / "page.xls", "<!DOCTYPE html>\n<html><body><table><tr><td>1</td></tr></table></body></html>\n");
  WriteFile(Dir / "data.xls", "Name,Total\na,42\n");
  WriteFile(Dir / "book.xlsx", std::string("PK\x03\x04\x14\x00\x06\x00", 8) + std::string(100, 'z'));
  WriteFile(Dir / "sheet.xml", "<?xml version=\"1.0\"?>\n<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\">");
  ASSERT_EQ(::mkfifo(P("fifo").c_str(), 0600), 0);
  const std::string notWorkbook = ", not an Excel 97-2003 workbook\n";

  struct TCase {
    std::vector<std::string> Args;
    std::string Input;
    int Status;
    std::string Out;
    std::string Err;
  };
  const TCase cases[] = {
      {{"--version"}, "", 0, "rowvault " ROWVAULT_VERSION "\n", ""},
      {{"-V"}, "", 0, "rowvault " ROWVAULT_VERSION "\n", ""},
      {{"cells", P("missing.xls")}, "", 1, "", "rowvault: No such file or directory: " + P("missing.xls") + "\n"},
      {{"info", P("folder")}, "", 1, "", "rowvault: " + P("folder") + ": is a directory, not a file\n"},
      {{"cells", P("empty.xls")}, "", 1, "", "rowvault: " + P("empty.xls") + ": is empty (0 bytes)" + notWorkbook},
      {{"copy", "/dev/zero", P("o.xls")}, "", 1, "", "rowvault: /dev/zero: is a device, not a regular file\n"},
      {{"csv", P("fifo")}, "", 1, "",
       "rowvault: " + P("fifo") + ": is a FIFO (named pipe), not a regular file; \"-\" reads standard input\n"},
      {{"cells", P("page.xls")}, "", 1, "", "rowvault: " + P("page.xls") + " is an HTML file" + notWorkbook},
      {{"names", P("data.xls")}, "", 1, "",
       "rowvault: " + P("data.xls") + " is a text file (CSV or other text)" + notWorkbook},
      {{"info", P("book.xlsx")}, "", 1, "", "rowvault: " + P("book.xlsx") + " is an .xlsx or other zip file" + notWorkbook},
      {{"cells", P("sheet.xml")}, "", 1, "",
       "rowvault: " + P("sheet.xml") + " is an XML Spreadsheet 2003 file" + notWorkbook},
      // "-" is standard input, read whole for a workbook.
      {{"cells", "-"}, workbookBytes, 0, "1\tA1\ttext\ta\n2\tA1\ttext\tb\n", ""},
      {{"cells", "-"}, "", 1, "", "rowvault: <standard input>: empty (0 bytes)" + notWorkbook},
      {{"cat", "-", "NoSuch"}, workbookBytes, 1, "",
       "rowvault: <standard input>: no stream \"NoSuch\" (The file \"\" is invalid)\n"},
      {{"restream", book, P("no folder/r.xls")}, "", 1, "", "rowvault: No such file or directory: " + P("no folder/r.xls") + "\n"},
      {{"cells", "-"}, std::string(1 << 16, '\0'), 1, "",
       "rowvault: <standard input> is a file of zero bytes only" + notWorkbook},
      // The first sheet is csv's default; --sep takes "|".
      {{"csv", book}, "", 0, "a\r\n", ""},
      {{"csv", "--sheet", "2", "--sep", "|", "-"}, workbookBytes, 0, "b\r\n", ""},
      {{"csv", book, "--sheet", "3"}, "", 1, "",
       "rowvault: " + book + ": Sheet number \"3\" invalid. Must be between 1 and 2\n"},
      {{"cells", book, "--sheet", "3"}, "", 1, "",
       "rowvault: " + book + ": Sheet number \"3\" invalid. Must be between 1 and 2\n"},
      {{"import", "--sep", "|", "-", "-"}, "a|1\n", 0, "", ""},
      // Text inputs: a folder is refused, a line past the limits names its line.
      {{"export", "-o", P("o.xls"), P("folder")}, "", 1, "", "rowvault: " + P("folder") + ": is a directory, not a file\n"},
      {{"import", P("folder"), P("o.xls")}, "", 1, "", "rowvault: " + P("folder") + ": is a directory, not a file\n"},
      {{"export", "-o", P("o.xls")}, "ok\nok\n" + std::string(32768, 'x') + "\n", 1, "",
       "rowvault: <standard input>: line 3: field 1 is longer than 32,767 characters, the most a cell holds\n"},
      {{"export", "-o", P("o.xls")}, "a|\"" + std::string(32767, 'x') + "\"\n", 0, "", ""},
      {{"export", "-o", P("o.xls")}, "a|\"" + std::string(32766, 'x') + "\"\"\"\"\n", 1, "",
       "rowvault: <standard input>: line 1: field 2 is longer than 32,767 characters, the most a cell holds\n"},
      {{"import", "-", P("o.xls")}, "a,b\n\"x\ny\"," + std::string(32768, 'x') + "\n", 1, "",
       "rowvault: <standard input>: line 3: field 2 is longer than 32,767 characters, the most a cell holds\n"},
      {{"import", "-", P("o.xls")}, std::string(256, ',') + "x\n", 1, "",
       "rowvault: <standard input>: line 1: Invalid Column (256)\n"},
      {{"new", P("no folder/o.xls")}, "", 1, "", "rowvault: No such file or directory: " + P("no folder/o.xls") + "\n"},
      {{"csv", book, "-o", P("no folder/o.csv")}, "", 1, "",
       "rowvault: No such file or directory: " + P("no folder/o.csv") + "\n"},
  };
  for (const TCase& c : cases) {
    std::string shown;
    for (const std::string& a : c.Args) shown += a.substr(0, 60) + " ";
    SCOPED_TRACE(shown);
    const TCliResult r = Run(c.Args, c.Input);
    EXPECT_EQ(r.Status, c.Status);
    EXPECT_EQ(r.Err, c.Err);
    // A workbook on standard output is checked below; other output exactly.
    if (c.Args.back() != "-" || c.Args[0] == "cells" || c.Args[0] == "csv") {
      EXPECT_EQ(r.Out, c.Out);
    }
  }
  EXPECT_FALSE(fs::exists(Dir / "o.csv"));
}

// "-o -" and OUT "-" write the workbook to standard output; "~" in an export
// line is text, and a line whose first field is quoted stays one row.
TEST_F(CliInput, WorkbooksThroughStandardStreams) {
  const TCliResult exported = Run({"export", "-o", "-"}, "a~b|\"c|d\"|x\n\"p|q\"|y\nlast\n");
  ASSERT_EQ(exported.Status, 0) << exported.Err;
  const TCliResult cells = Run({"cells", "-"}, exported.Out);
  EXPECT_EQ(cells.Out,
            "1\tA1\ttext\ta~b\n1\tB1\ttext\tc|d\n1\tC1\ttext\tx\n1\tA2\ttext\tp|q\n1\tB2\ttext\ty\n1\tA3\ttext\tlast\n");

  const TCliResult streams = Run({"streams", "-"}, exported.Out);
  EXPECT_NE(streams.Out.find("\tWorkbook\n"), std::string::npos) << streams.Out << streams.Err;

  const TCliResult imported = Run({"import", "--sep", "|", "-", "-"}, "n|7\n");
  ASSERT_EQ(imported.Status, 0) << imported.Err;
  WriteFile(Dir / "imported.xls", imported.Out);
  EXPECT_EQ(Run({"cells", (Dir / "imported.xls").string()}).Out, "1\tA1\ttext\tn\n1\tB1\tnumber\t7\n");

  WriteFile(Dir / "script.txt", "number C3 1.5\n");
  const TCliResult edited = Run({"edit", "-", "-", (Dir / "script.txt").string()}, imported.Out);
  ASSERT_EQ(edited.Status, 0) << edited.Err;
  EXPECT_EQ(Run({"cells", "-"}, edited.Out).Out, "1\tA1\ttext\tn\n1\tB1\tnumber\t7\n1\tC3\tnumber\t1.5\n");
  EXPECT_EQ(Run({"edit", "-", "-"}, imported.Out).Status, 2);
}

// /dev/zero as a text input: refused at the first line's limit, with memory
// that stays small (before, it grew to gigabytes).
TEST_F(CliInput, EndlessInputIsRefusedWithBoundedMemory) {
  for (const char* command : {"export", "import"}) {
    SCOPED_TRACE(command);
    const TCliResult r = std::string(command) == "export" ? Run({"export", "-o", P("z.xls"), "/dev/zero"})
                                                          : Run({"import", "/dev/zero", P("z.xls")});
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err, "rowvault: /dev/zero: line 1: field 1 is longer than 32,767 characters, the most a cell holds\n");
    EXPECT_FALSE(fs::exists(Dir / "z.xls"));
  }
  const TCliResult script = Run({"edit", "--new", P("z.xls"), "/dev/zero"});
  EXPECT_EQ(script.Err, "rowvault: /dev/zero: line 1: longer than 1 MiB, more than a script line holds\n");
  EXPECT_EQ(Run({"edit", "--new", P("z.xls"), P("")}).Err, "rowvault: " + P("") + ": is a directory, not a file\n");
  rusage usage{};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  // The tool alone takes about 10 MiB, under AddressSanitizer about 120 MiB;
  // before the limits it grew to gigabytes.
#if defined(__SANITIZE_ADDRESS__)
  constexpr long kBoundKiB = 256 * 1024;
#else
  constexpr long kBoundKiB = 64 * 1024;
#endif
  EXPECT_LT(usage.ru_maxrss, kBoundKiB) << "KiB";
}

// Input is read in pieces of 1 MiB: a line that crosses a piece's end is
// checked as a whole line is (quotes and fields carried over).
TEST_F(CliInput, LimitsHoldAcrossTheInputsPieces) {
  std::string head;
  for (int i = 0; i < 40; ++i) head += std::string(26000, 'h') + "\n";  // the next line crosses 1 MiB
  std::string wide;  // 256 quoted fields of 5,001 characters, the last a quote
  for (int f = 0; f < 256; ++f) wide += (f ? "|\"" : "\"") + std::string(5000, 'x') + "\"\"\"";
  const struct {
    std::string Line;
    std::string Err;
  } cases[] = {
      {wide, ""},
      {wide + "|x", "rowvault: <standard input>: line 41: Invalid Column (256)\n"},
      {wide + "y", "rowvault: <standard input>: line 41: Invalid Column (256)\n"},  // text after a closing quote
      {wide.substr(0, wide.size() - 3) + std::string(27768, 'x') + "\"",
       "rowvault: <standard input>: line 41: field 256 is longer than 32,767 characters, the most a cell holds\n"},
  };
  for (const auto& c : cases) {
    const TCliResult r = Run({"export", "-o", P("w.xls")}, head + c.Line + "\nlast\n");
    EXPECT_EQ(r.Err, c.Err);
    EXPECT_EQ(r.Status, c.Err.empty() ? 0 : 1);
  }
}

TEST_F(CliInput, HelpFitsEightyColumnsAndShowsAnExample) {
  const TCliResult help = Run({"--help"});
  ASSERT_EQ(help.Status, 0);
  std::vector<std::string> commands;
  bool inList = false;
  size_t start = 0;
  for (size_t end; (end = help.Out.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = help.Out.substr(start, end - start);
    EXPECT_LE(line.size(), 80u) << line;
    if (line == "Commands:") inList = true;
    else if (line.empty()) inList = false;
    else if (inList) commands.push_back(line.substr(2, line.find(' ', 2) - 2));
  }
  ASSERT_FALSE(commands.empty());
  for (const std::string& c : commands) {
    const TCliResult r = Run({c, "--help"});
    EXPECT_EQ(r.Status, 0) << c;
    EXPECT_NE(r.Out.find("Example"), std::string::npos) << c;
    for (size_t s = 0, e; (e = r.Out.find('\n', s)) != std::string::npos; s = e + 1)
      EXPECT_LE(e - s, 80u) << c << ": " << r.Out.substr(s, e - s);
  }
}

// Two edits of one file in place at the same time: each keeps the other's
// change (without the lock, one of them was lost).
TEST_F(CliInput, ConcurrentEditsInPlaceLoseNothing) {
  const std::string book = P("shared.xls");
  ASSERT_EQ(Run({"new", book}).Status, 0);
  constexpr int kRuns = 8;
  for (int i = 0; i < kRuns; ++i) WriteFile(Dir / ("s" + std::to_string(i)), "number A" + std::to_string(i + 1) + " 1\n");
  // Each run's failure is written down: a run that failed would look like a lost edit.
  const std::string failures = P("failures");
  std::string cmd;
  for (int i = 0; i < kRuns; ++i)
    cmd += "{ " + Quote(ROWVAULT_CLI) + " edit " + Quote(book) + " " + Quote(book) + " " +
           Quote(P(("s" + std::to_string(i)).c_str())) + " 2>>" + Quote(failures) + " || echo \"run " +
           std::to_string(i) + " failed\" >>" + Quote(failures) + "; } & ";
  cmd += "wait";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_FALSE(fs::exists(failures) && fs::file_size(failures) > 0) << ReadFile(failures);
  const TCliResult r = Run({"cells", book});
  std::string want;
  for (int i = 0; i < kRuns; ++i) want += "1\tA" + std::to_string(i + 1) + "\tnumber\t1\n";
  EXPECT_EQ(r.Out, want);
}

}  // namespace
}  // namespace rowvault
