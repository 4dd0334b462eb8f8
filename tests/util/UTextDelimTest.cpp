#include "util/UTextDelim.h"

#include <gtest/gtest.h>

#include <string>

#include "adapter/XLSAdapter.h"
#include "util/UQurMessages.h"

namespace rowvault {
namespace {

class TextDelimWriting : public ::testing::Test {
protected:
  void SetUp() override {
    file.Connect();
    file.NewFile(1);
  }
  int32_t Format(std::u16string_view NumberFormat) {
    TQurFormat f = file.GetFormatList(15);
    f.Format = NumberFormat;
    return file.AddFormat(f);
  }
  void Put(int32_t Row, int32_t Col, const TVariant& v, int32_t XF = -1) {
    file.SetCellValueX(Row, Col, TXlsCellValue{v, XF});
  }
  std::string Save(char16_t Delim, TTextEncoding Encoding = TTextEncoding::teAscii) {
    TMemoryStream out;
    SaveAsTextDelim(out, file, Delim, Encoding);
    return std::string(out.Data().begin(), out.Data().end());
  }
  TXLSAdapter adapter;
  TXLSFile file{&adapter, true};
};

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
  EXPECT_EQ(Save(u','),
            "x;y,50%,01/01/2013,\"1,234.50\"\r\n"
            "\"say \"\"hi\"\"\",,\"two\nlines\",\"cr\rhere\"\r\n"
            ",TRUE,,\r\n"
            ",,,\r\n"
            ",,,(5)\r\n");
  const std::string semicolon = Save(u';');
  EXPECT_EQ(semicolon.substr(0, semicolon.find('\r')), "\"x;y\";50%;01/01/2013;1,234.50");
  const std::string tab = Save(u'\t');
  EXPECT_EQ(tab.substr(0, tab.find('\r')), "x;y\t50%\t01/01/2013\t1,234.50");
}

TEST_F(TextDelimWriting, EncodingsAndWhatTheyCannotHold) {
  Put(1, 1, u"caf\u00E9 \u20AC \U0001F600");
  EXPECT_EQ(Save(u','), "caf? ? ?\r\n");
  EXPECT_EQ(Save(u',', TTextEncoding::teUtf8), "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\r\n");
  EXPECT_EQ(Save(u',', TTextEncoding::teAnsi), "caf\xE9 \x80 ?\r\n");
  EXPECT_EQ(Save(u',', TTextEncoding::teUtf16LE), std::string("c\0a\0f\0\xE9\0 \0\xAC\x20 \0=\xD8\0\xDE\r\0\n\0", 22));
}

TEST_F(TextDelimWriting, DateSystemAndRanges) {
  Put(1, 1, 0.0, Format(u"yyyy-mm-dd"));
  Put(2, 2, 2.0);
  file.SetOptions1904Dates(true);
  EXPECT_EQ(Save(u','), "1904-01-01,\r\n,2\r\n");
  file.SetOptions1904Dates(false);
  EXPECT_EQ(Save(u','), "1899-12-30,\r\n,2\r\n");
  TMemoryStream out;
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
    Put(r, 3, (r - 10000) * 1.25, money);
    if (r % 3 == 0) Put(r, 12, r * 1.0);
  }
  const std::string whole = Save(u',');
  std::string byRow;
  for (int32_t r = 1; r <= rows; ++r) {
    TMemoryStream out;
    SaveRangeAsTextDelim(out, file, u',', TXlsCellRange{1, r, 12, r});
    byRow.append(out.Data().begin(), out.Data().end());
  }
  EXPECT_EQ(whole.size(), byRow.size());
  EXPECT_TRUE(whole == byRow);
  EXPECT_NE(whole.find("\"row 7,x\",6/7/09 7:00 AM,\"-$12,491.25\",,,,,,,,,\r\n"), std::string::npos);
}

// Some writers leave the column span of their ROW records at 0; the cells count.
TEST(TextDelimCorpus, CellsBeyondWhatRowRecordsClaim) {
  TXLSAdapter adapter;
  TXLSFile file(&adapter, true);
  file.Connect();
  file.OpenFile(Utf8ToUtf16(ROWVAULT_CORPUS_DIR "/poi-52447.xls"));
  EXPECT_EQ(file.MaxCol(), 14);
  TMemoryStream out;
  SaveAsTextDelim(out, file, u',');
  const std::string text(out.Data().begin(), out.Data().end());
  EXPECT_NE(text.find(",17.5,12.1,"), std::string::npos);
}

}  // namespace
}  // namespace rowvault
