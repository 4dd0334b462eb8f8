/*
 * Checks the fixed XLS template returned by QurEmptySheet() byte for byte, from the container down
 * to single record fields. The first helpers turn hex text into bytes and follow a directory entry
 * through the FAT to a whole stream; the tests then compare header, FAT, directory, workbook
 * records and property sets with tables of expected values. All of them read the same shared
 * document and none changes it, so the tests do not depend on their order. The last group writes
 * the document to a temporary directory and lets olefile, xlrd and LibreOffice read it, which
 * guards against the tables and the template sharing one misreading of the format. Those tests
 * skip when their reader is not installed.
 */
#include "adapter/XlsEmptySheet.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace rowvault {
namespace {

using TBytes = std::vector<uint8_t>;

// Matches the sector shift of 9 in the header (2^9 = 512); the header itself also fills one such
// block.
constexpr size_t kSector = 512;
// Each stream takes exactly 8 sectors. 4096 is also the mini stream cutoff, and a stream of that
// size or more lives in ordinary sectors, so the template needs no mini FAT.
constexpr size_t kStreamSize = 4096;

// Little-endian read: the bytes B0 04 give 0x04B0. at() throws if either byte lies past the end,
// so a short document fails the test instead of reading stray memory.
uint16_t Get16(const TBytes& b, size_t pos) { return static_cast<uint16_t>(b.at(pos) | (b.at(pos + 1) << 8)); }
// The upper half is widened before the shift, because shifting a promoted 16-bit value such as
// 0xFFFF by 16 would overflow int.
uint32_t Get32(const TBytes& b, size_t pos) { return Get16(b, pos) | (static_cast<uint32_t>(Get16(b, pos + 2)) << 16); }

// "0C 10 'Sheet1' 00": hex bytes, with quoted ASCII text for readability.
TBytes Bytes(std::string_view text) {
  // The sample above gives nine bytes: 0C, 10, six letters and the closing 00.
  TBytes r;
  // The loop header does not advance i; each branch moves it past what it has consumed: one space,
  // a quoted run or two hex digits.
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == ' ') {
      ++i;
    } else if (c == '\'') {
      // The closing quote must be present, since its position ends the copy. Spaces inside the
      // quotes are data and are kept.
      size_t end = text.find('\'', i + 1);
      for (size_t k = i + 1; k < end; ++k) r.push_back(static_cast<uint8_t>(text[k]));
      i = end + 1;
    } else {
      // Takes exactly two digits, so pairs may also be written without spaces between them, as in
      // the zero class id of ExpectPropertySet.
      r.push_back(static_cast<uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
      i += 2;
    }
  }
  return r;
}

// The iterators are not range-checked: the caller must make sure that pos + n does not exceed the
// size of b.
TBytes Slice(const TBytes& b, size_t pos, size_t n) {
  return TBytes(b.begin() + static_cast<std::ptrdiff_t>(pos), b.begin() + static_cast<std::ptrdiff_t>(pos + n));
}

// Tests the half-open range from..to, so an empty range gives true. The caller keeps to within the
// size of b.
bool AllBytesAre(const TBytes& b, size_t from, size_t to, uint8_t v) {
  for (size_t i = from; i < to; ++i)
    if (b[i] != v) return false;
  return true;
}

// Upper case without separators, the same form that the olefile script prints, so stream contents
// can be compared as plain strings. Comparing hex text also makes a failed expectation readable.
std::string Hex(const TBytes& b) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (uint8_t c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

// Sector numbers start after the header: sector 0 is at 512, the FAT in sector 24 at 12800 and the
// directory in sector 25 at 13312.
size_t SectorPos(uint32_t n) { return kSector + kSector * n; }

// A stream of the template read through its own FAT, as any reader would.
TBytes ReadStream(const TBytes& doc, uint32_t start, uint32_t size) {
  // Header offset 76 is the first DIFAT entry. One FAT sector is enough here: its 128 entries
  // cover sectors 0 to 127.
  const uint32_t fatSector = Get32(doc, 76);
  TBytes r;
  uint32_t s = start;
  // The FAT has 128 entries, so a chain without a loop cannot be longer; the guard ends the walk
  // if a damaged chain runs in a circle.
  for (int guard = 0; r.size() < size && guard < 128; ++guard) {
    TBytes piece = Slice(doc, SectorPos(s), kSector);
    r.insert(r.end(), piece.begin(), piece.end());
    // Entry s of the FAT names the sector that follows s. For the workbook the walk takes sectors
    // 0 to 7 and stops on the size, before the end mark it has just read is used as a sector
    // number.
    s = Get32(doc, SectorPos(fatSector) + 4 * s);
  }
  // Whole sectors were appended, so a size that is not a multiple of 512 is cut back here.
  r.resize(size);
  return r;
}

// The directory entry of the given index (all four sit in the directory's first sector).
size_t DirEntryPos(const TBytes& doc, int index) { return SectorPos(Get32(doc, 48)) + 128 * static_cast<size_t>(index); }

// Offsets 116 and 120 of a directory entry hold the start sector and the size in bytes. Indexes 1,
// 2 and 3 are the workbook, the summary and the document summary, as the DirectoryEntries test
// confirms.
TBytes StreamOfEntry(const TBytes& doc, int index) {
  size_t e = DirEntryPos(doc, index);
  return ReadStream(doc, Get32(doc, e + 116), Get32(doc, e + 120));
}

const TBytes& Doc() { return QurEmptySheet(); }
// Returns a fresh copy, in which positions count from the start of the stream and not of the
// document.
TBytes WorkbookStream() { return StreamOfEntry(Doc(), 1); }

// --- Compound document --------------------------------------------------------------

TEST(QurEmptySheet, IsOneSharedBlockOfTheDocumentSize) {
  // 27 blocks of 512 bytes: the header, 24 sectors for the three streams, one for the FAT and one
  // for the directory.
  EXPECT_EQ(Doc().size(), 13824u);
  // Equal addresses show that repeated calls hand out the same object instead of building a new
  // one.
  EXPECT_EQ(&QurEmptySheet(), &QurEmptySheet());
  EXPECT_EQ(std::u16string_view(QurEmptySheetName), u"QUREMPTYSHEET");
}

TEST(QurEmptySheet, CompoundFileHeader) {
  // The number of bytes compared follows from the length of Expected, so a row needs no separate
  // size.
  struct Field {
    size_t Offset;
    const char* Expected;
  };
  const Field fields[] = {
      {0, "D0 CF 11 E0 A1 B1 1A E1"},
      {8, "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},  // class id
      {24, "3E 00"},                                          // minor version
      {26, "03 00"},                                          // major version
      {28, "FE FF"},                                          // byte order
      {30, "09 00"},                                          // sector shift
      {32, "06 00"},                                          // mini sector shift
      {34, "00 00 00 00 00 00"},
      {40, "00 00 00 00"},  // directory sectors
      {44, "01 00 00 00"},  // FAT sectors
      {48, "19 00 00 00"},  // first directory sector: 25
      {52, "00 00 00 00"},  // transaction signature
      {56, "00 10 00 00"},  // mini stream cutoff 4096
      {60, "FE FF FF FF"},  // no mini FAT
      {64, "00 00 00 00"},
      {68, "FE FF FF FF"},  // no DIFAT sector
      {72, "00 00 00 00"},
      {76, "18 00 00 00"},  // DIFAT[0]: the FAT in sector 24
  };
  for (const Field& f : fields) {
    TBytes want = Bytes(f.Expected);
    EXPECT_EQ(Hex(Slice(Doc(), f.Offset, want.size())), Hex(want)) << "header offset " << f.Offset;
  }
  // The other 108 DIFAT slots, (512 - 80) / 4, are marked free because the single FAT sector is
  // listed in the first one.
  EXPECT_TRUE(AllBytesAre(Doc(), 80, 512, 0xFF));
}

TEST(QurEmptySheet, FatChainsTheThreeStreamsThenMarksFatAndDirectory) {
  const size_t fat = SectorPos(24);
  // One sector of 512 bytes holds 128 entries of four bytes.
  for (uint32_t i = 0; i < 128; ++i) {
    uint32_t want;
    // Streams of 8 sectors lie one after another, so sectors 7, 15 and 23 end a chain and the
    // others point to their neighbour. Sector 24 carries the special mark for the FAT itself,
    // sector 25 is a directory chain of one sector, and the rest are free.
    if (i < 24)
      want = (i % 8 == 7) ? 0xFFFFFFFE : i + 1;
    else if (i == 24)
      want = 0xFFFFFFFD;
    else if (i == 25)
      want = 0xFFFFFFFE;
    else
      want = 0xFFFFFFFF;
    EXPECT_EQ(Get32(Doc(), fat + 4 * i), want) << "FAT entry " << i;
  }
}

TEST(QurEmptySheet, DirectoryEntries) {
  struct Entry {
    std::u16string Name;
    // Length in bytes including the terminating zero: "Workbook" has 8 characters, so (8 + 1) * 2
    // = 18.
    uint16_t NameLength;
    uint8_t Type;
    // Indexes of other entries, forming a binary tree. The root's child is entry 2, with entry 1
    // on its left and entry 3 on its right; the format sorts shorter names first, and the name
    // lengths 18, 40 and 56 agree with that.
    uint32_t Left, Right, Child;
    const char* ClassId;
    // For the root these describe the mini stream, which does not exist here: hence the
    // end-of-chain mark and size 0.
    uint32_t Start, Size;
  };
  constexpr uint32_t none = 0xFFFFFFFF;
  const char* zero = "00000000000000000000000000000000";
  // The names that begin with character 5 are split into two literals because a hex escape takes
  // in every hex digit that follows: the D of "Document" would otherwise become part of the
  // escape. The position of a row is the index of its directory entry.
  const Entry entries[] = {
      {u"Root Entry", 22, 5, none, none, 2, "2008020000000000C000000000000046", 0xFFFFFFFE, 0},
      {u"Workbook", 18, 2, none, none, none, zero, 0, 4096},
      {u"\x0005" u"SummaryInformation", 40, 2, 1, 3, none, zero, 8, 4096},
      {u"\x0005" u"DocumentSummaryInformation", 56, 2, none, none, none, zero, 16, 4096},
  };
  const TBytes& d = Doc();
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE("directory entry " + std::to_string(i));
    const Entry& e = entries[i];
    const size_t p = DirEntryPos(d, i);
    std::u16string name;
    for (size_t k = 0; k < e.Name.size(); ++k) name += static_cast<char16_t>(Get16(d, p + 2 * k));
    EXPECT_EQ(name, e.Name);
    EXPECT_TRUE(AllBytesAre(d, p + 2 * e.Name.size(), p + 64, 0)) << "terminating zero and padding";
    EXPECT_EQ(Get16(d, p + 64), e.NameLength);
    EXPECT_EQ(d[p + 66], e.Type);
    // Colour of the node in the red-black tree that the format uses for siblings.
    EXPECT_EQ(d[p + 67], 1) << "black";
    EXPECT_EQ(Get32(d, p + 68), e.Left);
    EXPECT_EQ(Get32(d, p + 72), e.Right);
    EXPECT_EQ(Get32(d, p + 76), e.Child);
    // The first three groups of a class id are stored little-endian, so 20 08 02 00 here is the
    // 00020820 that olefile prints.
    EXPECT_EQ(Hex(Slice(d, p + 80, 16)), e.ClassId);
    EXPECT_TRUE(AllBytesAre(d, p + 96, p + 116, 0)) << "state bits and times";
    EXPECT_EQ(Get32(d, p + 116), e.Start);
    EXPECT_EQ(Get32(d, p + 120), e.Size);
    EXPECT_EQ(Get32(d, p + 124), 0u);
  }
}

// --- Workbook stream ----------------------------------------------------------------

struct RecordRow {
  // Position of the record's four-byte header (id, then size) in the stream; the body starts four
  // bytes later.
  size_t Offset;
  uint16_t Id;
  // Length of the body without the header. The next row must therefore start at Offset + 4 + Size:
  // the first record ends at 0 + 4 + 16 = 20.
  uint16_t Size;
  const char* Body;  // expected body, or null where a dedicated test reads the fields
};

// Both sections in stream order, as the engine's loader will meet them.
const RecordRow kRecords[] = {
    // Globals.
    {0, 0x0809, 16, "00 06 05 00 38 13 CD 07 C1 C0 00 00 06 03 00 00"},
    {20, 0x00E1, 2, "B0 04"},
    {26, 0x00C1, 2, "00 00"},
    {32, 0x00E2, 0, ""},
    {36, 0x005C, 112, nullptr},
    {152, 0x0042, 2, "B0 04"},
    {158, 0x0161, 2, "00 00"},
    {164, 0x01C0, 0, ""},
    {168, 0x013D, 2, "01 00"},
    {174, 0x009C, 2, "0E 00"},
    {180, 0x0019, 2, "00 00"},
    {186, 0x0012, 2, "00 00"},
    {192, 0x0013, 2, "00 00"},
    {198, 0x01AF, 2, "00 00"},
    {204, 0x01BC, 2, "00 00"},
    {210, 0x003D, 18, "68 01 F0 00 5C 3A BE 23 38 00 00 00 00 00 01 00 58 02"},
    {232, 0x0040, 2, "00 00"},
    {238, 0x008D, 2, "00 00"},
    {244, 0x0022, 2, "00 00"},
    {250, 0x000E, 2, "01 00"},
    {256, 0x01B7, 2, "00 00"},
    {262, 0x00DA, 2, "00 00"},
    {268, 0x0031, 26, "C8 00 00 00 FF 7F 90 01 00 00 00 00 00 7F 05 01 41 00 72 00 69 00 61 00 6C 00"},
    {298, 0x0031, 26, "C8 00 00 00 FF 7F 90 01 00 00 00 00 00 7F 05 01 41 00 72 00 69 00 61 00 6C 00"},
    {328, 0x0031, 26, "C8 00 00 00 FF 7F 90 01 00 00 00 00 00 7F 05 01 41 00 72 00 69 00 61 00 6C 00"},
    {358, 0x0031, 26, "C8 00 00 00 FF 7F 90 01 00 00 00 00 00 7F 05 01 41 00 72 00 69 00 61 00 6C 00"},
    {388, 0x041E, 30, nullptr},
    {422, 0x041E, 35, nullptr},
    {461, 0x041E, 36, nullptr},
    {501, 0x041E, 41, nullptr},
    {546, 0x041E, 64, nullptr},
    {614, 0x041E, 46, nullptr},
    {664, 0x041E, 72, nullptr},
    {740, 0x041E, 54, nullptr},
    {798, 0x00E0, 20, nullptr},
    {822, 0x00E0, 20, nullptr},
    {846, 0x00E0, 20, nullptr},
    {870, 0x00E0, 20, nullptr},
    {894, 0x00E0, 20, nullptr},
    {918, 0x00E0, 20, nullptr},
    {942, 0x00E0, 20, nullptr},
    {966, 0x00E0, 20, nullptr},
    {990, 0x00E0, 20, nullptr},
    {1014, 0x00E0, 20, nullptr},
    {1038, 0x00E0, 20, nullptr},
    {1062, 0x00E0, 20, nullptr},
    {1086, 0x00E0, 20, nullptr},
    {1110, 0x00E0, 20, nullptr},
    {1134, 0x00E0, 20, nullptr},
    {1158, 0x00E0, 20, nullptr},
    {1182, 0x00E0, 20, nullptr},
    {1206, 0x00E0, 20, nullptr},
    {1230, 0x00E0, 20, nullptr},
    {1254, 0x00E0, 20, nullptr},
    {1278, 0x00E0, 20, nullptr},
    {1302, 0x0293, 4, "10 80 03 FF"},
    {1310, 0x0293, 4, "11 80 06 FF"},
    {1318, 0x0293, 4, "12 80 04 FF"},
    {1326, 0x0293, 4, "13 80 07 FF"},
    {1334, 0x0293, 4, "00 80 00 FF"},
    {1342, 0x0293, 4, "14 80 05 FF"},
    {1350, 0x0160, 2, "00 00"},
    {1356, 0x0085, 14, "A1 05 00 00 00 00 06 00 'Sheet1'"},
    {1374, 0x008C, 4, "01 00 56 02"},
    {1382, 0x01C1, 8, "C1 01 00 00 22 BE 01 00"},
    {1394, 0x00FC, 8, "00 00 00 00 00 00 00 00"},
    {1406, 0x00FF, 2, "08 00"},
    {1412, 0x0863, 21, "63 08 00 00 00 00 00 00 00 00 00 00 15 00 00 00 00 00 00 00 98"},
    {1437, 0x000A, 0, ""},
    // Worksheet "Sheet1".
    {1441, 0x0809, 16, "00 06 10 00 38 13 CD 07 C1 C0 00 00 06 03 00 00"},
    {1461, 0x020B, 16, "00 00 00 00 00 00 00 00 00 00 00 00 59 06 00 00"},
    {1481, 0x000D, 2, "01 00"},
    {1487, 0x000C, 2, "64 00"},
    {1493, 0x000F, 2, "01 00"},
    {1499, 0x0011, 2, "00 00"},
    {1505, 0x0010, 8, "FC A9 F1 D2 4D 62 50 3F"},  // 0.001
    {1517, 0x005F, 2, "01 00"},
    {1523, 0x002A, 2, "00 00"},
    {1529, 0x002B, 2, "00 00"},
    {1535, 0x0082, 2, "01 00"},
    {1541, 0x0080, 8, "00 00 00 00 00 00 00 00"},
    {1553, 0x0225, 4, "00 00 FF 00"},
    {1561, 0x0081, 2, "C1 04"},
    {1567, 0x0014, 0, ""},
    {1571, 0x0015, 0, ""},
    {1575, 0x0083, 2, "00 00"},
    {1581, 0x0084, 2, "00 00"},
    {1587, 0x00A1, 34,
     "00 00 FF 00 01 00 01 00 01 00 04 00 00 00 00 00 00 00 00 00 00 00 E0 3F 00 00 00 00 00 00 E0 3F 00 00"},
    {1625, 0x0055, 2, "08 00"},
    {1631, 0x0200, 14, "00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
    {1649, 0x023E, 18, "B6 06 00 00 00 00 40 00 00 00 00 00 00 00 00 00 00 00"},
    {1671, 0x001D, 15, "03 00 00 00 00 00 00 01 00 00 00 00 00 00 00"},
    {1690, 0x00EF, 6, "00 00 37 00 00 00"},
    {1700, 0x000A, 0, ""},
};

// Walks the stream by the sizes stored in it and checks the table along the way, so a gap, an
// extra record or a wrong size shows at the first row it affects.
TEST(QurEmptySheetWorkbook, RecordsSitAtTheirOffsetsWithTheirBodies) {
  const TBytes wb = WorkbookStream();
  ASSERT_EQ(wb.size(), kStreamSize);
  size_t pos = 0;
  for (const RecordRow& r : kRecords) {
    SCOPED_TRACE("record at " + std::to_string(r.Offset));
    // Fatal, like the size check below: once the position is off, the rows after it would be
    // compared with unrelated bytes.
    ASSERT_EQ(pos, r.Offset);
    EXPECT_EQ(Get16(wb, pos), r.Id);
    ASSERT_EQ(Get16(wb, pos + 2), r.Size);
    if (r.Body) {
      TBytes want = Bytes(r.Body);
      // Checks the table itself, so that a typing error in a row is not mistaken for an error in
      // the template.
      ASSERT_EQ(want.size(), r.Size) << "table row";
      EXPECT_EQ(Hex(Slice(wb, pos + 4, r.Size)), Hex(want));
    }
    pos += 4u + r.Size;
  }
  // The last record is an empty one at 1700, so only its four header bytes follow.
  EXPECT_EQ(pos, 1704u);
  EXPECT_TRUE(AllBytesAre(wb, pos, kStreamSize, 0)) << "zero bytes up to 4096";
}

// The template stores absolute stream positions. Changing the length of a record in front of a
// target means correcting these values as well as the later offsets in kRecords.
TEST(QurEmptySheetWorkbook, StreamPositionsPointAtTheirRecords) {
  const TBytes wb = WorkbookStream();
  // The body begins with the position of the sheet's first record: A1 05 00 00 is 0x05A1 = 1441.
  const uint32_t sheetBof = Get32(wb, 1356 + 4);  // BOUNDSHEET
  EXPECT_EQ(sheetBof, 1441u);
  EXPECT_EQ(Get16(wb, sheetBof), 0x0809);
  // Skips the four-byte header and the two-byte version to reach the field that tells a worksheet
  // from the globals.
  EXPECT_EQ(Get16(wb, sheetBof + 6), 0x0010) << "worksheet BOF";
  // The EOF record has no body, so its id stands exactly four bytes before the sheet.
  EXPECT_EQ(Get16(wb, sheetBof - 4), 0x000A) << "right after the globals' EOF";
  // The last four bytes of the 16-byte body, 59 06 00 00, give 1625, the position of the default
  // column width record.
  const uint32_t defColWidth = Get32(wb, 1461 + 4 + 12);  // INDEX
  EXPECT_EQ(defColWidth, 1625u);
  EXPECT_EQ(Get16(wb, defColWidth), 0x0055);
}

TEST(QurEmptySheetWorkbook, WriteAccessHoldsAShortNamePaddedWithSpaces) {
  const TBytes wb = WorkbookStream();
  // The record starts at 36 and its body has a fixed length of 112 bytes: a two-byte count, a flag
  // byte and 109 bytes for name and padding.
  const size_t body = 36 + 4;
  const uint16_t count = Get16(wb, body);
  ASSERT_GT(count, 0);
  // The upper bound is 112 - 3. Both count checks are fatal because the count sets the iterator
  // range of the string built below.
  ASSERT_LE(count, 109);
  EXPECT_EQ(wb[body + 2], 0) << "8-bit characters";
  EXPECT_EQ(std::string(wb.begin() + body + 3, wb.begin() + body + 3 + count), "Rowvault");
  EXPECT_TRUE(AllBytesAre(wb, body + 3 + count, body + 112, ' '));
}

TEST(QurEmptySheetWorkbook, FormatCodes) {
  struct Row {
    size_t Offset;
    // The number by which XF records refer to the format; XF 16 uses 43, for example.
    uint16_t Index;
    std::string Code;
  };
  const Row rows[] = {
      {388, 5, R"("$U"\ #,##0;"$U"\ \-#,##0)"},
      {422, 6, R"("$U"\ #,##0;[Red]"$U"\ \-#,##0)"},
      {461, 7, R"("$U"\ #,##0.00;"$U"\ \-#,##0.00)"},
      {501, 8, R"("$U"\ #,##0.00;[Red]"$U"\ \-#,##0.00)"},
      {546, 42, R"(_ "$U"\ * #,##0_ ;_ "$U"\ * \-#,##0_ ;_ "$U"\ * "-"_ ;_ @_ )"},
      {614, 41, R"(_ * #,##0_ ;_ * \-#,##0_ ;_ * "-"_ ;_ @_ )"},
      {664, 44, R"(_ "$U"\ * #,##0.00_ ;_ "$U"\ * \-#,##0.00_ ;_ "$U"\ * "-"??_ ;_ @_ )"},
      {740, 43, R"(_ * #,##0.00_ ;_ * \-#,##0.00_ ;_ * "-"??_ ;_ @_ )"},
  };
  const TBytes wb = WorkbookStream();
  for (const Row& r : rows) {
    SCOPED_TRACE("FORMAT " + std::to_string(r.Index));
    const size_t body = r.Offset + 4;
    // Five bytes precede the text: index, character count and flag byte. The code at 388 has 25
    // characters, which gives the 30 in kRecords.
    EXPECT_EQ(Get16(wb, r.Offset + 2), 5 + r.Code.size());
    EXPECT_EQ(Get16(wb, body), r.Index);
    // Fatal, so that the text is compared only when the stored count agrees with the expected
    // length.
    ASSERT_EQ(Get16(wb, body + 2), r.Code.size());
    EXPECT_EQ(wb[body + 4], 0) << "8-bit characters";
    EXPECT_EQ(std::string(wb.begin() + body + 5, wb.begin() + body + 5 + r.Code.size()), r.Code);
  }
}

TEST(QurEmptySheetWorkbook, CellFormats) {
  struct Row {
    // TypeParent packs type flags into the low four bits and the parent XF into the upper twelve.
    // 0x0001 in row 15 thus means a cell format with parent 0, as xlrd also reports.
    uint16_t Font, Format, TypeParent;
    uint8_t Used;
  };
  const Row style0{0, 0, 0xFFF5, 0x00}, style1{1, 0, 0xFFF5, 0xF4}, style2{2, 0, 0xFFF5, 0xF4},
      plain{0, 0, 0xFFF5, 0xF4};
  // The row number is the XF index that other records use, so the order matters: the STYLE records
  // point at 0 and at 16 to 20.
  const Row xfs[21] = {
      style0, style1, style1, style2, style2, plain, plain, plain, plain, plain, plain, plain, plain, plain, plain,
      {0, 0, 0x0001, 0x00},  // 15: the default cell format
      {1, 43, 0xFFF5, 0xF8}, {1, 41, 0xFFF5, 0xF8}, {1, 44, 0xFFF5, 0xF8}, {1, 42, 0xFFF5, 0xF8},
      {1, 9, 0xFFF5, 0xF8},
  };
  const TBytes wb = WorkbookStream();
  for (size_t i = 0; i < 21; ++i) {
    SCOPED_TRACE("XF " + std::to_string(i));
    // Each XF takes 24 bytes, 4 of header and 20 of body. XF 15 has its header at 798 + 360 =
    // 1158, and after 21 of them the next record starts at 1302.
    const size_t body = 798 + 24 * i + 4;
    EXPECT_EQ(Get16(wb, body), xfs[i].Font);
    EXPECT_EQ(Get16(wb, body + 2), xfs[i].Format);
    EXPECT_EQ(Get16(wb, body + 4), xfs[i].TypeParent);
    EXPECT_EQ(wb[body + 6], 0x20) << "bottom aligned";
    EXPECT_EQ(wb[body + 7], 0) << "rotation";
    EXPECT_EQ(wb[body + 8], 0) << "indent";
    EXPECT_EQ(wb[body + 9], xfs[i].Used);
    EXPECT_EQ(Get32(wb, body + 10), 0u);
    EXPECT_EQ(Get32(wb, body + 14), 0u);
    EXPECT_EQ(Get16(wb, body + 18), 0x20C0);
  }
}

// --- Property-set streams ----------------------------------------------------------

struct PropertyRow {
  uint32_t Id;
  // Counted from the start of the section, not of the stream.
  uint32_t Offset;
  const char* Value;  // type, data and the padding up to the next value
};

// Checks a stream with a single section: the 28-byte header, the format id, the section position,
// then the table of ids and offsets and the values behind it. Rows must come in stored order,
// which is not the order of their ids.
void ExpectPropertySet(const TBytes& s, const char* formatId, uint32_t sectionSize,
                       const std::vector<PropertyRow>& rows) {
  ASSERT_EQ(s.size(), kStreamSize);
  // byte order, version, system id, zero class id, one section
  EXPECT_EQ(Hex(Slice(s, 0, 28)), Hex(Bytes("FE FF 00 00 05 02 02 00 00000000000000000000000000000000 01 00 00 00")));
  EXPECT_EQ(Hex(Slice(s, 28, 16)), Hex(Bytes(formatId)));
  // The section follows directly after 28 bytes of header, 16 of format id and this four-byte
  // position.
  ASSERT_EQ(Get32(s, 44), 48u);
  const size_t sec = 48;
  EXPECT_EQ(Get32(s, sec), sectionSize);
  ASSERT_EQ(Get32(s, sec + 4), rows.size());
  // The first value follows the section's size and count (8 bytes) and 8 bytes per property: seven
  // properties give 64 = 0x40, nine give 80 = 0x50.
  uint32_t next = static_cast<uint32_t>(8 + 8 * rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("property " + std::to_string(rows[i].Id));
    EXPECT_EQ(Get32(s, sec + 8 + 8 * i), rows[i].Id);
    EXPECT_EQ(Get32(s, sec + 12 + 8 * i), rows[i].Offset);
    // Compares the table with itself: a value must begin where the previous one ended, so Value
    // has to include the padding bytes.
    EXPECT_EQ(rows[i].Offset, next) << "table row";
    TBytes want = Bytes(rows[i].Value);
    EXPECT_EQ(Hex(Slice(s, sec + rows[i].Offset, want.size())), Hex(want));
    next = rows[i].Offset + static_cast<uint32_t>(want.size());
  }
  // For the summary the last value starts at 0x90 = 144 and takes 8 bytes, which gives the section
  // size of 152.
  EXPECT_EQ(next, sectionSize) << "values fill the section";
  EXPECT_TRUE(AllBytesAre(s, sec + sectionSize, kStreamSize, 0));
}

// The string length counts the terminating zero but not the padding. 'a' has length 2 and two more
// zeros, so the value takes 12 bytes and leads from 0x48 to 0x54.
TEST(QurEmptySheetProperties, SummaryInformation) {
  ExpectPropertySet(StreamOfEntry(Doc(), 2), "E0 85 9F F2 F9 4F 68 10 AB 91 08 00 2B 27 B3 D9", 152,
                    {
                        {0x01, 0x40, "02 00 00 00 E4 04 00 00"},
                        {0x04, 0x48, "1E 00 00 00 02 00 00 00 'a' 00 00 00"},
                        {0x08, 0x54, "1E 00 00 00 02 00 00 00 'a' 00 00 00"},
                        {0x12, 0x60, "1E 00 00 00 10 00 00 00 'Microsoft Excel' 00"},
                        {0x0C, 0x78, "40 00 00 00 80 D4 04 E3 B9 6C C3 01"},
                        {0x0D, 0x84, "40 00 00 00 00 92 56 0D BA 6C C3 01"},
                        {0x13, 0x90, "03 00 00 00 00 00 00 00"},
                    });
}

// The title list at 0x8C takes 19 bytes and has no padding, so the heading pairs begin at the odd
// offset 0x9F. Rounding it up to a multiple of four would break the match. The two zeros at the
// end of the pairs bring the section to 159 + 37 = 196 bytes.
TEST(QurEmptySheetProperties, DocumentSummaryInformationWithTheUnalignedHeadingPairs) {
  ExpectPropertySet(StreamOfEntry(Doc(), 3), "02 D5 CD D5 9C 2E 1B 10 93 97 08 00 2B 2C F9 AE", 196,
                    {
                        {0x01, 0x50, "02 00 00 00 E4 04 00 00"},
                        {0x0F, 0x58, "1E 00 00 00 02 00 00 00 'a' 00 00 00"},
                        {0x17, 0x64, "03 00 00 00 38 13 0B 00"},
                        {0x0B, 0x6C, "0B 00 00 00 00 00 00 00"},
                        {0x10, 0x74, "0B 00 00 00 00 00 00 00"},
                        {0x13, 0x7C, "0B 00 00 00 00 00 00 00"},
                        {0x16, 0x84, "0B 00 00 00 00 00 00 00"},
                        {0x0D, 0x8C, "1E 10 00 00 01 00 00 00 07 00 00 00 'Sheet1' 00"},
                        {0x0C, 0x9F,
                         "0C 10 00 00 02 00 00 00 1E 00 00 00 0B 00 00 00 'Worksheets' 00 03 00 00 00 01 00 00 00"
                         " 00 00"},
                    });
}

// --- Independent readers ------------------------------------------------------------

class TempDir {
public:
  // The process id keeps parallel test processes apart, the counter keeps several directories
  // within one process apart.
  TempDir() {
    static int counter = 0;
    FPath = std::filesystem::temp_directory_path() /
            ("rowvault-emptysheet-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(FPath);
  }
  ~TempDir() {
    // The overload with an error code does not throw on a file system error; an exception leaving
    // a destructor would end the whole test program.
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  const std::filesystem::path& Path() const { return FPath; }
  std::filesystem::path Write(const std::string& name, const void* data, size_t size) const {
    std::filesystem::path p = FPath / name;
    // The stream is a temporary that is flushed and closed at the end of this statement, so
    // another program can open the file as soon as the path is returned. Binary mode keeps the
    // bytes unchanged.
    std::ofstream(p, std::ios::binary).write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return p;
  }

private:
  std::filesystem::path FPath;
};

struct RunResult {
  // -1 when the command could not be started through the pipe or did not exit normally, for
  // instance after a signal.
  int ExitCode;
  std::string Output;
};

// The command goes through the shell, so callers quote paths themselves. Error output is merged
// into Output so that a failed expectation can show the program's own message.
RunResult RunCommand(const std::string& command) {
  RunResult r{-1, ""};
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.Output.append(buf, n);
  // Waits for the command to finish and yields its status; the loop above has read to the end by
  // then, so the command cannot be blocked on a full pipe.
  int status = pclose(p);
  r.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Runs a Python script on the template file; its "key<TAB>value" lines come back as a map.
// Exit code 3 means a module is missing.
struct PythonFacts {
  bool Missing = false;
  std::map<std::string, std::string> Facts;
};

// Script and document exist only during this call: the directory is removed on return, when the
// output is already held in memory.
PythonFacts RunPython(const std::string& script) {
  TempDir dir;
  const TBytes& doc = Doc();
  std::filesystem::path xls = dir.Write("empty.xls", doc.data(), doc.size());
  std::filesystem::path py = dir.Write("facts.py", script.data(), script.size());
  RunResult r = RunCommand(std::string(ROWVAULT_PYTHON) + " '" + py.string() + "' '" + xls.string() + "'");
  PythonFacts f;
  // Tested before the exit code is checked, so a missing module leads to a skipped test and not to
  // a failure.
  if (r.ExitCode == 3) {
    f.Missing = true;
    return f;
  }
  // Not an ASSERT, because the fatal form works only in functions returning void. Lines printed
  // before a failure are still collected.
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  std::istringstream lines(r.Output);
  std::string line;
  while (std::getline(lines, line)) {
    // Splits at the first tab. Lines without one, such as warnings from the merged error output,
    // are ignored.
    size_t tab = line.find('\t');
    if (tab != std::string::npos) f.Facts[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return f;
}

// raise_defects makes olefile raise an exception on structural errors it would otherwise tolerate,
// and the script then ends with a nonzero code. The raw literal passes \t and \x05 to Python as
// written; show() replaces the control character in stream names by printable text.
const char* kOlefileScript = R"PY(
import sys
try:
    import olefile
except ImportError:
    sys.exit(3)
o = olefile.OleFileIO(sys.argv[1], raise_defects=olefile.DEFECT_INCORRECT)
def show(name):
    return name.replace('\x05', '^E')
print('streams\t' + ','.join(sorted(show('/'.join(p)) for p in o.listdir(streams=True, storages=True))))
print('root.clsid\t' + o.root.clsid)
for i, d in enumerate(o.direntries):
    if d is None:
        continue
    print('dir%d\t%s|%d|%d|%d|%d|%d|%s|%d|%d' % (i, show(d.name), d.entry_type, d.color, d.sid_left,
          d.sid_right, d.sid_child, d.clsid, d.isectStart, d.size))
for p in o.listdir():
    data = o.openstream(p).read()
    print('data.' + show(p[0]) + '\t' + data.hex().upper())
m = o.get_metadata()
for k in ('author', 'last_saved_by', 'creating_application', 'company'):
    print('meta.%s\t%s' % (k, getattr(m, k).decode('latin-1')))
for k in ('codepage', 'codepage_doc', 'security', 'version'):
    print('meta.%s\t%d' % (k, getattr(m, k)))
print('meta.create_time\t' + m.create_time.isoformat())
print('meta.last_saved_time\t' + m.last_saved_time.isoformat())
)PY";

TEST(QurEmptySheetOracle, OlefileReadsTheDirectoryStreamsAndProperties) {
  PythonFacts f = RunPython(kOlefileScript);
  if (f.Missing) GTEST_SKIP() << "python3 olefile is not installed";
  // Indexing a key that was not printed gives an empty string, so a missing line appears as an
  // ordinary mismatch.
  auto& m = f.Facts;
  EXPECT_EQ(m["streams"], "Workbook,^EDocumentSummaryInformation,^ESummaryInformation");
  EXPECT_EQ(m["root.clsid"], "00020820-0000-0000-C000-000000000046");
  // The large decimals are the marks from the directory test: 4294967295 is 0xFFFFFFFF (no entry)
  // and 4294967294 is 0xFFFFFFFE (end of chain).
  EXPECT_EQ(m["dir0"], "Root Entry|5|1|4294967295|4294967295|2|00020820-0000-0000-C000-000000000046|4294967294|0");
  EXPECT_EQ(m["dir1"], "Workbook|2|1|4294967295|4294967295|4294967295||0|4096");
  EXPECT_EQ(m["dir2"], "^ESummaryInformation|2|1|1|3|4294967295||8|4096");
  EXPECT_EQ(m["dir3"], "^EDocumentSummaryInformation|2|1|4294967295|4294967295|4294967295||16|4096");
  // olefile follows the chains with its own code, so agreement here also confirms ReadStream.
  EXPECT_EQ(m["data.Workbook"], Hex(StreamOfEntry(Doc(), 1)));
  EXPECT_EQ(m["data.^ESummaryInformation"], Hex(StreamOfEntry(Doc(), 2)));
  EXPECT_EQ(m["data.^EDocumentSummaryInformation"], Hex(StreamOfEntry(Doc(), 3)));
  EXPECT_EQ(m["meta.author"], "a");
  EXPECT_EQ(m["meta.last_saved_by"], "a");
  EXPECT_EQ(m["meta.creating_application"], "Microsoft Excel");
  EXPECT_EQ(m["meta.company"], "a");
  EXPECT_EQ(m["meta.codepage"], "1252");
  EXPECT_EQ(m["meta.codepage_doc"], "1252");
  EXPECT_EQ(m["meta.security"], "0");
  // Property 0x17 of the document summary holds 38 13 0B 00, which is this number in little-endian
  // order.
  EXPECT_EQ(m["meta.version"], std::to_string(0x000B1338));
  EXPECT_EQ(m["meta.create_time"], "2003-08-27T16:40:13");
  EXPECT_EQ(m["meta.last_saved_time"], "2003-08-27T16:41:24");
}

// Without formatting_info xlrd would not keep the fonts, XFs and styles that are printed below.
const char* kXlrdScript = R"PY(
import sys
try:
    import xlrd
except ImportError:
    sys.exit(3)
b = xlrd.open_workbook(sys.argv[1], formatting_info=True)
print('biff\t%d' % b.biff_version)
print('sheets\t' + ','.join(b.sheet_names()))
print('user\t' + b.user_name)
print('codepage\t%d' % b.codepage)
print('datemode\t%d' % b.datemode)
s = b.sheet_by_index(0)
print('rows\t%d' % s.nrows)
print('cols\t%d' % s.ncols)
print('sheet\tvisibility=%d selected=%d visible=%d defcolwidth=%s rowheight=%s grid=%d' % (
    s.visibility, s.sheet_selected, s.sheet_visible, s.defcolwidth, s.default_row_height, s.show_grid_lines))
print('fonts\t' + ';'.join('%s %d %d %d %d %d' % (f.name, f.height, f.weight, f.italic, f.colour_index,
      f.character_set) for f in b.font_list))
print('xfs\t%d' % len(b.xf_list))
x = b.xf_list[15]
print('xf15\tfont=%d format=%d style=%d parent=%d' % (x.font_index, x.format_key, x.is_style, x.parent_style_index))
for k in (5, 6, 7, 8, 41, 42, 43, 44):
    print('format%d\t%s' % (k, b.format_map[k].format_str))
print('styles\t' + ','.join('%s=%d/%d' % (k, v[0], v[1]) for k, v in sorted(b.style_name_map.items())))
)PY";

TEST(QurEmptySheetOracle, XlrdReadsOneEmptySheetWithTheTemplateStyles) {
  PythonFacts f = RunPython(kXlrdScript);
  if (f.Missing) GTEST_SKIP() << "python3 xlrd is not installed";
  auto& m = f.Facts;
  // xlrd reports the BIFF version times ten, so this is BIFF8.
  EXPECT_EQ(m["biff"], "80");
  EXPECT_EQ(m["sheets"], "Sheet1");
  EXPECT_EQ(m["user"], "Rowvault");
  // From the workbook's own record 0x0042 (B0 04 = 1200); the property sets carry 1252
  // independently of it.
  EXPECT_EQ(m["codepage"], "1200");
  EXPECT_EQ(m["datemode"], "0");
  EXPECT_EQ(m["rows"], "0");
  EXPECT_EQ(m["cols"], "0");
  EXPECT_EQ(m["sheet"], "visibility=0 selected=1 visible=1 defcolwidth=8 rowheight=255 grid=1");
  // Name, height, weight, italic, colour index and character set. The height is in twentieths of a
  // point, so 200 means 10 points.
  const std::string arial = "Arial 200 400 0 32767 0";
  EXPECT_EQ(m["fonts"], arial + ";" + arial + ";" + arial + ";" + arial);
  EXPECT_EQ(m["xfs"], "21");
  EXPECT_EQ(m["xf15"], "font=0 format=0 style=0 parent=0");
  EXPECT_EQ(m["format5"], R"("$U"\ #,##0;"$U"\ \-#,##0)");
  EXPECT_EQ(m["format6"], R"("$U"\ #,##0;[Red]"$U"\ \-#,##0)");
  EXPECT_EQ(m["format7"], R"("$U"\ #,##0.00;"$U"\ \-#,##0.00)");
  EXPECT_EQ(m["format8"], R"("$U"\ #,##0.00;[Red]"$U"\ \-#,##0.00)");
  EXPECT_EQ(m["format41"], R"(_ * #,##0_ ;_ * \-#,##0_ ;_ * "-"_ ;_ @_ )");
  EXPECT_EQ(m["format42"], R"(_ "$U"\ * #,##0_ ;_ "$U"\ * \-#,##0_ ;_ "$U"\ * "-"_ ;_ @_ )");
  EXPECT_EQ(m["format43"], R"(_ * #,##0.00_ ;_ * \-#,##0.00_ ;_ * "-"??_ ;_ @_ )");
  EXPECT_EQ(m["format44"], R"(_ "$U"\ * #,##0.00_ ;_ "$U"\ * \-#,##0.00_ ;_ "$U"\ * "-"??_ ;_ @_ )");
  // Each entry is the built-in flag and the XF index. The STYLE body 10 80 03 FF has the flag in
  // its top bit and 0x010 = 16 below it, which gives Comma=1/16.
  EXPECT_EQ(m["styles"], "Comma=1/16,Comma [0]=1/17,Currency=1/18,Currency [0]=1/19,Normal=1/0,Percent=1/20");
}

TEST(QurEmptySheetOracle, LibreOfficeConvertsItToCsv) {
  if (RunCommand("command -v soffice").ExitCode != 0) GTEST_SKIP() << "LibreOffice is not installed";
  TempDir dir;
  const TBytes& doc = Doc();
  std::filesystem::path xls = dir.Write("empty.xls", doc.data(), doc.size());
  // A private profile keeps the run apart from a LibreOffice already open on the user's profile,
  // and it is deleted together with the directory.
  const std::string profile = "file://" + (dir.Path() / "lo-profile").string();
  // The time limit turns a hanging conversion into a nonzero exit code, so the test fails instead
  // of blocking the run.
  RunResult r = RunCommand("timeout 180 soffice -env:UserInstallation=" + profile +
                    " --headless --norestore --convert-to csv --outdir '" + dir.Path().string() + "' '" +
                    xls.string() + "'");
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  // The exit code alone does not prove that a conversion took place, so the messages and the
  // presence of the CSV file are checked too.
  EXPECT_EQ(r.Output.find("Error"), std::string::npos) << r.Output;
  EXPECT_TRUE(std::filesystem::exists(dir.Path() / "empty.csv")) << r.Output;
}

}  // namespace
}  // namespace rowvault
