// Delimited text read into a sheet (fields, quotes, line ends and column types,
// shown as the cells they become) and sheets written as delimited text.
#include "util/UTextDelim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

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
  // Declared after Adapter because it takes its address: members are built in this order and
  // destroyed in reverse, so the adapter outlives the file.
  TXLSFile File{&Adapter, true};
  TBook() {
    File.Connect();
    File.NewFile(1);
  }
  // Encodes Text as UTF-8 and reads it back through a TTextReader, so that the cases cover
  // decoding as well as the splitting into fields. Types are matched to columns from FirstCol on.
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
  // The expected text has a place for each column up to the widest row, hence the bar after z in
  // the case with quoted line breaks. An empty text and an empty cell look alike in it; that
  // ",b,\n,," stores nothing for its empty fields shows in the missing third column and second
  // row. Blanks around a number are dropped, as in "  7 ", but kept in the text " x".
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
    // Each case needs a new book: Cells shows all up to MaxRow and MaxCol, so cells left by an
    // earlier case would appear in the result.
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
  // A skipped column stays empty and does not move the later ones to the left. Columns past the
  // end of Types read as general, so the fourth 007 becomes the number 7. In the last case a falls
  // on column 2 and is skipped, b falls on column 3 as text, and the two rows above stay blank.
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
  // Makes 257 fields, one more than the 256 columns of the sheet.
  for (int i = 0; i < 256; ++i) row += u",x";
  try {
    wide.Load(u"a\n" + row);
    ADD_FAILURE() << "no failure";
  } catch (const Exception& e) {
    // The message counts columns from 0, so 256 names the 257th.
    EXPECT_EQ(e.Message(), u"Invalid Column (256)");
  }
  // Cells are stored as they are read and not taken back on failure: the last column that fits, in
  // the very row that failed, still has its value.
  EXPECT_EQ(wide.File.GetCellValue(2, 256).AsText(), u"x");
  EXPECT_EQ(wide.File.GetCellValue(1, 1).AsText(), u"a");

  TBook deep;
  // Empty lines past the last row store nothing and so do not fail.
  EXPECT_NO_THROW(deep.Load(u"a", u',', {}, 1, 65536));
  EXPECT_NO_THROW(deep.Load(u"\n\n\n", u',', {}, 1, 65536));
  // The line end moves on to row 65537, where b is a value to store and so fails, unlike the empty
  // lines before.
  EXPECT_THROW(deep.Load(u"\nb", u',', {}, 1, 65536), Exception);
}

class TextDelimFacade : public TScratchDirTest {};

TEST_F(TextDelimFacade, OpenTextAndLoadFromTextStream) {
  TXLSAdapter adapter;
  TQuireImport q(&adapter);
  const std::string bytes = "\xEF\xBB\xBFn\xC3\xA9,2\n";
  // The unnamed stream is destroyed at the end of this statement, which writes out and closes the
  // file before OpenText reads it.
  std::ofstream(Dir / "in.csv", std::ios::binary) << bytes;
  adapter.BasePathToOpen = Utf8ToUtf16(Dir.string());
  q.OpenText(u"in.csv", u',');
  EXPECT_EQ(q.GetSheetCount(), 3);
  // The name stays as it was passed, without the base path that was used to find the file.
  EXPECT_EQ(q.ActiveFileName(), u"in.csv");
  // The mark at the start made the text read as UTF-8 and did not become part of the first cell.
  EXPECT_EQ(Cells(*q.GetWorkbook()), "n\xC3\xA9|#2");

  // A stream reads as ASCII unless told otherwise, the mark then being text.
  TMemoryViewStream in(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  q.LoadFromTextStream(in, u',', {xct_text, xct_text});
  EXPECT_EQ(q.ActiveFileName(), u"");
  // Each byte above 0x7F turns into one U+FFFD: three for the mark, then n, then two for the bytes
  // of the accented letter. The 2 has no "#" because its column was read as text.
  EXPECT_EQ(Cells(*q.GetWorkbook()), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDn\xEF\xBF\xBD\xEF\xBF\xBD|2");
  // The load before this one read the stream to its end, so it has to be rewound before it can be
  // used again.
  in.Seek(0);
  // With true the mark is looked for and wins over the teAscii passed here: the text is read as
  // UTF-8 and the mark dropped.
  q.LoadFromTextStream(in, u',', true, TTextEncoding::teAscii, {xct_text, xct_text});
  EXPECT_EQ(Cells(*q.GetWorkbook()), "n\xC3\xA9|2");

  TQuireImport lone;
  in.Seek(0);
  // Two lambdas have two different types; wrapping both in std::function gives the list the single
  // element type it needs.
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
  // Reads in binary so that the CR LF line ends are compared as written.
  auto contents = [](const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  };
  TXLSAdapter adapter;
  adapter.AllowOverwritingFiles = true;
  TQuireImport q(&adapter);
  q.NewFile(1);
  // The accented letter shows what an encoding does with a character outside ASCII, and the
  // semicolon asks for quotes only where it is the separator.
  q.SetCellValue(1, 1, TVariant(u"caf\u00E9;x"));
  q.SetCellValue(1, 2, TVariant(2.5));
  q.SetCellValue(2, 2, TVariant(u"z"));

  struct TFormatCase {
    TExcelSaveFormatNative Format;
    std::string Text;
  };
  // Saved through the save format, the text is ASCII and the accented letter becomes "?". The
  // empty first cell of row 2 still gives its separator.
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
  // The callback completes the base name for each format, .xls for 0 and .csv otherwise, so one
  // call gives two files. The book.csv written just before must end up with the new text alone.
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
  // The mark is written for UTF-8 and UTF-16 only; asking for it with ASCII or ANSI changes
  // nothing. The UTF-16 start needs its length, 2 bytes of mark and 8 of text, because a literal
  // with zero bytes would otherwise end at the first of them.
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
  // Saving under a name makes that name, with its full path, the active one.
  EXPECT_EQ(q.ActiveFileName(), Utf8ToUtf16((Dir / "out.txt").string()));
  // A file that cannot be made leaves nothing beside it.
  EXPECT_THROW(q.SaveAsText(Utf8ToUtf16((Dir / "missing" / "out.txt").string()), u','), Exception);
  EXPECT_FALSE(std::filesystem::exists(Dir / "missing"));
}

// --- Writing ---------------------------------------------------------------------

class TextDelimWriting : public ::testing::Test {
protected:
  void SetUp() override {
    file.Connect();
    file.NewFile(1);
  }
  // Copies entry 15 of the format list, changes only its number format and adds it. The index
  // returned is what Put takes as XF.
  int32_t Format(std::u16string_view NumberFormat) {
    TQurFormat f = file.GetFormatList(15);
    f.Format = NumberFormat;
    return file.AddFormat(f);
  }
  void Put(int32_t Row, int32_t Col, const TVariant& v, int32_t XF = -1) {
    file.SetCellValueX(Row, Col, TXlsCellValue{v, XF});
  }
  // ASCII is the default here, so a test that puts in other characters sees "?" unless it names an
  // encoding.
  std::string Save(char16_t Delim, TTextEncoding Encoding = TTextEncoding::teAscii) {
    TMemoryStream out;
    SaveAsTextDelim(out, file, Delim, Encoding);
    return std::string(out.Data().begin(), out.Data().end());
  }
  TXLSAdapter adapter;
  TXLSFile file{&adapter, true};
};

// The function quotes whatever it gets, even an empty text. Whether a cell needs quotes is decided
// elsewhere, as the tests below show with "x;y".
TEST(QurQuotedStr, DoublesQuotes) {
  EXPECT_EQ(QurQuotedStr(u"a \"b\""), u"\"a \"\"b\"\"\"");
  EXPECT_EQ(QurQuotedStr(u""), u"\"\"");
}

TEST_F(TextDelimWriting, CellsAsTheirFormatsShowThem) {
  Put(1, 1, u"x;y");
  Put(1, 2, 0.5, Format(u"0%"));
  Put(1, 3, 41275.0, Format(u"dd/mm/yyyy"));
  Put(1, 4, 1234.5, Format(u"#,##0.00"));
  Put(2, 1, u"say \"hi\"");
  Put(2, 3, u"two\nlines");
  Put(2, 4, u"cr\rhere");
  Put(3, 2, true);
  // An empty row in the middle and empty cells keep their places.
  Put(5, 4, -5.0, Format(u"0;(0)"));
  // Quotes depend on the text as shown: 1234.5 needs them only once its format has added a comma.
  // Line breaks within a cell stay as they are, while rows end in CR LF. Row 4 has no cells but
  // still gets three separators, because the sheet is four columns wide.
  EXPECT_EQ(Save(u','),
            "x;y,50%,01/01/2013,\"1,234.50\"\r\n"
            "\"say \"\"hi\"\"\",,\"two\nlines\",\"cr\rhere\"\r\n"
            ",TRUE,,\r\n"
            ",,,\r\n"
            ",,,(5)\r\n");
  const std::string semicolon = Save(u';');
  // The first CR is the end of row 1, since the cell that holds a CR of its own is in row 2.
  EXPECT_EQ(semicolon.substr(0, semicolon.find('\r')), "\"x;y\";50%;01/01/2013;1,234.50");
  const std::string tab = Save(u'\t');
  EXPECT_EQ(tab.substr(0, tab.find('\r')), "x;y\t50%\t01/01/2013\t1,234.50");
}

TEST_F(TextDelimWriting, EncodingsAndWhatTheyCannotHold) {
  Put(1, 1, u"caf\u00E9 \u20AC \U0001F600");
  // The surrogate pair is one character and gives one "?", not two.
  EXPECT_EQ(Save(u','), "caf? ? ?\r\n");
  EXPECT_EQ(Save(u',', TTextEncoding::teUtf8), "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\r\n");
  EXPECT_EQ(Save(u',', TTextEncoding::teAnsi), "caf\xE9 \x80 ?\r\n");
  // Eleven UTF-16 units with the line end make 22 bytes; the length is given because of the zero
  // bytes among them.
  EXPECT_EQ(Save(u',', TTextEncoding::teUtf16LE), std::string("c\0a\0f\0\xE9\0 \0\xAC\x20 \0=\xD8\0\xDE\r\0\n\0", 22));
}

TEST_F(TextDelimWriting, DateSystemAndRanges) {
  Put(1, 1, 0.0, Format(u"yyyy-mm-dd"));
  Put(2, 2, 2.0);
  file.SetOptions1904Dates(true);
  // The date system matters only to the cell shown as a date; the plain 2 is the same under both.
  EXPECT_EQ(Save(u','), "1904-01-01,\r\n,2\r\n");
  file.SetOptions1904Dates(false);
  EXPECT_EQ(Save(u','), "1899-12-30,\r\n,2\r\n");
  TMemoryStream out;
  // The range is given as left, top, right, bottom. Its column 3 and row 3 lie outside the used
  // cells and come out empty rather than being cut off.
  SaveRangeAsTextDelim(out, file, u',', TXlsCellRange{2, 2, 3, 3});
  EXPECT_EQ(std::string(out.Data().begin(), out.Data().end()), "2,\r\n,\r\n");
}

TEST_F(TextDelimWriting, EmptySheetWritesNothing) { EXPECT_EQ(Save(u','), ""); }

// A sheet large enough for the worker threads gives the text that rendering it
// row by row gives.
TEST_F(TextDelimWriting, LargeSheetAsRowByRow) {
  const int32_t date = Format(u"d/m/yy h:mm AM/PM"), money = Format(u"\"$\"#,##0.00;[Red]-\"$\"#,##0.00");
  const int32_t rows = 20000;
  for (int32_t r = 1; r <= rows; ++r) {
    Put(r, 1, u"row " + Utf8ToUtf16(std::to_string(r)) + (r % 7 == 0 ? u",x" : u""));
    Put(r, 2, 40000 + r / 24.0, date);
    // Negative below row 10000, so both sections of the format are used: row 7 holds -9993 * 1.25
    // = -12491.25.
    Put(r, 3, (r - 10000) * 1.25, money);
    // Only every third row reaches column 12, yet all rows are written that wide: row 7 has three
    // values and then nine separators.
    if (r % 3 == 0) Put(r, 12, r * 1.0);
  }
  const std::string whole = Save(u',');
  std::string byRow;
  for (int32_t r = 1; r <= rows; ++r) {
    TMemoryStream out;
    // Names all twelve columns so that a row without a cell in the last one is as wide as in the
    // whole sheet.
    SaveRangeAsTextDelim(out, file, u',', TXlsCellRange{1, r, 12, r});
    byRow.append(out.Data().begin(), out.Data().end());
  }
  EXPECT_EQ(whole.size(), byRow.size());
  // Compared as a condition, so that a failure does not print both texts, each 20000 rows long.
  EXPECT_TRUE(whole == byRow);
  EXPECT_NE(whole.find("\"row 7,x\",6/7/09 7:00 AM,\"-$12,491.25\",,,,,,,,,\r\n"), std::string::npos);
}

// The UTF-8 text, converted from the string table's images by the render
// threads, is the UTF-16 text converted: for separators, quotes, line breaks,
// 8-bit and 16-bit texts, pairs and lone surrogates, texts in a text format,
// and on worker threads.
std::string Utf16LEToUtf8(const std::string& Bytes) {
  std::u16string text;
  // The low byte comes first: AC 20 gives U+20AC. The casts to uint8_t keep bytes above 0x7F from
  // turning negative where char is signed.
  for (size_t i = 0; i + 1 < Bytes.size(); i += 2)
    text += static_cast<char16_t>(static_cast<uint8_t>(Bytes[i]) | (static_cast<uint8_t>(Bytes[i + 1]) << 8));
  std::string out;
  EncodeText(text, TTextEncoding::teUtf8, out);
  return out;
}

TEST_F(TextDelimWriting, Utf8AsTheUtf16TextConverted) {
  const int32_t text = Format(u"@"), quoted = Format(u"\"<\"@\">\"");
  const std::vector<std::u16string> texts = {
      u"plain",         u"x,y",           u"x;y",          u"say \"hi\"", u"two\nlines", u"cr\rhere",
      u"na\u00EFve",    u"\u041F\u0440\u0438", u"\U0001F600",   u"lone \xD83D", u"\xDE00 low", u"end \xD83D",
      u"",              u"tab\there",     u"\u00FF\u0100"};
  const int32_t rows = 15000;  // past the worker threads' threshold
  // There are 15 texts, an odd number, so each of them meets both the odd rows with the plain text
  // format and the even rows with the one that adds brackets. Column 1 repeats the same texts,
  // while the row number makes those of column 2 differ.
  for (int32_t r = 1; r <= rows; ++r) {
    const std::u16string& t = texts[static_cast<size_t>(r) % texts.size()];
    Put(r, 1, t);
    Put(r, 2, t + u"|" + Utf8ToUtf16(std::to_string(r)));
    Put(r, 3, t, r % 2 ? text : quoted);
    if (r % 5 == 0) Put(r, 4, r * 0.5);
    if (r % 7 == 0) Put(r, 16, true);
  }
  for (const char16_t delim : {u',', u';', u'\t', u'|'}) {
    const std::string utf8 = Save(delim, TTextEncoding::teUtf8);
    EXPECT_TRUE(utf8 == Utf16LEToUtf8(Save(delim, TTextEncoding::teUtf16LE))) << static_cast<int>(delim);
  }
  // Equal results could both be wrong, so one is checked by itself: a lone surrogate becomes "?"
  // and keeps the brackets its format adds.
  EXPECT_NE(Save(u',', TTextEncoding::teUtf8).find("<lone ?>"), std::string::npos);
}

TEST(TextDelimCorpus, Utf8AsTheUtf16TextConverted) {
  for (const auto& entry : std::filesystem::directory_iterator(ROWVAULT_CORPUS_DIR)) {
    if (entry.path().extension() != ".xls") continue;
    TXLSAdapter adapter;
    TXLSFile file(&adapter, true);
    file.Connect();
    try {
      file.OpenFile(Utf8ToUtf16(entry.path().string()));
    } catch (const std::exception&) {
      continue;  // damaged, encrypted or another format
    }
    for (int32_t s = 1; s <= file.SheetCount(); ++s) {
      file.SetActiveSheet(s);
      // Turns an exception into a text with a fixed start, so that the outcomes of both encodings
      // can be compared even when a sheet cannot be written.
      auto save = [&](TTextEncoding e) {
        TMemoryStream out;
        try {
          SaveAsTextDelim(out, file, u',', e);
        } catch (const std::exception& x) {
          return std::string("failed: ") + x.what();
        }
        return std::string(out.Data().begin(), out.Data().end());
      };
      const std::string utf8 = save(TTextEncoding::teUtf8), utf16 = save(TTextEncoding::teUtf16LE);
      // If either save failed, both must have failed with the same message. The sheet is then
      // left, as a message is not UTF-16 and must not be converted like one.
      if (utf8.rfind("failed: ", 0) == 0 || utf16.rfind("failed: ", 0) == 0) {
        EXPECT_EQ(utf8, utf16) << entry.path();
        continue;
      }
      EXPECT_TRUE(utf8 == Utf16LEToUtf8(utf16))
          << entry.path() << " sheet " << s;
    }
  }
}

// Some writers leave the column span of their ROW records at 0; the cells count.
TEST(TextDelimCorpus, CellsBeyondWhatRowRecordsClaim) {
  TXLSAdapter adapter;
  TXLSFile file(&adapter, true);
  file.Connect();
  file.OpenFile(Utf8ToUtf16(ROWVAULT_CORPUS_DIR "/poi-52447.xls"));
  // The width has to come from the cells themselves, as the ROW records of this workbook do not
  // give it.
  EXPECT_EQ(file.MaxCol(), 14);
  TMemoryStream out;
  SaveAsTextDelim(out, file, u',');
  const std::string text(out.Data().begin(), out.Data().end());
  EXPECT_NE(text.find(",17.5,12.1,"), std::string::npos);
  // Its texts come after MULBLANK records over the same cells.
  EXPECT_NE(text.find("MOF-18HFN1-MS0W"), std::string::npos);
}

}  // namespace
}  // namespace rowvault
