// rowvault edit's style, format and date commands, read back with cells --styles
// and by xlrd.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/TestPython.h"
#include "tests/cli/CliTestUtil.h"

namespace {

namespace fs = std::filesystem;
using namespace rowvault::clitest;

// Applies styles, number formats and dates through edit and checks them in three ways: in the
// listing of cells --styles, in error messages that leave the old output alone, and in xlrd for
// both date systems. EditAndList runs a script into a new out.xls and returns the listing. That
// workbook stays on disk, so a test can read it again with other options.
class EditStyleCommand : public TCliTest {
protected:
  std::string EditAndList(const std::string& Script, const std::vector<std::string>& Extra = {"--styles"}) {
    TCliResult e = Run({"edit", "--new", Out().string()}, Script);
    EXPECT_EQ(e.Status, 0) << e.Err;
    std::vector<std::string> args{"cells", Out().string()};
    args.insert(args.end(), Extra.begin(), Extra.end());
    TCliResult c = Run(args);
    EXPECT_EQ(c.Status, 0) << c.Err;
    return c.Out;
  }
  fs::path Out() const { return Dir / "out.xls"; }
};

TEST_F(EditStyleCommand, StylesFormatsAndDatesListWithTheirShownText) {
  // date picks a format by what it is given: a day gets yyyy-mm-dd, a day with a time yyyy-mm-dd
  // hh:mm:ss, a time alone hh:mm:ss, and an explicit format wins. The stored value is a day count
  // with the time as a fraction, so 13:45 is 13.75/24, or 0.5729166666666666.
  const std::string script =
      "set A1 Total\n"
      "style A1:B1 bold fill=#FFFF00 border=thin align=center\n"
      "number A2 -142975\n"
      "format A2 #,##0_);(#,##0)\n"
      "set A3 $0.50\n"
      "date A4 2024-03-15\n"
      "date A5 2024-03-15T13:45:30\n"
      "date A6 13:45\n"
      "date A7 2024-03-15 d mmmm yyyy\n"
      "formula B2 =A2*2\n"
      "style B2 italic\n"
      "style C3 font=\"Times New Roman\" size=14 color=#123456\n";
  // The last three fields are result, style and shown text. B1 and C3 have no value and list
  // because they carry a style. With --styles the formula has a computed result, -142975 times 2.
  // The blank after $0.50 is the width of a closing bracket, which _) in the format reserves.
  EXPECT_EQ(EditAndList(script),
            "1\tA1\ttext\tTotal\t\tbold fill=yellow border=thin align=center\tTotal\n"
            "1\tB1\tblank\t\t\tbold fill=yellow border=thin align=center\t\n"
            "1\tA2\tnumber\t-142975\t\tformat=#,##0_);(#,##0)\t(142,975)\n"
            "1\tB2\tformula\t=A2*2\tnumber:-285950\titalic\t-285950\n"
            "1\tA3\tnumber\t0.5\t\tformat=$#,##0.00_);[Red]\\\\($#,##0.00\\\\)\t$0.50 \n"
            "1\tC3\tblank\t\t\tfont=\"Times New Roman\" size=14 color=#123456\t\n"
            "1\tA4\tnumber\t45366\t\tformat=yyyy-mm-dd\t2024-03-15\n"
            "1\tA5\tnumber\t45366.57326388889\t\tformat=\"yyyy-mm-dd hh:mm:ss\"\t2024-03-15 13:45:30\n"
            "1\tA6\tnumber\t0.5729166666666666\t\tformat=hh:mm:ss\t13:45:00\n"
            "1\tA7\tnumber\t45366\t\tformat=\"d mmmm yyyy\"\t15 March 2024\n");
  // Without --styles the listing is as it was: no blank cells, four fields.
  TCliResult c = Run({"cells", Out().string()});
  EXPECT_EQ(c.Out.substr(0, c.Out.find('\n') + 1), "1\tA1\ttext\tTotal\n");
}

TEST_F(EditStyleCommand, BadStylesAndDatesNameTheLineAndLeaveTheOutputAlone) {
  // The messages tell a wrong shape from a wrong value: 15/03/2024 is not taken as a date at all,
  // while 2023-02-29 parses and then fails because 2023 is no leap year, with midnight filled in.
  // Rows count from 0, so A70000 reports 69999.
  const struct {
    const char* Line;
    const char* Message;
  } cases[] = {
      {"style A1 bold colour=red", "line 2: Invalid cell style \"colour=red\"\n"},
      {"style A1:B bold", "line 2: not a cell address: \"B\"\n"},
      {"style A1", "line 2: usage: style A1[:D9] KEY=VALUE...\n"},
      {"date A1 2023-02-29", "line 2: Invalid date \"2023-02-29 00:00:00\"\n"},
      {"date A1 15/03/2024", "line 2: not a date or time: \"15/03/2024\"\n"},
      {"date A1 2024-03-15T25:00", "line 2: Invalid date \"2024-03-15 25:00:00\"\n"},
      {"format A70000 0.00", "line 2: Invalid Row (69999)\n"},
  };
  for (const auto& c : cases) {
    // Written anew for each case, so a case that changed the file cannot make the next one fail.
    WriteFile(Out(), "old");
    TCliResult r = Run({"edit", "--new", Out().string()}, std::string("set A1 1\n") + c.Line + "\n");
    EXPECT_EQ(r.Status, 1) << c.Line;
    EXPECT_NE(r.Err.find(c.Message), std::string::npos) << c.Line << ": " << r.Err;
    EXPECT_EQ(ReadFile(Out()), "old") << c.Line;
  }
}

TEST_F(EditStyleCommand, XlrdReadsTheFormatsAndDatesInBothSystems) {
  // A 1904 workbook from the corpus keeps its date system.
  const fs::path corpus1904 = fs::path(ROWVAULT_CORPUS_DIR) / "poi-1904DateWindowing.xls";
  for (const bool dates1904 : {false, true}) {
    // A skip ends the test here, but the pass with a new workbook has run by then, since false
    // comes first.
    if (dates1904 && !fs::exists(corpus1904)) GTEST_SKIP() << corpus1904 << " is missing";
    TCliResult e = Run({"edit", dates1904 ? corpus1904.string() : "--new", Out().string()},
                       "date H1 2024-03-15T13:45:30\n"
                       "date H2 1999-12-31\n"
                       "style H1:H2 bold italic underline=double strike color=red fill=#00FF00 border=thin "
                       "border-color=blue align=right valign=top wrap rotate=30 indent=3 locked=no hidden\n");
    ASSERT_EQ(e.Status, 0) << e.Err;
    const auto r = rowvault::testpython::RunPython(Dir, "read.py", R"(
import sys, xlrd
b = xlrd.open_workbook(sys.argv[1], formatting_info=True)
s = b.sheet_by_index(0)
for r in (0, 1):
    c = s.cell(r, 7)
    xf = b.xf_list[c.xf_index]
    f = b.font_list[xf.font_index]
    print(b.datemode, xlrd.xldate_as_datetime(c.value, b.datemode).isoformat(), b.format_map[xf.format_key].format_str)
    print(f.weight, f.italic, f.underline_type, f.struck_out, b.colour_map[f.colour_index])
    print(xf.background.fill_pattern, b.colour_map[xf.background.pattern_colour_index],
          xf.border.left_line_style, xf.border.bottom_line_style, b.colour_map[xf.border.top_colour_index],
          xf.alignment.hor_align, xf.alignment.vert_align, xf.alignment.text_wrapped, xf.alignment.rotation,
          xf.alignment.indent_level, xf.protection.cell_locked, xf.protection.formula_hidden)
)",
                                                     {Out().string()});
    ASSERT_EQ(r.Status, 0);
    // The date system is printed first, 1 for 1904. The same day has a serial 1462 lower there, so
    // equal ISO dates show that edit wrote the serial for the workbook's own system.
    const std::string mode = dates1904 ? "1 " : "0 ";
    EXPECT_EQ(r.Out, mode + "2024-03-15T13:45:30 yyyy-mm-dd hh:mm:ss\n"
                     "700 1 2 1 (255, 0, 0)\n"
                     "1 (0, 255, 0) 1 1 (0, 0, 255) 3 0 1 30 3 0 1\n" +
                     mode + "1999-12-31T00:00:00 yyyy-mm-dd\n"
                     "700 1 2 1 (255, 0, 0)\n"
                     "1 (0, 255, 0) 1 1 (0, 0, 255) 3 0 1 30 3 0 1\n");
  }
}

}  // namespace
