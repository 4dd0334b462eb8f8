// Formula cells and defined names through the XLS file object, on new workbooks,
// small fixtures and the whole corpus.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "adapter/XLSAdapter.h"
#include "formula/UXlsFormula.h"
#include "records/UExcelRecords.h"
#include "sheet/UXlsSheet.h"
#include "tests/TestPython.h"
#include "tests/TestScratchDir.h"
#include "tests/records/RecordTestUtil.h"
#include "tests/records/WorkbookTestUtil.h"
#include "util/UQurMessages.h"

namespace rowvault {
namespace {

using TBytes = std::vector<uint8_t>;

std::string U8(const std::u16string& s) { return Utf16ToUtf8(s); }

struct TBook {
  TBook() : F(&Adapter) { F.Connect(); }
  void New() { F.NewFile(1); }
  void Load(const TBytes& doc) {
    F.Disconnect();
    F.Connect();
    TMemoryViewStream in(doc.data(), doc.size());
    F.LoadFromStream(in);
  }
  TBytes Save() {
    TMemoryStream out;
    F.SaveAsXls(u"", &out);
    return out.TakeData();
  }
  TXLSAdapter Adapter;
  TXLSFile F;
};

TBytes ReadFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

class XLSFileFormulas : public TScratchDirTest {};

TEST_F(XLSFileFormulas, FormulasAndNamesOfANewWorkbook) {
  TBook b;
  b.New();
  b.F.SetCellValue(1, 1, TVariant(2.0));
  b.F.SetCellValue(2, 1, TVariant(3.0));
  TXlsNamedRange sales;
  sales.Name = u"Sales";
  sales.RangeFormula = u"  =$A$1:$A$2 ";
  b.F.AddRange(sales);
  EXPECT_EQ(sales.NameSheetIndex, 0);  // given back as it came
  TXlsNamedRange local;
  local.Name = u"Rate";
  local.RangeFormula = u"='Sheet1'!$B$7";
  local.NameSheetIndex = 1;
  b.F.AddRange(local);

  b.F.SetCellFormula(3, 1, u"=SUM(Sales)*2");
  b.F.SetCellFormulaX(4, 1, u"=A1&\"x\"", TVariant(u"2x"));
  b.F.SetCellFormulaX(5, 1, u"=Rate+1", TVariant(7.5));
  EXPECT_EQ(recordtest::FailureOf([&] { b.F.SetCellFormula(6, 1, u"=SUM(A1"); }).empty(), false);
  EXPECT_TRUE(b.F.GetCellValueX(6, 1).Value.IsEmpty());  // a refused formula leaves nothing
  EXPECT_EQ(b.F.GetCellFormula(1, 1), u"");
  EXPECT_EQ(b.F.GetCellFormula(9, 9), u"");

  auto check = [&](const char* When, bool Results) {
    SCOPED_TRACE(When);
    EXPECT_EQ(U8(b.F.GetCellFormula(3, 1)), "=SUM(Sales)*2");
    EXPECT_EQ(U8(b.F.GetCellFormula(4, 1)), "=A1&\"x\"");
    EXPECT_EQ(U8(b.F.GetCellFormula(5, 1)), "=Rate+1");
    EXPECT_TRUE(b.F.GetCellValueX(4, 1).IsFormula);
    if (Results) {
      EXPECT_EQ(b.F.GetCellValue(4, 1), TVariant(u"2x"));
      // Reading a formula of a changed workbook computes it: Rate is the empty B7.
      EXPECT_EQ(b.F.GetCellValue(5, 1), TVariant(1.0));
    }
    ASSERT_EQ(b.F.GetExcelNameCount(), 2);
    EXPECT_EQ(U8(b.F.GetRangeName(1)), "Sales");
    EXPECT_EQ(U8(b.F.GetRangeFormula(1)), "='Sheet1'!$A$1:$A$2");
    EXPECT_EQ(b.F.GetRangeLocalSheet(1), 0);
    EXPECT_EQ(b.F.GetRangeSheet(1), 1);
    EXPECT_EQ(std::vector<int>({b.F.GetRangeR1(1), b.F.GetRangeC1(1), b.F.GetRangeR2(1), b.F.GetRangeC2(1)}),
              std::vector<int>({1, 1, 2, 1}));
    EXPECT_EQ(U8(b.F.GetRangeName(2)), "Rate");
    EXPECT_EQ(b.F.GetRangeLocalSheet(2), 1);
    EXPECT_EQ(U8(b.F.GetRangeFormula(2)), "='Sheet1'!$B$7");
  };
  check("in memory", true);
  // Saved without recalculation, the cached results travel with the formulas.
  b.F.SetInvalidateFormulas(false);
  TBytes doc = b.Save();
  b.Load(doc);
  check("reloaded", true);

  // A single reference grows into an area when a corner is set; the names'
  // list follows the record's new size (the save below checks it).
  b.F.SetRangeR2(2, 9);
  EXPECT_EQ(U8(b.F.GetRangeFormula(2)), "='Sheet1'!$B$7:$B$9");
  b.F.SetRangeC1(1, 3);
  b.F.SetBounds(1);
  EXPECT_EQ(b.F.GetFirstColumn(), 3);
  EXPECT_EQ(recordtest::FailureOf([&] { b.F.GetRangeName(3); }),
            "The index \"3\" of the property \"Name Index\" is not in the range 1-2");
  // Replacing a name of the same text in any case keeps the count.
  TXlsNamedRange again;
  again.Name = u"SALES";
  again.RangeFormula = u"=$C$1";
  b.F.AddRange(again);
  EXPECT_EQ(b.F.GetExcelNameCount(), 2);
  EXPECT_EQ(U8(b.F.GetRangeFormula(1)), "='Sheet1'!$C$1");
  doc = b.Save();
  b.Load(doc);
  EXPECT_EQ(U8(b.F.GetRangeFormula(2)), "='Sheet1'!$B$7:$B$9");
  EXPECT_EQ(U8(b.F.GetCellFormula(5, 1)), "=Rate+1");
  // Saved after changes, formulas carry no results (they are calculated on opening).
  EXPECT_EQ(b.F.GetCellValue(4, 1), TVariant(u"#NULL!"));

  // An independent reader sees the formula cells and the names.
  const std::filesystem::path file = Dir / "new.xls";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(doc.data()), static_cast<std::streamsize>(doc.size()));
  const auto run = testpython::RunPython(Dir, "read.py", R"(
import sys, xlrd
b = xlrd.open_workbook(sys.argv[1])
s = b.sheet_by_index(0)
print(sorted(n.name for n in b.name_obj_list), s.cell(0, 0).value, s.cell(3, 0).ctype)
)", {file.string()});
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Out, "['Rate', 'SALES'] 2.0 5\n");  // the replacing name's text; 5: a cached error
}

// A workbook whose only formula is =A1+1 at B1, as the engine writes it.
TBytes OneFormula() {
  TBook b;
  b.New();
  b.F.SetCellValue(1, 1, TVariant(1.0));
  b.F.SetCellFormulaX(1, 2, u"=A1+1", TVariant(2.0));
  b.F.SetInvalidateFormulas(false);
  return b.Save();
}

// The offset of the FORMULA record of B1 (=A1+1: 9 token bytes) in the document.
size_t FormulaAt(const TBytes& doc) {
  const TBytes head = {0x06, 0x00, 31, 0x00, 0, 0, 1, 0};
  auto it = std::search(doc.begin(), doc.end(), head.begin(), head.end());
  EXPECT_NE(it, doc.end());
  return static_cast<size_t>(it - doc.begin());
}

// A name local to one sheet, used on another, reads with its sheet: the same
// text alone is the other sheet's own name. Both forms read back as written.
TEST_F(XLSFileFormulas, SheetLocalNamesUsedElsewhereReadWithTheirSheet) {
  TBook b;
  b.F.NewFile(2);
  for (int32_t sheet : {1, 2}) {
    TXlsNamedRange n;
    n.Name = u"NR_To_A1";
    n.RangeFormula = sheet == 1 ? u"='Sheet1'!$A$1" : u"='Sheet2'!$B$2";
    n.NameSheetIndex = sheet;
    b.F.AddRange(n);
  }
  b.F.SetActiveSheet(2);
  b.F.SetCellFormula(1, 1, u"=NR_To_A1+1");
  b.F.SetCellFormula(2, 1, u"=Sheet1!nr_to_a1+1");
  EXPECT_EQ(U8(b.F.GetCellFormula(1, 1)), "=NR_To_A1+1");
  EXPECT_EQ(U8(b.F.GetCellFormula(2, 1)), "='Sheet1'!NR_To_A1+1");
  TBook again;
  again.Load(b.Save());
  again.F.SetActiveSheet(2);
  EXPECT_EQ(U8(again.F.GetCellFormula(2, 1)), "='Sheet1'!NR_To_A1+1");
  again.F.SetCellFormula(3, 1, again.F.GetCellFormula(2, 1));
  EXPECT_EQ(again.F.GetCellFormula(3, 1), again.F.GetCellFormula(2, 1));
}

TEST_F(XLSFileFormulas, OlderFormulaIdIsReadAndWrittenAsFormula) {
  TBytes doc = OneFormula();
  const size_t at = FormulaAt(doc);
  doc[at + 1] = 0x04;  // 0x0406
  TBook b;
  b.Load(doc);
  EXPECT_EQ(U8(b.F.GetCellFormula(1, 2)), "=A1+1");
  EXPECT_EQ(b.F.GetCellValue(1, 2), TVariant(2.0));
  const TBytes saved = b.Save();
  const workbooktest::TRaws recs = workbooktest::Split(workbooktest::StreamOf(saved));
  const std::vector<uint16_t> ids = workbooktest::Ids(recs);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), uint16_t{0x0406}), 0);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), xlr_FORMULA), 1);
}

TEST_F(XLSFileFormulas, BadTokensFailOnlyTheirCell) {
  struct TCase {
    const char* Name;
    size_t Offset;  // from the record header
    uint8_t Byte;
    std::string Failure;
  };
  // Tokens at header + 4 + 22: ptgRef (5 bytes), ptgInt (3), ptgAdd.
  const TCase cases[] = {
      {"unknown token", 4 + 22 + 5, 0x26, "Error reading formula, Token Id: 0x26 is not supported"},
      {"token length past the record", 4 + 20, 0x40, "*"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBytes doc = OneFormula();
    doc[FormulaAt(doc) + c.Offset] = c.Byte;
    TBook b;
    b.Load(doc);
    EXPECT_TRUE(b.F.GetCellValueX(1, 2).IsFormula);
    const std::string failure = recordtest::FailureOf([&] { b.F.GetCellFormula(1, 2); });
    if (c.Failure == "*") EXPECT_NE(failure, "<no failure>");
    else EXPECT_EQ(failure, c.Failure);
    EXPECT_EQ(b.F.GetCellValue(1, 1), TVariant(1.0));
    // Kept as bytes: saved as loaded.
    const TBytes saved = b.Save();
    TBook again;
    again.Load(saved);
    EXPECT_EQ(recordtest::FailureOf([&] { again.F.GetCellFormula(1, 2); }), failure);
  }
}

std::vector<std::string> Biff8Files() {
  std::vector<std::string> files;
  std::ifstream manifest(std::filesystem::path(ROWVAULT_CORPUS_DIR) / "MANIFEST.tsv");
  std::string line;
  while (std::getline(manifest, line)) {
    const auto tab = line.find('\t');
    if (tab != std::string::npos && line.substr(line.rfind('\t') + 1) == "biff8") files.push_back(line.substr(0, tab));
  }
  return files;
}

struct TFormulaCell {
  TBytes Rpn;  // token length, tokens, array data
  TVariant Value;
  bool operator==(const TFormulaCell&) const = default;
};
using TFormulaCells = std::map<std::tuple<int, int, int>, TFormulaCell>;

TFormulaCells FormulasOf(TWorkbook& w) {
  TFormulaCells r;
  for (int32_t s = 0; s < w.SheetCount(); ++s) {
    TWorkSheet* sheet = w.GetWorkSheets(s);
    if (sheet == nullptr) continue;
    TCellList& cells = sheet->Cells();
    for (size_t row = 0; row < cells.Count(); ++row) {
      TCellRecordList* list = cells.Row(static_cast<int32_t>(row));
      if (list == nullptr) continue;
      for (size_t i = 0; i < list->Count(); ++i) {
        auto* f = dynamic_cast<TFormulaRecord*>((*list)[i]);
        if (f == nullptr) continue;
        r[{s, f->GetRow(), f->GetColumn()}] = {TBytes(f->Data.data() + 20, f->Data.data() + f->DataSize()), f->GetValue()};
      }
    }
  }
  return r;
}

// Every corpus workbook loads, formula cells and all; each formula reads as text
// or fails with a message of its own; a copy keeps every formula's tokens
// (shared ones given to their cells) and cached results, and saves no SHRFMLA.
TEST_F(XLSFileFormulas, CorpusFormulasSurviveACopy) {
  int files = 0, formulas = 0, texts = 0, failures = 0, shared = 0, names = 0, badNames = 0;
  for (const std::string& name : Biff8Files()) {
    SCOPED_TRACE(name);
    const TBytes doc = ReadFile(std::filesystem::path(ROWVAULT_CORPUS_DIR) / name);
    TBook b;
    try {
      b.Load(doc);
    } catch (const Exception&) {
      continue;  // damaged or encrypted files: refused by the reader, as before
    }
    ++files;
    TWorkbook& w = *b.F.GetTWorkbook();
    const TFormulaCells before = FormulasOf(w);
    formulas += static_cast<int>(before.size());
    for (const auto& [pos, cell] : before) {
      b.F.SetActiveSheet(std::get<0>(pos) + 1);
      try {
        const std::u16string text = b.F.GetCellFormula(std::get<1>(pos) + 1, std::get<2>(pos) + 1);
        EXPECT_EQ(text.substr(0, 1) == u"=" || text.substr(0, 2) == u"{=", true) << U8(text);
        ++texts;
      } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()), "");
        ++failures;
      }
    }
    // Every defined name lists: its formula as text or a message of its own.
    for (int32_t n = 1; n <= b.F.GetExcelNameCount(); ++n) {
      ++names;
      try {
        const std::u16string text = b.F.GetRangeFormula(n);
        EXPECT_EQ(text.substr(0, 1), u"=") << U8(text);
        EXPECT_GE(b.F.GetRangeLocalSheet(n), 0);
        b.F.GetRangeSheet(n);
      } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()), "");
        ++badNames;
      }
    }
    const workbooktest::TRaws original = workbooktest::Split(workbooktest::StreamOf(doc));
    for (const auto& r : original) shared += r.Id == xlr_SHRFMLA;

    TBytes copy;
    ASSERT_NO_THROW(copy = b.Save());
    const std::vector<uint16_t> ids = workbooktest::Ids(workbooktest::Split(workbooktest::StreamOf(copy)));
    EXPECT_EQ(std::count(ids.begin(), ids.end(), xlr_SHRFMLA), 0);
    TBook again;
    again.Load(copy);
    EXPECT_TRUE(FormulasOf(*again.F.GetTWorkbook()) == before);
  }
  RecordProperty("formulas", formulas);
  RecordProperty("decoded", texts);
  RecordProperty("undecoded", failures);
  RecordProperty("names", names);
  RecordProperty("undecodedNames", badNames);
  EXPECT_GT(files, 250);
  EXPECT_GT(formulas, 10000);
  EXPECT_GT(shared, 100);
  EXPECT_GT(texts, formulas * 9 / 10);
  EXPECT_GT(names, 5000);
  EXPECT_LT(badNames, names / 100);
}

}  // namespace
}  // namespace rowvault
