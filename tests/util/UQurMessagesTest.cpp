/*
 * Checks the shared text helpers: message formatting and the exceptions that carry it, UTF-8 and
 * UTF-16 conversion, column letters, upper-casing, file search, and reading and writing numbers
 * and dates as text. Nearly all of it is tables of input and expected output. The parameterized
 * suites run each row as its own test and print it through PrintTo. The file search tests work in
 * a scratch directory with a single known file. Date tests pass their settings explicitly, and
 * where the user's locale is used the result is compared with another call, not with fixed text.
 */
#include "util/UQurMessages.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include <cmath>

#include "tests/TestScratchDir.h"
#include "tests/util/LocaleTestUtil.h"

namespace rowvault {
namespace {

// Comparing in UTF-8 keeps failure messages readable.
std::string U8(const std::u16string& s) { return Utf16ToUtf8(s); }

// One line of printable ASCII for test names: other bytes as \xNN.
std::string Printable(std::string_view bytes) {
  static const char digits[] = "0123456789ABCDEF";
  // Without the placeholder an empty input would print as nothing and be hard to find in the
  // output.
  std::string out = bytes.empty() ? "(empty)" : "";
  // The bytes must be unsigned: a signed char from 0x80 up would be negative, and c >> 4 would
  // then index before the digits.
  for (unsigned char c : bytes) {
    // The backslash is escaped too, so an escape in the output cannot be mistaken for text from
    // the input.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 0xF];
    }
  }
  return out;
}

// --- Failure types and message formatting -----------------------------------

struct FormatCase {
  const char16_t* Format;
  std::vector<TFmtArg> Args;
  const char16_t* Expected;
};

// The test framework finds this overload by the argument's type, so it has to stay in the same
// namespace as FormatCase.
void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << Printable(U8(c.Format)) << " -> " << Printable(U8(c.Expected));
}

class FormatMsgTest : public ::testing::TestWithParam<FormatCase> {};

// A braced argument list has its length fixed in the source, so each count needs its own call. The
// last branch reads exactly four arguments: a row with five would lose one without notice, so a
// longer case needs a new branch.
std::u16string FormatVec(const char16_t* fmt, const std::vector<TFmtArg>& args) {
  switch (args.size()) {
    case 0: return FormatMsg(fmt, {});
    case 1: return FormatMsg(fmt, {args[0]});
    case 2: return FormatMsg(fmt, {args[0], args[1]});
    case 3: return FormatMsg(fmt, {args[0], args[1], args[2]});
    default: return FormatMsg(fmt, {args[0], args[1], args[2], args[3]});
  }
}

TEST_P(FormatMsgTest, Formats) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(U8(FormatVec(c.Format, c.Args)), U8(c.Expected));
}

// The digit in %2x is a minimum width padded with zeros: 5 gives 05, while 0x1AB keeps its three
// digits. Hex of -1 comes out as eight digits although the argument has 64 bits. Rows that use the
// msg constants also pin the wording and the argument order of those messages.
INSTANTIATE_TEST_SUITE_P(
    Placeholders, FormatMsgTest,
    ::testing::Values(
        FormatCase{u"%d", {int64_t{42}}, u"42"}, FormatCase{u"%d", {int64_t{-7}}, u"-7"},
        FormatCase{u"%d", {int64_t{0}}, u"0"},
        FormatCase{u"%d", {int64_t{INT64_MIN}}, u"-9223372036854775808"},
        FormatCase{u"%s", {std::u16string(u"Hoja \u03A9")}, u"Hoja \u03A9"},
        // A number where text is expected prints as a signed decimal.
        FormatCase{u"%s", {int64_t{-3}}, u"-3"},
        FormatCase{u"%x", {int64_t{255}}, u"FF"}, FormatCase{u"%x", {int64_t{0}}, u"0"},
        FormatCase{u"%2x", {int64_t{5}}, u"05"}, FormatCase{u"%2x", {int64_t{0x1AB}}, u"1AB"},
        FormatCase{u"%x", {int64_t{-1}}, u"FFFFFFFF"},
        FormatCase{u"100%%", {}, u"100%"},
        // A placeholder without an argument, or an unknown one, stays as written.
        FormatCase{u"a %d b %s", {int64_t{1}}, u"a 1 b %s"}, FormatCase{u"%q %", {int64_t{1}}, u"%q %"},
        FormatCase{msg::ErrTooManyEntries, {int64_t{65536}, int64_t{65535}},
                   u"Too many entries for this kind of record (65536 out of a maximum of 65535)"},
        FormatCase{msg::ErrBadToken, {int64_t{0x0A}}, u"Error reading formula, Token Id: 0x0A is not supported"},
        FormatCase{msg::ErrBadFormula, {int64_t{3}, int64_t{4}, int64_t{0x3C}},
                   u"Formula at Row 3, column 4 is not supported. Token Id: 0x3C"},
        FormatCase{msg::ErrInvalidRecordId, {int64_t{0x809}}, u"Record with ID 0x809 is invalid"},
        FormatCase{msg::ErrXlsIndexOutBounds,
                   {int64_t{-1}, std::u16string(u"ImageIndex"), int64_t{0}, int64_t{4}},
                   u"The index \"-1\" of the property \"ImageIndex\" is not in the range 0-4"},
        FormatCase{msg::ErrFileIsInvalid, {std::u16string()}, u"The file \"\" is invalid"}));

// Handlers are tried in order, so the one for the derived EExcelException has to come first; after
// the handler for Exception it would not be reached.
TEST(Failures, RaiseMsgThrowsTheGeneralTypeWithUtf8What) {
  try {
    RaiseMsg(msg::ErrDuplicatedSheetName, {std::u16string(u"Gr\u00FC\u00DFe \u03A3")});
    FAIL() << "no exception";
  } catch (const EExcelException&) {
    FAIL() << "raised as EExcelException";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Sheet name already exists: Gr\u00FC\u00DFe \u03A3");
    // Message() is UTF-16 and what() the same text in UTF-8. The literal is split before "e"
    // because that letter is a hex digit and would be taken into the \x9F escape.
    EXPECT_STREQ(e.what(), "Sheet name already exists: Gr\xC3\xBC\xC3\x9F" "e \xCE\xA3");
  }
}

TEST(Failures, TokenExceptionIsAnExcelExceptionCarryingTheToken) {
  try {
    // Catching by reference keeps the whole object, so the dynamic_cast can still reach the token
    // after a catch by the base type.
    throw ETokenException(0x3D);
  } catch (const EExcelException& e) {
    const auto* t = dynamic_cast<const ETokenException*>(&e);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->Token, 0x3D);
    EXPECT_STREQ(e.what(), "Error reading formula, Token Id: 0x3D is not supported");
  }
}

// --- UTF-8 and UTF-16 ---------------------------------------------------------

struct RoundTripCase {
  // A plain C string ends at its first zero byte, so text with an embedded zero has a test of its
  // own.
  const char* Utf8;
  std::u16string Utf16;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << Printable(c.Utf8); }

class Utf8RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// The table holds well-formed text alone, because replacement characters could not be turned back
// into the broken bytes.
TEST_P(Utf8RoundTrip, BothWays) {
  const RoundTripCase& c = GetParam();
  EXPECT_EQ(Utf8ToUtf16(c.Utf8), c.Utf16);
  EXPECT_EQ(Utf16ToUtf8(c.Utf16), c.Utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8RoundTrip,
    ::testing::Values(RoundTripCase{"", u""}, RoundTripCase{"plain ASCII|~", u"plain ASCII|~"},
                      RoundTripCase{"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
                      RoundTripCase{"\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1", u"\u03A9\u03BC\u03AD\u03B3\u03B1"},
                      RoundTripCase{"\xE2\x82\xAC\xE6\x97\xA5", u"\u20AC\u65E5"},
                      RoundTripCase{"\xEF\xBF\xBF", u"\uFFFF"},
                      // Outside the BMP: surrogate pairs.
                      RoundTripCase{"\xF0\x9F\x98\x80", u"\U0001F600"},
                      RoundTripCase{"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
                      RoundTripCase{"a\xF0\x90\x80\x80z", u"a\U00010000z"}));

TEST(Utf8, EmbeddedNulIsKept) {
  // The explicit length of 3 keeps the zero and the b; built from the bare literal, the string
  // would be just "a".
  std::string s("a\0b", 3);
  std::u16string w(u"a\0b", 3);
  EXPECT_EQ(Utf8ToUtf16(s), w);
  EXPECT_EQ(Utf16ToUtf8(w), s);
}

struct MalformedCase {
  std::string Bytes;
  std::u16string Expected;
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << Printable(c.Bytes); }

class Utf8Malformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(Utf8Malformed, BecomesReplacementCharacters) {
  EXPECT_EQ(Utf8ToUtf16(GetParam().Bytes), GetParam().Expected);
}

// A sequence of complete shape with a forbidden value becomes one replacement, while a truncated
// one gives one for each byte. DecodeText in the encodings test counts differently: E0 80 AF gives
// three there and one here, and a cut-off E2 82 gives one there and two here. The two decoders are
// therefore not interchangeable on broken input.
INSTANTIATE_TEST_SUITE_P(
    Bytes, Utf8Malformed,
    ::testing::Values(MalformedCase{"\x80", u"\uFFFD"},                 // lone continuation byte
                      MalformedCase{"a\xE2\x82", u"a\uFFFD\uFFFD"},     // truncated at the end
                      MalformedCase{"\xE2\x82z", u"\uFFFD\uFFFDz"},     // truncated before ASCII
                      MalformedCase{"\xC0\xAF", u"\uFFFD\uFFFD"},       // overlong two-byte form
                      MalformedCase{"\xE0\x80\xAF", u"\uFFFD"},         // overlong three-byte form
                      MalformedCase{"\xED\xA0\x80", u"\uFFFD"},         // encoded high surrogate
                      MalformedCase{"\xED\xBF\xBF", u"\uFFFD"},         // encoded low surrogate
                      MalformedCase{"\xF0\x80\x80\x80", u"\uFFFD"},     // overlong four-byte form
                      MalformedCase{"\xF4\x90\x80\x80", u"\uFFFD"},     // above U+10FFFF
                      MalformedCase{"\xF5\x80", u"\uFFFD\uFFFD"},       // never a lead byte
                      MalformedCase{"\xFF" "ok", u"\uFFFDok"}));

// A high surrogate without its low half must not swallow what follows, so the x survives. In the
// wrong order each half is broken by itself, which gives two replacements.
TEST(Utf16, LoneAndMisorderedSurrogatesBecomeReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t{0xD800})), fffd);
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t{0xDC00})), fffd);
  EXPECT_EQ(Utf16ToUtf8(std::u16string{char16_t{0xDC00}, char16_t{0xD800}}), fffd + fffd);
  EXPECT_EQ(Utf16ToUtf8(std::u16string{char16_t{0xD800}, u'x'}), fffd + "x");
}

// --- Text helpers -------------------------------------------------------------

TEST(EncodeColumn, LettersOfOneBasedColumns) {
  const std::pair<int32_t, const char*> cases[] = {{1, "A"},   {26, "Z"},   {27, "AA"},  {52, "AZ"},
                                                   {53, "BA"}, {256, "IV"}, {702, "ZZ"}, {703, "AAA"}};
  for (auto [col, letters] : cases) EXPECT_EQ(U8(EncodeColumn(col)), letters) << col;
}

TEST(WideUpperCase98, UpperCasesEveryScript) {
  // The rows expect one character out for each one in. That is why U+00DF stays as it is, its
  // usual capital form being two letters, and why both forms of small sigma end in the same
  // capital.
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"abc xyz 09_!", u"ABC XYZ 09_!"},
      // Greek, with tonos and final sigma.
      {u"\u03B1\u03B2\u03B3 \u03C9\u03C3\u03C2 \u03AC\u03AD\u03CC", u"\u0391\u0392\u0393 \u03A9\u03A3\u03A3 \u0386\u0388\u038C"},
      // Polytonic Greek with ypogegrammeni has a one-character upper case.
      {u"\u1F80\u1FB3\u1FC3\u1FF3", u"\u1F88\u1FBC\u1FCC\u1FFC"},
      // Cyrillic, including the letters outside the basic block.
      {u"\u043F\u0440\u0438\u0432\u0435\u0442 \u0451\u0436 \u0457\u0491", u"\u041F\u0420\u0418\u0412\u0415\u0422 \u0401\u0416 \u0407\u0490"},
      // Accented Latin of Latin-1 and Latin Extended-A.
      {u"\u00E0\u00E9\u00EE\u00F5\u00FC\u00E7\u00F1 \u00FF \u0101\u0142\u017E", u"\u00C0\u00C9\u00CE\u00D5\u00DC\u00C7\u00D1 \u0178 \u0100\u0141\u017D"},
      // Signs with a one-character upper case elsewhere.
      {u"\u00B5 \u0131 \u017F", u"\u039C I S"},
      // No one-character upper case: unchanged.
      {u"\u00DF \u0149 \u00D7 \u00F7", u"\u00DF \u0149 \u00D7 \u00F7"},
      // Already upper, and surrogates, are left alone.
      {u"ABC \u0391 \U0001F600", u"ABC \u0391 \U0001F600"},
      {u"", u""}};
  for (const auto& [in, out] : cases) EXPECT_EQ(U8(WideUpperCase98(in)), U8(out)) << U8(in);
}

TEST(StartsWith, OneBasedExactComparison) {
  struct Case {
    const char16_t* Sub;
    const char16_t* S;
    int64_t Offset;
    bool Expected;
  };
  // In "hh AM" the A is character 4. Empty text matches up to one place past the end, so offset 3
  // in "ab" is true and 4 is false. Offset 0 lies before the text and matches nothing, and an end
  // that is too short gives false.
  const Case cases[] = {{u"AM", u"hh AM", 4, true},  {u"AM", u"hh AM", 3, false}, {u"am", u"hh AM", 4, false},
                        {u"AM", u"hh AM", 5, false}, {u"AM", u"hh A", 4, false},  {u"", u"ab", 3, true},
                        {u"", u"ab", 4, false},      {u"a", u"ab", 0, false},     {u"ab", u"ab", 1, true}};
  for (const Case& c : cases)
    EXPECT_EQ(StartsWith(c.Sub, c.S, c.Offset), c.Expected) << U8(c.Sub) << " in " << U8(c.S) << " at " << c.Offset;
}

TEST(StringReplaceSkipQuotes, ReplacesCaseInsensitivelyOutsideQuotes) {
  // A quote switches replacing off until the next one, so an unclosed quote protects the rest of
  // the text. The search goes on behind each replacement, which is why two adjacent matches both
  // change.
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"hh:mm AMPM", u"hh:mm AM/PM"},
      {u"hh:mm \"AMPM\" AMPM", u"hh:mm \"AMPM\" AM/PM"},
      {u"hh:mm ampm", u"hh:mm AM/PM"},
      {u"AmPmAMPM", u"AM/PMAM/PM"},
      {u"\"unclosed AMPM", u"\"unclosed AMPM"},
      {u"\"a\"AMPM\"b\"", u"\"a\"AM/PM\"b\""},
      {u"hh AMP", u"hh AMP"},  // too short at the end
      {u"", u""}};
  for (const auto& [in, out] : cases)
    EXPECT_EQ(U8(StringReplaceSkipQuotes(in, u"AMPM", u"AM/PM")), U8(out)) << U8(in);
  // Characters that are not replaced are copied from the text itself, not its upper case.
  EXPECT_EQ(U8(StringReplaceSkipQuotes(u"\u03B1b ampm \u03B1b", u"\u0391B", u"x")), "x ampm x");
  EXPECT_EQ(U8(StringReplaceSkipQuotes(u"dd/mm yyyy", u"AMPM", u"AM/PM")), "dd/mm yyyy");
}

TEST(Ranges, OffsetRangeAndNamedRangeReset) {
  // The rows come first and the columns second: 10 moves Top from 2 to 12 and Bottom from 4 to 14,
  // while -1 moves Left from 1 to 0 and Right from 3 to 2. The result is not held to the sheet, as
  // the zero column shows.
  TXlsCellRange r = OffsetRange(TXlsCellRange{1, 2, 3, 4}, 10, -1);
  EXPECT_EQ(r.Left, 0);
  EXPECT_EQ(r.Top, 12);
  EXPECT_EQ(r.Right, 2);
  EXPECT_EQ(r.Bottom, 14);

  // Each field starts with something other than its reset value, so a field the reset missed would
  // show.
  TXlsNamedRange n{u"Print_Area", u"=Sheet1!A1", 32, 3};
  InitializeNamedRange(n);
  EXPECT_TRUE(n.Name.empty());
  EXPECT_TRUE(n.RangeFormula.empty());
  EXPECT_EQ(n.OptionFlags, 0);
  EXPECT_EQ(n.NameSheetIndex, 0);
}

// --- File search --------------------------------------------------------------

TEST(IsAbsolute, DriveShareOrRoot) {
  // A drive letter is enough, even without a slash after it, and so is one leading slash of either
  // kind. The answer comes from the text alone; the files need not exist.
  const std::pair<const char16_t*, bool> cases[] = {
      {u"C:\\data\\a.xls", true}, {u"c:a.xls", true},  {u"\\\\server\\share\\a.xls", true},
      {u"\\a.xls", true},         {u"/tmp/a.xls", true}, {u"a.xls", false},
      {u"dir\\a.xls", false},     {u"", false}};
  for (auto [name, expected] : cases) EXPECT_EQ(IsAbsolute(name), expected) << U8(name);
}

class SearchPathStrTest : public TScratchDirTest {
protected:
  void SetUp() override {
    // The base class has to run first, because Dir is used on the next line.
    TScratchDirTest::SetUp();
    // The temporary stream is closed at the end of the statement, so the file exists before a test
    // looks for it.
    std::ofstream(Dir / "book.xls") << "x";
  }
  std::u16string DirText() const { return Utf8ToUtf16(Dir.string()); }
};

// Returns a fixed text when nothing is thrown, so a missing exception shows up as an ordinary
// mismatch. Exceptions of other types are not caught here.
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "(no exception)";
}

TEST_F(SearchPathStrTest, AbsoluteNameMustExist) {
  std::u16string full = DirText() + u"/book.xls";
  // An absolute name makes the path argument irrelevant, even one that names no directory of the
  // test.
  EXPECT_EQ(SearchPathStr(u"/ignored", full), full);
  std::u16string missing = DirText() + u"/none.xls";
  EXPECT_EQ(MessageOf([&] { SearchPathStr(u"", missing); }), "Can't find the file \"" + U8(missing) + "\"");
}

TEST_F(SearchPathStrTest, RelativeNameIsJoinedToTheGivenPath) {
  EXPECT_EQ(SearchPathStr(DirText(), u"book.xls"), DirText() + u"/book.xls");
  // A path that already ends in a slash gets no second one, so both spellings give the same
  // result.
  EXPECT_EQ(SearchPathStr(DirText() + u"/", u"book.xls"), DirText() + u"/book.xls");
  EXPECT_EQ(MessageOf([&] { SearchPathStr(DirText(), u"none.xls"); }),
            "Can't find the file \"" + U8(DirText()) + "/none.xls\"");
}

TEST_F(SearchPathStrTest, BlankPathSearchesBesideTheProgram) {
  // On Linux this link leads to the running program, which makes the test's own binary a file
  // certain to exist beside the program.
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  std::u16string name = Utf8ToUtf16(self.filename().string());
  EXPECT_EQ(SearchPathStr(u"  ", name), Utf8ToUtf16(self.string()));
  // With a blank path the message shows the bare name as given, unlike the joined name in the test
  // above.
  EXPECT_EQ(MessageOf([&] { SearchPathStr(u"", u"no-such-file.xls"); }), "Can't find the file \"no-such-file.xls\"");
}

// --- Locale settings, numbers and dates in text ------------------------------

TEST(LocaleSettings, CachedRecords) {
  // Comparing addresses, not values, shows that both calls return the same stored record.
  EXPECT_EQ(&GetDefaultLocaleFormatSettings(), &GetDefaultLocaleFormatSettings());
  EXPECT_NE(GetDefaultLocaleFormatSettings().DecimalSeparator, 0);
  EXPECT_TRUE(InvariantFormatSettings() == TFormatSettings());
  EXPECT_EQ(InvariantFormatSettings().DecimalSeparator, u'.');
  EXPECT_EQ(U8(InvariantFormatSettings().ShortDateFormat), "M/d/yyyy");
}

TEST(LocaleSettings, EnsureAMPMFillsOnlyEmptyWords) {
  TFormatSettings s = GermanSettings();
  EnsureAMPM(s);
  // The German settings have no such words, so both are filled. In the second round the word
  // already set stays and the empty one alone is replaced.
  EXPECT_EQ(U8(s.TimeAMString), "AM");
  EXPECT_EQ(U8(s.TimePMString), "PM");
  s.TimeAMString = u"vorm.";
  s.TimePMString = u"";
  EnsureAMPM(s);
  EXPECT_EQ(U8(s.TimeAMString), "vorm.");
  EXPECT_EQ(U8(s.TimePMString), "PM");
}

TEST(TryStrToFloatInvariant, Syntax) {
  struct Case {
    const char16_t* Text;
    bool Ok;
    long double Value;
  };
  // Leading spaces are accepted, but trailing ones, tabs and no-break spaces are not. A value too
  // small to hold becomes zero and succeeds, as 1e-6000 does, while one too large fails, except
  // that 0e99999 is plain zero. Digits must be ASCII and the separator a point, whatever the
  // locale.
  const Case cases[] = {
      {u"1", true, 1},          {u"  1.5", true, 1.5},      {u"-2.5e3", true, -2500},  {u"+3", true, 3},
      {u"1E-2", true, 0.01L},   {u".5", true, 0.5},         {u"5.", true, 5},          {u"0012", true, 12},
      {u"-0", true, 0},         {u"1e+3", true, 1000},      {u"1e-6000", true, 0},     {u"0e99999", true, 0},
      {u"", false, 0},          {u" ", false, 0},           {u"1.5 ", false, 0},       {u"1,5", false, 0},
      {u"1.5x", false, 0},      {u"e5", false, 0},          {u"1e", false, 0},         {u"1e+", false, 0},
      {u"--1", false, 0},       {u"+-1", false, 0},         {u" -", false, 0},         {u".", false, 0},
      {u"\t1", false, 0},       {u"\u00A01", false, 0},     {u"1.2.3", false, 0},      {u"1e99999", false, 0},
      {u"0x10", false, 0},      {u"inf", false, 0},         {u"nan", false, 0},        {u"1 000", false, 0},
      {u"\u0661", false, 0},    {u"- 1", false, 0},
  };
  for (const Case& c : cases) {
    // No valid row expects -7, so finding it after a refusal proves that the output was not
    // written.
    long double v = -7;
    const bool ok = TryStrToFloatInvariant(c.Text, v);
    EXPECT_EQ(ok, c.Ok) << U8(c.Text);
    if (c.Ok) {
      EXPECT_EQ(v, c.Value) << U8(c.Text);
    } else {
      EXPECT_EQ(v, -7) << U8(c.Text) << ": the value is left alone";
    }
  }
  long double v = 0;
  ASSERT_TRUE(TryStrToFloatInvariant(u"0.1", v));
  // In long double the result lies closer to 0.1 than the double does, so it is rounded to double
  // before comparing.
  EXPECT_EQ(static_cast<double>(v), 0.1);
  // The 30 digits exceed any 64-bit integer, so collecting them in one would overflow.
  ASSERT_TRUE(TryStrToFloatInvariant(u"123456789012345678901234567890", v));
  EXPECT_EQ(static_cast<double>(v), 1.2345678901234568e29);
}

TEST(DateIsOk, TimeOnlyDottedNumbersAreRefused) {
  struct Case {
    const char16_t* Text;
    double Value;
    bool Ok;
  };
  // A refusal needs both a value with no whole day and text made of numbers joined by dots.
  // "1.2.3" read as 1:02:03 is 0.043 and is refused, while the same text as day 37653 passes. A
  // single number without a dot passes, and so does text with a sign or a letter in it.
  const Case cases[] = {
      {u"1.2", 0.04, false},     {u"1.2.3", 0.043, false},  {u"1.2.3.4", 0.1, false}, {u" 1. 2", 0.1, false},
      {u"10:30", 0.4375, true},  {u"3", 0.1, true},         {u"1.2.3", 37653, true},  {u"1.2", -1.5, true},
      {u"-1.2", 0.1, true},      {u"1.x", 0.1, true},       {u"1.-2", 0.1, true},     {u"", 0, true},
      {u"99999999999.1", 0.1, true},
  };
  for (const Case& c : cases) EXPECT_EQ(DateIsOk(c.Text, c.Value), c.Ok) << U8(c.Text) << " " << c.Value;
}

struct DateCase {
  const char16_t* Text;
  bool Ok;
  bool HasDate;
  bool HasTime;
  const char16_t* Format;
  double Value;
};

void CheckDates(const TFormatSettings& s, std::u16string_view DateFormat, std::u16string_view TimeFormat,
                std::initializer_list<DateCase> cases) {
  for (const DateCase& c : cases) {
    double v = -1;
    // The outputs start with wrong values, so a refusal has to clear the format and both flags
    // itself. The value is compared for accepted rows alone.
    std::u16string fmt = u"stale";
    bool hasDate = true, hasTime = true;
    const bool ok = QurTryStrToDateTime(c.Text, v, fmt, hasDate, hasTime, DateFormat, TimeFormat, &s);
    EXPECT_EQ(ok, c.Ok) << U8(c.Text);
    EXPECT_EQ(hasDate, c.HasDate) << U8(c.Text);
    EXPECT_EQ(hasTime, c.HasTime) << U8(c.Text);
    EXPECT_EQ(U8(fmt), U8(c.Format)) << U8(c.Text);
    if (c.Ok) {
      // The tolerance of 1e-9 day is below a tenth of a millisecond, enough for rounding in the
      // time fraction but not for a wrong second.
      EXPECT_NEAR(v, c.Value, 1e-9) << U8(c.Text);
    }
  }
}

TEST(QurTryStrToDateTime, EnglishUnitedStates) {
  // The returned format holds just the parts found in the text. Half past ten in the evening is
  // 22.5 / 24 = 0.9375 of a day. Day 0 is 30 December 1899, so the last row is day -1, and the
  // quarter day for 6:00 is counted away from zero: -1.25.
  CheckDates(TFormatSettings(), u"", u"", {
      {u"10:30", true, false, true, u"h:mm AM/PM", 0.4375},
      {u"1/2/2003", true, true, false, u"M/d/yyyy", 37623},
      {u"2-Jan-2003", true, true, false, u"M/d/yyyy", 37623},
      {u"1/2/2003 10:30 PM", true, true, true, u"M/d/yyyy h:mm AM/PM", 37623 + 22.5 / 24},
      {u"1.2.3", false, false, false, u"", 0},      // read as 1:02:03, refused as dotted numbers
      {u"3.5", false, false, false, u"", 0},
      {u"12", false, false, false, u"", 0},
      {u"hello", false, false, false, u"", 0},
      {u"January 2, 2003", false, false, false, u"", 0},  // no date separator in the text
      {u"12/29/1899", false, false, false, u"", 0},       // day -1: no date part counts
      {u"12/29/1899 6:00", true, false, true, u"h:mm AM/PM", -1.25},
  });
}

TEST(QurTryStrToDateTime, GivenPatternsAndQuotedAMPM) {
  // The given patterns decide the returned format, not how the text is read: 1/2/2003 is still
  // taken month first. The unquoted ampm becomes AM/PM and the quoted one stays as written.
  CheckDates(TFormatSettings(), u"yyyy-mm-dd", u"hh:mm \"AMPM\" ampm", {
      {u"1/2/2003 10:30", true, true, true, u"yyyy-mm-dd hh:mm \"AMPM\" AM/PM", 37623.4375},
      {u"10:30", true, false, true, u"hh:mm \"AMPM\" AM/PM", 0.4375},
  });
}

TEST(QurTryStrToDateTime, GermanSettings) {
  // Here the dot separates dates, so 1.2.3 is 1 February 2003, which is 37623 + 30 = 37653, and
  // not a time as with the English settings.
  CheckDates(GermanSettings(), u"", u"", {
      {u"2.1.2003", true, true, false, u"dd.MM.yyyy", 37623},
      {u"2.1.2003 10:30", true, true, true, u"dd.MM.yyyy hh:mm", 37623.4375},
      {u"1.2.3", true, true, false, u"dd.MM.yyyy", 37653},
      {u"10:30", true, false, true, u"hh:mm", 0.4375},
      {u"10.30", false, false, false, u"", 0},
  });
}

TEST(QurTryStrToDateTime, WithoutSettingsTheUsersLocaleIsRead) {
  // The user's locale differs between machines, so the test compares leaving the settings out with
  // passing the default ones. The outputs start equal, so they also match if both calls refuse.
  double a = 0, b = 0;
  std::u16string fa, fb;
  bool da = false, ta = false, db = false, tb = false;
  const bool oka = QurTryStrToDateTime(u"10:30", a, fa, da, ta, u"", u"");
  const bool okb = QurTryStrToDateTime(u"10:30", b, fb, db, tb, u"", u"", &GetDefaultLocaleFormatSettings());
  EXPECT_EQ(oka, okb);
  EXPECT_EQ(fa, fb);
  EXPECT_EQ(a, b);
}

TEST(TryFormatDateTime1904, ShiftSettingsAndFailure) {
  // The 1904 flag adds 1462 days, four years and one day: 41275 is 1 January 2013 and becomes 2
  // January 2017. A slash in the pattern gives way to the separator of the settings, a dot for
  // German. A value that cannot be shown gives "##" and no exception; day 2958465 is 31 December
  // 9999, so shifting it leaves the range.
  EXPECT_EQ(U8(TryFormatDateTime1904(u"yyyy-mm-dd", 41275, false, TFormatSettings())), "2013-01-01");
  EXPECT_EQ(U8(TryFormatDateTime1904(u"yyyy-mm-dd", 41275, true, TFormatSettings())), "2017-01-02");
  EXPECT_EQ(U8(TryFormatDateTime1904(u"dd/mm/yyyy", 41275, false, GermanSettings())), "01.01.2013");
  EXPECT_EQ(U8(TryFormatDateTime1904(u"h:nn", 0.75, false, TFormatSettings())), "18:00");
  EXPECT_EQ(U8(TryFormatDateTime1904(u"AMPM", 0.75, false, TFormatSettings())), "PM");
  EXPECT_EQ(U8(TryFormatDateTime1904(u"yyyy", std::nan(""), false, TFormatSettings())), "##");
  EXPECT_EQ(U8(TryFormatDateTime1904(u"yyyy", 1e10, false, TFormatSettings())), "##");
  EXPECT_EQ(U8(TryFormatDateTime1904(u"yyyy", 2958465, true, TFormatSettings())), "##") << "shifted past 9999";
  EXPECT_EQ(TryFormatDateTime1904(u"dd/mm/yyyy hh:nn", 41275.5, true),
            TryFormatDateTime1904(u"dd/mm/yyyy hh:nn", 41275.5, true, GetDefaultLocaleFormatSettings()));
}

}  // namespace
}  // namespace rowvault
