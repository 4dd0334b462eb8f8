/*
 * Checks that a string survives the trip between UTF-16 text and its byte form in a record: count,
 * flags byte, characters, then optional formatting runs and a far-east block. Strings are built
 * from text or read out of in-memory record chains, then serialised and compared with byte images
 * spelled out by hand, so an error shared by reader and writer cannot cancel itself out. Failure
 * cases compare the exact exception message. The last tests pin down the sort order, for whole
 * strings and for the bare 8-bit comparison.
 */
#include "styles/UXlsStrings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/UXlsBaseRecords.h"
#include "tests/styles/UXlsSSTTestUtil.h"
#include "util/UQurMessages.h"

namespace rowvault {
namespace {

using namespace testutil;

// Turns the outcome of f into text that EXPECT_EQ can compare. When f returns normally the result
// is a placeholder, so a missing exception shows up as a mismatch. Exceptions not derived from
// Exception pass through to the test framework.
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return Utf16ToUtf8(e.Message());
  }
  return "(no exception)";
}

// TotalSize counts the length field, so its width is taken off when that field is left out. The
// buffer has no slack: forced-wide "Arial" with a one-byte count needs 1 + 1 + 10 = 12 bytes, or
// 11 without the count.
Bytes Serialised(const TExcelString& s, bool IncludeLen = true) {
  Bytes b(static_cast<size_t>(s.TotalSize() - (IncludeLen ? 0 : s.StrLenLength)));
  s.CopyToPtr(b.data(), 0, IncludeLen);
  return b;
}

// --- Building from text ------------------------------------------------------

struct FromTextCase {
  const char* Name;
  // Width of the count field in bytes, which is also how many leading bytes of Expected disappear
  // when the string is written without its length.
  TStrLenLength LenWidth;
  bool ForceWide;
  std::u16string Text;
  Bytes Expected;
};

TEST(TExcelStringTest, FromTextSerialisesCountFlagsAndCharacters) {
  const std::vector<FromTextCase> cases = {
      {"empty, one-byte count", 1, false, u"", {0, 0}},
      {"empty, two-byte count", 2, false, u"", {0, 0, 0}},
      {"Latin-1 stays 8-bit", 2, false, u"a\u00e9\u00ff", {3, 0, 0, 'a', 0xE9, 0xFF}},
      {"one char above U+00FF at the end makes it all 16-bit", 1, false, u"ab\u0100",
       {3, 1, 'a', 0, 'b', 0, 0x00, 0x01}},
      {"ForceWide", 1, true, u"Arial", Concat({{5, 1}, Utf16(u"Arial")})},
      {"ForceWide on the empty text", 2, true, u"", {0, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TExcelString s(c.LenWidth, c.ForceWide, c.Text);
    EXPECT_EQ(s.Value(), c.Text);
    EXPECT_EQ(s.TotalSize(), static_cast<int64_t>(c.Expected.size()));
    EXPECT_EQ(Serialised(s), c.Expected);
    EXPECT_FALSE(s.HasRichText());
    EXPECT_FALSE(s.HasFarInfo());
    // Writing to a stream must give the same bytes as copying to memory, so both routes are held
    // to the one expected image.
    Bytes written = CaptureWrite([&](TOle2File& f) { s.SaveToStream(f); });
    EXPECT_EQ(written, c.Expected);
    // Without the length field.
    Bytes noLen(c.Expected.begin() + c.LenWidth, c.Expected.end());
    // Only the count is dropped; the flags byte stays and becomes the first byte.
    EXPECT_EQ(Serialised(s, false), noLen);
    EXPECT_EQ(CaptureWrite([&](TOle2File& f) { s.SaveToStream(f, false); }), noLen);
  }
}

// The limit is the largest value the count field can hold, 255 or 65535, and it counts characters,
// not bytes. Both sides of each boundary are tried, and forcing 16-bit characters does not lift
// the limit.
TEST(TExcelStringTest, CountWidthLimits) {
  EXPECT_NO_THROW(TExcelString(1, false, std::u16string(255, u'x')));
  EXPECT_EQ(MessageOf([] { TExcelString(1, false, std::u16string(256, u'x')); }), "Invalid String record");
  EXPECT_EQ(MessageOf([] { TExcelString(1, true, std::u16string(300, u'\u4e00')); }), "Invalid String record");
  EXPECT_NO_THROW(TExcelString(2, false, std::u16string(65535, u'x')));
  // A longer text would wrap the 16-bit count and corrupt what follows it.
  EXPECT_EQ(MessageOf([] { TExcelString(2, false, std::u16string(65536, u'x')); }), "Invalid String record");

  // The width is overwritten after a valid construction, so the exception has to come from the
  // writing methods and not from the constructor.
  TExcelString bad(2, false, u"abc");
  bad.StrLenLength = 3;
  EXPECT_EQ(MessageOf([&] { CaptureWrite([&](TOle2File& f) { bad.SaveToStream(f); }); }),
            "StrLenLength should be 1 or 2");
  EXPECT_EQ(MessageOf([&] {
              Bytes b(16);
              bad.CopyToPtr(b.data(), 0);
            }),
            "StrLenLength should be 1 or 2");
  // Without the length field the width does not matter.
  EXPECT_EQ(CaptureWrite([&](TOle2File& f) { bad.SaveToStream(f, false); }), (Bytes{0, 'a', 'b', 'c'}));
}

// --- Reading from record data -------------------------------------------------

struct ReadCase {
  const char* Name;
  TStrLenLength LenWidth;
  // Offset into the first record's body. In the first case, 2 skips the two 9s; count, flags and
  // three characters then take five bytes, so reading ends at 7 with the last byte untouched.
  int32_t StartOfs;
  std::vector<Bytes> Bodies;
  std::u16string Text;
  // Bit 0 is set if any part of the characters was 16-bit, even when the string began or ended as
  // 8-bit. The other bits come from the string's own header and never from a CONTINUE flags byte:
  // 0x09 there still gives 1.
  uint8_t Flags;  // after reading
  Bytes Runs;
  Bytes FarEast;
  // A string that ends exactly at the end of a body leaves the position there, equal to the body
  // size, without moving on to the next record.
  size_t EndRecord;  // index in the chain where reading ends
  int32_t EndPos;
};

// Characters resumed in a CONTINUE are preceded by a new flags byte, while runs and far-east data
// resume directly. In the combined case the second record holds flags 1, one 16-bit character and
// three bytes of the run; the third gives the run's last byte and then the two far-east bytes.
TEST(TExcelStringTest, ReadsAcrossContinueRecords) {
  const std::vector<ReadCase> cases = {
      {"8-bit in one record, at an offset, one-byte count", 1, 2, {{9, 9, 3, 0, 'a', 'b', 'c', 7}}, u"abc", 0, {}, {},
       0, 7},
      {"16-bit below U+0100 stays 16-bit", 2, 0, {Concat({{2, 0, 1}, Utf16(u"ab")})}, u"ab", 1, {}, {}, 0, 7},
      {"empty", 2, 0, {{0, 0, 0}}, u"", 0, {}, {}, 0, 3},
      {"8-bit, then 16-bit in a CONTINUE", 2, 0, {{5, 0, 0, 'a', 'b'}, Concat({{1}, Utf16(u"\u4e00de")})},
       u"ab\u4e00de", 1, {}, {}, 1, 7},
      {"16-bit, then 8-bit in a CONTINUE", 2, 0, {Concat({{4, 0, 1}, Utf16(u"\u4e00b")}), {0, 'c', 0xE9}},
       u"\u4e00bc\u00e9", 1, {}, {}, 1, 3},
      {"8-bit across two CONTINUEs, the last one 16-bit", 2, 0,
       {{4, 0, 0, 'a'}, {0, 'b', 'c'}, Concat({{1}, Utf16(u"\u0101")})}, u"abc\u0101", 1, {}, {}, 2, 3},
      {"CONTINUE flags byte with more bits than bit 0", 2, 0, {{2, 0, 0, 'a'}, {0x09, 0x01, 0x01}}, u"a\u0101", 1,
       {}, {}, 1, 3},
      {"runs straddle the boundary, read without a flags byte", 2, 0,
       {{2, 0, 0x08, 2, 0, 'x', 'y', 0, 0, 1}, {0, 1, 0, 5, 0, 2, 0}}, u"xy", 0x08,
       {0, 0, 1, 0, 1, 0, 5, 0}, {}, 1, 5},
      {"far-east block straddles the boundary", 2, 0, {{1, 0, 0x04, 3, 0, 0, 0, 'q', 0xAA}, {0xBB, 0xCC, 0xDD}}, u"q",
       0x04, {}, {0xAA, 0xBB, 0xCC}, 1, 2},
      {"runs and far-east, characters continued 16-bit", 2, 0,
       {{2, 0, 0x0C, 1, 0, 2, 0, 0, 0, 'a'}, Concat({{1}, Utf16(u"\u0400"), {0, 0, 3}}), {0, 0x11, 0x22}}, u"a\u0400",
       0x0D, {0, 0, 3, 0}, {0x11, 0x22}, 2, 3},
      {"unknown flag bits are kept", 2, 0, {{1, 0, 0x02, 'z'}}, u"z", 0x02, {}, {}, 0, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto chain = MakeChain(0x0204, c.Bodies);
    std::vector<const TBaseRecord*> recs;
    // Flattens the chain so that the record where reading stops can be checked by index. The
    // pointers are borrowed, so chain has to outlive them.
    for (const TBaseRecord* r = chain.get(); r != nullptr; r = r->Continue()) recs.push_back(r);
    const TBaseRecord* r = chain.get();
    int32_t pos = c.StartOfs;
    // The constructor advances both r and pos to just past the string, which is what lets a caller
    // read the next item from there.
    TExcelString s(c.LenWidth, r, pos);
    EXPECT_EQ(s.Value(), c.Text);
    EXPECT_EQ(s.OptionFlags, c.Flags);
    EXPECT_EQ(s.StrLen, c.Text.size());
    // Only one of the two character buffers holds the text.
    if (c.Flags & 1)
      EXPECT_TRUE(s.ShortData.empty());
    else
      EXPECT_TRUE(s.WideData.empty());
    EXPECT_EQ(s.RichTextFormats, c.Runs);
    EXPECT_EQ(s.NumberRichTextFormats, c.Runs.size() / 4);
    EXPECT_EQ(s.FarEastData, c.FarEast);
    EXPECT_EQ(s.FarEastDataSize, c.FarEast.size());
    EXPECT_EQ(r, recs.at(c.EndRecord));
    EXPECT_EQ(pos, c.EndPos);

    // Written back: one contiguous image with the flags as read (bit 0 as the
    // string ended up), size agreeing with TotalSize.
    Bytes img = Serialised(s);
    ASSERT_EQ(static_cast<int64_t>(img.size()), s.TotalSize());
    EXPECT_EQ(img[c.LenWidth], c.Flags);
    // The image now sits in a single record and starts at 0, whatever the original split or
    // offset. Comparing the second serialisation byte for byte also covers the runs and far-east
    // data.
    auto again = MakeChain(0x0204, {img});
    const TBaseRecord* r2 = again.get();
    int32_t pos2 = 0;
    TExcelString s2(c.LenWidth, r2, pos2);
    EXPECT_EQ(s2.Value(), c.Text);
    EXPECT_EQ(Serialised(s2), img);
    EXPECT_EQ(pos2, static_cast<int32_t>(img.size()));
  }
}

// Each chain stops in a different part of the string, and all must give the same error. For
// example, one run needs four bytes, but "runs cut" supplies two before the boundary and one after
// it.
TEST(TExcelStringTest, ChainEndingInsideTheStringFails) {
  const std::vector<std::pair<const char*, std::vector<Bytes>>> cases = {
      {"no count", {{}}},
      {"half a count", {{3}}},
      {"no flags", {{3, 0}}},
      {"characters cut", {{3, 0, 0, 'a', 'b'}}},
      {"characters cut after a CONTINUE", {{3, 0, 0, 'a'}, {0, 'b'}}},
      {"empty CONTINUE where characters go on", {{3, 0, 0, 'a'}, {}}},
      {"run count cut", {{1, 0, 0x08, 1}}},
      {"runs cut", {{1, 0, 0x08, 1, 0, 'a', 0, 0}, {1}}},
      {"far-east size cut", {{1, 0, 0x04, 1, 0}}},
      {"far-east block cut", {{1, 0, 0x04, 4, 0, 0, 0, 'a', 1, 2}, {3}}},
      // A size from a damaged file must fail on the missing bytes, not on the
      // allocation.
      {"absurd far-east size", {{1, 0, 0x04, 0xF0, 0xFF, 0xFF, 0xFF, 'a', 1, 2, 3}}},
  };
  for (const auto& [name, bodies] : cases) {
    SCOPED_TRACE(name);
    auto chain = MakeChain(0x0204, bodies);
    const TBaseRecord* r = chain.get();
    int32_t pos = 0;
    EXPECT_EQ(MessageOf([&] { TExcelString s(2, r, pos); }), "Error reading record");
  }
}

// --- Ordering -----------------------------------------------------------------

TEST(TExcelStringTest, CompareOrdersByWidthThenFlagsThenCharacters) {
  // Each element sorts strictly before the next.
  const std::vector<std::pair<TStrLenLength, std::u16string>> ordered = {
      {1, u"zzzz"},           // one-byte count before any two-byte count
      {2, u""},               // 8-bit strings: shorter first
      {2, u"\u00ff"},         //
      {2, u"aa"},             // equal length: bytes decide
      {2, u"a\u0080"},        // unsigned: 0x80 after 'a' (0x61)
      {2, u"b\u0001"},        //
      {2, u"\u0100"},         // 16-bit after every 8-bit string
      {2, u"\u0100\u0100"},   // a prefix first
      {2, u"\u0101"},         // ordinal, not length first
      {2, u"\uffff"},         //
  };
  // Compares each element with itself and with all later ones in both directions, so the order
  // must hold between distant entries as well as neighbours. The results must be exactly -1, 0 or
  // 1, not merely have the right sign.
  for (size_t i = 0; i < ordered.size(); ++i) {
    TExcelString a(ordered[i].first, false, ordered[i].second);
    EXPECT_EQ(a.Compare(a), 0) << i;
    for (size_t j = i + 1; j < ordered.size(); ++j) {
      TExcelString b(ordered[j].first, false, ordered[j].second);
      EXPECT_EQ(a.Compare(b), -1) << i << " vs " << j;
      EXPECT_EQ(b.Compare(a), 1) << j << " vs " << i;
    }
  }
  // The same text forced 16-bit is a different string.
  EXPECT_EQ(TExcelString(2, false, u"ab").Compare(TExcelString(2, true, u"ab")), -1);
}

// Length decides first, so "b" sorts before "aa"; bytes are compared only when the lengths are
// equal.
TEST(TExcelStringTest, MyShortCompareStr) {
  EXPECT_EQ(MyShortCompareStr("b", "aa"), -1);
  EXPECT_EQ(MyShortCompareStr("aa", "b"), 1);
  EXPECT_EQ(MyShortCompareStr("ab", "ab"), 0);
  EXPECT_EQ(MyShortCompareStr("", ""), 0);
  // Bytes compare as unsigned; as signed chars, 0x80 would be negative and sort before 0x7f.
  EXPECT_EQ(MyShortCompareStr("\x7f", "\x80"), -1);
  // The explicit length of 3 keeps the embedded zero and the byte after it, so a comparison that
  // stopped at the zero would wrongly report equality.
  EXPECT_EQ(MyShortCompareStr(std::string("a\0b", 3), std::string("a\0c", 3)), -1);
}

}  // namespace
}  // namespace rowvault
