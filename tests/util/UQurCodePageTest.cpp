#include "util/UQurCodePage.h"

#include <gtest/gtest.h>

#include <string>

#include "util/UQurMessages.h"

namespace rowvault {
namespace {

TEST(CodePage, BytesOfTheCodePagesOlderWorkbooksUse) {
  struct TCase {
    uint16_t CodePage;
    std::string Bytes;
    std::u16string Text;
  } cases[] = {
      {1252, "caf\xE9 \x80\x92\x99", u"café €’™"},
      {32769, "\x80", u"€"},                 // Excel's own number for Windows-1252
      {1251, "\xCF\xF0\xE8", u"При"},
      {1250, "\x8A\xB9", u"Šą"},
      {1253, "\xC1\xE2", u"Αβ"},
      {437, "\x81\xE1", u"üß"},
      {850, "\x9B", u"ø"},
      {932, "\x93\xFA\x96\x7B", u"日本"},
      {936, "\xD6\xD0\xCE\xC4", u"中文"},
      {949, "\xC7\xD1", u"한"},
      {950, "\xA4\xA4", u"中"},
      {32768, "\x8A", u"ä"},                 // Mac Roman
      {1200, std::string("A\0\x42\x04", 4), u"Aт"},
      {65001, "\xE2\x82\xAC", u"€"},
      // A code page nobody converts, and bytes that are no character, read as Windows-1252.
      {1, "\xE9", u"é"},
      {932, "\x81", u"\u0081"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Utf16ToUtf8(CodePageToUtf16(c.Bytes, c.CodePage)), Utf16ToUtf8(c.Text)) << "code page " << c.CodePage;
  }
  EXPECT_TRUE(CodePageKnown(1251));
  EXPECT_TRUE(CodePageKnown(932));
  EXPECT_FALSE(CodePageKnown(1));
}

}  // namespace
}  // namespace rowvault
