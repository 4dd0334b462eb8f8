// Text in every encoding must come back as the characters that went in, and
// broken input must read as Python reads it (replacement characters) or, when
// strict, fail naming where it broke.
#include "util/UQurEncodings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/TestPython.h"
#include "tests/TestScratchDir.h"
#include "util/UQurMessages.h"

namespace rowvault {
namespace {

// The long-text test loops over this list, so an encoding added to TTextEncoding is covered there
// once it is listed here too.
constexpr TTextEncoding AllEncodings[] = {TTextEncoding::teAscii, TTextEncoding::teUtf8, TTextEncoding::teUtf16LE,
                                          TTextEncoding::teUtf16BE, TTextEncoding::teAnsi};

// Read hands out one UTF-16 unit at a time and a negative number at the end. Holding it in an
// int32_t keeps the units 0 to 0xFFFF apart from that end value, so a zero character in the text
// does not stop the loop.
std::u16string ReadAll(TTextReader& r) {
  std::u16string s;
  for (int32_t c; (c = r.Read()) >= 0;) s += static_cast<char16_t>(c);
  return s;
}

// With DetectBOM false a leading mark stays in the text as U+FEFF. With Strict true the reader's
// exception passes straight through to the caller, which the strict test relies on.
std::u16string ReadBytes(std::string_view Bytes, TTextEncoding Encoding, bool DetectBOM, bool Strict = false) {
  TMemoryViewStream in(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size());
  TTextReader r(in, Encoding, DetectBOM, Strict);
  return ReadAll(r);
}

TEST(Encodings, DecodesEveryKindOfSequence) {
  struct TCase {
    TTextEncoding Encoding;
    std::string Bytes;
    std::u16string Text;
  };
  // The number of replacements depends on how far a sequence was well formed. In E2 82 x the 82
  // may follow E2, so both bytes fail together as one. After E0 the next byte must be A0 to BF, so
  // in E0 80 AF the E0 fails alone, then 80 and AF fail as stray bytes: three in all. The UTF-16
  // rows give explicit lengths because a plain literal would end at its first zero byte.
  const TCase cases[] = {
      {TTextEncoding::teUtf8, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"a\u00E9\u20AC\U0001F600"},
      {TTextEncoding::teUtf8, "\xC0\xAF", u"\uFFFD\uFFFD"},              // overlong: two ill-formed bytes
      {TTextEncoding::teUtf8, "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},    // overlong three-byte form
      {TTextEncoding::teUtf8, "\xED\xA0\x80x", u"\uFFFD\uFFFD\uFFFDx"},  // an encoded surrogate
      {TTextEncoding::teUtf8, "\xE2\x82x", u"\uFFFDx"},                  // cut short: one replacement
      {TTextEncoding::teUtf8, "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {TTextEncoding::teUtf8, "ab\xF0\x9F\x98", u"ab\uFFFD"},            // cut by the end
      {TTextEncoding::teUtf8, "\xEF\xBB\xBFx", u"\uFEFFx"},              // a mark not looked for is text
      {TTextEncoding::teAscii, "a\xE9z", u"a\uFFFDz"},
      {TTextEncoding::teAnsi, "\x80\x9F\xE9\xFF\x81", u"\u20AC\u0178\u00E9\u00FF\u0081"},
      {TTextEncoding::teUtf16LE, std::string("a\0\x3D\xD8\x00\xDE", 6), u"a\U0001F600"},
      {TTextEncoding::teUtf16BE, std::string("\0a\xD8\x3D\xDE\x00", 6), u"a\U0001F600"},
      {TTextEncoding::teUtf16LE, std::string("\x00\xDCz\0", 4), u"\uFFFDz"},   // a lone low surrogate
      {TTextEncoding::teUtf16LE, std::string("\x00\xD8z\0", 4), u"\uFFFDz"},   // a lone high surrogate
      {TTextEncoding::teUtf16LE, std::string("z\0\x00\xD8", 4), u"z\uFFFD"},   // a high one at the end
      {TTextEncoding::teUtf16LE, std::string("z\0q", 3), u"z\uFFFD"},          // an odd last byte
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(EncodingName(c.Encoding));
    SCOPED_TRACE(Utf16ToUtf8(c.Text));
    // The same bytes go through the one-call decoder and through the reader, so the two must agree
    // on replacements as well as on good text.
    EXPECT_EQ(DecodeText(c.Bytes, c.Encoding), c.Text);
    EXPECT_EQ(ReadBytes(c.Bytes, c.Encoding, false), c.Text);
  }
}

TEST(Encodings, WritesWhatAnEncodingCannotHoldAsQuestionMarks) {
  const std::u16string text = u"a\u00E9\u20AC\U0001F600\xD800z";
  struct TCase {
    TTextEncoding Encoding;
    std::string Bytes;
  };
  // A question mark stands for a character, not a unit: in ASCII, U+00E9, the euro sign, the
  // surrogate pair and the lone surrogate make four marks. The UTF-16 rows hold seven units, two
  // of them for the pair, hence 14 bytes.
  const TCase cases[] = {
      {TTextEncoding::teAscii, "a???" "?z"},
      {TTextEncoding::teAnsi, "a\xE9\x80??z"},
      {TTextEncoding::teUtf8, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80?z"},
      {TTextEncoding::teUtf16LE, std::string("a\0\xE9\0\xAC\x20\x3D\xD8\x00\xDE?\0z\0", 14)},
      {TTextEncoding::teUtf16BE, std::string("\0a\0\xE9\x20\xAC\xD8\x3D\xDE\x00\0?\0z", 14)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(EncodingName(c.Encoding));
    std::string out;
    EncodeText(text, c.Encoding, out);
    EXPECT_EQ(out, c.Bytes);
  }
}

TEST(Encodings, NamesAndByteOrderMarks) {
  struct TCase {
    const char* Name;
    TTextEncoding Encoding;
    const char* Bom;
  };
  // Plain "utf-16" means little endian. An encoding without a mark has an empty one, so callers
  // can prepend ByteOrderMark without a special case.
  const TCase cases[] = {
      {"UTF-8", TTextEncoding::teUtf8, "\xEF\xBB\xBF"},    {"utf-16", TTextEncoding::teUtf16LE, "\xFF\xFE"},
      {"utf-16be", TTextEncoding::teUtf16BE, "\xFE\xFF"},  {"windows-1252", TTextEncoding::teAnsi, ""},
      {"ascii", TTextEncoding::teAscii, ""},
  };
  for (const TCase& c : cases) {
    TTextEncoding e = TTextEncoding::teAscii;
    ASSERT_TRUE(EncodingFromName(c.Name, e)) << c.Name;
    EXPECT_EQ(e, c.Encoding);
    EXPECT_EQ(ByteOrderMark(e), c.Bom);
    TTextEncoding back = TTextEncoding::teAscii;
    ASSERT_TRUE(EncodingFromName(EncodingName(e), back));
    EXPECT_EQ(back, e);
  }
  // A name that is not known must leave the output as it was, so e starts with a value the last
  // check can recognise.
  TTextEncoding e = TTextEncoding::teAnsi;
  EXPECT_FALSE(EncodingFromName("latin-1", e));
  EXPECT_FALSE(EncodingFromName("", e));
  EXPECT_EQ(e, TTextEncoding::teAnsi);

  // Detection: the mark chooses the encoding and is not text; without one the
  // given encoding reads everything.
  struct TDetect {
    std::string Bytes;
    TTextEncoding Given, Found;
    std::u16string Text;
  };
  // A mark outranks the given encoding: EF BB BF makes a reader told ASCII decode C3 A9 as one
  // character. Two of the three bytes are no mark, so EF BB stays text and reads as two
  // windows-1252 characters.
  const TDetect detects[] = {
      {"\xEF\xBB\xBF\xC3\xA9", TTextEncoding::teAscii, TTextEncoding::teUtf8, u"\u00E9"},
      {std::string("\xFF\xFE\xE9\0", 4), TTextEncoding::teUtf8, TTextEncoding::teUtf16LE, u"\u00E9"},
      {std::string("\xFE\xFF\0\xE9", 4), TTextEncoding::teUtf8, TTextEncoding::teUtf16BE, u"\u00E9"},
      {"\xE9t\xE9", TTextEncoding::teAnsi, TTextEncoding::teAnsi, u"\u00E9t\u00E9"},
      {"\xEF\xBB", TTextEncoding::teAnsi, TTextEncoding::teAnsi, u"\u00EF\u00BB"},
      {"", TTextEncoding::teUtf8, TTextEncoding::teUtf8, u""},
  };
  for (const TDetect& d : detects) {
    TMemoryViewStream in(reinterpret_cast<const uint8_t*>(d.Bytes.data()), d.Bytes.size());
    TTextReader r(in, d.Given, true);
    // The encoding is asked for before the first Read, so detection may not wait until text is
    // fetched.
    EXPECT_EQ(r.Encoding(), d.Found);
    EXPECT_EQ(ReadAll(r), d.Text);
  }
}

// Texts long enough that sequences and surrogate pairs fall across the
// reader's blocks, and line counts run past the first block.
TEST(Encodings, LongTextsComeBackWholeInEveryEncoding) {
  // The fixed seed gives the same text on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  const char16_t alphabet[] = u"abc,;\"\n\r \u00E9\u00FF\u20AC\u0160\u4E2D\U0001F600";
  const size_t units = sizeof alphabet / sizeof alphabet[0] - 1;
  std::u16string text;
  while (text.size() < 400000) {
    size_t k = rng() % units;
    if (alphabet[k] >= 0xDC00 && alphabet[k] < 0xE000) --k;  // a pair starts at its high half
    text += alphabet[k];
    // The pair is the last thing in the alphabet, so k + 1 is its low half and still inside the
    // array. Adding both halves at once keeps the text free of lone surrogates, and lets it end
    // one unit past 400000.
    if (alphabet[k] >= 0xD800 && alphabet[k] < 0xDC00) text += alphabet[k + 1];
  }
  for (TTextEncoding e : AllEncodings) {
    SCOPED_TRACE(EncodingName(e));
    std::string bytes(ByteOrderMark(e));
    // EncodeText appends, so the mark already in bytes stays in front.
    EncodeText(text, e, bytes);
    // ASCII and windows-1252 turn some of these characters into question marks, so the reference
    // is the decoded bytes. Comparing with the text itself holds for the UTF encodings alone.
    const std::u16string expected = DecodeText(bytes.substr(ByteOrderMark(e).size()), e);
    if (e == TTextEncoding::teUtf8 || e == TTextEncoding::teUtf16LE || e == TTextEncoding::teUtf16BE) {
      EXPECT_EQ(expected, text);
    }
    // For UTF-8 the reader is told ASCII, so the text comes out right only if the mark was found.
    // Strict mode also proves that the encoder wrote no ill-formed sequence, since one would
    // throw.
    EXPECT_EQ(ReadBytes(bytes, e == TTextEncoding::teUtf8 ? TTextEncoding::teAscii : e, true, true), expected);

    // Block by block gives the same as one unit at a time.
    TMemoryViewStream in(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    TTextReader r(in, e, true);
    std::u16string blocks;
    // An empty view means the end of the input. Skip is what moves the reader on, so it must take
    // the whole block just copied.
    for (std::u16string_view b; !(b = r.Buffered()).empty();) {
      blocks += b;
      r.Skip(b.size());
    }
    EXPECT_EQ(blocks, expected);

    TMemoryStream out;
    TTextWriter w(out, e);
    w.WriteBOM();
    // Pieces of 1000 units can cut a surrogate pair in two. The writer has to carry the high half
    // over to the next Write, or the bytes would differ from those encoded in one go.
    for (size_t i = 0; i < text.size(); i += 1000) w.Write(std::u16string_view(text).substr(i, 1000));
    // Text may still wait in the writer, so it is flushed before the stream's data is compared.
    w.Flush();
    EXPECT_EQ(std::string(out.Data().begin(), out.Data().end()), bytes);
  }
}

TEST(Encodings, AStrictReaderNamesTheLineAndByteOfTheFirstBadSequence) {
  std::string far(100000, 'x');
  for (size_t i = 99; i < far.size(); i += 100) far[i] = '\n';  // 1000 lines
  struct TCase {
    TTextEncoding Encoding;
    std::string Bytes;
    std::u16string Message;
  };
  // Lines count from one and byte offsets from zero, with the mark included. In the second row the
  // mark fills 0 to 2 and a is at 3, so the broken sequence is reported at 4, where it starts. A
  // carriage return with its line feed ends one line, not two.
  const TCase cases[] = {
      {TTextEncoding::teUtf8, "ab\ncd\n\xC3\xA9\xFF", u"The input is not valid utf-8 text: line 3, byte offset 8"},
      {TTextEncoding::teUtf8, "\xEF\xBB\xBF" "a\xE2\x82", u"The input is not valid utf-8 text: line 1, byte offset 4"},
      {TTextEncoding::teUtf8, far + "\xC0\xAF", u"The input is not valid utf-8 text: line 1001, byte offset 100000"},
      {TTextEncoding::teAscii, "ok\r\n\x80", u"The input is not valid ascii text: line 2, byte offset 4"},
      {TTextEncoding::teAnsi, "\x80\n\x8D", u"The input is not valid windows-1252 text: line 2, byte offset 2"},
      {TTextEncoding::teUtf16LE, std::string("\xFF\xFE\n\0\x00\xDC", 6),
       u"The input is not valid utf-16 text: line 2, byte offset 4"},
      {TTextEncoding::teUtf16BE, std::string("\xFE\xFF\0a\0", 5),
       u"The input is not valid utf-16be text: line 1, byte offset 4"},
  };
  for (const TCase& c : cases) {
    try {
      ReadBytes(c.Bytes, c.Encoding, true, true);
      // ADD_FAILURE does not leave the test, so the remaining rows still run.
      ADD_FAILURE() << "no failure: " << Utf16ToUtf8(c.Message);
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
}

// Python's decoders with "replace" as the independent reading of broken input.
class EncodingsPythonTest : public TScratchDirTest {};

TEST_F(EncodingsPythonTest, BrokenInputReadsAsPythonReadsIt) {
  std::mt19937 rng(11);
  // Mostly values at the edges of the UTF-8 lead and continuation ranges and of the surrogate high
  // bytes, where decoders are likeliest to differ.
  const uint8_t pool[] = {'a', '\n', 0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0,
                          0xE1, 0xED, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF, 0xD8, 0xDB, 0xDC, 0xDF, 0x3D};
  std::vector<std::string> samples;
  // Both directions travel as hex, so line feeds and zero bytes in a sample cannot break the
  // line-by-line exchange.
  std::string script = "import sys\nfor line in open(sys.argv[1]):\n  enc, hexbytes = line.split()\n"
                       "  b = bytes.fromhex(hexbytes)\n"
                       "  print(b.decode(enc, 'replace').encode('utf-16-le', 'surrogatepass').hex())\n";
  std::string input;
  const char* codecs[] = {"utf-8", "utf-16-le", "utf-16-be", "ascii"};
  // Must keep the order of codecs: i % 4 indexes both arrays.
  const TTextEncoding encodings[] = {TTextEncoding::teUtf8, TTextEncoding::teUtf16LE, TTextEncoding::teUtf16BE,
                                     TTextEncoding::teAscii};
  for (int i = 0; i < 2000; ++i) {
    std::string s(1 + rng() % 12, '\0');
    for (char& c : s) c = static_cast<char>(pool[rng() % sizeof pool]);
    samples.push_back(s);
    static const char hex[] = "0123456789abcdef";
    input += codecs[i % 4];
    input += ' ';
    for (unsigned char c : s) (input += hex[c >> 4]) += hex[c & 15];
    input += '\n';
  }
  // The temporary stream closes at the end of this statement, so the file is complete before
  // Python opens it.
  std::ofstream(Dir / "in.txt") << input;
  const auto run = testpython::RunPython(Dir, "decode.py", script, {(Dir / "in.txt").string()});
  ASSERT_EQ(run.Status, 0);
  std::istringstream lines(run.Out);
  std::string line;
  for (size_t i = 0; i < samples.size(); ++i) {
    ASSERT_TRUE(std::getline(lines, line));
    std::u16string expected;
    // Four hex digits make one unit, low byte first: "3dd8" gives 0x3D | 0xD8 << 8, which is
    // 0xD83D.
    for (size_t k = 0; k + 3 < line.size(); k += 4) {
      expected += static_cast<char16_t>(std::stoi(line.substr(k, 2), nullptr, 16) |
                                        std::stoi(line.substr(k + 2, 2), nullptr, 16) << 8);
    }
    EXPECT_EQ(DecodeText(samples[i], encodings[i % 4]), expected) << codecs[i % 4] << " sample " << i;
  }
}

}  // namespace
}  // namespace rowvault
