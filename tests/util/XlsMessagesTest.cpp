/*
 * Checks the byte-level helpers for records: little-endian access, counters raised in place, and
 * the measuring and decoding of BIFF8 strings. Most tests run a table of cases over small buffers,
 * where 0xEE bytes around a field reveal a write outside it. Calls that may throw go through one
 * helper that turns the exception into its message, so an empty string means success. A checked
 * increment that fails must leave the old value in place, and a string read must fail rather than
 * pass the end of its buffer.
 */
#include "util/XlsMessages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "util/UQurMessages.h"

namespace rowvault {
namespace {

const std::string kTooMany = "Too many entries for this kind of record (";

// Only the library's Exception is caught; anything else escapes and fails the test by itself.
std::string Fails(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "";
}

TEST(ByteHelpers, LittleEndianAtAnyOffset) {
  uint8_t d[11] = {};
  // Both offsets are odd, so the helpers must work on unaligned data. The word takes bytes 1 and
  // 2, the long word bytes 3 to 6.
  SetWord(d, 1, 0xA1B2);
  SetLongWord(d, 3, 0xC1D2E3F4);
  EXPECT_EQ(d[0], 0);
  EXPECT_EQ(d[1], 0xB2);
  EXPECT_EQ(d[2], 0xA1);
  EXPECT_EQ(d[3], 0xF4);
  EXPECT_EQ(d[6], 0xC1);
  EXPECT_EQ(d[7], 0);
  EXPECT_EQ(GetWord(d, 1), 0xA1B2);
  EXPECT_EQ(GetLongWord(d, 3), 0xC1D2E3F4u);
  // Overwrites the long word and fills bytes 3 to 10, the end of the buffer.
  SetDouble(d, 3, -1.5);
  EXPECT_EQ(GetDouble(d, 3), -1.5);
  EXPECT_EQ(d[10], 0xBF);  // sign and exponent in the last byte
}

// Value at the start, Offset, Max; Expected is the stored value, or -1 when it must fail.
struct IncCase {
  // The fields are 64 bits wide so that the table can hold offsets and results that do not fit in
  // the stored word.
  int64_t Start;
  int64_t Offset;
  int64_t Max;
  int64_t Expected;
  const char* Message;  // tail of the message when it fails
};

TEST(IncWord, ChecksTheRangeAndLeavesDataUnchangedOnFailure) {
  // The maximum is inclusive: 10 + 5 passes with a limit of 15 and 10 + 6 does not. The offset
  // 70000 shows that the sum is checked before it is narrowed: cut to 16 bits it would be 4464 and
  // pass.
  const IncCase cases[] = {
      {65535, 1, 65535, -1, "65536 out of a maximum of 65535)"},
      {65535, -1, 65535, 65534, nullptr},
      {10, 5, 15, 15, nullptr},
      {10, 6, 15, -1, "16 out of a maximum of 15)"},
      {0, -1, 100, -1, "-1 out of a maximum of 100)"},
      {3, -3, 100, 0, nullptr},
      {1, 70000, 65535, -1, "70001 out of a maximum of 65535)"},
  };
  for (const IncCase& c : cases) {
    uint8_t d[4] = {0xEE, 0, 0, 0xEE};
    SetWord(d, 1, static_cast<uint16_t>(c.Start));
    std::string m = Fails([&] { IncWord(d, 1, c.Offset, c.Max); });
    if (c.Expected < 0) {
      EXPECT_EQ(m, kTooMany + c.Message) << c.Start << "+" << c.Offset;
      EXPECT_EQ(GetWord(d, 1), c.Start);
    } else {
      EXPECT_EQ(m, "");
      EXPECT_EQ(GetWord(d, 1), c.Expected) << c.Start << "+" << c.Offset;
    }
    EXPECT_EQ(d[0], 0xEE);
    EXPECT_EQ(d[3], 0xEE);
  }
}

TEST(IncByte, ChecksTheRangeAndLeavesDataUnchangedOnFailure) {
  const IncCase cases[] = {
      {255, 1, 255, -1, "256 out of a maximum of 255)"},
      {200, 55, 255, 255, nullptr},
      {5, -6, 255, -1, "-1 out of a maximum of 255)"},
      {5, 5, 9, -1, "10 out of a maximum of 9)"},
  };
  for (const IncCase& c : cases) {
    uint8_t d[3] = {0xEE, static_cast<uint8_t>(c.Start), 0xEE};
    std::string m = Fails([&] { IncByte(d, 1, c.Offset, c.Max); });
    if (c.Expected < 0) {
      EXPECT_EQ(m, kTooMany + c.Message);
      EXPECT_EQ(d[1], c.Start);
    } else {
      EXPECT_EQ(m, "");
      EXPECT_EQ(d[1], c.Expected);
    }
    EXPECT_EQ(d[0], 0xEE);
    EXPECT_EQ(d[2], 0xEE);
  }
}

// The same rules for a plain variable instead of bytes in a record: x keeps its value when the
// call throws.
TEST(IncMax, ChecksLikeIncWord) {
  uint16_t x = 65535;
  EXPECT_EQ(Fails([&] { IncMax(x, 1, 65535); }), kTooMany + "65536 out of a maximum of 65535)");
  EXPECT_EQ(x, 65535);
  IncMax(x, -5, 65535);
  EXPECT_EQ(x, 65530);
  x = 1;
  EXPECT_EQ(Fails([&] { IncMax(x, -2, 10); }), kTooMany + "-1 out of a maximum of 10)");
  EXPECT_EQ(x, 1);
}

TEST(IncLongWord, WrapsWithoutCheckUsingTheLowBits) {
  // Sums are taken modulo 2^32: 7 + 2^32 + 5 leaves 12, and twice 0x80000000 leaves 0.
  const struct {
    uint32_t Start;
    int64_t Offset;
    uint32_t Expected;
  } cases[] = {{0xFFFFFFFF, 1, 0},
               {0, -1, 0xFFFFFFFF},
               {7, (int64_t{1} << 32) + 5, 12},
               {100, -100, 0},
               {0x80000000, 0x80000000, 0}};
  for (const auto& c : cases) {
    uint8_t d[6] = {0xEE, 0, 0, 0, 0, 0xEE};
    SetLongWord(d, 1, c.Start);
    IncLongWord(d, 1, c.Offset);
    EXPECT_EQ(GetLongWord(d, 1), c.Expected) << c.Start << "+" << c.Offset;
    EXPECT_EQ(d[0], 0xEE);
    EXPECT_EQ(d[5], 0xEE);
  }
}

TEST(IncMaxMin, Clamps) {
  // Out-of-range sums are moved to the nearer limit instead of throwing: 10 - 8 = 2 is raised to
  // 5. The last case needs a sum wider than 16 bits, since 65536 would otherwise wrap to 0 before
  // it is compared with the maximum.
  const struct {
    uint16_t Start;
    int64_t N, Max, Min;
    uint16_t Expected;
  } cases[] = {{10, 100, 50, 5, 50}, {10, -8, 50, 5, 5}, {10, 3, 50, 5, 13}, {10, 40, 50, 5, 50}, {65535, 1, 65535, 0, 65535}};
  for (const auto& c : cases) {
    uint16_t x = c.Start;
    IncMaxMin(x, c.N, c.Max, c.Min);
    EXPECT_EQ(x, c.Expected) << c.Start << "+" << c.N;
  }
}

// --- BIFF8 strings ------------------------------------------------------------

struct StrLenCase {
  const char* Name;
  std::vector<uint8_t> Bytes;  // a string at offset 1 (byte 0 is padding)
  // Selects a two-byte count over a one-byte one; without effect when the count comes from the
  // caller, as no count is stored then.
  bool Length16Bit;
  bool UseExtStrLen;
  uint32_t ExtStrLen;
  // Counted from the start of the string, its count and flags bytes included.
  int64_t Expected;
};

TEST(GetStrLen, SumsEveryPartOfTheLayout) {
  // The sums follow the layout: count, flags, run count (2 bytes), extended size (4 bytes),
  // characters, runs of 4 bytes each, extended data. Flag 0x01 means two bytes per character, 0x04
  // extended data and 0x08 runs. The buffers stop after the header because the length follows from
  // it alone.
  const StrLenCase cases[] = {
      {"8-bit count 3, 16-bit characters", {0, 3, 0x01}, false, false, 0, 1 + 1 + 6},
      {"8-bit count 3, 8-bit characters", {0, 3, 0x00}, false, false, 0, 1 + 1 + 3},
      {"16-bit count 2, one run, 8-bit characters", {0, 2, 0, 0x08, 1, 0}, true, false, 0, 2 + 1 + 2 + 2 + 4},
      {"16-bit count 2, one run, 16-bit characters", {0, 2, 0, 0x09, 1, 0}, true, false, 0, 2 + 1 + 2 + 4 + 4},
      {"extended data of 10 bytes", {0, 1, 0, 0x04, 10, 0, 0, 0}, true, false, 0, 2 + 1 + 4 + 1 + 10},
      {"runs and extended data",
       {0, 4, 0, 0x0D, 3, 0, 0x20, 0, 0, 0},
       true,
       false,
       0,
       2 + 1 + 2 + 4 + 8 + 12 + 32},
      {"count from the caller", {0, 0x01}, false, true, 5, 1 + 10},
      {"count from the caller, 8-bit", {0, 0x00}, true, true, 5, 1 + 5},
      {"16-bit count above 255", {0, 0x2C, 0x01, 0x00}, true, false, 0, 2 + 1 + 300},
      {"empty string", {0, 0, 0, 0}, true, false, 0, 3},
  };
  for (const StrLenCase& c : cases)
    EXPECT_EQ(GetStrLen(c.Length16Bit, c.Bytes.data(), 1, c.UseExtStrLen, c.ExtStrLen), c.Expected) << c.Name;
}

TEST(GetSimpleString, ReadsEightAndSixteenBitCharacters) {
  {
    const std::vector<uint8_t> d = {0xAA, 3, 0x00, 'a', 0xE9, 'z'};
    std::u16string st;
    int64_t size = 0;
    GetSimpleString(false, d.data(), d.size(), 1, false, 0, st, size);
    EXPECT_EQ(st, u"a\u00E9z");  // 8-bit characters keep their value
    // One count byte, one flags byte and three characters; the padding before the start position
    // is not included.
    EXPECT_EQ(size, 5);
  }
  {
    const std::vector<uint8_t> d = {2, 0, 0x01, 0xA9, 0x03, 0x41, 0x00};
    std::u16string st;
    int64_t size = 0;
    GetSimpleString(true, d.data(), d.size(), 0, false, 0, st, size);
    EXPECT_EQ(st, u"\u03A9A");
    EXPECT_EQ(size, 7);
  }
  {
    // Runs and extended data are skipped but counted in the size.
    const std::vector<uint8_t> d = {2,   0,   0x0C, 1, 0, 2, 0, 0, 0, 'h', 'i',
                                    1, 0, 5, 0, 0xE1, 0xE2};
    std::u16string st;
    int64_t size = 0;
    GetSimpleString(true, d.data(), d.size(), 0, false, 0, st, size);
    EXPECT_EQ(st, u"hi");
    // 2 for the count, 1 for the flags, 2 and 4 for the sizes, 2 characters, 4 for the run and 2
    // extended bytes make 17.
    EXPECT_EQ(size, static_cast<int64_t>(d.size()));
  }
  {
    // With the count passed in, the data begins at the flags byte, so the size is 1 + 2 * 2 = 5.
    const std::vector<uint8_t> d = {0x01, 'o', 0, 'k', 0};
    std::u16string st;
    int64_t size = 0;
    GetSimpleString(true, d.data(), d.size(), 0, true, 2, st, size);
    EXPECT_EQ(st, u"ok");
    EXPECT_EQ(size, 5);
  }
}

TEST(GetSimpleString, RefusesToReadPastTheData) {
  struct Case {
    const char* Name;
    std::vector<uint8_t> Bytes;
    size_t Pos;
    bool Length16Bit;
  };
  // Each buffer ends inside or before a different part, so each length needs its own check. A
  // start beyond the data matters separately, because subtracting it from an unsigned size would
  // wrap to a huge remainder.
  const Case cases[] = {
      {"characters cut short", {5, 0, 0x00, 'a', 'b'}, 0, true},
      {"16-bit characters cut in the middle", {2, 0, 0x01, 'a', 0, 'b'}, 0, true},
      {"flags byte missing", {5, 0}, 0, true},
      {"count cut", {5}, 0, true},
      {"start beyond the data", {1, 0x00, 'a'}, 4, false},
      {"start at the end", {1, 0x00, 'a'}, 3, false},
      {"run count cut", {1, 0, 0x08, 1}, 0, true},
      {"extended size cut", {1, 0, 0x04, 1, 0, 0}, 0, true},
      {"count of 65535 with no characters", {0xFF, 0xFF, 0x01}, 0, true},
  };
  for (const Case& c : cases) {
    std::u16string st;
    int64_t size = 0;
    EXPECT_EQ(Fails([&] { GetSimpleString(c.Length16Bit, c.Bytes.data(), c.Bytes.size(), c.Pos, false, 0, st, size); }),
              "Error reading record")
        << c.Name;
  }
  std::u16string st;
  int64_t size = 0;
  // Two wide characters need four bytes after the flags and only two are there, so a count from
  // the caller is checked as well.
  const uint8_t flags[] = {0x01, 'a', 0};
  EXPECT_EQ(Fails([&] { GetSimpleString(true, flags, sizeof flags, 0, true, 2, st, size); }), "Error reading record");
}

TEST(StringHelpers, WideCompressionAndCodePageFreeConversion) {
  EXPECT_FALSE(IsWide(u""));
  // U+00FF is the last character that fits in one byte, and U+0100 the first that does not.
  EXPECT_FALSE(IsWide(u"abc\u00FF"));
  EXPECT_TRUE(IsWide(u"abc\u0100"));
  EXPECT_TRUE(IsWide(u"\u03A9"));

  uint8_t out[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  CompressBestUnicode(u"a\u03A9\u00E9\u20AC", out, 1);
  EXPECT_EQ(out[0], 0xEE);
  EXPECT_EQ(out[1], 'a');
  EXPECT_EQ(out[2], '?');  // Greek capital omega does not fit in one byte
  EXPECT_EQ(out[3], 0xE9);
  EXPECT_EQ(out[4], '?');
  EXPECT_EQ(out[5], 0xEE);

  // Unlike the compression above, this keeps the low byte of a character that does not fit, so
  // U+03A9 becomes 0xA9 and not a question mark.
  EXPECT_EQ(WideStringToStringNoCodePage(u"A\u00E9\u03A9"), std::string("A\xE9\xA9"));
  EXPECT_EQ(StringToWideStringNoCodePage(std::string("A\xE9\xFF", 3)), u"A\u00E9\u00FF");
}

}  // namespace
}  // namespace rowvault
