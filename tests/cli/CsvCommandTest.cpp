// rowvault csv as a user meets it: a sheet of a workbook as delimited text.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "adapter/XLSAdapter.h"
#include "tests/cli/CliTestUtil.h"
#include "util/UQurMessages.h"

namespace rowvault {
namespace {

namespace fs = std::filesystem;
using namespace clitest;

// Gives each test a freshly saved two-sheet workbook. The tool reads it in a process of its own,
// so only what reached the file counts.
class CsvCommand : public TCliTest {
protected:
  void SetUp() override {
    TCliTest::SetUp();
    // Two sheets: texts, a formatted number and a date; then one text.
    TXLSAdapter adapter;
    TXLSFile file(&adapter, true);
    file.Connect();
    file.NewFile(2);
    // The format is changed and added twice, so the two entries differ only in their number
    // format.
    TQurFormat f = file.GetFormatList(15);
    f.Format = u"#,##0.00";
    const int32_t money = file.AddFormat(f);
    f.Format = u"yyyy-mm-dd";
    const int32_t date = file.AddFormat(f);
    file.SetActiveSheet(1);
    file.SetCellValue(1, 1, TVariant(u"name"));
    // Holds a non-ASCII letter, a semicolon and quotes, so one cell exercises encodings,
    // separators and quote doubling.
    file.SetCellValue(1, 2, TVariant(u"caf\u00E9; \"bar\""));
    // Value and format index are set together; csv must then write 1,234.50 and 2013-01-01 instead
    // of the raw 1234.5 and 41275.
    file.SetCellValueX(2, 1, TXlsCellValue{TVariant(1234.5), money});
    file.SetCellValueX(2, 2, TXlsCellValue{TVariant(41275.0), date});
    file.SetActiveSheet(2);
    file.SetCellValue(1, 1, TVariant(u"second"));
    file.SetActiveSheet(1);
    Xls = (Dir / "book.xls").string();
    file.SaveAsXls(Utf8ToUtf16(Xls), nullptr);
  }
  std::string Xls;
};

TEST_F(CsvCommand, WritesTheSheetAsItShows) {
  // A field is quoted when it contains the separator or a quote. 1,234.50 therefore loses its
  // quotes in the cases with ";" or a tab, while the other field keeps them for its inner quotes.
  const std::string first = "name,\"caf\xC3\xA9; \"\"bar\"\"\"\r\n\"1,234.50\",2013-01-01\r\n";
  struct TCase {
    std::vector<std::string> Args;
    std::string Out;
  };
  const TCase cases[] = {
      {{"csv", Xls}, first},
      {{"csv", "--sheet", "1", Xls}, first},
      {{"csv", "--sheet=2", Xls}, "second\r\n"},
      {{"csv", "--sep", ";", Xls}, "name;\"caf\xC3\xA9; \"\"bar\"\"\"\r\n1,234.50;2013-01-01\r\n"},
      {{"csv", "--sep", "tab", Xls}, "name\t\"caf\xC3\xA9; \"\"bar\"\"\"\r\n1,234.50\t2013-01-01\r\n"},
      {{"csv", "--encoding", "ascii", Xls}, "name,\"caf?; \"\"bar\"\"\"\r\n\"1,234.50\",2013-01-01\r\n"},
      {{"csv", "--encoding=windows-1252", Xls}, "name,\"caf\xE9; \"\"bar\"\"\"\r\n\"1,234.50\",2013-01-01\r\n"},
  };
  for (const TCase& c : cases) {
    const TCliResult r = Run(c.Args);
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, c.Out) << c.Args[1];
  }
  // Two-byte text carries its byte order mark.
  const TCliResult r = Run({"csv", "--encoding", "utf-16", "--sheet", "2", Xls});
  // The length is given because the text contains zero bytes, at which a plain literal would end:
  // 2 bytes of mark plus 8 characters of 2 bytes make 18.
  EXPECT_EQ(r.Out, std::string("\xFF\xFEs\0e\0c\0o\0n\0d\0\r\0\n\0", 18));
}

TEST_F(CsvCommand, OutputFilesAndEverySheet) {
  ASSERT_EQ(Run({"csv", Xls, "-o", (Dir / "one.csv").string()}).Status, 0);
  EXPECT_EQ(ReadFile(Dir / "one.csv").substr(0, 6), "name,\"");
  // With --all the sheet number goes before the extension, giving out-1.csv and out-2.csv, and
  // out.csv itself is not created.
  const TCliResult all = Run({"csv", "--all", "-o", (Dir / "out.csv").string(), Xls});
  ASSERT_EQ(all.Status, 0) << all.Err;
  EXPECT_EQ(ReadFile(Dir / "out-1.csv"), ReadFile(Dir / "one.csv"));
  EXPECT_EQ(ReadFile(Dir / "out-2.csv"), "second\r\n");
  EXPECT_FALSE(fs::exists(Dir / "out.csv"));
}

TEST_F(CsvCommand, WrongArgumentsAndFailuresLeaveOutAlone) {
  const fs::path out = Dir / "keep.csv";
  WriteFile(out, "old");
  struct TCase {
    std::vector<std::string> Args;
    int Status;
  };
  // Status 2 means the arguments are wrong in themselves, such as sheet 0 or --all without -o.
  // Status 1 means the run failed: sheet 3 is a valid argument, but this book has two sheets.
  const TCase cases[] = {
      {{"csv"}, 2},
      {{"csv", Xls, "--sep", "/"}, 2},
      {{"csv", Xls, "--encoding", "ebcdic"}, 2},
      {{"csv", Xls, "--sheet", "0"}, 2},
      {{"csv", Xls, "--sheet", "1", "--all", "-o", out.string()}, 2},
      {{"csv", Xls, "--all"}, 2},
      {{"csv", Xls, "--bogus"}, 2},
      {{"csv", Xls, "--sheet", "3", "-o", out.string()}, 1},
      {{"csv", (Dir / "missing.xls").string(), "-o", out.string()}, 1},
      {{"csv", (Dir / "keep.csv").string(), "-o", out.string()}, 1},
      {{"csv", Xls, "-o", Xls}, 1},
  };
  for (const TCase& c : cases) {
    const TCliResult r = Run(c.Args);
    EXPECT_EQ(r.Status, c.Status) << c.Args.back();
    EXPECT_FALSE(r.Err.empty());
    // Checked after every case, so a run that empties or replaces the output before failing is
    // caught at the case that did it.
    EXPECT_EQ(ReadFile(out), "old");
  }
  EXPECT_EQ(Run({"csv", "--help"}).Status, 0);
  // Only the output file is left in the folder: no temporary beside it.
  size_t files = 0;
  // Adds 1 for each name that does not start with a dot. The two expected are book.xls from SetUp
  // and keep.csv.
  for (const auto& e : fs::directory_iterator(Dir)) files += e.path().filename().string()[0] != '.';
  EXPECT_EQ(files, 2u);
}

}  // namespace
}  // namespace rowvault
