// rowvault cells and names on workbooks made below the command line: every
// kind of cell, escaped texts, and a formula whose tokens cannot be read.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "adapter/XLSAdapter.h"
#include "records/UExcelRecords.h"
#include "sheet/UXlsCellRecords.h"
#include "sheet/UXlsSheet.h"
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
    file.SetCellValue(3, 3, TVariant(2.5));
    auto error = std::make_unique<TBoolErrRecord>(uint16_t{2}, uint16_t{0}, uint16_t{15});
    error->SetValue(TVariant(std::u16string(u"#DIV/0!")));
    file.GetTWorkbook()->GetWorkSheets(0)->FCells.AddCell(std::move(error), 2);
    file.SaveAsXls(book.u16string(), nullptr);
  }
  // The tokens of =1+2 get an operator id that no formula has.
  std::string bytes = ReadFile(book);
  const std::string tokens("\x1E\x01\x00\x1E\x02\x00\x03", 7);
  const size_t at = bytes.find(tokens);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(bytes.find(tokens, at + 1), std::string::npos);
  bytes[at + 6] = '\x7F';
  WriteFile(book, bytes);

  TCliResult r = Run({"cells", book.string()});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out,
            "1\tA1\ttext\tline\\nbreak\\\\ and\\ttab\n"
            "1\tB1\tboolean\tFALSE\n"
            "1\tA2\tformula\t#UNREADABLE\tError reading formula, Token Id: 0x7F is not supported\n"
            "1\tB2\tformula\t=\"a\"&\"b\"\ttext:\n"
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
           "1\tB4\tformula\t=\"ABC\"&\"DEF\"\ttext:ABCDEF\n",
           "1\tB5\tformula\t=REPT(\"foo\",0)\ttext:\n",
           "1\tB6\tformula\t=2>1\tboolean:TRUE\n",
           "1\tB7\tformula\t=1/0\terror:#DIV/0!\n",
           "1\tB8\tformula\t=B2\ttext:\u041c\u041e\u0421\u041a\u0412\u0410 \u041c\u043e\u0441\u043a\u0432\u0430\n",
       })
    EXPECT_NE(r.Out.find(line), std::string::npos) << line << r.Out;

  TCliResult n = Run({"names", names.string()});
  EXPECT_EQ(n.Status, 0) << n.Err;
  EXPECT_EQ(n.Out, "NamedRangeName\t0\t=Sheet1!$A$1:$D$10\nSecondNamedRange\t0\t=Sheet1!$D$17:$G$27\n");
  TCliResult missing = Run({"names", (Dir / "missing.xls").string()});
  EXPECT_EQ(missing.Status, 1);
  EXPECT_NE(missing.Err.find("missing.xls"), std::string::npos) << missing.Err;
}

}  // namespace
