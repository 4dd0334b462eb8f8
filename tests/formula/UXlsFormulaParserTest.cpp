/*
 * Checks the decoder that turns a formula's stored tokens back into formula text, and the number
 * formatting it relies on. Small helpers assemble token bytes, a length word goes in front, and
 * RPNToString decodes them against a fake context that supplies sheets, names and the array and
 * table records. Valid sequences are compared with their exact text, and broken ones with the
 * exact message of the exception. Further tests cut a valid sequence at each byte and nest tokens
 * thousands deep.
 */
#include "formula/UXlsFormulaParser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <limits>

#include "tests/formula/FormulaTestUtil.h"
#include "tests/records/RecordTestUtil.h"
#include "util/XlsMessages.h"

namespace rowvault {
namespace {

using namespace formulatest;
using recordtest::FailureOf;

// Builds a whole number token: the id byte, then the eight bytes of the double from offset 1.
Bytes Num(double d) {
  Bytes b(9);
  b[0] = ptgNum;
  SetDouble(b.data(), 1, d);
  return b;
}
// The same eight bytes without the id, as array constants store a number behind their own type
// byte.
Bytes Double(double d) {
  Bytes b = Num(d);
  b.erase(b.begin());
  return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes r;
  for (const Bytes& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

// The 2 passed to RPNToString is where the tokens start, just past the length word. ArrayData
// holds what some tokens keep outside the token stream, such as the values of an array constant.
std::u16string Decode(const Bytes& Tokens, TFakeContext& Ctx, const Bytes& ArrayData = {}) {
  Bytes rpn = WithLength(Tokens, ArrayData);
  return RPNToString(rpn, 2, Ctx);
}

// Tokens has no length word here, since Decode adds it.
struct TDecodeCase {
  const char* What;
  Bytes Tokens;
  Bytes ArrayData;
  const char16_t* Text;
};

// Operands push a text and operators pop their operands and push the joined text. Parentheses come
// out only where a 0x15 token stands. In a reference, the top two bits of the column word mark the
// relative parts, 0x8000 for the row and 0x4000 for the column: 0xC000 gives A1, 0x8000 gives $A1
// and 0 gives $A$1.
TEST(FormulaDecoder, TokensToText) {
  // In a 0x19 0x40 token the next byte says where the blanks go and the last how many: 0 is before
  // the next item, 1 is line breaks there, 2 is before the opening and 4 before the closing
  // parenthesis. A user-defined function's name is pushed first and counted as an argument, so a
  // count of 2 means one real argument. Array constants store their sizes less one: 1, 1, 0 is two
  // by two.
  const TDecodeCase cases[] = {
      {"relative ref", {0x44, 0, 0, 0, 0xC0}, {}, u"=A1"},
      {"absolute ref", {0x44, 0, 0, 0, 0x00}, {}, u"=$A$1"},
      {"relative row only", {0x44, 0, 0, 0, 0x80}, {}, u"=$A1"},
      {"relative column only", {0x24, 0xFF, 0xFF, 0xFF, 0x40}, {}, u"=IV$65536"},
      {"whole columns", {0x25, 0, 0, 0xFF, 0xFF, 0, 0xC0, 2, 0xC0}, {}, u"=A:C"},
      {"whole columns absolute", {0x25, 0, 0, 0xFF, 0xFF, 0, 0x80, 2, 0x00}, {}, u"=$A:$C"},
      {"whole row has no short form", {0x25, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0xC0}, {}, u"=A1:IV1"},
      {"relative area tokens print as stored", {0x2D, 1, 0, 2, 0, 1, 0xC0, 1, 0xC0}, {}, u"=B2:B3"},
      {"int add", {0x1E, 1, 0, 0x1E, 2, 0, 0x03}, {}, u"=1+2"},
      {"space before operator", {0x1E, 1, 0, 0x1E, 2, 0, 0x19, 0x40, 0, 2, 0x03}, {}, u"=1  +2"},
      {"every operator",
       {0x1E, 1, 0, 0x1E, 2, 0, 0x04, 0x1E, 3, 0, 0x05, 0x1E, 4, 0, 0x06, 0x1E, 5, 0, 0x07, 0x1E, 6, 0, 0x08},
       {}, u"=1-2*3/4^5&6"},
      {"comparisons", {0x1E, 1, 0, 0x1E, 2, 0, 0x09, 0x1E, 3, 0, 0x0A, 0x1E, 4, 0, 0x0B, 0x1E, 5, 0, 0x0C,
                       0x1E, 6, 0, 0x0D, 0x1E, 7, 0, 0x0E}, {}, u"=1<2<=3=4>=5>6<>7"},
      {"range union intersection",
       {0x24, 0, 0, 0, 0xC0, 0x24, 1, 0, 1, 0xC0, 0x11, 0x24, 2, 0, 2, 0xC0, 0x10, 0x24, 3, 0, 3, 0xC0, 0x0F},
       {}, u"=A1:B2,C3 D4"},
      {"unary and percent", {0x1E, 5, 0, 0x13, 0x12, 0x14, 0x14}, {}, u"=+-5%%"},
      {"parentheses with spaces",
       {0x1E, 1, 0, 0x19, 0x40, 4, 1, 0x19, 0x40, 2, 3, 0x15}, {}, u"=   (1 )"},
      {"carriage returns", {0x19, 0x40, 1, 2, 0x1E, 1, 0}, {}, u"=\r\r1"},
      {"string with quotes", {0x17, 4, 0, 'a', '"', '"', 'b'}, {}, u"=\"a\"\"\"\"b\""},
      {"wide string", {0x17, 2, 1, 0xAC, 0x20, 'x', 0}, {}, u"=\"\u20ACx\""},
      {"empty string", {0x17, 0, 0}, {}, u"=\"\""},
      {"errors", {0x1C, 7, 0x1C, 42, 0x1C, 99, 0x03, 0x03}, {}, u"=#DIV/0!+#N/A+#QUIRE_UNKNOWN"},
      {"booleans", {0x1D, 1, 0x1D, 0, 0x03}, {}, u"=TRUE+FALSE"},
      {"numbers", Cat({Num(1.5), Num(0.1), {0x03}, Num(1e20), {0x03}, Num(-2.5e-7), {0x03}}), {},
       u"=1.5+0.1+1E+20+-2.5E-07"},
      {"fixed function", {0x41, 19, 0}, {}, u"=PI()"},
      {"fixed function with args", {0x1E, 1, 0, 0x1E, 2, 0, 0x41, 27, 0}, {}, u"=ROUND(1,2)"},
      {"variable function", {0x44, 0, 0, 0, 0xC0, 0x44, 1, 0, 1, 0xC0, 0x22, 2, 4, 0}, {}, u"=SUM(A1,B2)"},
      {"missing argument",
       {0x44, 0, 0, 0, 0xC0, 0x16, 0x44, 0, 0, 1, 0xC0, 0x42, 3, 1, 0}, {}, u"=IF(A1,,B1)"},
      {"attributes of if and choose leave no text",
       {0x1E, 1, 0, 0x19, 0x04, 1, 0, 4, 0, 6, 0, 0x1E, 2, 0, 0x19, 0x08, 3, 0, 0x42, 2, 100, 0}, {},
       u"=CHOOSE(1,2)"},
      {"volatile attribute", {0x19, 0x01, 0, 0, 0x41, 74, 0}, {}, u"=NOW()"},
      {"sum attribute", {0x25, 0, 0, 2, 0, 0, 0xC0, 0, 0xC0, 0x19, 0x10, 0, 0}, {}, u"=SUM(A1:A3)"},
      {"user defined function", {0x23, 1, 0, 0, 0, 0x1E, 7, 0, 0x22, 2, 0xFF, 0}, {}, u"=Sales(7)"},
      {"user defined without arguments", {0x23, 1, 0, 0, 0, 0x22, 1, 0xFF, 0}, {}, u"=Sales()"},
      {"dbsc", {0x17, 1, 0, 'x', 0x41, 215, 0}, {}, u"=DBSC(\"x\")"},
      {"names", {0x43, 1, 0, 0, 0, 0x23, 3, 0, 0, 0, 0x03}, {}, u"=Sales+Other"},
      {"ref errors", {0x2A, 0, 0, 0, 0, 0x4B, 0, 0, 0, 0, 0, 0, 0, 0, 0x03}, {}, u"=#REF!+#REF!"},
      {"3d ref errors", {0x3C, 0, 0, 0, 0, 0, 0, 0x3D, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x03}, {}, u"=#REF!+#REF!"},
      {"3d ref", {0x5A, 1, 0, 4, 0, 1, 0x00}, {}, u"=Sheet2!$B$5"},
      {"3d area quoted", {0x3B, 3, 0, 0, 0, 0xFF, 0xFF, 0, 0xC0, 0, 0xC0}, {}, u"='My Sheet'!A1:A65536"},
      {"3d range of sheets", {0x3A, 2, 0, 0, 0, 0, 0xC0}, {}, u"='Sheet1:It''s'!A1"},
      {"name of another book", {0x39, 1, 0, 2, 0, 0, 0}, {}, u"=Sheet2!Local"},
      {"sheet tokens leave nothing", {0x1A, 0x1E, 1, 0, 0x1B}, {}, u"=1"},
      {"memory wrappers", {0x26, 0, 0, 0, 0, 9, 0, 0x25, 0, 0, 1, 0, 0, 0xC0, 0, 0xC0, 0x29, 6, 0, 0x44, 0, 0, 0, 0xC0,
                           0x0F}, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, u"=A1:A2 A1"},
      {"N forms hold only a size", {0x2E, 5, 0, 0x44, 0, 0, 0, 0xC0, 0x2F, 5, 0, 0x44, 1, 0, 0, 0xC0, 0x03}, {},
       u"=A1+A2"},
      {"array constant", {0x60, 0, 0, 0, 0, 0, 0, 0},
       Cat({{1, 1, 0}, {1}, Double(1.5),
            {2, 2, 0, 0, 'a', '"'}, {4, 1, 0, 0, 0, 0, 0, 0, 0}, {16, 7, 0, 0, 0, 0, 0, 0, 0}}),
       u"={1.5,\"a\"\"\";TRUE,#DIV/0!}"},
  };
  for (const TDecodeCase& c : cases) {
    SCOPED_TRACE(c.What);
    TFakeContext ctx;
    // The tokens refer to these by position, so their order matters: entry 1 is Sheet2, entry 2
    // the range from Sheet1 to It's, and entry 3 My Sheet.
    ctx.AddExternSheet(0, 0);
    ctx.AddExternSheet(1, 1);
    ctx.AddExternSheet(0, 3);
    ctx.AddExternSheet(2, 2);
    EXPECT_EQ(Utf8(Decode(c.Tokens, ctx, c.ArrayData)), Utf8(c.Text));
  }
}

TEST(FormulaDecoder, ArrayAndTableFormulas) {
  TFakeContext ctx;
  // ARRAY body: range (6 bytes), options (2), reserved (4), length, tokens.
  Bytes arrayTokens{0x65, 0, 0, 2, 0, 0, 0xC0, 0, 0xC0, 0x65, 0, 0, 2, 0, 1, 0xC0, 1, 0xC0, 0x05, 0x42, 1, 4, 0};
  // The decoder looks up the record by the row and column in the 0x01 token, here 4 and 2, and
  // finds the length word after these 12 header bytes.
  Bytes arrayBody(12, 0);
  Bytes withLen = WithLength(arrayTokens);
  arrayBody.insert(arrayBody.end(), withLen.begin(), withLen.end());
  ctx.Arrays[{4, 2}] = arrayBody;
  EXPECT_EQ(Utf8(Decode({0x01, 4, 0, 2, 0}, ctx)), "{=SUM(A1:A3*B1:B3)}");

  // TABLE body: range, options at 6, row input at 8/10, column input at 12/14.
  Bytes table(16, 0);
  // Each input cell is a zero-based row word and a column word, so 1 and 2 print as $C$2. The
  // second pair has its relative bits set (0xC004) but still prints as absolute, $E$4.
  SetWord(table.data(), 8, 1);
  SetWord(table.data(), 10, 0x0002);
  SetWord(table.data(), 12, 3);
  SetWord(table.data(), 14, 0xC004);
  ctx.Tables[{5, 1}] = table;
  EXPECT_EQ(Utf8(Decode({0x02, 5, 0, 1, 0}, ctx)), "{=TABLE($C$2,)}");
  // With bit 0x08 clear, the second input is ignored and its argument stays empty; setting the bit
  // prints both.
  ctx.Tables[{5, 1}][6] = 0x08;
  EXPECT_EQ(Utf8(Decode({0x02, 5, 0, 1, 0}, ctx)), "{=TABLE($C$2,$E$4)}");

  // No record behind the token, and an array formula that points at itself.
  EXPECT_EQ(FailureOf([&] { Decode({0x01, 9, 0, 9, 0}, ctx); }), Utf8(FormatMsg(msg::ErrBadFormula, {9, 9, 1})));
  Bytes self(12, 0);
  // The array's own tokens point back at the same cell. Following them would never end, so the
  // decoder must refuse the inner token.
  Bytes selfTokens = WithLength({0x01, 7, 0, 7, 0});
  self.insert(self.end(), selfTokens.begin(), selfTokens.end());
  ctx.Arrays[{7, 7}] = self;
  EXPECT_EQ(FailureOf([&] { Decode({0x01, 7, 0, 7, 0}, ctx); }), Utf8(FormatMsg(msg::ErrBadToken, {1})));
}

// Rpn is passed on as it stands, so a case can give a false length or none at all.
struct TBadCase {
  const char* What;
  Bytes Rpn;  // with its length word
  std::u16string Message;
};

// Three failures are told apart: too few operands on the stack, a token that is unknown or cut
// short, reported with its id, and an index outside its table. A fault in the length word is
// reported as id 0.
TEST(FormulaDecoder, HostileTokensRaise) {
  const std::u16string stackEmpty = u"String Stack is empty";
  auto bad = [](int64_t id) { return FormatMsg(msg::ErrBadToken, {id}); };
  // Function number bytes 0x70, 0x01 make 368, one past the last entry, 367. Name indexes count
  // from 1 in the token, so a stored 0 is reported as -1. The huge counts must be refused against
  // the bytes that are left, not trusted for a loop or an allocation.
  const TBadCase cases[] = {
      {"no tokens", WithLength({}), stackEmpty},
      {"length past the data", {5, 0, 0x1E, 1, 0}, bad(0)},
      {"no length word", {}, bad(0)},
      {"operator without operands", WithLength({0x03}), stackEmpty},
      {"operator with one operand", WithLength({0x1E, 1, 0, 0x03}), stackEmpty},
      {"paren alone", WithLength({0x15}), stackEmpty},
      {"function without its arguments", WithLength({0x1E, 1, 0, 0x41, 27, 0}), stackEmpty},
      {"user function without name", WithLength({0x1E, 1, 0, 0x22, 2, 0xFF, 0}), stackEmpty},
      {"user function with count 0", WithLength({0x22, 0, 0xFF, 0}), bad(0x22)},
      {"unknown id 0x00", WithLength({0x00}), bad(0)},
      {"unknown id 0x18", WithLength({0x18}), bad(0x18)},
      {"unknown id 0x30", WithLength({0x30, 0, 0, 0, 0}), bad(0x30)},
      {"unknown id 0xFF", WithLength({0xFF}), bad(0xFF)},
      {"truncated int", WithLength({0x1E, 1}), bad(0x1E)},
      {"truncated num", WithLength({0x1F, 0, 0, 0, 0, 0, 0, 0}), bad(0x1F)},
      {"truncated ref", WithLength({0x44, 0, 0, 0}), bad(0x44)},
      {"truncated area3d", WithLength({0x3B, 0, 0, 0, 0, 0, 0, 0, 0, 0}), bad(0x3B)},
      {"truncated string", WithLength({0x17, 5, 0, 'a'}), bad(0x17)},
      {"string header cut", WithLength({0x17}), bad(0x17)},
      {"string with runs cut", WithLength({0x17, 1, 0x0C, 0}), bad(0x17)},
      {"truncated attr", WithLength({0x19, 0x40}), bad(0x19)},
      {"choose with a huge count", WithLength({0x1E, 1, 0, 0x19, 0x04, 0xFF, 0xFF, 0, 0}), bad(0x19)},
      {"truncated funcvar", WithLength({0x22, 0}), bad(0x22)},
      {"function number past the table", WithLength({0x41, 0x70, 0x01}),
       FormatMsg(msg::ErrXlsIndexOutBounds, {368, std::u16string(u"Function name"), 0, 367})},
      {"command function number", WithLength({0x22, 0, 0x00, 0x80}),
       FormatMsg(msg::ErrXlsIndexOutBounds, {0x8000, std::u16string(u"Function name"), 0, 367})},
      {"array without data", WithLength({0x20, 0, 0, 0, 0, 0, 0, 0}), bad(0x20)},
      {"array with a huge count", Cat({WithLength({0x20, 0, 0, 0, 0, 0, 0, 0}), {0xFF, 0xFF, 0xFF, 1, 0, 0}}),
       bad(0x20)},
      {"array with a bad value type", Cat({WithLength({0x20, 0, 0, 0, 0, 0, 0, 0}), {0, 0, 0, 3}}), bad(3)},
      {"array string past the end", Cat({WithLength({0x20, 0, 0, 0, 0, 0, 0, 0}), {0, 0, 0, 2, 9, 0, 0, 'a'}}),
       bad(0x20)},
      {"memarea with a huge count", Cat({WithLength({0x26, 0, 0, 0, 0, 0, 0}), {0xFF, 0xFF}}), bad(0x26)},
      {"name index out of range", WithLength({0x23, 0, 0, 0, 0}),
       FormatMsg(msg::ErrXlsIndexOutBounds, {-1, std::u16string(u"Name"), 0, 2})},
      {"sheet index out of range", WithLength({0x3A, 9, 0, 0, 0, 0, 0}),
       FormatMsg(msg::ErrXlsIndexOutBounds, {9, std::u16string(u"ExternSheet"), 0, -1})},
  };
  for (const TBadCase& c : cases) {
    SCOPED_TRACE(c.What);
    // No sheets are added to this context, which is why the sheet index case expects the empty
    // range 0 to -1.
    TFakeContext ctx;
    // The empty input has no length word to step over, so it starts at 0.
    EXPECT_EQ(FailureOf([&] { RPNToString(c.Rpn, c.Rpn.empty() ? 0 : 2, ctx); }), Utf8(c.Message));
  }
}

// Every prefix of a valid sequence raises or decodes, reading nothing beyond
// the bytes it is given (the sanitizer build watches the reads).
TEST(FormulaDecoder, EveryTruncationIsSafe) {
  // Mixes strings, spaces, numbers, a sheet reference, calls, a choose attribute with its jump
  // table and an array constant, so that cuts fall inside many kinds of token.
  Bytes tokens = Cat({{0x17, 3, 0, 'a', 'b', 'c', 0x19, 0x40, 0, 1, 0x1E, 1, 0, 0x03}, Num(2.5),
                      {0x3A, 0, 0, 0, 0, 0, 0xC0, 0x22, 3, 4, 0, 0x19, 0x04, 1, 0, 4, 0, 6, 0, 0x20, 0, 0, 0, 0, 0, 0,
                       0, 0x42, 2, 100, 0}});
  Bytes arrayData{0, 0, 0, 2, 1, 0, 0, 'z'};
  // The outer loop shortens the token list before the length word is added; the inner one then
  // cuts the finished bytes, so that the length claims more than is there.
  for (size_t n = 0; n <= tokens.size(); ++n) {
    Bytes full = WithLength(Bytes(tokens.begin(), tokens.begin() + static_cast<ptrdiff_t>(n)), arrayData);
    // Starting at 2 keeps the length word itself whole.
    for (size_t cut = 2; cut <= full.size(); ++cut) {
      // A separate copy ends exactly at the cut, which lets the sanitizer notice a read past it.
      Bytes rpn(full.begin(), full.begin() + static_cast<ptrdiff_t>(cut));
      TFakeContext ctx;
      ctx.AddExternSheet(0, 0);
      // Decoding and raising Exception are both accepted; a throw of another type still fails the
      // test.
      try {
        RPNToString(rpn, 2, ctx);
      } catch (const Exception&) {
      }
    }
  }
  TFakeContext ctx;
  ctx.AddExternSheet(0, 0);
  // The uncut sequence must decode, which proves that the loop above started from valid input.
  EXPECT_EQ(Utf8(Decode(tokens, ctx, arrayData)), "=CHOOSE(SUM(\"abc\"+ 1,2.5,Sheet1!A1),{\"z\"})");
}

// Deep nesting is decoded without recursion and texts are joined without
// copying them again at each level.
TEST(FormulaDecoder, DeepNesting) {
  TFakeContext ctx;
  Bytes parens{0x1E, 1, 0};
  // The stream is 60003 bytes long, still within what the 16-bit length word can express.
  parens.insert(parens.end(), 60000, 0x15);
  std::u16string text = Decode(parens, ctx);
  EXPECT_EQ(text, u"=" + std::u16string(60000, u'(') + u"1" + std::u16string(60000, u')'));
  Bytes calls{0x1E, 1, 0};
  for (int i = 0; i < 15000; ++i) calls.insert(calls.end(), {0x41, 24, 0});  // ABS
  // Each ABS call adds five characters, the name and two parentheses; the other two are the equals
  // sign and the innermost 1.
  EXPECT_EQ(Decode(calls, ctx).size(), 1 + 15000 * 5 + 1u);
  Bytes sums{0x1E, 1, 0};
  // All 9001 operands are pushed before the first operator, so the stack reaches its full depth
  // before anything is joined.
  for (int i = 0; i < 9000; ++i) sums.insert(sums.end(), {0x1E, 2, 0});
  sums.insert(sums.end(), 9000, 0x03);  // right-deep: 1+(2+(2+...))
  // One equals sign, 9001 digits and 9000 plus signs; there are no parentheses because no token
  // asks for them.
  EXPECT_EQ(Decode(sums, ctx).size(), 1 + 9001 + 9000u);
}

// Plain notation holds from 0.00001 up to 15 integer digits. Beyond that the exponent form is
// used, with at least two exponent digits: 1.25e-6 gives 1.25E-06.
TEST(FormulaDecoder, ShortestNumbers) {
  const std::pair<double, const char16_t*> cases[] = {
      {0, u"0"}, {1, u"1"}, {-1, u"-1"}, {0.1, u"0.1"}, {123456789012345.0, u"123456789012345"},
      {1e15, u"1E+15"}, {1e-5, u"0.00001"}, {1.25e-6, u"1.25E-06"}, {5e-324, u"5E-324"}, {65536, u"65536"},
      {2.5, u"2.5"}, {-0.0625, u"-0.0625"}, {123456.789, u"123456.789"},
  };
  for (auto [v, text] : cases) {
    EXPECT_EQ(Utf8(FmFloatToStr(v)), Utf8(text));
    long double back = 0;
    ASSERT_TRUE(TryStrToFloatInvariant(FmFloatToStr(v), back));
    // Numbers that fit in 15 digits must read back as exactly the same double.
    EXPECT_EQ(static_cast<double>(back), v);
  }
  // Values that need 16 or 17 digits are written with 15, as spreadsheets show them.
  const std::pair<double, const char16_t*> rounded[] = {
      {1.0 / 3, u"0.333333333333333"}, {0.1 + 0.2, u"0.3"}, {0.28400000000000003, u"0.284"},
      {1.7976931348623157e308, u"1.79769313486232E+308"}, {-2.0 / 3 * 1e20, u"-6.66666666666667E+19"},
      {999999999999999.9, u"1E+15"},
  };
  // These lose digits, so only the text is compared. 999999999999999.9 rounds up to a 16-digit
  // integer and so moves to exponent form.
  for (auto [v, text] : rounded) EXPECT_EQ(Utf8(FmFloatToStr(v)), Utf8(text));
  // Infinity has no digits to show and gives the error text instead.
  EXPECT_EQ(Utf8(FmFloatToStr(std::numeric_limits<double>::infinity())), "#NUM!");
}

}  // namespace
}  // namespace rowvault
