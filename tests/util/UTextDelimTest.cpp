// Delimited text read into a sheet: fields, quotes, line ends and column
// types, shown as the cells they become.
#include "util/UTextDelim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "adapter/UQuireImport.h"
#include "adapter/XLSAdapter.h"
#include "tests/TestScratchDir.h"
#include "tests/util/SheetCellsTestUtil.h"
#include "util/UQurMessages.h"

namespace rowvault {
namespace {

std::string Cells(TExcelFile& f) { return SheetCells(f); }

struct TBook {
  TXLSAdapter Adapter;
  TXLSFile File{&Adapter, true};
  TBook() {
    File.Connect();
    File.NewFile(1);
  }
  void Load(const std::u16string& Text, char16_t Delim = u',', const TColumnImportTypes& Types = {},
            int32_t FirstCol = 1, int32_t FirstRow = 1) {
    std::string bytes;
    EncodeText(Text, TTextEncoding::teUtf8, bytes);
    TMemoryViewStream in(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    TTextReader reader(in, TTextEncoding::teUtf8, false);
    LoadFromTextDelim(reader, File, Delim, Types, FirstCol, FirstRow);
  }
};

TEST(TextDelimReading, FieldsQuotesAndLineEnds) {
  struct TCase {
    std::u16string Text;
    std::string Cells;
  };
  const TCase cases[] = {
      {u"a,b,c\n1,2,3", "a|b|c\n#1|#2|#3"},
      {u"\"x,y\",z", "x,y|z"},
      {u"\"a \"\"b\"\"\"", "a \"b\""},
      {u"a,,c", "a||c"},
      {u",b,\n,,", "|b"},                                     // empty fields at both ends store nothing
      {u"a\r\nb\r\n", "a\nb"},                                // CR LF is one line end
      {u"a\rb\r\rc", "a\nb\n\nc"},                            // so is a lone CR
      {u"\"line\nbreak\",\"cr\r\nlf\"\nz", "line\nbreak|cr\r\nlf\nz|"},
      {u"\"ab\"cd,e", "abcd|e"},                              // text after the closing quote is kept
      {u"\"ab\" ,\"c\"\"\"", "ab |c\""},
      {u"x\"y\",z", "x\"y\"|z"},                              // a quote inside a plain field is text
      {u"a,\"never closed,\nstill", "a|never closed,\nstill"},
      {u"\"\",x", "|x"},
      {u"  7 ,true,FALSE, x", "#7|?TRUE|?FALSE| x"},
      {u"\u00E9t\u00E9,\U0001F600", "\xC3\xA9t\xC3\xA9|\xF0\x9F\x98\x80"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Text));
    TBook book;
    book.Load(c.Text);
    EXPECT_EQ(Cells(book.File), c.Cells);
  }
}

TEST(TextDelimReading, SeparatorsColumnTypesAndTheFirstCell) {
  struct TCase {
    std::u16string Text;
    char16_t Delim;
    TColumnImportTypes Types;
    int32_t FirstCol, FirstRow;
    std::string Cells;
  };
  const TCase cases[] = {
      {u"007;1.5\n008;x,y", u';', {}, 1, 1, "#7|#1.5\n#8|x,y"},
      {u"007\t007\t007\t007", u'\t', {xct_text, xct_skip, xct_general}, 1, 1, "007||#7|#7"},
      {u"a,b\nc,d", u',', {xct_skip, xct_text}, 2, 3, "||\n||\n||b\n||d"},  // types count from FirstCol
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Text));
    TBook book;
    book.Load(c.Text, c.Delim, c.Types, c.FirstCol, c.FirstRow);
    EXPECT_EQ(Cells(book.File), c.Cells);
  }
}

TEST(TextDelimReading, ACellBeyondTheSheetFailsAndKeepsWhatCameBefore) {
  TBook wide;
  std::u16string row = u"x";
  for (int i = 0; i < 256; ++i) row += u",x";
  try {
    wide.Load(u"a\n" + row);
    ADD_FAILURE() << "no failure";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Invalid Column (256)");
  }
  EXPECT_EQ(wide.File.GetCellValue(2, 256).AsText(), u"x");
  EXPECT_EQ(wide.File.GetCellValue(1, 1).AsText(), u"a");

  TBook deep;
  // Empty lines past the last row store nothing and so do not fail.
  EXPECT_NO_THROW(deep.Load(u"a", u',', {}, 1, 65536));
  EXPECT_NO_THROW(deep.Load(u"\n\n\n", u',', {}, 1, 65536));
  EXPECT_THROW(deep.Load(u"\nb", u',', {}, 1, 65536), Exception);
}

class TextDelimFacade : public TScratchDirTest {};

TEST_F(TextDelimFacade, OpenTextAndLoadFromTextStream) {
  TXLSAdapter adapter;
  TQuireImport q(&adapter);
  const std::string bytes = "\xEF\xBB\xBFn\xC3\xA9,2\n";
  std::ofstream(Dir / "in.csv", std::ios::binary) << bytes;
  adapter.BasePathToOpen = Utf8ToUtf16(Dir.string());
  q.OpenText(u"in.csv", u',');
  EXPECT_EQ(q.GetSheetCount(), 3);
  EXPECT_EQ(q.ActiveFileName(), u"in.csv");
  EXPECT_EQ(Cells(*q.GetWorkbook()), "n\xC3\xA9|#2");

  // A stream reads as ASCII unless told otherwise, the mark then being text.
  TMemoryViewStream in(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  q.LoadFromTextStream(in, u',', {xct_text, xct_text});
  EXPECT_EQ(q.ActiveFileName(), u"");
  EXPECT_EQ(Cells(*q.GetWorkbook()), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDn\xEF\xBF\xBD\xEF\xBF\xBD|2");
  in.Seek(0);
  q.LoadFromTextStream(in, u',', true, TTextEncoding::teAscii, {xct_text, xct_text});
  EXPECT_EQ(Cells(*q.GetWorkbook()), "n\xC3\xA9|2");

  TQuireImport lone;
  in.Seek(0);
  for (auto call : {std::function<void()>([&] { lone.OpenText(u"in.csv", u','); }),
                    std::function<void()>([&] { lone.LoadFromTextStream(in, u','); })}) {
    try {
      call();
      ADD_FAILURE() << "no failure";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), u"There is no Adapter linked to the report");
    }
  }
  try {
    q.OpenText(u"missing.csv", u',');
    ADD_FAILURE() << "no failure";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find(u"Can't find the file"), std::u16string::npos);
  }
}

// The save formats and the facade's text saving: separators, encodings, the
// byte order mark, and named files replaced only by complete ones.
TEST_F(TextDelimFacade, SaveFormatsAndSavingAsText) {
  auto contents = [](const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  };
  TXLSAdapter adapter;
  adapter.AllowOverwritingFiles = true;
  TQuireImport q(&adapter);
  q.NewFile(1);
  q.SetCellValue(1, 1, TVariant(u"caf\u00E9;x"));
  q.SetCellValue(1, 2, TVariant(2.5));
  q.SetCellValue(2, 2, TVariant(u"z"));

  struct TFormatCase {
    TExcelSaveFormatNative Format;
    std::string Text;
  };
  const TFormatCase formats[] = {
      {snCSVComma, "caf?;x,2.5\r\n,z\r\n"},
      {snCSVSemiColon, "\"caf?;x\";2.5\r\n;z\r\n"},
      {snTabDelimited, "caf?;x\t2.5\r\n\tz\r\n"},
  };
  for (const TFormatCase& c : formats) {
    adapter.SaveFormat = TExcelSaveFormatSet{c.Format};
    TMemoryStream out;
    q.SaveToStream(out);
    EXPECT_EQ(std::string(out.Data().begin(), out.Data().end()), c.Text);
  }
  // Two formats, a file each through the name callback.
  adapter.SaveFormat = TExcelSaveFormatSet{snXLS, snCSVComma};
  std::ofstream(Dir / "book.csv") << "old";
  q.GetWorkbook()->Save(true, Utf8ToUtf16((Dir / "book").string()),
                        [](TExcelFile&, int32_t format, std::u16string& name) { name += format == 0 ? u".xls" : u".csv"; },
                        nullptr, nullptr);
  EXPECT_EQ(contents(Dir / "book.csv"), formats[0].Text);
  EXPECT_EQ(contents(Dir / "book.xls").substr(0, 4), "\xD0\xCF\x11\xE0");

  struct TTextCase {
    bool Bom;
    TTextEncoding Encoding;
    std::string Start;
  };
  const TTextCase texts[] = {
      {false, TTextEncoding::teAscii, "caf?;"},
      {true, TTextEncoding::teAscii, "caf?;"},
      {true, TTextEncoding::teUtf8, "\xEF\xBB\xBF" "caf\xC3\xA9;"},
      {false, TTextEncoding::teUtf8, "caf\xC3\xA9;"},
      {true, TTextEncoding::teUtf16LE, std::string("\xFF\xFE" "c\0a\0f\0\xE9\0", 10)},
      {true, TTextEncoding::teAnsi, "caf\xE9;"},
  };
  for (const TTextCase& c : texts) {
    TMemoryStream out;
    q.SaveToStreamAsText(out, u',', c.Bom, c.Encoding);
    EXPECT_EQ(std::string(out.Data().begin(), out.Data().end()).substr(0, c.Start.size()), c.Start);
  }
  q.SaveAsText(Utf8ToUtf16((Dir / "out.txt").string()), u'\t', true, TTextEncoding::teUtf8);
  EXPECT_EQ(contents(Dir / "out.txt"), "\xEF\xBB\xBF" "caf\xC3\xA9;x\t2.5\r\n\tz\r\n");
  EXPECT_EQ(q.ActiveFileName(), Utf8ToUtf16((Dir / "out.txt").string()));
  // A file that cannot be made leaves nothing beside it.
  EXPECT_THROW(q.SaveAsText(Utf8ToUtf16((Dir / "missing" / "out.txt").string()), u','), Exception);
  EXPECT_FALSE(std::filesystem::exists(Dir / "missing"));
}

}  // namespace
}  // namespace rowvault
