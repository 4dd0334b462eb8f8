#include "export/URowvault.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "adapter/UQuireImport.h"
#include "adapter/XLSAdapter.h"
#include "records/UExcelRecords.h"
#include "sheet/UXlsSheet.h"
#include "tests/TestScratchDir.h"
#include "util/UQurMessages.h"

namespace rowvault {
namespace {

namespace fs = std::filesystem;
using TItems = std::vector<std::u16string>;

struct TSplitCase {
  std::u16string Text;
  char16_t Delimiter;
  TItems Items;
};

TEST(DelimitedSplitter, EveryQuoteAndDelimiterRule) {
  const TSplitCase cases[] = {
      {u"", u'|', {}},
      {u"a", u'|', {u"a"}},
      {u"a|", u'|', {u"a", u""}},
      {u"|", u'|', {u"", u""}},
      {u"||", u'|', {u"", u"", u""}},
      {u"|x", u'|', {u"", u"x"}},
      {u"a||b", u'|', {u"a", u"", u"b"}},
      {u" a | b ", u'|', {u" a ", u" b "}},
      {u"\t|\r\n|\x01", u'|', {u"\t", u"\r\n", u"\x01"}},
      {std::u16string(u"a\0b|c", 5), u'|', {std::u16string(u"a\0b", 3), u"c"}},
      // Quotes.
      {u"x|\"p|q\"|y", u'|', {u"x", u"p|q", u"y"}},
      {u"x|\"a \"\"b\"\"\"", u'|', {u"x", u"a \"b\""}},
      {u"x|\"\"", u'|', {u"x", u""}},
      {u"\"\"\"\"", u'|', {u"\""}},
      {u"x|\"ab\"cd|y", u'|', {u"x", u"ab", u"cd", u"y"}},
      {u"\"a\"b\"c\"", u'|', {u"a", u"b\"c\""}},
      {u"\"a\"\"b\"c|d", u'|', {u"a\"b", u"c", u"d"}},
      {u"\"a\"|", u'|', {u"a", u""}},
      {u"\"a\"\"\"|b", u'|', {u"a\"", u"b"}},
      {u"a\"b|c\"", u'|', {u"a\"b", u"c\""}},
      // No closing quote: the rest, pairs still joined, delimiters plain.
      {u"x|\"abc", u'|', {u"x", u"abc"}},
      {u"x|\"ab", u'|', {u"x", u"ab"}},
      {u"x|\"a", u'|', {u"x", u"a"}},
      {u"x|\"", u'|', {u"x", u""}},
      {u"\"", u'|', {u""}},
      {u"\"a|b\"\"|c", u'|', {u"a|b\"|c"}},
      // The row level: "~" delimits, "|" is plain text.
      {u"a|b~c~", u'~', {u"a|b", u"c", u""}},
      {u"~", u'~', {u"", u""}},
      {u"\"p|q\"|y~z~", u'~', {u"p|q", u"|y", u"z", u""}},
      {u"\"abc|d~e~", u'~', {u"abc|d~e~"}},
      {u"a~\"b~c\"~", u'~', {u"a", u"b~c", u""}},
      // Code units right after a delimiter start the next item, whatever they are.
      {u"\U0001F600|\U0001F600x", u'|', {u"\U0001F600", u"\U0001F600x"}},
      {u"\xD83D|\xDE00", u'|', {u"\xD83D", u"\xDE00"}},
      {u"e|\u0301", u'|', {u"e", u"\u0301"}},
  };
  for (const TSplitCase& c : cases) {
    EXPECT_EQ(SplitDelimited(c.Text, c.Delimiter), c.Items) << Utf16ToUtf8(c.Text);
  }
}

TEST(DelimitedSplitter, NextReusesTheItemAndStopsAtTheEnd) {
  TDelimitedSplitter s(u"long text|\"q\"", u'|');
  std::u16string item = u"previous content that is longer";
  ASSERT_TRUE(s.Next(item));
  EXPECT_EQ(item, u"long text");
  ASSERT_TRUE(s.Next(item));
  EXPECT_EQ(item, u"q");
  EXPECT_FALSE(s.Next(item));
  EXPECT_EQ(item, u"q");
  EXPECT_FALSE(s.Next(item));
}

TEST(RowBuffer, RowsAreStoredWithTheirTerminator) {
  rowbuffer::ClearRows();
  rowbuffer::AddRow(u"a|b");
  rowbuffer::AddRow(u"");
  rowbuffer::AddRow(u"\"p|q\"|y");
  EXPECT_EQ(rowbuffer::Data(), u"a|b~~\"p|q\"|y~");
  EXPECT_EQ(SplitDelimited(rowbuffer::Data(), RowTerminator), (TItems{u"a|b", u"", u"p|q", u"|y", u""}));
  rowbuffer::ClearRows();
  EXPECT_EQ(rowbuffer::Data(), u"");
}

// The buffer keeps rows in a compact form (UTF-8, or UTF-16 once that is
// smaller): whatever it holds, the rows must come back code unit for code unit.
TEST(RowBuffer, EveryCodeUnitComesBackInEitherForm) {
  const std::u16string rows[] = {
      u"plain|ascii",
      u"Gr\u00F6\u00DFe|\u041F\u0440\u0438\u0432\u0435\u0442",
      std::u16string(u"nul\0inside", 11),
      u"\U0001F600 pair|\xD83D lone high|lone low \xDE00|\xDE00\xD83D reversed",
      u"\xD83D",  // a high surrogate right before the row terminator
      u"\uFFFF\u0800\u07FF\u0080\u007F",
  };
  // Mostly ASCII stays UTF-8; rows of CJK, 3 bytes in UTF-8, switch to UTF-16.
  const std::u16string cjk(40, u'\u6F22');
  for (bool withCjk : {false, true}) {
    SCOPED_TRACE(withCjk ? "UTF-16" : "UTF-8");
    rowbuffer::ClearRows();
    std::u16string want;
    for (int k = 0; k < 3; ++k)
      for (const std::u16string& r : rows) {
        rowbuffer::AddRow(r);
        want += r + u"~";
        if (withCjk) {
          rowbuffer::AddRow(cjk);
          want += cjk + u"~";
        }
      }
    EXPECT_EQ(rowbuffer::Data(), want);
  }
  rowbuffer::ClearRows();
  EXPECT_EQ(rowbuffer::Data(), u"");
}

// The command line adds its UTF-8 lines directly: the result must be what
// AddRow of their UTF-16 gives, malformed bytes included.
TEST(RowBuffer, Utf8RowsEqualTheirUtf16) {
  const std::string lines[] = {
      "",
      "ascii only, longer than eight bytes",
      "caf\xC3\xA9 \xD0\x9F \xE6\xBC\xA2 \xF0\x9F\x98\x80",
      "bad \xFF byte", "cut \xE6\xBC", "overlong \xC0\xAF", "surrogate \xED\xA0\x80", "too high \xF4\x90\x80\x80",
      std::string("nul\0x", 5),
  };
  for (const std::string& l : lines) {
    rowbuffer::ClearRows();
    rowbuffer::AddRowUtf8(l);
    EXPECT_EQ(rowbuffer::Data(), Utf8ToUtf16(l) + u"~") << l;
  }
  rowbuffer::ClearRows();
}

// The buffer is read back in blocks of 8 ASCII bytes, with the last block
// taken again where it overlaps: every length around the block edges, with a
// multi-byte sequence at every place, must read back what was added.
TEST(RowBuffer, TextsOfEveryLengthReadBackAroundTheBlockEdges) {
  const std::string inserts[] = {"", "\xC3\xA9", "\xE6\xBC\xA2", "\xF0\x9F\x98\x80", "\xED\xA0\x80"};
  for (size_t len = 0; len <= 26; ++len) {
    std::string ascii;
    for (size_t k = 0; k < len; ++k) ascii.push_back(static_cast<char>('A' + k % 26));
    for (const std::string& ins : inserts)
      for (size_t at = 0; at <= len; at += ins.empty() ? len + 1 : 1) {
        const std::string line = ascii.substr(0, at) + ins + ascii.substr(at);
        rowbuffer::ClearRows();
        rowbuffer::AddRowUtf8(line);
        ASSERT_EQ(rowbuffer::Data(), Utf8ToUtf16(line) + u"~") << len << " " << at << " " << ins.size();
      }
  }
  rowbuffer::ClearRows();
}

using TCellMap = std::map<std::pair<int32_t, int32_t>, std::u16string>;

class ExportRowsTest : public TScratchDirTest {
protected:
  void TearDown() override {
    TScratchDirTest::TearDown();
    rowbuffer::ClearRows();
  }

  std::u16string PathOf(const std::string& name) { return Utf8ToUtf16((Dir / name).string()); }

  // Every cell of the first sheet as the engine reads the file back; checks that
  // each is a text cell in format 15.
  TCellMap ReadBack(const std::u16string& path) {
    TXLSAdapter adapter;
    TXLSFile file(&adapter);
    file.Connect();
    file.OpenFile(path);
    EXPECT_EQ(file.SheetCount(), 1);
    TCellList& cells = file.GetTWorkbook()->GetWorkSheets(0)->Cells();
    TCellMap result;
    for (size_t r = 0; r < cells.Count(); ++r) {
      TCellRecordList* row = cells.Row(static_cast<int32_t>(r));
      if (row == nullptr) continue;
      for (size_t i = 0; i < row->Count(); ++i) {
        TCellRecord* cell = (*row)[i];
        TVariant v = cell->GetValue();
        EXPECT_TRUE(v.IsText()) << "row " << r << " column " << cell->GetColumn();
        EXPECT_EQ(cell->GetXF(), 15);
        result[{static_cast<int32_t>(r), cell->GetColumn()}] = v.AsText();
      }
    }
    return result;
  }

  std::string Contents(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

};

TEST_F(ExportRowsTest, FieldsBecomeTextCellsAtTheirRowAndColumn) {
  struct TCase {
    std::u16string Data;
    TCellMap Cells;
  };
  const TCase cases[] = {
      {u"", {}},
      {u"~~", {}},
      {u"a~~b~", {{{0, 0}, u"a"}, {{2, 0}, u"b"}}},
      {u"a|b|~|x~", {{{0, 0}, u"a"}, {{0, 1}, u"b"}, {{1, 1}, u"x"}}},
      {u"x|\"p|q\"|y~", {{{0, 0}, u"x"}, {{0, 1}, u"p|q"}, {{0, 2}, u"y"}}},
      {u"x|\"\"~12|=A1~", {{{0, 0}, u"x"}, {{1, 0}, u"12"}, {{1, 1}, u"=A1"}}},
      // A quoted field is one field, "|" and "~" in it included; quotes are
      // read once, by the fields.
      {u"\"p|q\"|y~z~", {{{0, 0}, u"p|q"}, {{0, 1}, u"y"}, {{1, 0}, u"z"}}},
      {u"\"a ~b\"|c~", {{{0, 0}, u"a ~b"}, {{0, 1}, u"c"}}},
      {u"x|\"~\"\"~\"|y~z~", {{{0, 0}, u"x"}, {{0, 1}, u"~\"~"}, {{0, 2}, u"y"}, {{1, 0}, u"z"}}},
      {u"a\"~b~", {{{0, 0}, u"a\""}, {{1, 0}, u"b"}}},
      // An unclosed quote ends with its row.
      {u"\"abc|d~e~", {{{0, 0}, u"abc|d"}, {{1, 0}, u"e"}}},
      {u"\u0416|\U0001F600~", {{{0, 0}, u"\u0416"}, {{0, 1}, u"\U0001F600"}}},
  };
  int n = 0;
  for (const TCase& c : cases) {
    const std::u16string path = PathOf("case" + std::to_string(n++) + ".xls");
    ExportRows(c.Data, path);
    EXPECT_EQ(ReadBack(path), c.Cells) << Utf16ToUtf8(c.Data);
  }
}

TEST_F(ExportRowsTest, LastRowAndColumnFit) {
  // Row 1 reaches column 256, row 65,536 holds a cell, row 65,537 is empty.
  std::u16string data(255, u'|');
  data += u"IV~";
  data += std::u16string(65534, u'~');
  data += u"last~~";
  const std::u16string path = PathOf("limits.xls");
  ExportRows(data, path);
  EXPECT_EQ(ReadBack(path), (TCellMap{{{0, 255}, u"IV"}, {{65535, 0}, u"last"}}));
}

TEST_F(ExportRowsTest, OutOfRangeFailsBeforeAnythingIsWritten) {
  std::u16string rows65536;
  for (int i = 0; i < 65536; ++i) rows65536 += u"r~";
  const std::u16string fields257(256, u'|');
  // Large enough that the fields are split on a second thread, which must stop
  // when the store fails in the middle.
  std::u16string many;
  for (int i = 0; i < 20000; ++i) many += u"field|another field~";
  const std::u16string tooLong(65536, u'L');
  const struct {
    std::u16string Data;
    std::u16string Message;
  } cases[] = {
      {rows65536 + u"x~", u"Invalid Row (65536)"},
      {rows65536 + u"|~", u"Invalid Row (65536)"},
      {u"ok~" + fields257 + u"~", u"Invalid Column (256)"},
      {u"a~" + fields257 + u"z~", u"Invalid Column (256)"},
      {many + u"a" + fields257 + u"z~" + many, u"Invalid Column (256)"},
      // A text too long for the string table fails where it stands: its
      // lookup runs ahead of the store on a thread of its own, but a bad
      // place before it, or of its own cell, still decides the message.
      {many + tooLong + u"~" + many, u"Invalid String record"},
      {many + tooLong + u"~" + fields257 + u"~", u"Invalid String record"},
      {many + fields257 + u"z~" + tooLong + u"~" + many, u"Invalid Column (256)"},
      {many + fields257 + tooLong + u"~", u"Invalid Column (256)"},
      {rows65536 + tooLong + u"~", u"Invalid Row (65536)"},
  };
  for (const auto& c : cases) {
    for (bool existing : {false, true}) {
      const fs::path target = Dir / "out.xls";
      fs::remove(target);
      if (existing) std::ofstream(target, std::ios::binary) << "keep me";
      try {
        ExportRows(c.Data, Utf8ToUtf16(target.string()));
        ADD_FAILURE() << "no failure for " << Utf16ToUtf8(c.Message);
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), c.Message);
      }
      size_t files = 0;
      for (const auto& entry : fs::directory_iterator(Dir)) {
        (void)entry;
        ++files;
      }
      EXPECT_EQ(files, existing ? 1u : 0u);
      if (existing) {
        EXPECT_EQ(Contents(target), "keep me");
      }
    }
  }
}

// Large exports are split in batches on a second thread: every cell must land
// where splitting the text directly puts it, across batch edges, with doubled
// quotes, empty fields and texts of both widths, from either buffer form.
TEST_F(ExportRowsTest, LargeExportsGiveTheCellsOfTheirText) {
  std::u16string data;
  for (int i = 0; i < 30000; ++i) {
    const std::u16string n = Utf8ToUtf16(std::to_string(i));
    switch (i % 5) {
      case 0: data += u"v" + n + u"|" + n; break;
      case 1: data += u"|\"q\"\"" + n + u"\"||x"; break;
      case 2: data += u"\u041F" + n + u"|\U0001F600"; break;
      case 3: data += u""; break;
      default: data += n + u"|" + n + u"|" + n + u"|" + std::u16string(i % 40, u'w'); break;
    }
    data += u"~";
  }
  TCellMap want;
  const std::vector<std::u16string> rows = SplitDelimited(data, u'~');
  for (size_t r = 0; r < rows.size(); ++r) {
    const std::vector<std::u16string> fields = SplitDelimited(rows[r], u'|');
    for (size_t c = 0; c < fields.size(); ++c)
      if (!fields[c].empty()) want[{static_cast<int32_t>(r), static_cast<int32_t>(c)}] = fields[c];
  }
  ASSERT_GT(want.size(), 40000u);
  ExportRows(data, PathOf("direct.xls"));
  EXPECT_EQ(ReadBack(PathOf("direct.xls")), want);
  rowbuffer::ClearRows();
  for (const std::u16string& r : rows) rowbuffer::AddRow(r);
  rowbuffer::Exportar(PathOf("buffer.xls"));
  EXPECT_EQ(Contents(Dir / "buffer.xls"), Contents(Dir / "direct.xls"));
}

// A large export finds its texts in the string table on a thread of its own
// and binds the cells to them on another: the file must be the one that
// assigning the same cells one by one through the facade gives, byte for byte,
// with texts repeated, long (past a record of the table), wide and empty.
TEST_F(ExportRowsTest, LargeExportsWriteWhatCellByCellAssignmentWrites) {
  std::u16string data;
  for (int i = 0; i < 40000; ++i) {
    const std::u16string n = Utf8ToUtf16(std::to_string(i % 997));
    data += u"same|" + n + u"||\u0416" + n + u"|\U0001F600";
    if (i % 1000 == 7) data += u"|" + std::u16string(9000 + i % 5, u'x') + u"|" + std::u16string(5000, u'\u00E9') + u"\u0100";
    if (i % 3 == 0) data += u"|" + Utf8ToUtf16(std::to_string(i)) + u"\u00FF";
    data += u"~";
  }
  ExportRows(data, PathOf("export.xls"));

  TXLSAdapter adapter;
  TQuireImport import;
  adapter.AllowOverwritingFiles = true;
  import.SetAdapter(&adapter);
  import.NewFile(1);
  const std::vector<std::u16string> rows = SplitDelimited(data, u'~');
  for (size_t r = 0; r < rows.size(); ++r) {
    const std::vector<std::u16string> fields = SplitDelimited(rows[r], u'|');
    for (size_t c = 0; c < fields.size(); ++c)
      import.SetCellValue(static_cast<int32_t>(r + 1), static_cast<int32_t>(c + 1), TVariant(fields[c]));
  }
  import.Save(PathOf("cells.xls"));
  EXPECT_EQ(Contents(Dir / "export.xls"), Contents(Dir / "cells.xls"));
}

TEST_F(ExportRowsTest, ExportarLeavesTheBufferAsItWas) {
  rowbuffer::ClearRows();
  rowbuffer::AddRow(u"a|b");
  EXPECT_THROW(rowbuffer::Exportar(PathOf("missing/out.xls")), Exception);
  EXPECT_EQ(rowbuffer::Data(), u"a|b~");
  rowbuffer::Exportar(PathOf("one.xls"));
  rowbuffer::Exportar(PathOf("two.xls"));
  EXPECT_EQ(rowbuffer::Data(), u"a|b~");
  const TCellMap want{{{0, 0}, u"a"}, {{0, 1}, u"b"}};
  EXPECT_EQ(ReadBack(PathOf("one.xls")), want);
  EXPECT_EQ(ReadBack(PathOf("two.xls")), want);
}

// The command line keeps the written workbook instead of freeing it: the file
// must be complete while the book is still held, and the same as Exportar's.
TEST_F(ExportRowsTest, KeepingTheBookWritesWhatExportarWrites) {
  rowbuffer::ClearRows();
  for (int i = 0; i < 5000; ++i) rowbuffer::AddRow(u"a" + std::u16string(i % 7, u'x') + u"|\u041F|" + std::u16string(i % 50, u'w'));
  EXPECT_THROW(rowbuffer::ExportarKeepingBook(PathOf("missing/out.xls")), Exception);
  EXPECT_FALSE(fs::exists(Dir / "missing"));
  rowbuffer::Exportar(PathOf("freed.xls"));
  {
    TExportedBook kept = rowbuffer::ExportarKeepingBook(PathOf("kept.xls"));
    EXPECT_EQ(Contents(Dir / "kept.xls"), Contents(Dir / "freed.xls"));
  }
  EXPECT_EQ(ReadBack(PathOf("kept.xls")).at({4999, 2}), std::u16string(4999 % 50, u'w'));
}

// The buffer's two forms and a text passed directly must all give the same
// workbook, byte for byte.
TEST_F(ExportRowsTest, BothBufferFormsWriteTheSameFile) {
  const std::u16string rows[] = {u"a|\"q\"\"uoted|x\"|\u041F|\U0001F600\xD83D", u"\"multi~row\"|b", u"||c|"};
  for (bool wide : {false, true}) {
    rowbuffer::ClearRows();
    std::u16string data;
    for (const std::u16string& r : rows) {
      rowbuffer::AddRow(r);
      data += r + u"~";
    }
    if (wide) rowbuffer::AddRow(std::u16string(64, u'\u6F22'));
    if (wide) data += std::u16string(64, u'\u6F22') + u"~";
    rowbuffer::Exportar(PathOf("buffer.xls"));
    ExportRows(data, PathOf("direct.xls"));
    EXPECT_EQ(Contents(Dir / "buffer.xls"), Contents(Dir / "direct.xls")) << wide;
  }
  EXPECT_EQ(ReadBack(PathOf("buffer.xls")).at({0, 1}), u"q\"uoted|x");
}

}  // namespace
}  // namespace rowvault
