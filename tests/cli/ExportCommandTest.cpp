// rowvault export as a user meets it: lines in, one row per line, a workbook
// out only when everything succeeded.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "adapter/XLSAdapter.h"
#include "records/UExcelRecords.h"
#include "sheet/UXlsSheet.h"
#include "tests/cli/CliTestUtil.h"
#include "util/UQurMessages.h"

namespace rowvault {
namespace {

namespace fs = std::filesystem;
using TCellMap = std::map<std::pair<int32_t, int32_t>, std::string>;

using namespace clitest;
using TResult = TCliResult;

class ExportCommand : public TCliTest {
protected:
  // The text cells of the first sheet, read back by the engine.
  static TCellMap Cells(const fs::path& path) {
    TXLSAdapter adapter;
    TXLSFile file(&adapter);
    file.Connect();
    file.OpenFile(Utf8ToUtf16(path.string()));
    TCellList& cells = file.GetTWorkbook()->GetWorkSheets(0)->Cells();
    TCellMap result;
    for (size_t r = 0; r < cells.Count(); ++r) {
      TCellRecordList* row = cells.Row(static_cast<int32_t>(r));
      for (size_t i = 0; row != nullptr && i < row->Count(); ++i) {
        TCellRecord* cell = (*row)[i];
        result[{static_cast<int32_t>(r), cell->GetColumn()}] = Utf16ToUtf8(cell->GetValue().AsText());
      }
    }
    return result;
  }

  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Dir)) names.push_back(e.path().filename().string());
    return names;
  }

};

// LF and CR LF end lines; a lone CR is text; a last line needs no break; an
// empty line is an empty row; a byte order mark is dropped.
const std::string kText = "\xEF\xBB\xBF" "a|b\r\n\xD0\x96|\"x|y\"\n\nc\rd|\"q\"\"\"\r\nlast";
const TCellMap kCells{{{0, 0}, "a"},      {{0, 1}, "b"},    {{1, 0}, "\xD0\x96"}, {{1, 1}, "x|y"},
                      {{3, 0}, "c\rd"}, {{3, 1}, "q\""}, {{4, 0}, "last"}};

TEST_F(ExportCommand, LinesFromStandardInputOrAFileBecomeRows) {
  const fs::path out = Dir / "stdin.xls";
  TResult r = Run({"export", "-o", out.string()}, kText);
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(Cells(out), kCells);

  WriteFile(Dir / "rows.txt", kText);
  const fs::path out2 = Dir / "file.xls";
  r = Run({"export", "--output=" + out2.string(), (Dir / "rows.txt").string()});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(Cells(out2), kCells);

  // A final line break adds no row; an empty input gives an empty sheet.
  r = Run({"export", "-o", out.string()}, "a\n");
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(Cells(out), (TCellMap{{{0, 0}, "a"}}));
  r = Run({"export", "-o", out.string()}, "");
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(Cells(out), TCellMap{});
}

// Input is read in pieces (64 KiB from standard input, 1 MiB from a file): a
// line, a CR LF or a multi-byte character cut by a piece's end must come out
// whole.
TEST_F(ExportCommand, LinesCutByTheReadPiecesStayWhole) {
  std::string text;
  TCellMap want;
  int32_t row = 0;
  auto addLine = [&](const std::string& second) {
    const std::string first = std::to_string(row);
    text += first + "|" + second + "\r\n";
    want[{row, 0}] = first;
    want[{row, 1}] = second;
    ++row;
  };
  // Piece boundaries of both readers: a CR LF across the first and the third,
  // a two-byte character across the others.
  const size_t boundaries[] = {size_t{1} << 16, size_t{3} << 16, size_t{1} << 20, size_t{2} << 20};
  for (size_t k = 0; k < 4; ++k) {
    const size_t boundary = boundaries[k];
    while (text.size() + 400 < boundary) addLine("line \xD0\x96 " + std::string(static_cast<size_t>(row % 300), 'x'));
    const size_t room = boundary - 1 - text.size() - std::to_string(row).size() - 1;
    if (k % 2 == 0) addLine(std::string(room, 'f'));
    else addLine(std::string(room, 'g') + "\xD0\x96");
  }
  ASSERT_EQ(text.substr((size_t{1} << 16) - 1, 2), "\r\n");
  ASSERT_EQ(text.substr((size_t{2} << 20) - 1, 2), "\xD0\x96");
  WriteFile(Dir / "big.txt", text);
  for (bool fromStdin : {true, false}) {
    const fs::path out = Dir / "big.xls";
    TResult r = fromStdin ? Run({"export", "-o", out.string()}, text)
                          : Run({"export", "-o", out.string(), (Dir / "big.txt").string()});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(Cells(out), want) << (fromStdin ? "stdin" : "file");
  }
}

TEST_F(ExportCommand, AFailureLeavesNoNewFileAndKeepsAnOldOne) {
  const std::string fields257 = "ok\n" + std::string(256, '|') + "\n";
  const fs::path out = Dir / "out.xls";
  TResult r = Run({"export", "-o", out.string()}, fields257);
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "rowvault: <standard input>: line 2: Invalid Column (256)\n");
  EXPECT_EQ(Files(), std::vector<std::string>{});

  WriteFile(out, "keep me");
  std::string rows;
  for (int i = 0; i < 65537; ++i) rows += "r\r\n";
  r = Run({"export", "-o", out.string()}, rows);
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "rowvault: <standard input>: line 65537: Invalid Row (65536)\n");
  EXPECT_EQ(ReadFile(out), "keep me");
  EXPECT_EQ(Files(), std::vector<std::string>{"out.xls"});

  r = Run({"export", "-o", out.string(), (Dir / "missing.txt").string()});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("missing.txt"), std::string::npos) << r.Err;
  EXPECT_EQ(ReadFile(out), "keep me");

  const fs::path nowhere = Dir / "no folder" / "out.xls";
  r = Run({"export", "-o", nowhere.string()}, "a\n");
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "rowvault: No such file or directory: " + nowhere.string() + "\n");
}

// Text that is not what its encoding says is refused, naming where it broke;
// other encodings are read with --encoding.
TEST_F(ExportCommand, EncodingsAndBrokenText) {
  struct TCase {
    std::vector<std::string> Options;
    std::string Input;
    TCellMap Cells;
    std::string Err;
  };
  const TCase cases[] = {
      {{}, "ok\r\nfine|\xC3\xA9\r\nbad\xFF", {}, "The input is not valid utf-8 text: line 3, byte offset 16\n"},
      {{}, "\xEF\xBB\xBF" "a\xE2\x82", {}, "The input is not valid utf-8 text: line 1, byte offset 4\n"},
      {{}, "\xED\xA0\x80", {}, "The input is not valid utf-8 text: line 1, byte offset 0\n"},
      {{"--encoding", "windows-1252"}, "caf\xE9|\x80\n", {{{0, 0}, "caf\xC3\xA9"}, {{0, 1}, "\xE2\x82\xAC"}}, ""},
      {{"--encoding=utf-16"}, std::string("\xFE\xFF\0a\0|\0b\0\r\0\n\0c", 14),
       {{{0, 0}, "a"}, {{0, 1}, "b"}, {{1, 0}, "c"}}, ""},
      {{"--encoding", "utf-16"}, std::string("a\0\n\0\x00\xDC", 6), {},
       "The input is not valid utf-16 text: line 2, byte offset 4\n"},
      {{"--encoding", "ascii"}, "a|b\n\xC3\xA9", {}, "The input is not valid ascii text: line 2, byte offset 4\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Input);
    WriteFile(Dir / "out.xls", "old");
    std::vector<std::string> args{"export", "-o", (Dir / "out.xls").string()};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    TResult r = Run(args, c.Input);
    EXPECT_EQ(r.Err, c.Err);
    if (c.Err.empty()) {
      EXPECT_EQ(r.Status, 0);
      EXPECT_EQ(Cells(Dir / "out.xls"), c.Cells);
    } else {
      EXPECT_EQ(r.Status, 1);
      EXPECT_EQ(ReadFile(Dir / "out.xls"), "old");
    }
  }
}

TEST_F(ExportCommand, WrongArgumentsAreUsageErrors) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"export", "rows.txt", "more.txt"}, {"export", "-o"}, {"export", "-o", "", "rows.txt"},
           {"export", "-o", "a.xls", "b.txt", "c.txt"}, {"export", "--encoding", "latin-1", "-o", "a.xls"},
           {"export", "-o", "a.xls", "--encoding"}}) {
    TResult r = Run(args);
    EXPECT_EQ(r.Status, 2) << args.size();
    EXPECT_NE(r.Err.find("usage: rowvault export"), std::string::npos) << r.Err;
  }
}

}  // namespace
}  // namespace rowvault
