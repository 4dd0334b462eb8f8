/*
 * Encodes formula texts into the binary tokens of an xls file and compares the bytes, the error
 * messages and the text decoded back from them. The helpers run a parser in the order it needs:
 * parse, ask for the size, copy into a buffer of that size. A fake context stands for the workbook
 * and supplies names and sheets; parsing can add sheet references to it, so table cases each get a
 * fresh one. The round trip passes the bytes to RPNToString and encodes its text again, which ties
 * encoder and decoder together.
 */
#include "formula/UXlsEncodeFormula.h"

#include <gtest/gtest.h>

#include "formula/UXlsFormulaParser.h"
#include "tests/formula/FormulaTestUtil.h"
#include "tests/records/RecordTestUtil.h"
#include "util/XlsMessages.h"

namespace rowvault {
namespace {

using namespace formulatest;
using recordtest::FailureOf;

// The length (of the tokens only), the tokens, and array constants' data.
Bytes EncodeWithLength(std::u16string_view Text, TFakeContext& Ctx) {
  TParseString p(Text, Ctx, fmValue);
  p.Parse();
  // The size is known only after Parse. It counts the two length bytes, the tokens and the array
  // data, so the buffer fits exactly what CopyToPtr writes.
  Bytes out(static_cast<size_t>(p.TotalSize()));
  p.CopyToPtr(out.data(), 0);
  return out;
}

// Drops the two length bytes in front and keeps array data at the end, so the result can be longer
// than the length field says.
Bytes Encode(std::u16string_view Text, TFakeContext& Ctx) {
  Bytes out = EncodeWithLength(Text, Ctx);
  return Bytes(out.begin() + 2, out.end());
}

// Failures then show both byte strings as readable hex instead of vector elements.
std::string Hex(const Bytes& b) {
  std::string s;
  // Two digits, a space and the terminator fill the four bytes exactly.
  char buf[4];
  for (uint8_t x : b) {
    snprintf(buf, sizeof buf, "%02X ", x);
    s += buf;
  }
  return s;
}

// Tokens are the expected bytes without the length in front; values of several bytes are little
// endian.
struct TEncodeCase {
  const char16_t* Text;
  Bytes Tokens;
};

// Operands come before their operator, so =1+2*3 is 1, 2, 3, times, plus. The same reference has a
// different token by use: A1 is 0x44 where a value is wanted and 0x24 where the reference itself
// is, as in a union; the range in TRANSPOSE is 0x65, for an array.
TEST(FormulaEncoder, TextToTokens) {
  // A cell is its token, the row in two bytes, the column and a flag byte, rows and columns
  // counted from 0. The flags are 0x80 for a relative row and 0x40 for a relative column: A1 has
  // 0xC0, A$1 has 0x40, $A1 has 0x80 and $A$1 has 0. Spaces are tokens too: 0x19, 0x40, a kind and
  // a count, where kind 0 stands before an operand or operator, 2 before an opening and 4 before a
  // closing parenthesis.
  const TEncodeCase cases[] = {
      {u"=A1", {0x44, 0, 0, 0, 0xC0}},
      {u"=$A$1", {0x44, 0, 0, 0, 0x00}},
      {u"=A$1", {0x44, 0, 0, 0, 0x40}},
      {u"=$A1", {0x44, 0, 0, 0, 0x80}},
      {u"=iv65536", {0x44, 0xFF, 0xFF, 0xFF, 0xC0}},
      {u"=SUM(A1:B2)", {0x25, 0, 0, 1, 0, 0, 0xC0, 1, 0xC0, 0x42, 1, 4, 0}},
      {u"=PI()", {0x41, 19, 0}},
      {u"=NOW()", {0x41, 74, 0}},
      {u"=1+2", {0x1E, 1, 0, 0x1E, 2, 0, 0x03}},
      {u"=1  +2", {0x1E, 1, 0, 0x1E, 2, 0, 0x19, 0x40, 0, 2, 0x03}},
      {u"=  A1", {0x19, 0x40, 0, 2, 0x44, 0, 0, 0, 0xC0}},
      {u"=70000", {0x1F, 0, 0, 0, 0, 0, 0x17, 0xF1, 0x40}},
      {u"=1.5", {0x1F, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
      {u"=1E3", {0x1E, 0xE8, 0x03}},
      {u"=-1", {0x1E, 1, 0, 0x13}},
      {u"=-+1", {0x1E, 1, 0, 0x12, 0x13}},
      {u"=-A1", {0x44, 0, 0, 0, 0xC0, 0x13}},
      {u"=A1%", {0x44, 0, 0, 0, 0xC0, 0x14}},
      {u"=2^-1", {0x1E, 2, 0, 0x1E, 1, 0, 0x13, 0x07}},
      {u"=1+2*3", {0x1E, 1, 0, 0x1E, 2, 0, 0x1E, 3, 0, 0x05, 0x03}},
      {u"=1-2-3", {0x1E, 1, 0, 0x1E, 2, 0, 0x04, 0x1E, 3, 0, 0x04}},
      {u"=1<>2", {0x1E, 1, 0, 0x1E, 2, 0, 0x0E}},
      {u"=1>=2", {0x1E, 1, 0, 0x1E, 2, 0, 0x0C}},
      {u"=1<=2", {0x1E, 1, 0, 0x1E, 2, 0, 0x0A}},
      {u"=\"a\"&\"b\"", {0x17, 1, 0, 'a', 0x17, 1, 0, 'b', 0x08}},
      {u"=\"a\"\"b\"", {0x17, 3, 0, 'a', '"', 'b'}},
      {u"=\"\u20AC\"", {0x17, 1, 1, 0xAC, 0x20}},
      {u"=(1)", {0x1E, 1, 0, 0x15}},
      {u"= ( 1 )", {0x19, 0x40, 0, 1, 0x1E, 1, 0, 0x19, 0x40, 4, 1, 0x19, 0x40, 2, 1, 0x15}},
      {u"=IF(A1,,B1)", {0x44, 0, 0, 0, 0xC0, 0x16, 0x24, 0, 0, 1, 0xC0, 0x42, 3, 1, 0}},
      {u"=IF(TRUE,1)", {0x1D, 1, 0x1E, 1, 0, 0x42, 2, 1, 0}},
      {u"=A:A", {0x45, 0, 0, 0xFF, 0xFF, 0, 0x40, 0, 0x40}},
      {u"=1:1", {0x45, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x80}},
      {u"=$B:$C", {0x45, 0, 0, 0xFF, 0xFF, 1, 0x00, 2, 0x00}},
      {u"=Sheet2!A1", {0x5A, 0, 0, 0, 0, 0, 0xC0}},
      {u"='My Sheet'!$A$1", {0x5A, 0, 0, 0, 0, 0, 0x00}},
      {u"=sheet1:sheet2!B2:C3", {0x3B + 0x20, 0, 0, 1, 0, 2, 0, 1, 0xC0, 2, 0xC0}},
      {u"='It''s'!A1", {0x5A, 0, 0, 0, 0, 0, 0xC0}},
      {u"=#N/A", {0x1C, 42}},
      {u"=#div/0!", {0x1C, 7}},
      {u"=FALSE", {0x1D, 0}},
      {u"=A1,B1", {0x44 - 0x20, 0, 0, 0, 0xC0, 0x24, 0, 0, 1, 0xC0, 0x10}},
      {u"=SUM((A1,B1))", {0x24, 0, 0, 0, 0xC0, 0x24, 0, 0, 1, 0xC0, 0x10, 0x15, 0x42, 1, 4, 0}},
      {u"=A1:B2:C3", {0x25, 0, 0, 1, 0, 0, 0xC0, 1, 0xC0, 0x24, 2, 0, 2, 0xC0, 0x11}},
      {u"=ROUND(A1,2)", {0x44, 0, 0, 0, 0xC0, 0x1E, 2, 0, 0x41, 27, 0}},
      {u"=ERROR.TYPE(#REF!)", {0x1C, 23, 0x41, 0x05, 1}},
      {u"=TRANSPOSE(A1:B2)", {0x65, 0, 0, 1, 0, 0, 0xC0, 1, 0xC0, 0x60 + 1, 83, 0}},
      {u"=INDEX(A1:B2,1,1)", {0x25, 0, 0, 1, 0, 0, 0xC0, 1, 0xC0, 0x1E, 1, 0, 0x1E, 1, 0, 0x42, 3, 29, 0}},
      {u"=DBSC(\"x\")", {0x17, 1, 0, 'x', 0x41, 215, 0}},
      {u"=SUM(Sales)", {0x23, 1, 0, 0, 0, 0x42, 1, 4, 0}},
      {u"=local*2", {0x43, 2, 0, 0, 0, 0x1E, 2, 0, 0x05}},
      {u"=IW1", {0x43, 4, 0, 0, 0}},
      {u"=.5", {0x1F, 0, 0, 0, 0, 0, 0, 0xE0, 0x3F}},
      // Intersection: a space between references; ":" binds closer, "," looser.
      {u"=A1:B2 B1:C3", {0x25, 0, 0, 1, 0, 0, 0xC0, 1, 0xC0, 0x25, 0, 0, 2, 0, 1, 0xC0, 2, 0xC0, 0x0F}},
      {u"=SUM(A:A 1:1)",
       {0x25, 0, 0, 0xFF, 0xFF, 0, 0x40, 0, 0x40, 0x25, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x80, 0x0F, 0x42, 1, 4, 0}},
      {u"=A1  B1", {0x24, 0, 0, 0, 0xC0, 0x19, 0x40, 0, 1, 0x24, 0, 0, 1, 0xC0, 0x0F}},
      {u"=A1,B1 C1", {0x24, 0, 0, 0, 0xC0, 0x24, 0, 0, 1, 0xC0, 0x24, 0, 0, 2, 0xC0, 0x0F, 0x10}},
      {u"=A1,B1:C1", {0x24, 0, 0, 0, 0xC0, 0x25, 0, 0, 0, 0, 1, 0xC0, 2, 0xC0, 0x10}},
      {u"=A1 + B1", {0x44, 0, 0, 0, 0xC0, 0x19, 0x40, 0, 1, 0x44, 0, 0, 1, 0xC0, 0x19, 0x40, 0, 1, 0x03}},  // no intersection
      // Array constants: ptgArray, then after the tokens columns - 1, rows - 1 and the values.
      {u"={1,2;3,4}", {0x60, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 1, 0, 0, 0, 0, 0, 0, 0,
                       0x40, 1, 0, 0, 0, 0, 0, 0, 0x08, 0x40, 1, 0, 0, 0, 0, 0, 0, 0x10, 0x40}},
      {u"={\"a\",true;#N/A,-1.5}", {0x60, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 2, 1, 0, 0, 'a', 4, 1, 0, 0, 0, 0, 0, 0, 0,
                                    16, 42, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xF8, 0xBF}},
      {u"=SUM({1},{2})", {0x60, 0, 0, 0, 0, 0, 0, 0, 0x60, 0, 0, 0, 0, 0, 0, 0, 0x42, 2, 4, 0, 0, 0, 0, 1, 0, 0, 0,
                          0, 0, 0, 0xF0, 0x3F, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x40}},
  };
  for (const TEncodeCase& c : cases) {
    SCOPED_TRACE(Utf8(c.Text));
    TFakeContext ctx;
    // IV is the last column, so IW1 is no cell and must be looked up as a name. The expected token
    // gives it number 4, counted from 1, behind the names the context already has.
    ctx.Names.emplace_back(u"IW1", -1);
    // Each pair is a first and last sheet, counted from 0. This one gets index 0, which is what
    // the expected tokens of =Sheet2!A1 hold.
    ctx.AddExternSheet(1, 1);
    ctx.AddExternSheet(2, 2);
    ctx.AddExternSheet(0, 1);
    ctx.AddExternSheet(3, 3);
    // The tables expect index 0 for every sheet reference, so entry 0 is changed to the sheet the
    // text names. The same pair may also stand further down; the expected tokens take the first
    // match.
    if (std::u16string_view(c.Text).find(u"My Sheet") != std::u16string_view::npos) ctx.ExternSheets[0] = {2, 2};
    if (std::u16string_view(c.Text).find(u"It''s") != std::u16string_view::npos) ctx.ExternSheets[0] = {3, 3};
    // A span from the first sheet to the second is one entry with two different ends.
    if (std::u16string_view(c.Text).find(u"sheet1:") != std::u16string_view::npos) ctx.ExternSheets[0] = {0, 1};
    EXPECT_EQ(Hex(Encode(c.Text, ctx)), Hex(c.Tokens));
  }
}

// With the flag set, references that name no sheet are put on the given one, and their relative
// parts become absolute.
TEST(FormulaEncoder, NamesAreForcedTo3D) {
  TFakeContext ctx;
  TParseString p(u"=A1+$B$2:C3", ctx, true, u"Sheet2", fmRef);
  p.Parse();
  // CopyToPtrNoLen leaves out the length, so the buffer is two bytes smaller than TotalSize.
  Bytes out(static_cast<size_t>(p.TotalSize()) - 2);
  p.CopyToPtrNoLen(out.data(), 0);
  // Both references are on Sheet2 and share one entry. ASSERT stops here because the next line
  // reads element 0.
  ASSERT_EQ(ctx.ExternSheets.size(), 1u);
  EXPECT_EQ(ctx.ExternSheets[0], (std::pair<int32_t, int32_t>{1, 1}));
  // The flag bytes are 0 even for A1 and C3, which were written as relative.
  EXPECT_EQ(Hex(out), Hex({0x5A, 0, 0, 0, 0, 0, 0x00, 0x3B + 0x20, 0, 0, 1, 0, 2, 0, 1, 0, 2, 0, 0x03}));
  // The same context is used on purpose: the entry for Sheet2 is found again, so the index is
  // still 0.
  TParseString single(u"=A1", ctx, true, u"Sheet2", fmRef);
  single.Parse();
  Bytes one(static_cast<size_t>(single.TotalSize()));
  single.CopyToPtr(one.data(), 0);
  // Alone in the formula the reference keeps the reference token 0x3A, while as an operand of + it
  // was 0x5A. The length 7 counts the token's bytes and not its own two.
  EXPECT_EQ(Hex(one), Hex({7, 0, 0x3A, 0, 0, 0, 0, 0, 0}));
}

// The message is a string of its own because most are formatted at run time.
struct TErrorCase {
  std::u16string Text;
  std::u16string Message;
};

// Positions in the messages count from 1 and include the equals sign, so the trailing space of
// "=A1 " is at 4. Names come back in upper case, but a quoted sheet name keeps its case. For a
// wrong number of arguments the message gives the least number allowed and then the number found,
// even when there are too many: 31 arguments to SUM report 0 and 31.
TEST(FormulaEncoder, ErrorsRaiseTheirMessage) {
  // Expected texts are built from the engine's own message templates, so these cases need no edit
  // when the wording of one changes.
  auto f = [](std::u16string_view m, std::initializer_list<TFmtArg> a) { return FormatMsg(m, a); };
  auto t = [](const std::u16string& s) { return TFmtArg(s); };
  // A string constant may have 255 characters; the longer one is a case that must fail.
  std::u16string s255(255, u'x'), s256(256, u'x');
  // The equals sign counts towards the length: 1 + 1022 is 1023, the longest text allowed, and the
  // next one is 1024.
  std::u16string long1023 = u"=" + std::u16string(1022, u'1');
  std::u16string long1024 = u"=" + std::u16string(1023, u'1');
  const TErrorCase cases[] = {
      {u"A1", f(msg::ErrFormulaStart, {t(u"A1")})},
      {u" =A1", f(msg::ErrFormulaStart, {t(u" =A1")})},
      {u"", f(msg::ErrFormulaStart, {t(u"")})},
      {u"=", f(msg::ErrUnexpectedEof, {t(u"=")})},
      {u"=1+", f(msg::ErrUnexpectedEof, {t(u"=1+")})},
      {u"=A1 ", f(msg::ErrUnexpectedChar, {t(u" "), 4, t(u"=A1 ")})},
      {u"=A1:B2 3", f(msg::ErrUnexpectedChar, {t(u" "), 7, t(u"=A1:B2 3")})},  // a space intersects references only
      {u"=1 C3", f(msg::ErrUnexpectedChar, {t(u" "), 3, t(u"=1 C3")})},
      {u"=)", f(msg::ErrUnexpectedChar, {t(u")"), 2, t(u"=)")})},
      {u"=1+*2", f(msg::ErrUnexpectedChar, {t(u"*"), 4, t(u"=1+*2")})},
      {u"=-", f(msg::ErrUnexpectedEof, {t(u"=-")})},
      {u"=1)", f(msg::ErrUnexpectedChar, {t(u")"), 3, t(u"=1)")})},
      {u"=1\t", f(msg::ErrUnexpectedChar, {t(u"\t"), 3, t(u"=1\t")})},
      {u"=\u0100", f(msg::ErrUnexpectedChar, {t(u"\u0100"), 2, t(u"=\u0100")})},
      {u"=(1", f(msg::ErrMissingParen, {t(u"=(1")})},
      {u"=((1)", f(msg::ErrMissingParen, {t(u"=((1)")})},
      {u"=()", f(msg::ErrUnexpectedChar, {t(u")"), 3, t(u"=()")})},
      {u"=SUM(1", f(msg::ErrUnexpectedEof, {t(u"=SUM(1")})},
      {u"=SUM(1,", f(msg::ErrUnexpectedEof, {t(u"=SUM(1,")})},
      {u"=SUM(1;2)", f(msg::ErrUnexpectedChar, {t(u";"), 7, t(u"=SUM(1;2)")})},
      {u"=\"abc", f(msg::ErrUnterminatedString, {t(u"=\"abc")})},
      {u"='Sheet1!A1", f(msg::ErrUnterminatedString, {t(u"='Sheet1!A1")})},
      {u"='Sheet1'A1", f(msg::ErrUnexpectedChar, {t(u"A"), 10, t(u"='Sheet1'A1")})},
      {u"=\"" + s256 + u"\"", msg::ErrInvalidStringRecord},
      {u"={1,2", f(msg::ErrUnexpectedEof, {t(u"={1,2")})},
      {u"={1,2;3}", f(msg::ErrUnexpectedChar, {t(u"}"), 8, t(u"={1,2;3}")})},  // rows of one length
      {u"={1,A1}", f(msg::ErrUnexpectedChar, {t(u"A"), 5, t(u"={1,A1}")})},
      {u"=#FOO", f(msg::ErrUnexpectedId, {t(u"#FOO"), t(u"=#FOO")})},
      {u"=#NULL", f(msg::ErrUnexpectedId, {t(u"#NULL"), t(u"=#NULL")})},
      {u"=#VALUE?x", f(msg::ErrUnexpectedId, {t(u"#VALUE?"), t(u"=#VALUE?x")})},
      {u"=Nothing", f(msg::ErrUnexpectedId, {t(u"NOTHING"), t(u"=Nothing")})},
      {u"=A1B", f(msg::ErrUnexpectedId, {t(u"A1B"), t(u"=A1B")})},
      {u"=Other", f(msg::ErrUnexpectedId, {t(u"OTHER"), t(u"=Other")})},
      {u"=FOO(1)", f(msg::ErrFunctionNotFound, {t(u"FOO"), t(u"=FOO(1)")})},
      {u"=NotAFunction53()", f(msg::ErrFunctionNotFound, {t(u"NOTAFUNCTION53"), t(u"=NotAFunction53()")})},
      {u"=PI(1)", f(msg::ErrInvalidNumberOfParams, {t(u"PI"), 0, 1})},
      {u"=IF(1)", f(msg::ErrInvalidNumberOfParams, {t(u"IF"), 2, 1})},
      {u"=ROUND(1,2,3)", f(msg::ErrInvalidNumberOfParams, {t(u"ROUND"), 2, 3})},
      {u"=SUM(" + [] { std::u16string a; for (int i = 0; i < 31; ++i) a += i ? u",1" : u"1"; return a; }() + u")",
       f(msg::ErrInvalidNumberOfParams, {t(u"SUM"), 0, 31})},
      {u"=AVERAGE()", f(msg::ErrInvalidNumberOfParams, {t(u"AVERAGE"), 1, 0})},
      {u"=Nosheet!A1", f(msg::ErrInvalidSheet, {t(u"NOSHEET")})},
      {u"='no sheet'!A1", f(msg::ErrInvalidSheet, {t(u"no sheet")})},
      {u"=Sheet1:Nope!A1", f(msg::ErrInvalidSheet, {t(u"NOPE")})},
      {u"=Sheet1!MyName", u"External names are not supported: MYNAME"},
      {u"=Sheet1!IW1", u"External names are not supported: IW1"},
      {u"=Sheet1!A", f(msg::ErrUnexpectedId, {t(u"0, 1"), t(u"=Sheet1!A")})},
      {u"=Sheet1!3", f(msg::ErrUnexpectedId, {t(u"3, 0"), t(u"=Sheet1!3")})},
      {u"=A1:B", f(msg::ErrUnexpectedId, {t(u"B"), t(u"=A1:B")})},
      {u"=1.2.3", f(msg::ErrUnexpectedChar, {t(u"1"), 2, t(u"=1.2.3")})},
      {long1024, f(msg::ErrFormulaTooLong, {t(long1024)})},
  };
  for (const TErrorCase& c : cases) {
    // The label is cut to 60 characters, since one case is over a thousand long.
    SCOPED_TRACE(Utf8(c.Text.substr(0, 60)));
    TFakeContext ctx;
    // Only the message is compared, so a case that encodes without an error fails here as well.
    EXPECT_EQ(FailureOf([&] { Encode(c.Text, ctx); }), Utf8(c.Message));
  }
  // The limits themselves are accepted.
  TFakeContext ctx;
  // 258 is the token, the character count and the flag byte, then 255 characters of one byte each.
  EXPECT_EQ(Encode(u"=\"" + s255 + u"\"", ctx).size(), 258u);
  // Grows by two from 2 and stops at 1022 characters, so the substr below keeps it whole and it
  // still ends in a digit.
  std::u16string sums = u"=1";
  while (sums.size() < 1021) sums += u"+1";
  EXPECT_NO_THROW(Encode(sums.substr(0, 1023), ctx));
  // Asks only that the length is not what is refused: a number of 1022 digits may fail for a
  // reason of its own.
  EXPECT_NE(FailureOf([&] { Encode(long1023, ctx); }), Utf8(f(msg::ErrFormulaTooLong, {t(long1023)})));
}

// Text to tokens and back gives the text again, and the tokens of the text
// again are the same.
TEST(FormulaEncoder, RoundTrip) {
  // Written as the decoder writes them, with capitals, the same spacing and no needless parts,
  // because the text must come back character for character. A formula the decoder words
  // differently also needs a pair in the rewritten table below.
  const char16_t* formulas[] = {
      u"=1", u"=0", u"=65535", u"=65536", u"=1.5", u"=0.001", u"=1E+20", u"=1.23456789012345E-10",
      u"=A1", u"=$A$1", u"=A$1", u"=$A1", u"=IV65536", u"=B2:C3", u"=$B$2:$C$3", u"=A:A", u"=$A:$C", u"=B:$D",
      u"=A1:IV1", u"=$1:3", u"=Sheet2!A1", u"=Sheet2!$A$1:B$2", u"='My Sheet'!C3", u"='It''s'!D4",
      u"=Sheet1:Sheet2!A1", u"=SUM(Sheet2!A1:A10)", u"=1+2", u"=1-2", u"=2*3", u"=6/3", u"=2^10", u"=1+2*3",
      u"=(1+2)*3", u"=1-(2-3)", u"=2^3^2", u"=-A1", u"=--A1", u"=+A1", u"=-+A1", u"=A1%", u"=A1%%", u"=-A1%",
      u"=-2^2", u"=(-2)^2", u"=A1&B1", u"=\"a\"&\"b\"&C1", u"=\"\"", u"=\"He said \"\"hi\"\"\"", u"=\"\u20AC 5\"",
      u"=A1=B1", u"=A1<>B1", u"=A1<B1", u"=A1<=B1", u"=A1>B1", u"=A1>=B1", u"=1+2=3", u"=1&2=\"12\"",
      u"=TRUE", u"=FALSE", u"=TRUE=FALSE", u"=#N/A", u"=#DIV/0!", u"=#VALUE!", u"=#REF!", u"=#NAME?",
      u"=#NUM!", u"=#NULL!", u"=SUM(A1:A10)", u"=SUM(A1,B2,C3)", u"=SUM()", u"=SUM(A1:B2,5)", u"=AVERAGE(A1:A3)",
      u"=MAX(1,2,3)", u"=MIN(A:A)", u"=COUNT(1:1)", u"=IF(A1>0,\"pos\",\"neg\")", u"=IF(A1,,B1)", u"=IF(A1,B1)",
      u"=IF(A1>1,IF(A1>2,3,2),1)", u"=CHOOSE(2,\"a\",\"b\",\"c\")", u"=CHOOSE(A1,B1:B2,C1)", u"=PI()", u"=NOW()",
      u"=TODAY()", u"=RAND()*10", u"=ROUND(PI(),2)", u"=ABS(-3)", u"=LEFT(\"abc\",2)", u"=MID(\"abcdef\",2,3)",
      u"=VLOOKUP(A1,B1:C10,2,FALSE)", u"=HLOOKUP(1,A1:C3,2)", u"=INDEX(A1:C3,2,2)", u"=MATCH(5,A1:A9,0)",
      u"=OFFSET(A1,1,1)", u"=INDIRECT(\"A1\")", u"=ISERROR(1/0)", u"=ERROR.TYPE(#N/A)", u"=LOG10(100)",
      u"=ATAN2(1,1)", u"=DAYS360(A1,B1)", u"=T(A1)", u"=N(A1)", u"=DBSC(\"x\")", u"=SUMIF(A1:A5,\">2\")",
      u"=SUMPRODUCT(A1:A3,B1:B3)", u"=TRANSPOSE(A1:B2)", u"=MMULT(A1:B2,C1:D2)", u"=CONCATENATE(\"a\",1,TRUE)",
      u"=SUM(Sales)", u"=Sales*2", u"=Local+1", u"=(A1,B1)", u"=SUM((A1,B1))", u"=A1:B2:C3",
      u"= A1", u"=1 +2", u"=1+ 2", u"=SUM( A1)", u"= (1)", u"=(1 )", u"=IF( A1, B1)", u"=   -   1",
      u"=ADDRESS(1,1,,,)", u"=SUM(,)", u"=.5", u"=A1:B2 B1:C3", u"=SUM(A:A 1:1)", u"=(A1,B1) B1", u"={1,2;3,4}",
      u"={\"a\",TRUE;#N/A,-1.5}", u"=SUM({1,2},{3})",
  };
  for (const char16_t* text : formulas) {
    SCOPED_TRACE(Utf8(text));
    // One context serves all the encodings of a formula, so sheet indexes stay the same and the
    // decoder can look up what the encoder added.
    TFakeContext ctx;
    Bytes tokens = Encode(text, ctx);
    Bytes rpn = EncodeWithLength(text, ctx);
    // Decoding starts at offset 2, behind the length, which the decoder needs to tell the tokens
    // from the array data after them.
    std::u16string back = RPNToString(rpn, 2, ctx);
    std::u16string expected = text;
    // Forms the decoder writes differently.
    const std::pair<std::u16string_view, std::u16string_view> rewritten[] = {
        {u"=.5", u"=0.5"}, {u"=$1:3", u"=$A$1:$IV3"}, {u"=COUNT(1:1)", u"=COUNT($A1:$IV1)"},
        {u"=SUM(A:A 1:1)", u"=SUM(A:A $A1:$IV1)"}};
    for (auto [from, to] : rewritten)
      if (expected == from) expected = to;
    EXPECT_EQ(Utf8(back), Utf8(expected));
    // Holds for the rewritten forms too: =.5 comes back as =0.5, and both must give the same
    // bytes.
    EXPECT_EQ(Hex(Encode(back, ctx)), Hex(tokens));
  }
}

TEST(FormulaEncoder, DeepestNestingTheLengthAllows) {
  TFakeContext ctx;
  // 1 + 510 + 1 + 510 is 1022 characters; one more pair would make 1024 and be refused for its
  // length.
  std::u16string parens = u"=" + std::u16string(510, u'(') + u"1" + std::u16string(510, u')');
  Bytes tokens = Encode(parens, ctx);
  // Three bytes for the number 1 and one for each pair of parentheses.
  EXPECT_EQ(tokens.size(), 3 + 510u);
  EXPECT_EQ(RPNToString(WithLength(tokens), 2, ctx), parens);
  std::u16string calls = u"=";
  // Nested calls go through the function path of the parser, not the parenthesis path. With the
  // argument and the closing parentheses the text has 1003 characters.
  for (int i = 0; i < 200; ++i) calls += u"ABS(";
  calls += u"-1" + std::u16string(200, u')');
  EXPECT_EQ(RPNToString(WithLength(Encode(calls, ctx)), 2, ctx), calls);
  std::u16string signs = u"=" + std::u16string(1000, u'-') + u"1";
  // Each minus sign gives a token of one byte after the three bytes of the number; none are folded
  // together.
  EXPECT_EQ(Encode(signs, ctx).size(), 3 + 1000u);
}

// The encoder decodes its own result as a check. An error in that step must come out as the
// message that names the whole formula, not as the inner one.
TEST(FormulaEncoder, DecodeCheckFailureIsReported) {
  struct TNoSheets : TFakeContext {
    // Fails only when a sheet's name is asked for, so finding Sheet2 while parsing still works. No
    // return is needed because RaiseMsg throws.
    std::u16string GetSheetName(int32_t) override { RaiseMsg(msg::ErrLogical); }
  } ctx;
  EXPECT_EQ(FailureOf([&] { Encode(u"=Sheet2!A1", ctx); }),
            Utf8(FormatMsg(msg::ErrFormulaCantBeEvaluated, {std::u16string(u"=Sheet2!A1")})));
}

}  // namespace
}  // namespace rowvault
