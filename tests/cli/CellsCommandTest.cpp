// rowvault cells and names on workbooks made below the command line: every
// kind of cell, escaped texts, and a formula whose tokens cannot be read.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "adapter/XLSAdapter.h"
#include "util/UQurEncodings.h"
#include "util/UQurMessages.h"
#include "tests/cli/CliTestUtil.h"

namespace {

namespace fs = std::filesystem;
using namespace rowvault;
using namespace rowvault::clitest;

class CellsCommand : public TCliTest {};

TEST_F(CellsCommand, ListsEveryKindAndGoesOnPastAnUnreadableFormula) {
  const fs::path book = Dir / "kinds.xls";
  {
    TXLSAdapter adapter;
    TXLSFile file(&adapter, true);
    file.Connect();
    file.NewFile(1);
    file.SetActiveSheet(1);
    file.SetCellValue(1, 1, TVariant(std::u16string(u"line\nbreak\\ and\ttab")));
    file.SetCellValue(1, 2, TVariant(false));
    file.SetCellValue(1, 3, TVariant(std::u16string()));  // no cell
    file.SetCellFormula(2, 1, u"=1+2");
    file.SetCellFormula(2, 2, u"=\"a\"&\"b\"");
    file.SetCellValue(3, 1, TVariant(true));
    file.SetCellValue(3, 3, TVariant(2.5));
    file.SaveAsXls(book.u16string(), nullptr);
  }
  std::string bytes = ReadFile(book);
  // Each pattern stands once in the file and is patched in place.
  auto patch = [&](const std::string& Pattern, size_t Offset, char Value) {
    const size_t at = bytes.find(Pattern);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(bytes.find(Pattern, at + 1), std::string::npos);
    bytes[at + Offset] = Value;
  };
  // The tokens of =1+2 get an operator id that no formula has.
  patch(std::string("\x1E\x01\x00\x1E\x02\x00\x03", 7), 6, '\x7F');
  // The boolean TRUE at A3 (BOOLERR row 2, column 0) becomes the error #DIV/0!.
  const std::string boolErr("\x05\x02\x08\x00\x02\x00\x00\x00", 8);
  patch(boolErr, 10, '\x07');
  patch(boolErr, 11, '\x01');
  WriteFile(book, bytes);

  TCliResult r = Run({"cells", book.string()});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out,
            "1\tA1\ttext\tline\\nbreak\\\\ and\\ttab\n"
            "1\tB1\tboolean\tFALSE\n"
            "1\tA2\tformula\t#UNREADABLE\tError reading formula, Token Id: 0x7F is not supported\n"
            "1\tB2\tformula\t=\"a\"&\"b\"\terror:#NULL!\n"  // no result until computed
            "1\tA3\terror\t#DIV/0!\n"
            "1\tC3\tnumber\t2.5\n");
}

TEST_F(CellsCommand, CorpusFormulasWithEveryKindOfCachedResultAndNames) {
  const fs::path corpus = ROWVAULT_CORPUS_DIR;
  const fs::path formulas = corpus / "xlrd-formula_test_sjmachin.xls", names = corpus / "poi-namedinput.xls";
  if (!fs::exists(formulas) || !fs::exists(names)) GTEST_SKIP() << "corpus files missing";
  TCliResult r = Run({"cells", formulas.string()});
  ASSERT_EQ(r.Status, 0) << r.Err;
  for (const char* line : {
           "1\tB3\tformula\t=1/7\tnumber:0.14285714285714285\n",
           "1\tB4\tformula\t=\"ABC\" & \"DEF\"\ttext:ABCDEF\n",  // the spaces as typed
           "1\tB5\tformula\t=REPT(\"foo\",0)\ttext:\n",
           "1\tB6\tformula\t= 2 > 1\tboolean:TRUE\n",
           "1\tB7\tformula\t=1/0\terror:#DIV/0!\n",
           "1\tB8\tformula\t=B2\ttext:\u041c\u041e\u0421\u041a\u0412\u0410 \u041c\u043e\u0441\u043a\u0432\u0430\n",
       })
    EXPECT_NE(r.Out.find(line), std::string::npos) << line << r.Out;

  TCliResult n = Run({"names", names.string()});
  EXPECT_EQ(n.Status, 0) << n.Err;
  EXPECT_EQ(n.Out, "NamedRangeName\t0\t='Sheet1'!$A$1:$D$10\nSecondNamedRange\t0\t='Sheet1'!$D$17:$G$27\n");
  TCliResult missing = Run({"names", (Dir / "missing.xls").string()});
  EXPECT_EQ(missing.Status, 1);
  EXPECT_NE(missing.Err.find("missing.xls"), std::string::npos) << missing.Err;
}

// Shared texts are listed from the string table's UTF-8 forms, each used by
// many cells: the lines are those of the texts themselves (escapes, 8-bit and
// 16-bit texts, pairs, lone surrogates as U+FFFD), for columns past Z and rows
// past 9999, and the whole listing arrives although the process ends without
// freeing the workbook. csv of the same book gives the UTF-16 text converted.
TEST_F(CellsCommand, SharedTextsListAsTheirTextsOverALargeSheet) {
  const std::vector<std::u16string> texts = {
      u"plain", u"tab\there", u"back\\slash", u"cr\rlf\n", u"na\u00EFve", u"\u041C\u043E\u0441\u043A\u0432\u0430",
      u"\U0001F600", u"lone \xD83D", u"", u"x,\"y\""};
  const fs::path book = Dir / "texts.xls";
  std::string want;
  {
    TXLSAdapter adapter;
    TXLSFile file(&adapter, true);
    file.Connect();
    file.NewFile(1);
    file.SetActiveSheet(1);
    for (int32_t r = 1; r <= 12000; r += 7)
      for (int32_t c = 1; c <= 30; c += 3) {
        const std::u16string& t = texts[static_cast<size_t>(r + c) % texts.size()];
        if (t.empty()) continue;  // no cell
        file.SetCellValue(r, c, TVariant(t));
        std::string e;
        for (const char ch : Utf16ToUtf8(t)) {
          if (ch == '\\') e += "\\\\";
          else if (ch == '\t') e += "\\t";
          else if (ch == '\r') e += "\\r";
          else if (ch == '\n') e += "\\n";
          else e += ch;
        }
        const std::string col = c <= 26 ? std::string(1, static_cast<char>('A' + c - 1))
                                        : std::string("A") + static_cast<char>('A' + c - 27);
        want += "1\t" + col + std::to_string(r) + "\ttext\t" + e + "\n";
      }
    file.SaveAsXls(book.u16string(), nullptr);
  }
  TCliResult r = Run({"cells", book.string()});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out.size(), want.size());
  EXPECT_TRUE(r.Out == want);

  TCliResult utf8 = Run({"csv", book.string()}), utf16 = Run({"csv", "--encoding", "utf-16", book.string()});
  ASSERT_EQ(utf8.Status, 0) << utf8.Err;
  ASSERT_EQ(utf16.Status, 0) << utf16.Err;
  std::u16string wide;
  for (size_t i = 2; i + 1 < utf16.Out.size(); i += 2)  // after the byte order mark
    wide += static_cast<char16_t>(static_cast<uint8_t>(utf16.Out[i]) | (static_cast<uint8_t>(utf16.Out[i + 1]) << 8));
  std::string converted;
  EncodeText(wide, TTextEncoding::teUtf8, converted);
  EXPECT_GT(utf8.Out.size(), 100000u);
  EXPECT_TRUE(utf8.Out == converted);
}

}  // namespace
