/*
 * Checks how compound documents are read and rewritten, mostly on documents made in memory.
 * BuildDoc lays out a correct document from a list of entries and returns a TDoc, whose offset
 * helpers let a test overwrite single fields and so produce loops, false counts and cut chains.
 * The reader tests open such bytes with TOle2File and compare contents, positions and messages.
 * The writer tests send a source through PrepareForWrite, writes and Close, in that order, then
 * look at the raw sectors and often let Python's olefile read the result too. The last test does
 * both with a folder of .xls files.
 */
#include "ole2/UOle2Impl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "util/UQurMessages.h"
#include "util/XlsMessages.h"

namespace rowvault {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kEnd = TOle2Header::ENDOFCHAIN;
constexpr uint32_t kFree = TOle2Header::FREESECT;
constexpr uint32_t kNone = 0xFFFFFFFF;
// Marks a link that BuildDoc is to choose. It differs from kNone, which is a real value on disk
// for "no entry", so a test can also ask for no link.
constexpr uint32_t kAuto = 0xFFFFFFF0;

const std::string kFileInvalid = "The file \"\" is invalid";
const std::string kExcelInvalid = "Error reading Excel records. File invalid";
const std::string kStreamOp = "Invalid OLE Stream operation on stream: \"\"";

// The same arguments give the same bytes in every run, so a test can call this again instead of
// keeping a copy. A shorter result is the beginning of a longer one with the same seed. The byte
// is taken from bits 16 to 23, because the low bits of such a generator repeat after short
// periods.
Bytes Pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : b) {
    x = x * 1103515245u + 12345u;
    c = static_cast<uint8_t>(x >> 16);
  }
  return b;
}

// The common CRC-32 with reflected bits, the one zlib.crc32 computes in the Python script, so the
// two listings can be compared. The table is filled on the first call and kept.
uint32_t Crc32(const Bytes& d) {
  static uint32_t table[256];
  static bool init = false;
  if (!init) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    init = true;
  }
  uint32_t c = 0xFFFFFFFFu;
  for (uint8_t b : d) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// --- A small compound document builder -------------------------------------
// Layout: header, regular streams in entry order, the mini stream, the mini FAT,
// the directory, the FAT, the DIFAT sectors.

struct TEntry {
  std::u16string Name;
  Bytes Data;
  uint8_t Type = STGTY_STREAM;
  // Ids count from 1 in list order, as the root is 0. Left at kAuto, Right becomes the id of the
  // next entry, and Left and Child become kNone. A test that needs a real tree sets the three
  // fields itself.
  uint32_t Left = kAuto, Right = kAuto, Child = kAuto;
};

// The shifts are powers of two: 9 gives sectors of 512 bytes and 6 gives mini sectors of 64. A
// stream shorter than Cutoff goes into the mini stream. RootChild is the entry at the top of the
// tree, the first one unless a test sets it.
struct TBuildOptions {
  uint16_t Shift = 9;
  uint16_t MiniShift = 6;
  uint32_t Cutoff = 4096;
  uint32_t RootChild = kAuto;
};

// Holds the finished bytes together with the places BuildDoc chose, so that a test can find a
// field and damage it. The helpers count on directory and FAT lying in consecutive sectors, as the
// builder puts them, and do not follow a chain that a test has changed.
struct TDoc {
  Bytes Bytes_;
  uint32_t SS = 512;
  std::vector<uint32_t> Start;  // per entry id (0 = root): first (mini) sector
  uint32_t DirStart = 0, FatStart = 0, FatCount = 0, MiniFatStart = kEnd, MiniFatCount = 0, DifStart = kEnd,
           DifCount = 0;

  // The header takes 512 bytes or one whole sector, whichever is larger. Sector 0 thus begins at
  // 512 for sectors of 128 or 512 bytes and at 4,096 for sectors of 4,096.
  size_t SectorPos(uint32_t s) const { return std::max<size_t>(512, SS) + size_t{s} * SS; }
  // A 512-byte sector holds four entries of 128 bytes, so id 5 is the second entry of the second
  // directory sector.
  size_t EntryPos(size_t id) const {
    size_t per = SS / 128;
    return SectorPos(static_cast<uint32_t>(DirStart + id / per)) + (id % per) * 128;
  }
  // A 512-byte FAT sector holds 128 entries. The entry of sector 300 is therefore in the third FAT
  // sector, 44 * 4 = 176 bytes from its start.
  size_t FatPos(uint32_t s) const {
    uint32_t e = SS / 4;
    return SectorPos(FatStart + s / e) + (s % e) * 4;
  }
  uint32_t Get32(size_t pos) const { return GetLongWord(Bytes_.data(), pos); }
  void Set32(size_t pos, uint32_t v) { SetLongWord(Bytes_.data(), pos, v); }
  void SetFat(uint32_t s, uint32_t v) { Set32(FatPos(s), v); }
};

// Rounds up: 5,000 bytes need (5000 + 511) / 512 = 10 sectors, and 0 bytes need none. The 64-bit
// arguments keep the sum from overflowing. b must not be zero.
uint32_t CeilDivU(uint64_t a, uint64_t b) { return static_cast<uint32_t>((a + b - 1) / b); }

// Works in two passes. The first gives out sector numbers and so fixes the size of the file; the
// second writes FAT, DIFAT, mini FAT, data, header and directory into the allocated bytes. Damage
// is left to the tests, which change the result afterwards.
TDoc BuildDoc(const std::vector<TEntry>& Entries, const TBuildOptions& o = {}) {
  TDoc d;
  d.SS = 1u << o.Shift;
  const uint32_t SS = d.SS, E = SS / 4, MSS = 1u << o.MiniShift;
  const size_t n = Entries.size();
  d.Start.assign(n + 1, kEnd);
  std::vector<bool> mini(n + 1, false);
  uint32_t next = 0, miniNext = 0;
  for (size_t i = 0; i < n; ++i) {
    const TEntry& e = Entries[i];
    // Storages and empty streams take no sector and keep ENDOFCHAIN in Start.
    if (e.Type != STGTY_STREAM || e.Data.empty()) continue;
    // Start holds a sector number for regular streams and a mini sector number for short ones, and
    // mini tells which it is. A stream of exactly Cutoff bytes is a regular one.
    if (e.Data.size() >= o.Cutoff) {
      d.Start[i + 1] = next;
      next += CeilDivU(e.Data.size(), SS);
    } else {
      mini[i + 1] = true;
      d.Start[i + 1] = miniNext;
      miniNext += CeilDivU(e.Data.size(), MSS);
    }
  }
  // The mini stream is stored in regular sectors that belong to the root entry. Its size counts
  // whole mini sectors, so a stream of 70 bytes adds 128.
  const uint32_t rootSize = miniNext * MSS;
  const uint32_t rootSectors = CeilDivU(rootSize, SS);
  d.Start[0] = rootSectors ? next : kEnd;
  next += rootSectors;
  d.MiniFatCount = CeilDivU(uint64_t{miniNext} * 4, SS);
  d.MiniFatStart = d.MiniFatCount ? next : kEnd;
  next += d.MiniFatCount;
  const uint32_t dirSectors = CeilDivU((n + 1) * 128, SS);
  d.DirStart = next;
  next += dirSectors;
  uint32_t K = 0, D = 0;
  // The FAT must also describe its own sectors and those of the DIFAT, so the counts are raised
  // until they no longer change. With 196 data sectors and one directory sector the first round
  // gives K = 2; the second finds that 197 + 2 = 199 entries still fit in 2 * 128 and stops.
  for (;;) {
    uint32_t k2 = CeilDivU(uint64_t{next} + K + D, E);
    // The header has room for 109 FAT sector numbers. A DIFAT sector takes E - 1 more, as its last
    // slot holds the link to the next one.
    uint32_t d2 = k2 > 109 ? CeilDivU(k2 - 109, E - 1) : 0;
    if (k2 == K && d2 == D) break;
    K = k2;
    D = d2;
  }
  d.FatStart = next;
  d.FatCount = K;
  next += K;
  d.DifCount = D;
  d.DifStart = D ? next : kEnd;
  next += D;
  // The size is final from here on, so the pointer h taken below stays valid. Whatever is not
  // written later remains zero.
  d.Bytes_.assign(d.SectorPos(next), 0);

  // FAT
  std::vector<uint32_t> fat(size_t{K} * E, kFree);
  auto chain = [&](uint32_t start, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) fat[start + i] = i + 1 < count ? start + i + 1 : kEnd;
  };
  for (size_t i = 0; i < n; ++i)
    if (d.Start[i + 1] != kEnd && !mini[i + 1]) chain(d.Start[i + 1], CeilDivU(Entries[i].Data.size(), SS));
  if (rootSectors) chain(d.Start[0], rootSectors);
  if (d.MiniFatCount) chain(d.MiniFatStart, d.MiniFatCount);
  chain(d.DirStart, dirSectors);
  // FAT and DIFAT sectors belong to no chain. Their own marks keep them from looking free.
  for (uint32_t k = 0; k < K; ++k) fat[d.FatStart + k] = TOle2Header::FATSECT;
  for (uint32_t k = 0; k < D; ++k) fat[d.DifStart + k] = TOle2Header::DIFSECT;
  for (size_t s = 0; s < fat.size(); ++s) d.Set32(d.SectorPos(d.FatStart) + 4 * s, fat[s]);

  // DIFAT
  uint8_t* h = d.Bytes_.data();
  for (uint32_t k = 0; k < 109; ++k) SetLongWord(h, 76 + 4 * k, k < K ? d.FatStart + k : kFree);
  for (uint32_t m = 0; m < D; ++m) {
    size_t pos = d.SectorPos(d.DifStart + m);
    for (uint32_t j = 0; j + 1 < E; ++j) {
      uint32_t k = 109 + m * (E - 1) + j;
      d.Set32(pos + 4 * j, k < K ? d.FatStart + k : kFree);
    }
    d.Set32(pos + 4 * (E - 1), m + 1 < D ? d.DifStart + m + 1 : kEnd);
  }

  // Mini FAT and mini stream
  if (d.MiniFatCount) {
    // These entries count mini sectors, not sectors: mini sector s lies s * MSS bytes into the
    // root's data.
    std::vector<uint32_t> mf(size_t{d.MiniFatCount} * E, kFree);
    for (size_t i = 0; i < n; ++i) {
      if (!mini[i + 1]) continue;
      uint32_t c = CeilDivU(Entries[i].Data.size(), MSS), s = d.Start[i + 1];
      for (uint32_t j = 0; j < c; ++j) mf[s + j] = j + 1 < c ? s + j + 1 : kEnd;
      // the mini stream is contiguous in the root's sectors
      std::copy(Entries[i].Data.begin(), Entries[i].Data.end(), d.Bytes_.begin() + d.SectorPos(d.Start[0]) + size_t{s} * MSS);
    }
    for (size_t s = 0; s < mf.size(); ++s) d.Set32(d.SectorPos(d.MiniFatStart) + 4 * s, mf[s]);
  }
  for (size_t i = 0; i < n; ++i)
    if (d.Start[i + 1] != kEnd && !mini[i + 1])
      std::copy(Entries[i].Data.begin(), Entries[i].Data.end(), d.Bytes_.begin() + d.SectorPos(d.Start[i + 1]));

  // Header
  static const uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::copy(sig, sig + 8, h);
  SetWord(h, 24, 0x3E);
  SetWord(h, 26, o.Shift == 12 ? 4 : 3);
  SetWord(h, 28, 0xFFFE);
  // The field counts the directory sectors. Version 4 uses it, while version 3 requires zero
  // there.
  if (o.Shift == 12) SetLongWord(h, 40, dirSectors);
  SetWord(h, 30, o.Shift);
  SetWord(h, 32, o.MiniShift);
  SetLongWord(h, 44, K);
  SetLongWord(h, 48, d.DirStart);
  SetLongWord(h, 56, o.Cutoff);
  SetLongWord(h, 60, d.MiniFatStart);
  SetLongWord(h, 64, d.MiniFatCount);
  SetLongWord(h, 68, d.DifStart);
  SetLongWord(h, 72, D);

  // Directory: root, then the entries as a chain of right siblings
  auto putEntry = [&](size_t id, const std::u16string& name, uint8_t type, uint32_t l, uint32_t r, uint32_t c,
                      uint32_t start, uint32_t size) {
    size_t p = d.EntryPos(id);
    // The name field has 64 bytes, enough for 31 characters and a closing zero. The length beside
    // it is in bytes and includes that zero, so "Workbook" has 18.
    for (size_t k = 0; k < name.size() && k < 31; ++k) SetWord(h, p + 2 * k, name[k]);
    SetWord(h, p + 64, static_cast<uint16_t>(name.empty() ? 0 : (name.size() + 1) * 2));
    h[p + 66] = type;
    h[p + 67] = DECOLOR_BLACK;
    SetLongWord(h, p + 68, l);
    SetLongWord(h, p + 72, r);
    SetLongWord(h, p + 76, c);
    SetLongWord(h, p + 100, static_cast<uint32_t>(0x01020304 + id));  // times: recognisable bytes
    SetLongWord(h, p + 116, start);
    SetLongWord(h, p + 120, size);
  };
  putEntry(0, u"Root Entry", STGTY_ROOT, kNone, kNone, o.RootChild != kAuto ? o.RootChild : (n ? 1 : kNone),
           d.Start[0], rootSize);
  for (size_t i = 0; i < n; ++i) {
    const TEntry& e = Entries[i];
    uint32_t id = static_cast<uint32_t>(i + 1);
    putEntry(id, e.Name, e.Type, e.Left != kAuto ? e.Left : kNone,
             e.Right != kAuto ? e.Right : (i + 1 < n ? id + 1 : kNone), e.Child != kAuto ? e.Child : kNone,
             e.Type == STGTY_STREAM ? d.Start[id] : 0, static_cast<uint32_t>(e.Data.size()));
  }
  // Fills the rest of the last directory sector with unused entries. Plain zeros would not do,
  // since a link of 0 names the root and "no entry" is 0xFFFFFFFF.
  for (size_t id = n + 1; id < size_t{dirSectors} * (SS / 128); ++id) putEntry(id, u"", 0, kNone, kNone, kNone, 0, 0);
  return d;
}

// Something like the empty workbook: three 4096-byte streams.
std::vector<TEntry> TemplateEntries() {
  // At 4,096 bytes each stream just reaches the cutoff, so all three are regular streams of 8
  // sectors and there is no mini stream. The sector numbers counted by hand in the writer tests
  // rest on this. The last name is split in two because D is a hexadecimal digit and would
  // otherwise become part of the \x05 escape.
  return {{u"Workbook", Pattern(4096, 1)},
          {u"\x05SummaryInformation", Pattern(4096, 2)},
          {u"\x05" u"DocumentSummaryInformation", Pattern(4096, 3)}};
}

// --- Helpers ----------------------------------------------------------------

std::string ErrorOf(const std::function<void()>& f) {
  // Catches the library's own exception type. Anything else passes through and fails the calling
  // test.
  try {
    f();
  } catch (const Exception& e) {
    return Utf16ToUtf8(e.Message());
  }
  return "<no error>";
}

// Selecting a stream starts it at its beginning, so this can be called repeatedly on one object
// and in any order of names.
Bytes ReadStream(TOle2File& f, std::u16string_view name) {
  f.SelectStream(name);
  Bytes b(static_cast<size_t>(f.Length()));
  f.ReadMem(b.data(), static_cast<int64_t>(b.size()));
  return b;
}

Bytes ReadStream(const Bytes& doc, std::u16string_view name) {
  TMemoryViewStream s(doc.data(), doc.size());
  TOle2File f(&s);
  return ReadStream(f, name);
}

// Rewrites Source with Workbook as the new target stream; returns the output.
Bytes Rewrite(const Bytes& Source, const Bytes& Workbook, std::u16string_view Target = u"Workbook",
              const std::vector<std::u16string>& Delete = {}) {
  // Both streams are declared before f and so outlive it. This matters because the destructor of f
  // can still write to out if an exception comes before Close.
  TMemoryViewStream in(Source.data(), Source.size());
  TMemoryStream out;
  TOle2File f(&in);
  f.PrepareForWrite(&out, Target, Delete);
  f.WriteMem(Workbook.data(), static_cast<int64_t>(Workbook.size()));
  f.Close();
  return out.TakeData();
}

uint32_t U32(const Bytes& b, size_t pos) { return GetLongWord(b.data(), pos); }
// This helper and the ones after it assume 512-byte sectors. FatEntry also takes s beyond 127,
// provided that the FAT sectors follow each other in the file.
size_t SectorPos(uint32_t s) { return 512 + size_t{s} * 512; }
uint32_t FatEntry(const Bytes& b, uint32_t fatSector, uint32_t s) { return U32(b, SectorPos(fatSector) + 4 * s); }
// Directory entry id of a written document with one FAT sector, following the directory chain.
size_t EntryPos(const Bytes& b, size_t id) {
  // The directory's first sector is at header offset 48 and the first FAT sector's number at
  // offset 76. With four entries to a sector, id 5 takes one step along the chain and is the
  // second entry there.
  uint32_t s = U32(b, 48);
  for (size_t k = 0; k < id / 4; ++k) s = FatEntry(b, U32(b, 76), s);
  return SectorPos(s) + 128 * (id % 4);
}

// The streams olefile sees, sorted: "path\tsize\tcrc32"; any structural defect fails.
std::string OlefileListing(const Bytes& doc) {
  static int counter = 0;
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path();
  // The process id and the counter keep the names apart, both between test programs running side
  // by side and between calls in one program.
  std::string stem = "rv_ole2_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  fs::path file = dir / (stem + ".bin"), script = dir / (stem + ".py");
  // Each stream object is a temporary that is closed at the end of its statement, so both files
  // are complete on disk before Python starts.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(doc.data()), static_cast<std::streamsize>(doc.size()));
  std::ofstream(script) << "import sys, zlib\n"
                           "try:\n"
                           "    import olefile\n"
                           "except ImportError:\n"
                           "    print('NO-OLEFILE'); sys.exit(0)\n"
                           "try:\n"
                           "    ole = olefile.OleFileIO(sys.argv[1], raise_defects=olefile.DEFECT_INCORRECT)\n"
                           "    out = []\n"
                           "    for e in ole.listdir(streams=True, storages=False):\n"
                           "        d = ole.openstream(e).read()\n"
                           "        out.append('%s\\t%d\\t%d' % ('/'.join(e), len(d), zlib.crc32(d) & 0xffffffff))\n"
                           "    sys.stdout.buffer.write(''.join(x + '\\n' for x in sorted(out)).encode('utf-8'))\n"
                           "except Exception as ex:\n"
                           "    print('ERROR', repr(ex))\n";
  std::string cmd = std::string(ROWVAULT_PYTHON) + " " + script.string() + " " + file.string();
  std::string result;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) result.append(buf, n);
    pclose(p);
  }
  fs::remove(file);
  fs::remove(script);
  return result;
}

// Builds the text that the Python script prints for the same streams. Both sides sort whole lines,
// and the byte order of UTF-8 agrees with Python's order by code point, so the lines come out in
// the same sequence.
std::string Listing(const std::vector<std::pair<std::u16string, Bytes>>& streams) {
  std::vector<std::string> lines;
  for (auto& [name, data] : streams)
    lines.push_back(Utf16ToUtf8(name) + "\t" + std::to_string(data.size()) + "\t" + std::to_string(Crc32(data)));
  std::sort(lines.begin(), lines.end());
  std::string s;
  for (auto& l : lines) s += l + "\n";
  return s;
}

// This is a macro because GTEST_SKIP returns from the function it stands in, which has to be the
// test itself. Checks placed after it do not run where olefile is missing, so it belongs at the
// end of a test.
#define EXPECT_OLEFILE(doc, expected)                                 \
  do {                                                                \
    std::string got_ = OlefileListing(doc);                           \
    if (got_ == "NO-OLEFILE\n") GTEST_SKIP() << "olefile is missing"; \
    EXPECT_EQ(got_, expected);                                        \
  } while (0)

// --- Reader -----------------------------------------------------------------

TEST(Ole2Reader, RejectsWhatIsNotACompoundDocument) {
  Bytes good = BuildDoc({{u"Workbook", Pattern(5000, 1)}}).Bytes_;
  // One byte less than the part of the header that the reader asks for.
  Bytes short75(good.begin(), good.begin() + 75);
  Bytes badSig = good;
  badSig[7] ^= 1;
  // Sector shifts the reader refuses. Other tests open documents with shifts of 7, 9 and 12.
  Bytes shift30 = good, shift6 = good, shift17 = good;
  SetWord(shift30.data(), 30, 30);
  SetWord(shift6.data(), 30, 6);
  SetWord(shift17.data(), 30, 17);
  for (const Bytes* b : {&short75, &badSig, &shift30, &shift6, &shift17}) {
    TMemoryViewStream s(b->data(), b->size());
    EXPECT_EQ(ErrorOf([&] { TOle2File f(&s); }), kFileInvalid);
    // The quiet form only marks the object and leaves the stream where it was.
    s.Seek(3);
    TOle2File quiet(&s, true);
    EXPECT_TRUE(quiet.NotXls97());
    EXPECT_EQ(s.Position(), 3);
    EXPECT_EQ(ErrorOf([&] { quiet.SelectStream(u"Workbook"); }), kFileInvalid);
  }
  // Exactly 76 bytes of a real header are enough to try (and then fail later or not at all).
  Bytes b76(good.begin(), good.begin() + 76);
  TMemoryViewStream s(b76.data(), b76.size());
  TOle2File f(&s, true);
  EXPECT_FALSE(f.NotXls97());
}

TEST(Ole2Reader, DocumentAfterAPrefix) {
  Bytes wb = Pattern(9000, 7), small = Pattern(300, 8);
  Bytes doc = BuildDoc({{u"Workbook", wb}, {u"Small", small}}).Bytes_;
  // The prefix is no multiple of the sector size, so the streams can be found only if offsets
  // count from where the source stood when it was opened.
  Bytes withPrefix(777, 0xAB);
  withPrefix.insert(withPrefix.end(), doc.begin(), doc.end());
  TMemoryViewStream s(withPrefix.data(), withPrefix.size());
  s.Seek(777);
  TOle2File f(&s);
  EXPECT_EQ(ReadStream(f, u"Workbook"), wb);
  EXPECT_EQ(ReadStream(f, u"Small"), small);
}

TEST(Ole2Reader, NamesMatchIgnoringAsciiCaseOnly) {
  Bytes wb = Pattern(5000, 1), other = Pattern(100, 2);
  Bytes doc = BuildDoc({{u"Workbook", wb}, {u"\u00C4rger", other}}).Bytes_;
  TMemoryViewStream s(doc.data(), doc.size());
  TOle2File f(&s);
  EXPECT_EQ(ReadStream(f, u"WORKBOOK"), wb);
  EXPECT_EQ(ReadStream(f, u"wOrKbOoK"), wb);
  EXPECT_EQ(ReadStream(f, u"\u00C4RGER"), other);
  EXPECT_EQ(ErrorOf([&] { f.SelectStream(u"\u00E4rger"); }), kFileInvalid);  // not an ASCII letter
  EXPECT_EQ(ErrorOf([&] { f.SelectStream(u"Book"); }), kFileInvalid);
  // A name that is merely the beginning of a stored one is no match.
  EXPECT_EQ(ErrorOf([&] { f.SelectStream(u"Workboo"); }), kFileInvalid);
}

TEST(Ole2Reader, MiniStreamReadsLikeARegularStream) {
  Bytes data = Pattern(3000, 5);
  // 3,000 bytes are below the default cutoff, so Workbook lies in the mini stream here and, with
  // the cutoff of 2,048 below, in regular sectors. Pad takes two mini sectors, which makes
  // Workbook begin 128 bytes into the mini stream and not at the start of a sector.
  Bytes miniDoc = BuildDoc({{u"Pad", Pattern(70, 4)}, {u"Workbook", data}}).Bytes_;
  TBuildOptions regular;
  regular.Cutoff = 2048;
  Bytes regularDoc = BuildDoc({{u"Pad", Pattern(70, 4)}, {u"Workbook", data}}, regular).Bytes_;
  for (const Bytes* doc : {&miniDoc, &regularDoc}) {
    // The sizes lie around the 64 bytes of a mini sector and the 512 of a sector, so pieces end
    // before, on and after such a boundary.
    for (int64_t piece : {1, 4, 63, 64, 65, 511, 513, 3000}) {
      TMemoryViewStream s(doc->data(), doc->size());
      TOle2File f(&s);
      f.SelectStream(u"Workbook");
      Bytes got;
      while (!f.Eof()) {
        int64_t n = std::min<int64_t>(piece, f.Length() - f.Position());
        Bytes b(static_cast<size_t>(n));
        f.ReadMem(b.data(), n);
        got.insert(got.end(), b.begin(), b.end());
      }
      EXPECT_EQ(got, data) << "piece " << piece;
    }
  }
}

// Sectors are read in runs of those that follow each other in the file: a
// chain that jumps back and forth, runs longer than one read, and a source cut
// inside the stream must read as sector-by-sector reading gives them.
TEST(Ole2Reader, ChainsInAnyOrderAndACutSource) {
  const size_t sectors = 300;  // more than one run of 64 KiB
  const Bytes data = Pattern(sectors * 512 - 100, 8);
  TDoc d = BuildDoc({{u"Workbook", data}});
  const uint32_t s0 = d.Start[1];
  // Stream sector i at file sector s0 + at[i]: 140 in order, then pairs swapped, then the rest backwards.
  std::vector<uint32_t> at(sectors);
  for (uint32_t i = 0; i < sectors; ++i) at[i] = i;
  for (uint32_t i = 140; i + 1 < 220; i += 2) std::swap(at[i], at[i + 1]);
  std::reverse(at.begin() + 220, at.end());
  // The swaps and the reversal keep every number below 300 in the list once, so each sector of the
  // stream is overwritten and no old content remains. Stream sector 140, for example, goes to file
  // sector s0 + 141.
  for (uint32_t i = 0; i < sectors; ++i) {
    Bytes sector(512, 0);
    // Both ends are held at the end of data: the last sector gets 412 bytes and keeps zeros after
    // them.
    std::copy(data.begin() + std::min<size_t>(data.size(), size_t{i} * 512),
              data.begin() + std::min<size_t>(data.size(), size_t{i + 1} * 512), sector.begin());
    std::copy(sector.begin(), sector.end(), d.Bytes_.begin() + static_cast<long>(d.SectorPos(s0 + at[i])));
    d.SetFat(s0 + at[i], i + 1 < sectors ? s0 + at[i + 1] : kEnd);
  }
  d.Set32(d.EntryPos(1) + 116, s0 + at[0]);
  // Reads the stream in pieces; what it gives until it fails, and the failure.
  auto readAll = [](const Bytes& doc, int64_t piece) {
    TMemoryViewStream s(doc.data(), doc.size());
    TOle2File f(&s);
    f.SelectStream(u"Workbook");
    Bytes got;
    // The bytes go into got outside this function, so what was delivered before a failure is
    // returned along with the message.
    const std::string error = ErrorOf([&] {
      while (!f.Eof()) {
        Bytes b(static_cast<size_t>(std::min<int64_t>(piece, f.Length() - f.Position())));
        f.ReadMem(b.data(), static_cast<int64_t>(b.size()));
        got.insert(got.end(), b.begin(), b.end());
      }
    });
    return std::make_pair(got, error);
  };
  // The sizes above 65,536 cannot be served by one run and need several within a single call.
  for (int64_t piece : {1, 4, 511, 512, 513, 65536, 70000, 200000}) {
    const auto [got, error] = readAll(d.Bytes_, piece);
    EXPECT_EQ(error, "<no error>") << "piece " << piece;
    EXPECT_TRUE(got == data) << "piece " << piece;
  }
  // The last 10 stream sectors moved to the end of the file, which is cut 200
  // bytes into the sixth of them: what lies past the cut reads as zeros.
  const uint32_t end = static_cast<uint32_t>((d.Bytes_.size() - d.SectorPos(0)) / 512);
  // The FAT is not enlarged, so it must already have entries for the ten new sectors. The document
  // has 304 sectors, and 304 + 10 fits in 3 * 128 = 384.
  ASSERT_LE(end + 10, d.FatCount * 128);
  for (uint32_t i = 290; i < sectors; ++i) {
    const size_t from = d.SectorPos(s0 + at[i]);
    // The file grows by one sector before each copy. Resizing may move the bytes, so the iterators
    // are taken anew from begin() after it.
    d.Bytes_.resize(d.SectorPos(end + (i - 290) + 1));
    std::copy(d.Bytes_.begin() + static_cast<long>(from), d.Bytes_.begin() + static_cast<long>(from) + 512,
              d.Bytes_.begin() + static_cast<long>(d.SectorPos(end + (i - 290))));
    d.SetFat(s0 + at[i], kFree);
  }
  // The last stream sector that stayed in place now leads to the first one that was moved.
  d.SetFat(s0 + at[289], end);
  for (uint32_t k = 0; k < 10; ++k) d.SetFat(end + k, k + 1 < 10 ? end + k + 1 : kEnd);
  // Five moved sectors and 200 bytes of the sixth remain. Real data thus ends at 295 * 512 + 200 =
  // 151,240 of the stream's 153,500 bytes.
  d.Bytes_.resize(d.SectorPos(end + 5) + 200);
  Bytes expected = data;
  std::fill(expected.begin() + 295 * 512 + 200, expected.end(), 0);
  for (int64_t piece : {1, 512, 70000}) {
    const auto [got, error] = readAll(d.Bytes_, piece);
    EXPECT_EQ(error, "<no error>") << "piece " << piece;
    EXPECT_TRUE(got == expected) << "piece " << piece;
  }
}

TEST(Ole2Reader, EndOfStream) {
  for (size_t size : {size_t{3000}, size_t{5000}}) {  // mini and regular
    Bytes data = Pattern(size, 3);
    Bytes doc = BuildDoc({{u"Workbook", data}}).Bytes_;
    TMemoryViewStream s(doc.data(), doc.size());
    TOle2File f(&s);
    f.SelectStream(u"Workbook");
    // Ten bytes of 0xEE stand behind the data. The last check looks at the first of them to see
    // that no read went too far.
    Bytes b(size + 10, 0xEE);
    // Leaves five bytes. NextEof(n) asks whether at most n bytes are left, so it is false for 4
    // here and true for 3 after two more bytes.
    f.ReadMem(b.data(), static_cast<int64_t>(size - 5));
    EXPECT_FALSE(f.NextEof(4));
    // Seven bytes are asked for with five left, which is 2 too many, the number in the message.
    // The request fails as a whole and delivers no part of it.
    EXPECT_EQ(ErrorOf([&] { f.ReadMem(b.data(), 7); }), "End of stream reached with 2 bytes left to read");
    EXPECT_EQ(f.Position(), static_cast<int64_t>(size - 5));  // nothing moved
    f.ReadMem(b.data() + size - 5, 2);
    EXPECT_TRUE(f.NextEof(3));  // exactly three bytes left
    EXPECT_FALSE(f.Eof());
    f.ReadMem(b.data() + size - 3, 3);
    EXPECT_TRUE(f.Eof());
    EXPECT_EQ(Bytes(b.begin(), b.begin() + static_cast<long>(size)), data);
    EXPECT_EQ(ErrorOf([&] { f.ReadMem(b.data(), 1); }), "End of stream reached with 1 bytes left to read");
    EXPECT_EQ(f.Position(), static_cast<int64_t>(size));
    EXPECT_EQ(b[size], 0xEE);
  }
}

TEST(Ole2Reader, SeekForward) {
  Bytes data = Pattern(6000, 9);
  Bytes doc = BuildDoc({{u"Workbook", data}}).Bytes_;
  TMemoryViewStream s(doc.data(), doc.size());
  TOle2File f(&s);
  f.SelectStream(u"Workbook");
  // The argument is a position in the stream, not a distance. After four bytes are read at 5,000
  // the position is 5,004, so 100 lies behind it and is refused, and 7,000 is 1,000 past the end
  // of the 6,000 bytes.
  f.SeekForward(5000);
  uint8_t b[4];
  f.ReadMem(b, 4);
  EXPECT_TRUE(std::equal(b, b + 4, data.begin() + 5000));
  EXPECT_EQ(ErrorOf([&] { f.SeekForward(100); }), "Quire can't read the properties of this file.");
  EXPECT_EQ(f.Position(), 5004);
  EXPECT_EQ(ErrorOf([&] { f.SeekForward(7000); }), "End of stream reached with 1000 bytes left to read");
}

TEST(Ole2Reader, TwoFatSectorsUseTwoDifatSlots) {
  Bytes data = Pattern(100000, 11);  // 196 sectors: two FAT sectors
  TDoc d = BuildDoc({{u"Workbook", data}});
  ASSERT_EQ(d.FatCount, 2u);
  ASSERT_EQ(d.Get32(76 + 8), kFree);
  EXPECT_EQ(ReadStream(d.Bytes_, u"Workbook"), data);
  // The 107 free slots stand for free entries: a chain that wanders there fails.
  d.SetFat(d.Start[1] + 10, 300);
  // Two FAT sectors describe sectors 0 to 255, so entry 300 would be in a third one that the
  // document does not have.
  TMemoryViewStream s(d.Bytes_.data(), d.Bytes_.size());
  TOle2File f(&s);
  f.SelectStream(u"Workbook");
  Bytes b(data.size());
  EXPECT_EQ(ErrorOf([&] { f.ReadMem(b.data(), static_cast<int64_t>(b.size())); }), kExcelInvalid);
  // The first sectors of the chain are good, but a read that fails part of the way leaves the
  // position where it was.
  EXPECT_EQ(f.Position(), 0);
}

// Damaged documents: each must end in a catalogue message (or be read), quickly.
TEST(Ole2Reader, DamagedDocuments) {
  // Damage is applied to a fresh document with a regular Workbook of 6,000 bytes and a Small of
  // 1,000 bytes in the mini stream. A fault may show up on opening, on reading or on looking for a
  // name, so each row states these three results separately.
  struct TCase {
    const char* Name;
    std::function<void(TDoc&)> Damage;
    std::string AtOpen;  // expected at open; "<no error>" when it opens
    std::string AtRead;  // expected when reading "Workbook"; "<no error>" when it reads
    std::string AtMissing = kFileInvalid;  // expected when selecting a name that is not there
  };
  const std::string ok = "<no error>";
  // Damage to something that is not needed must not stop the workbook from being read. The looping
  // directory is an example: Workbook is found before the loop closes, while a missing name makes
  // the search run into the loop and has to end in an error.
  std::vector<TCase> cases = {
      {"looping FAT chain with an overlong size",
       [](TDoc& d) {
         // The stream takes 12 sectors, and the tenth now leads back to the first. The size claims
         // nearly 2 GB, so neither the chain nor the size would end the read in reasonable time.
         d.SetFat(d.Start[1] + 9, d.Start[1]);
         d.Set32(d.EntryPos(1) + 120, 0x7FFFFFFF);
       },
       ok, kExcelInvalid},
      {"stream size beyond what the file holds",
       [](TDoc& d) { d.Set32(d.EntryPos(1) + 120, 0xFFFFFFFF); }, ok, kExcelInvalid},
      {"chain ends before the size", [](TDoc& d) { d.SetFat(d.Start[1] + 3, kEnd); }, ok, kExcelInvalid},
      {"start sector beyond the FAT", [](TDoc& d) { d.Set32(d.EntryPos(1) + 116, 0x00FFFFFF); }, ok, kExcelInvalid},
      {"start sector free", [](TDoc& d) { d.Set32(d.EntryPos(1) + 116, kFree); }, ok, kExcelInvalid},
      {"looping directory chain", [](TDoc& d) { d.SetFat(d.DirStart, d.DirStart); }, ok, ok, kExcelInvalid},
      {"directory start beyond the FAT", [](TDoc& d) { d.Set32(48, 0x12345678); }, ok, kExcelInvalid, kExcelInvalid},
      {"absurd FAT sector count", [](TDoc& d) { d.Set32(44, 0xFFFFFFFF); }, ok, ok},
      {"absurd DIFAT count, DIFAT not needed", [](TDoc& d) { d.Set32(72, 0xFFFFFFFF); }, ok, ok},
      {"absurd mini FAT count", [](TDoc& d) { d.Set32(64, 0xFFFFFFFF); }, kExcelInvalid, ""},
      {"looping mini FAT chain",
       [](TDoc& d) {
         // The false count asks for more sectors than the file has, and the only sector of the
         // chain points to itself, so the chain does not end the loading either.
         d.Set32(64, 0xFFFFFFFF);
         d.SetFat(d.MiniFatStart, d.MiniFatStart);
       },
       kExcelInvalid, ""},
      {"mini stream shorter than the mini sectors in use",
       [](TDoc& d) { d.Set32(d.EntryPos(0) + 120, 64 * 10); }, ok, ok},
      {"mini FAT start beyond the FAT",
       [](TDoc& d) { d.Set32(60, 0x7FFFFFFF); }, kExcelInvalid, ""},
      {"odd mini sector shift, regular workbook", [](TDoc& d) { SetWord(d.Bytes_.data(), 32, 19265); }, ok, ok},
      {"mini sector shift equal to the sector shift", [](TDoc& d) { SetWord(d.Bytes_.data(), 32, 9); }, ok, ok},
      {"mini sector shift 16 over 512-byte sectors", [](TDoc& d) { SetWord(d.Bytes_.data(), 32, 16); }, ok, ok},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Bytes wb = Pattern(6000, 1), small = Pattern(1000, 2);
    TDoc d = BuildDoc({{u"Workbook", wb}, {u"Small", small}});
    c.Damage(d);
    TMemoryViewStream s(d.Bytes_.data(), d.Bytes_.size());
    std::unique_ptr<TOle2File> f;
    EXPECT_EQ(ErrorOf([&] { f = std::make_unique<TOle2File>(&s); }), c.AtOpen);
    // Opening failed, which the row may expect, and there is no object left to test.
    if (!f) continue;
    Bytes got;
    EXPECT_EQ(ErrorOf([&] {
                f->SelectStream(u"Workbook");
                // record-sized pieces, as the loader reads
                while (!f->NextEof(3)) {
                  uint8_t b[500];
                  // Keeps the last piece within the stream, because a request past the end fails
                  // even in an undamaged document.
                  int64_t n = std::min<int64_t>(500, f->Length() - f->Position());
                  f->ReadMem(b, n);
                  got.insert(got.end(), b, b + n);
                }
              }),
              c.AtRead);
    if (c.AtRead == ok) {
      EXPECT_EQ(got, wb);
    }
    EXPECT_EQ(ErrorOf([&] { f->SelectStream(u"Missing"); }), c.AtMissing);
    // Loops and false sizes must not yield more bytes than the file has.
    EXPECT_LE(got.size(), d.Bytes_.size());
    // Nothing but catalogue messages from the rest either.
    ErrorOf([&] { f->ListStreams(); });
    // Which message comes is left open. An exception of another type would not be caught by
    // ErrorOf and would fail the test.
    ErrorOf([&] { ReadStream(*f, u"Small"); });
  }
  {
    // The small stream needs 16 mini sectors; the root holds 10.
    TDoc d = BuildDoc({{u"Workbook", Pattern(6000, 1)}, {u"Small", Pattern(1000, 2)}});
    d.Set32(d.EntryPos(0) + 120, 64 * 10);
    TMemoryViewStream s(d.Bytes_.data(), d.Bytes_.size());
    TOle2File f(&s);
    f.SelectStream(u"Small");
    uint8_t b[1000];
    // These 640 bytes are the ten mini sectors that the root's size still covers. The next byte
    // would come from mini sector 10, which begins just past them.
    f.ReadMem(b, 640);
    EXPECT_EQ(ErrorOf([&] { f.ReadMem(b, 1); }), kExcelInvalid);
    EXPECT_EQ(f.Position(), 640);
  }
  // A mini stream read with an unusable mini sector shift fails cleanly.
  for (uint16_t mini : {uint16_t{0}, uint16_t{9}, uint16_t{16}, uint16_t{19265}}) {
    // The document opens with each of these shifts, so the error has to come when a stream in the
    // mini stream is read.
    TDoc d = BuildDoc({{u"Workbook", Pattern(6000, 1)}, {u"Small", Pattern(1000, 2)}});
    SetWord(d.Bytes_.data(), 32, mini);
    TMemoryViewStream s(d.Bytes_.data(), d.Bytes_.size());
    TOle2File f(&s);
    EXPECT_EQ(ErrorOf([&] { ReadStream(f, u"Small"); }), kExcelInvalid) << mini;
  }
}

TEST(Ole2Reader, DifatChains) {
  // 128-byte sectors keep a document that needs several DIFAT sectors small.
  TBuildOptions o;
  // A sector of 128 bytes holds 32 FAT entries. The 700,000 bytes take 5,469 sectors, which leads
  // to 177 FAT sectors: 109 are named in the header and the other 68 in three DIFAT sectors with
  // 31 slots each.
  o.Shift = 7;
  o.MiniShift = 6;
  Bytes wb = Pattern(700000, 3);
  TDoc good = BuildDoc({{u"Workbook", wb}}, o);
  ASSERT_GT(good.DifCount, 2u);
  EXPECT_EQ(ReadStream(good.Bytes_, u"Workbook"), wb);

  // Opening and reading share one ErrorOf, so a row gives the expected message without saying
  // which of the two steps raises it.
  auto open = [](TDoc& d) {
    TMemoryViewStream s(d.Bytes_.data(), d.Bytes_.size());
    return ErrorOf([&] {
      TOle2File f(&s);
      ReadStream(f, u"Workbook");
    });
  };
  const uint32_t E = good.SS / 4;
  const size_t last = good.SectorPos(good.DifStart + good.DifCount - 1);
  const size_t second = good.SectorPos(good.DifStart + 1);
  struct TCase {
    const char* Name;
    std::function<void(TDoc&)> Damage;
    std::string Want;
  };
  // In the last row one of the three DIFAT sectors is declared. That gives 109 + 31 = 140 FAT
  // sectors, which describe 4,480 sectors, fewer than the 5,469 of the workbook.
  const TCase cases[] = {
      // The free slots of the last DIFAT sector fill the FAT up to what the file can hold.
      {"absurd count after free slots", [](TDoc& d) { d.Set32(72, 0xFFFFFFFF); }, "<no error>"},
      {"absurd count, chain ends",
       [&](TDoc& d) {
         d.Set32(72, 0xFFFFFFFF);
         // Six slots of the last DIFAT sector are in use and 25 are free. With end marks in the
         // free ones they no longer fill the FAT, so the false count is still not met when the
         // chain ends.
         for (uint32_t j = 0; j + 1 < E; ++j)
           if (d.Get32(last + 4 * j) == kFree) d.Set32(last + 4 * j, kEnd);
       },
       kExcelInvalid},
      {"looping chain that adds nothing",
       [&](TDoc& d) {
         // The second DIFAT sector begins with an end mark in place of a FAT sector and names
         // itself in its last four bytes, where the next DIFAT sector belongs. The count is too
         // high to end the walk, so the loop itself has to be noticed.
         d.Set32(72, 0xFFFFFFFF);
         d.Set32(second, kEnd);
         d.Set32(second + d.SS - 4, d.DifStart + 1);
       },
       kExcelInvalid},
      {"looping chain of free slots",
       [&](TDoc& d) {
         d.Set32(72, 0xFFFFFFFF);
         for (uint32_t j = 0; j + 1 < E; ++j) d.Set32(second + 4 * j, kFree);
         d.Set32(second + d.SS - 4, d.DifStart + 1);
       },
       kExcelInvalid},  // the workbook's later FAT sectors are gone
      {"fewer declared than present", [](TDoc& d) { d.Set32(72, 1); }, kExcelInvalid},
  };
  for (const TCase& c : cases) {
    // Works on a copy, so that the damage of one row does not reach the next.
    TDoc d = good;
    c.Damage(d);
    EXPECT_EQ(open(d), c.Want) << c.Name;
  }
}

// The links form loops and one of them, 0x7777, names an entry that does not exist. The walk must
// still end and list a stream once.
TEST(Ole2Reader, ListStreamsWalksTheTree) {
  // Root -> 2 "Stor" (left 1 "A", right 3 "Z", child 4 "Inner"); 4 links back to 2,
  // 3 links back to the root, 5 is unreachable, 6 is a child of Inner's left.
  std::vector<TEntry> e = {
      {u"A", Pattern(10, 1), STGTY_STREAM, kNone, kNone, kNone},
      {u"Stor", {}, STGTY_STORAGE, 1, 3, 4},
      {u"Z", Pattern(5000, 3), STGTY_STREAM, kNone, 0, kNone},
      {u"Inner", Pattern(20, 4), STGTY_STREAM, 6, 2, kNone},
      {u"Orphan", Pattern(30, 5), STGTY_STREAM, kNone, kNone, kNone},
      {u"Deep", {}, STGTY_STORAGE, kNone, 0x7777, 7},
      {u"Leaf", Pattern(40, 7), STGTY_STREAM, kNone, kNone, 6},
  };
  TBuildOptions o;
  o.RootChild = 2;
  Bytes doc = BuildDoc(e, o).Bytes_;
  TMemoryViewStream s(doc.data(), doc.size());
  TOle2File f(&s);
  std::vector<std::pair<std::string, int64_t>> got;
  for (auto& i : f.ListStreams()) got.emplace_back(Utf16ToUtf8(i.Path), i.Size);
  // The order is left sibling, then the entry with what it contains, then right sibling. Storages
  // show up as parts of a path and not as lines of their own, and Orphan is absent because no link
  // leads to it.
  std::vector<std::pair<std::string, int64_t>> want = {
      {"A", 10}, {"Stor/Deep/Leaf", 40}, {"Stor/Inner", 20}, {"Z", 5000}};
  EXPECT_EQ(got, want);
}

TEST(Ole2Reader, WriteModeRefusesReading) {
  Bytes doc = BuildDoc(TemplateEntries()).Bytes_;
  TMemoryViewStream in(doc.data(), doc.size());
  TMemoryStream out;
  TOle2File f(&in);
  // A stream is selected first, so the writes below fail because the object is not prepared for
  // writing and not because no stream is chosen.
  f.SelectStream(u"\x05SummaryInformation");
  EXPECT_EQ(ErrorOf([&] { f.WriteMem("x", 1); }), kStreamOp);
  EXPECT_EQ(ErrorOf([&] { f.Write16(1); }), kStreamOp);
  EXPECT_EQ(ErrorOf([&] { f.WriteHeader(1, 2); }), kStreamOp);
  // An unknown target leaves the reader usable, with no stream selected.
  EXPECT_EQ(ErrorOf([&] { f.PrepareForWrite(&out, u"Nope", {}); }), kStreamOp);
  EXPECT_FALSE(f.PreparedForWrite());
  EXPECT_EQ(f.Length(), 0);
  EXPECT_EQ(ReadStream(f, u"Workbook"), TemplateEntries()[0].Data);

  TMemoryStream out2;
  // The failed attempt above left the object as it was, so it can be prepared again. The target is
  // found whatever the case of its letters.
  f.PrepareForWrite(&out2, u"workbook", {});
  uint8_t b[4];
  EXPECT_EQ(ErrorOf([&] { f.ReadMem(b, 4); }), kStreamOp);
  EXPECT_EQ(ErrorOf([&] { f.NextEof(3); }), kStreamOp);
  EXPECT_EQ(ErrorOf([&] { f.Eof(); }), kStreamOp);
  EXPECT_EQ(ErrorOf([&] { f.SelectStream(u"Workbook"); }), "Invalid OLE Stream operation on stream: \"Workbook\"");
  EXPECT_EQ(ErrorOf([&] { f.PrepareForWrite(&out2, u"Workbook", {}); }), kStreamOp);
  // Writes 2 + 4 + 4 bytes and then two more: the second argument of WriteRaw is the index to
  // start from, so 4 and 5 are written out of the five bytes. That makes 12.
  f.Write16(0x1234);
  f.Write32(0x89ABCDEF);
  f.WriteHeader(0x0809, 16);
  f.WriteRaw({1, 2, 3, 4, 5}, 3);
  EXPECT_EQ(f.Position(), 12);
  f.Close();
  f.Close();  // idempotent
  Bytes wb = ReadStream(out2.Data(), u"Workbook");
  ASSERT_EQ(wb.size(), 4096u);
  // The thirteenth byte is the first of the zeros that fill the stream up to 4,096 bytes.
  Bytes head(wb.begin(), wb.begin() + 13);
  EXPECT_EQ(head, (Bytes{0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89, 0x09, 0x08, 16, 0, 4, 5, 0}));
}

// --- Writer -----------------------------------------------------------------

TEST(Ole2Writer, TemplateRewriteLayout) {
  std::vector<TEntry> src = TemplateEntries();
  TDoc d = BuildDoc(src);
  Bytes records = Pattern(1234, 42);
  Bytes out = Rewrite(d.Bytes_, records);
  // There are 27 sectors behind the header: 0 to 15 for the two property streams, 16 for the
  // directory, 17 to 24 for the new workbook, 25 as a spare and 26 for the FAT. 512 + 27 * 512
  // gives 14,336.
  ASSERT_EQ(out.size(), 14336u);

  // Header: the source's, with the FAT, directory, mini FAT and DIFAT fields replaced.
  for (size_t i = 0; i < 76; ++i)
    if (i < 44 || (i >= 52 && i < 60) || (i >= 64 && i < 68)) {
      EXPECT_EQ(out[i], d.Bytes_[i]) << "header byte " << i;
    }
  EXPECT_EQ(U32(out, 44), 1u);     // csectFat
  EXPECT_EQ(U32(out, 48), 16u);    // sectDirStart
  EXPECT_EQ(U32(out, 60), kEnd);   // sectMiniFatStart
  EXPECT_EQ(U32(out, 68), kEnd);   // sectDifStart
  EXPECT_EQ(U32(out, 72), 0u);     // csectDif
  EXPECT_EQ(U32(out, 76), 26u);    // the FAT sector
  for (size_t k = 1; k < 109; ++k) EXPECT_EQ(U32(out, 76 + 4 * k), kFree);

  // FAT
  std::vector<uint32_t> want(128, kFree);
  // The two property streams have eight sectors each, so the entries of sectors 7 and 15 end a
  // chain and the others point to the next sector.
  for (uint32_t s = 0; s < 16; ++s) want[s] = (s % 8 == 7) ? kEnd : s + 1;
  want[16] = kEnd;  // directory
  for (uint32_t s = 17; s < 24; ++s) want[s] = s + 1;
  want[24] = kEnd;
  want[25] = kFree;  // spare sector: zeros outside every chain
  want[26] = TOle2Header::FATSECT;
  for (uint32_t s = 0; s < 128; ++s) EXPECT_EQ(FatEntry(out, 26, s), want[s]) << "FAT entry " << s;

  // Data: the property streams byte for byte, the workbook zero padded, the spare sector zero.
  EXPECT_TRUE(std::equal(src[1].Data.begin(), src[1].Data.end(), out.begin() + SectorPos(0)));
  EXPECT_TRUE(std::equal(src[2].Data.begin(), src[2].Data.end(), out.begin() + SectorPos(8)));
  EXPECT_TRUE(std::equal(records.begin(), records.end(), out.begin() + SectorPos(17)));
  EXPECT_TRUE(std::all_of(out.begin() + static_cast<long>(SectorPos(17) + records.size()), out.begin() + SectorPos(26),
                          [](uint8_t c) { return c == 0; }));

  // Directory: unchanged apart from start sectors and the workbook's size.
  const size_t dir = SectorPos(16), srcDir = d.SectorPos(d.DirStart);
  for (size_t e = 0; e < 4; ++e)
    for (size_t i = 0; i < 128; ++i) {
      // Bytes 116 to 119 hold the start sector and 120 to 123 the size; the values expected there
      // are checked after the loop.
      if (i >= 116 && i < 124) continue;
      EXPECT_EQ(out[dir + 128 * e + i], d.Bytes_[srcDir + 128 * e + i]) << "entry " << e << " byte " << i;
    }
  // The workbook was first in the source but is now written behind the copied streams and the
  // directory, so its entry starts at 17 and the others move to 0 and 8.
  EXPECT_EQ(U32(out, dir + 128 * 1 + 116), 17u);
  EXPECT_EQ(U32(out, dir + 128 * 1 + 120), 4096u);
  EXPECT_EQ(U32(out, dir + 128 * 2 + 116), 0u);
  EXPECT_EQ(U32(out, dir + 128 * 3 + 116), 8u);
  EXPECT_EQ(U32(out, dir + 116), kEnd);

  Bytes wb = records;
  wb.resize(4096, 0);
  EXPECT_EQ(ReadStream(out, u"Workbook"), wb);
  EXPECT_OLEFILE(out, Listing({{u"Workbook", wb}, {src[1].Name, src[1].Data}, {src[2].Name, src[2].Data}}));
}

// Size of the written stream against the chain, the FAT and the file.
TEST(Ole2Writer, StreamSizesAndFatPadding) {
  struct TCase {
    size_t Written;
    uint32_t Size, DataSectors, FatSectors;
    bool FatPadded;
  };
  // With the template F = 17 entries are copied; F + S + 1 + K entries fill the FAT.
  const TCase cases[] = {
      {0, 4096, 8, 1, true},
      {4095, 4096, 8, 1, true},
      {4100, 4100, 9, 1, true},
      {55807, 55807, 109, 1, false},
      {55808, 55808, 109, 1, false},  // 17 + 109 + 1 + 1 = 128: the FAT ends on the sector boundary
      {55809, 55809, 110, 2, true},
  };
  Bytes src = BuildDoc(TemplateEntries()).Bytes_;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Written);
    Bytes data = Pattern(c.Written, 5);
    Bytes out = Rewrite(src, data);
    // The FAT begins at F + S + 1, behind the data and one spare sector, as no DIFAT sector is
    // needed at these sizes. For 55,809 bytes one FAT sector would make 17 + 110 + 1 + 1 = 129
    // entries, more than 128, so K is 2 and the file has 130 sectors.
    const uint32_t F = 17, S = c.DataSectors, K = c.FatSectors;
    ASSERT_EQ(out.size(), 512 + size_t{512} * (F + S + 1 + K));
    EXPECT_EQ(U32(out, 44), K);
    const size_t wbEntry = SectorPos(16) + 128;
    EXPECT_EQ(U32(out, wbEntry + 116), F);
    EXPECT_EQ(U32(out, wbEntry + 120), c.Size);
    // The chain: exactly the S data sectors; the spare one after them is free.
    uint32_t s = F, len = 1;
    // Follows the chain and expects consecutive sectors. The limit on len ends the loop if the
    // chain does not.
    while (FatEntry(out, F + S + 1, s) != kEnd) {
      ASSERT_EQ(FatEntry(out, F + S + 1, s), s + 1);
      ++s;
      ++len;
      ASSERT_LE(len, S);
    }
    EXPECT_EQ(len, S);
    EXPECT_EQ(FatEntry(out, F + S + 1, F + S), kFree);
    const uint32_t used = F + S + 1 + K;
    // The last sector in use is the last FAT sector, so the FAT describes itself there. Entries
    // from 128 on are reached from the first FAT sector's position because the second one follows
    // it directly.
    EXPECT_EQ(FatEntry(out, F + S + 1, used - 1), TOle2Header::FATSECT);
    EXPECT_EQ(used < K * 128, c.FatPadded);
    for (uint32_t i = used; i < K * 128; ++i) EXPECT_EQ(FatEntry(out, F + S + 1, i), kFree);
    Bytes wb = data;
    wb.resize(c.Size, 0);
    EXPECT_EQ(ReadStream(out, u"Workbook"), wb);
  }
  Bytes data = Pattern(4100, 5);
  Bytes out = Rewrite(src, data);
  auto tpl = TemplateEntries();
  EXPECT_OLEFILE(out, Listing({{u"Workbook", data}, {tpl[1].Name, tpl[1].Data}, {tpl[2].Name, tpl[2].Data}}));
}

TEST(Ole2Writer, LargeStreamGetsDifatSectors) {
  Bytes src = BuildDoc(TemplateEntries()).Bytes_;
  Bytes data = Pattern(15360 * 512, 77);  // 7.5 MB
  Bytes out = Rewrite(src, data);
  // F = 17, S = 15360, D = 1, K = 122 (hand-computed).
  const uint32_t F = 17, S = 15360, D = 1, K = 122, Dif = F + S + 1, Fat = Dif + D;
  // The file has 17 + 15360 + 1 + 1 + 122 = 15,501 sectors. 122 FAT sectors describe up to 15,616,
  // while 121 would end at 15,488.
  ASSERT_EQ(out.size(), 512 + size_t{512} * (Fat + K));
  EXPECT_EQ(U32(out, 44), K);
  EXPECT_EQ(U32(out, 68), Dif);
  EXPECT_EQ(U32(out, 72), D);
  for (uint32_t k = 0; k < 109; ++k) EXPECT_EQ(U32(out, 76 + 4 * k), Fat + k);
  const size_t difPos = SectorPos(Dif);
  // The header names 109 of the 122 FAT sectors, so 13 slots are used here and the other 114 are
  // free.
  for (uint32_t j = 0; j < 127; ++j) EXPECT_EQ(U32(out, difPos + 4 * j), j < K - 109 ? Fat + 109 + j : kFree) << j;
  EXPECT_EQ(U32(out, difPos + 508), kFree);
  // The spare sector is zero; the FAT marks the DIFAT and FAT sectors.
  EXPECT_TRUE(std::all_of(out.begin() + SectorPos(F + S), out.begin() + SectorPos(F + S + 1), [](uint8_t c) { return c == 0; }));
  auto fat = [&](uint32_t s) { return U32(out, SectorPos(Fat + s / 128) + 4 * (s % 128)); };
  EXPECT_EQ(fat(F + S - 2), F + S - 1);
  EXPECT_EQ(fat(F + S - 1), kEnd);
  EXPECT_EQ(fat(F + S), kFree);
  EXPECT_EQ(fat(Dif), TOle2Header::DIFSECT);
  for (uint32_t k = 0; k < K; ++k) EXPECT_EQ(fat(Fat + k), TOle2Header::FATSECT);
  EXPECT_EQ(fat(Fat + K), kFree);
  EXPECT_EQ(ReadStream(out, u"Workbook"), data);
  auto tpl = TemplateEntries();
  EXPECT_OLEFILE(out, Listing({{u"Workbook", data}, {tpl[1].Name, tpl[1].Data}, {tpl[2].Name, tpl[2].Data}}));
}

TEST(Ole2Writer, MiniStreamSourceAndOtherStreamsByteForByte) {
  // Tiny, Workbook and the summary stream lie in the mini stream and take 1 + 47 + 4 = 52 mini
  // sectors; Big and Last are regular streams. The new workbook has 6,000 bytes, so it moves from
  // the mini stream to regular sectors.
  std::vector<TEntry> src = {{u"Tiny", Pattern(1, 9)},
                             {u"Workbook", Pattern(3000, 1)},
                             {u"\x05SummaryInformation", Pattern(200, 2)},
                             {u"Big", Pattern(5000, 3)},
                             {u"Empty", {}},
                             {u"Last", Pattern(4500, 4)}};
  TDoc d = BuildDoc(src);
  ASSERT_NE(d.MiniFatStart, kEnd);
  Bytes records = Pattern(6000, 10);
  Bytes out = Rewrite(d.Bytes_, records, u"WORKBOOK");

  // Directory: every entry unchanged apart from start sectors (and the target's size).
  for (size_t e = 0; e < 8; ++e)
    for (size_t i = 0; i < 128; ++i) {
      // The root and the six streams are ids 0 to 6. Id 7 is the unused rest of the second
      // directory sector and has to stay the same in full. The target is id 2, and its size may
      // change too.
      if (e <= src.size() && i >= 116 && i < 120) continue;
      if (e == 2 && i >= 120 && i < 124) continue;
      EXPECT_EQ(out[EntryPos(out, e) + i], d.Bytes_[d.EntryPos(e) + i]) << "entry " << e << " byte " << i;
    }
  // The mini stream and the mini FAT travel whole, old workbook mini sectors included.
  EXPECT_EQ(U32(out, 64), d.MiniFatCount);
  const uint32_t miniFat = U32(out, 60);
  // Comparing one sector covers the whole mini FAT, since 52 entries take 208 bytes.
  EXPECT_TRUE(std::equal(out.begin() + SectorPos(miniFat), out.begin() + SectorPos(miniFat + 1),
                         d.Bytes_.begin() + d.SectorPos(d.MiniFatStart)));
  const uint32_t root = U32(out, EntryPos(out, 0) + 116);
  const uint32_t rootSize = U32(out, EntryPos(out, 0) + 120);
  EXPECT_TRUE(std::equal(out.begin() + SectorPos(root), out.begin() + SectorPos(root) + rootSize,
                         d.Bytes_.begin() + d.SectorPos(d.Start[0])));
  // The empty stream keeps pointing nowhere.
  EXPECT_EQ(U32(out, EntryPos(out, 5) + 116), kEnd);

  TMemoryViewStream s(out.data(), out.size());
  TOle2File f(&s);
  EXPECT_EQ(ReadStream(f, u"Workbook"), records);
  EXPECT_EQ(ReadStream(f, u"Tiny"), src[0].Data);
  EXPECT_EQ(ReadStream(f, u"\x05SummaryInformation"), src[2].Data);
  EXPECT_EQ(ReadStream(f, u"Big"), src[3].Data);
  EXPECT_EQ(f.ListStreams().size(), src.size());
  EXPECT_OLEFILE(out, Listing({{u"Tiny", src[0].Data},
                               {u"Workbook", records},
                               {src[2].Name, src[2].Data},
                               {u"Big", src[3].Data},
                               {u"Empty", {}},
                               {u"Last", src[5].Data}}));
}

TEST(Ole2Writer, OnlyTheFirstNamesakeIsRewritten) {
  std::vector<TEntry> src = {{u"Workbook", Pattern(5000, 1)}, {u"WORKBOOK", Pattern(4500, 2)}};
  Bytes records = Pattern(4200, 3);
  Bytes out = Rewrite(BuildDoc(src).Bytes_, records);
  EXPECT_EQ(ReadStream(out, u"Workbook"), records);
  // The later namesake keeps its data, contiguous where its entry points.
  const size_t e2 = EntryPos(out, 2);
  EXPECT_EQ(U32(out, e2 + 120), 4500u);
  // The bytes are compared at their place in the file, because a search by name stops at the first
  // namesake.
  const size_t at = SectorPos(U32(out, e2 + 116));
  EXPECT_TRUE(std::equal(src[1].Data.begin(), src[1].Data.end(), out.begin() + static_cast<long>(at)));
}

// An entry with no data must not be left pointing into its neighbour's chain.
TEST(Ole2Writer, EntryWithoutDataPointsNowhere) {
  TDoc d = BuildDoc(TemplateEntries());
  // In the new file sector 0 belongs to a property stream, so a start of 0 copied as it stands
  // would tie the root to that stream.
  d.Set32(d.EntryPos(0) + 116, 0);  // root: size 0, start 0
  Bytes out = Rewrite(d.Bytes_, Pattern(100, 1));
  EXPECT_EQ(out.size(), 14336u);
  EXPECT_EQ(U32(out, EntryPos(out, 0) + 116), kEnd);
  auto tpl = TemplateEntries();
  Bytes wb = Pattern(100, 1);
  wb.resize(4096, 0);
  EXPECT_OLEFILE(out, Listing({{u"Workbook", wb}, {tpl[1].Name, tpl[1].Data}, {tpl[2].Name, tpl[2].Data}}));
}

// The new stream is padded up to the source's cutoff, never to more than the source could justify.
TEST(Ole2Writer, PaddingFollowsTheSourceCutoff) {
  struct TCase {
    uint32_t Cutoff;
    std::string Error;
    uint32_t Size;
  };
  // A cutoff of 0 leaves the 100 bytes as they are, and the next two values fill them up to 4,096
  // and 8,192. The last one would ask for nearly 2 GB of zeros and is refused.
  const TCase cases[] = {{0, "<no error>", 100}, {4096, "<no error>", 4096}, {8192, "<no error>", 8192},
                         {0x7FFFFFFF, kExcelInvalid, 0}};
  for (const TCase& c : cases) {
    TDoc d = BuildDoc(TemplateEntries());
    // Changes the cutoff in the header alone. The streams stay laid out for 4,096, so just the
    // rewritten one is read back below.
    d.Set32(56, c.Cutoff);
    Bytes out;
    EXPECT_EQ(ErrorOf([&] { out = Rewrite(d.Bytes_, Pattern(100, 1)); }), c.Error) << c.Cutoff;
    // Rewrite ended in an exception and assigned nothing, so there is no document to look at.
    if (out.empty()) continue;
    EXPECT_EQ(U32(out, EntryPos(out, 1) + 120), c.Size);
    Bytes wb = Pattern(100, 1);
    wb.resize(c.Size, 0);
    EXPECT_EQ(ReadStream(out, u"Workbook"), wb);
  }
}

// Version 4 puts sector 0 after a header padded to a whole 4,096-byte sector.
TEST(Ole2Writer, Version4ReadsAndIsWrittenBackAsVersion4) {
  TBuildOptions v4;
  v4.Shift = 12;
  Bytes wb = Pattern(9000, 21), small = Pattern(700, 22), props = Pattern(5000, 23);
  TDoc d = BuildDoc({{u"Workbook", wb}, {u"Small", small}, {u"\x05SummaryInformation", props}}, v4);
  EXPECT_EQ(ReadStream(d.Bytes_, u"Workbook"), wb);
  EXPECT_EQ(ReadStream(d.Bytes_, u"Small"), small);
  EXPECT_EQ(ReadStream(d.Bytes_, u"\x05SummaryInformation"), props);

  Bytes records = Pattern(20000, 24);
  Bytes out = Rewrite(d.Bytes_, records);
  ASSERT_EQ(out.size() % 4096, 0u);
  EXPECT_EQ(GetWord(out.data(), 26), 4);
  EXPECT_EQ(GetWord(out.data(), 30), 12);
  // The root and three streams are four entries, and a sector of 4,096 bytes holds 32.
  EXPECT_EQ(U32(out, 40), 1u);  // directory sectors
  EXPECT_TRUE(std::all_of(out.begin() + 512, out.begin() + 4096, [](uint8_t c) { return c == 0; }));
  EXPECT_EQ(ReadStream(out, u"Workbook"), records);
  EXPECT_EQ(ReadStream(out, u"Small"), small);
  EXPECT_OLEFILE(out, Listing({{u"Workbook", records}, {u"Small", small}, {u"\x05SummaryInformation", props}}));
}

TEST(Ole2Writer, OutputAfterAPrefixAndDestructorFinishes) {
  Bytes src = BuildDoc(TemplateEntries()).Bytes_;
  Bytes records = Pattern(5000, 8);
  TMemoryViewStream in(src.data(), src.size());
  TMemoryStream out;
  // The output already has six bytes when the document begins, so the writer has to count its
  // positions from there.
  out.Write("prefix", 6);
  {
    TOle2File f(&in);
    f.PrepareForWrite(&out, u"Workbook", {});
    f.WriteMem(records.data(), static_cast<int64_t>(records.size()));
  }  // no Close: the destructor completes the document
  Bytes doc(out.Data().begin() + 6, out.Data().end());
  EXPECT_EQ(doc, Rewrite(src, records));
  TMemoryViewStream s(out.Data().data(), out.Data().size());
  s.Seek(6);
  TOle2File f(&s);
  EXPECT_EQ(ReadStream(f, u"Workbook"), records);
}

// Writes of every kind and size, crossing the write buffer's end in every way,
// reach the stream whole and in order; Position counts what is still buffered.
TEST(Ole2Writer, PiecesOfAnySizeReachTheStreamInOrder) {
  enum TKind { Mem, Header, Record, Small };
  struct TPiece {
    TKind Kind;
    int64_t Size;
  };
  constexpr int64_t Buf = 65536;  // the buffer's size
  const std::vector<TPiece> fixed = {
      {Mem, 0},          {Mem, -5},         {Small, 0},       {Small, 16},      {Record, 0},
      {Record, 300},     {Mem, Buf - 310},  {Small, 14},      // 6 bytes of room: header fits, body splits
      {Mem, Buf - 30},   {Header, 0},       {Mem, 24},        {Header, 0},      // header across the end
      {Mem, 100},        {Mem, Buf},        {Mem, 3 * Buf + 7}, {Mem, 1},        // straight through
      {Record, 65535},   {Small, 2},        {Mem, Buf - 19},  {Small, 5},       // 16 bytes read, 5 kept
      {Small, 17},       {Small, 4000},
  };
  // Then many short pieces at pseudo-random sizes, so that the buffer ends fall everywhere.
  std::vector<TPiece> pieces = fixed;
  // The fixed start value gives the same pieces in every run. Two bits of x choose the kind, and
  // the bits from 16 on choose a size from 0 to 16.
  uint32_t x = 12345;
  for (int i = 0; i < 40000; ++i) {
    x = x * 1103515245 + 12345;
    pieces.push_back({static_cast<TKind>((x >> 8) % 4), static_cast<int64_t>((x >> 16) % 17)});
  }
  pieces.push_back({Small, 3});  // the stream ends inside a small record's 16 bytes

  const Bytes src = BuildDoc(TemplateEntries()).Bytes_;
  TMemoryViewStream in(src.data(), src.size());
  TMemoryStream out;
  TOle2File f(&in);
  f.PrepareForWrite(&out, u"Workbook", {});
  Bytes want;
  uint16_t id = 1;
  for (const TPiece& p : pieces) {
    // The id grows with each piece and is also the seed of its body, so a piece that is lost,
    // repeated or out of order shows up in the comparison.
    ++id;
    // A body has at least 16 bytes even for a shorter record, because WriteSmallRecord reads 16
    // and keeps as many as the record's length says.
    const Bytes body = Pattern(static_cast<size_t>(std::max<int64_t>(p.Size, 16)), id);
    // A negative size counts as nothing written. This value is meant for the records, whose length
    // field has 16 bits; the Mem case uses p.Size itself, as its pieces can be longer.
    const auto len = static_cast<uint16_t>(std::max<int64_t>(p.Size, 0));
    switch (p.Kind) {
      case Mem:
        f.WriteMem(body.data(), p.Size);
        want.insert(want.end(), body.begin(), body.begin() + std::max<int64_t>(p.Size, 0));
        break;
      case Header:
        // A header without a body: the length 0xABCD goes out as CD AB, and what follows is simply
        // the next piece.
        f.WriteHeader(id, 0xABCD);
        want.insert(want.end(), {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), 0xCD, 0xAB});
        break;
      case Record:
      case Small:
        if (p.Kind == Record) f.WriteRecord(id, len, body.data());
        else f.WriteSmallRecord(id, len, body.data());
        want.insert(want.end(), {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(len),
                                 static_cast<uint8_t>(len >> 8)});
        want.insert(want.end(), body.begin(), body.begin() + len);
        break;
    }
    ASSERT_EQ(f.Position(), static_cast<int64_t>(want.size()));
    ASSERT_EQ(f.Length(), static_cast<int64_t>(want.size()));
  }
  f.Close();
  const Bytes doc = out.Data();
  // The same bytes written at once make the same document: nothing past the last
  // record leaks in before the padding.
  EXPECT_EQ(doc, Rewrite(src, want));
  EXPECT_EQ(ReadStream(doc, u"Workbook"), want);

  // A closed document takes no more writes and stays as it is.
  const uint8_t b[16] = {1, 2, 3};
  f.WriteMem(b, 3);
  f.WriteHeader(1, 2);
  f.WriteRecord(1, 3, b);
  f.WriteSmallRecord(1, 3, b);
  EXPECT_EQ(out.Data(), doc);
}

// Buffered writes still report a failing output: at the latest when the
// document is closed, and the document is released all the same.
TEST(Ole2Writer, AFailingOutputIsReportedByClose) {
  class TFullStream : public TMemoryStream {
  public:
    int64_t Limit = INT64_MAX;
    // Refuses a write as a whole if it would pass Limit, much as a full disk does. Limit starts so
    // high that nothing fails until the test lowers it.
    void Write(const void* Buffer, int64_t Count) override {
      if (Position() + Count > Limit) throw Exception(u"disk full");
      TMemoryStream::Write(Buffer, Count);
    }
  };
  const Bytes src = BuildDoc(TemplateEntries()).Bytes_;
  // One piece is 100 bytes. A thousand of them are 100,000, more than the 65,536 bytes of the
  // buffer.
  for (int64_t pieces : {1, 1000}) {
    SCOPED_TRACE(pieces);
    TMemoryViewStream in(src.data(), src.size());
    TFullStream out;
    TOle2File f(&in);
    f.PrepareForWrite(&out, u"Workbook", {});
    // Set after PrepareForWrite, so that whatever this call writes still gets through. A single
    // piece would fit into the 100 bytes, but not together with the padding and the tables that
    // follow on closing.
    out.Limit = out.Position() + 100;
    const Bytes data = Pattern(100, 3);
    // One piece waits in the buffer; many fill it, and handing it on fails.
    EXPECT_EQ(ErrorOf([&] {
                for (int64_t i = 0; i < pieces; ++i) f.WriteMem(data.data(), 100);
              }),
              pieces == 1 ? "<no error>" : "disk full");
    EXPECT_EQ(ErrorOf([&] { f.Close(); }), "disk full");
    EXPECT_EQ(ErrorOf([&] { f.Close(); }), "<no error>");  // closed and released
  }
}

TEST(Ole2Writer, DeletesStorages) {
  // Root -> 2 "Keep" (left 1 "Stor" storage with child 4, right 3 "Workbook").
  std::vector<TEntry> e = {
      {u"Stor", {}, STGTY_STORAGE, kNone, kNone, 4},
      {u"Keep", Pattern(100, 1), STGTY_STREAM, 1, 3, kNone},
      {u"Workbook", Pattern(5000, 2), STGTY_STREAM, kNone, kNone, kNone},
      {u"Inside", Pattern(6000, 3), STGTY_STREAM, kNone, 5, kNone},
      {u"Inside2", Pattern(50, 4), STGTY_STREAM, kNone, kNone, kNone},
  };
  TBuildOptions o;
  o.RootChild = 2;
  Bytes src = BuildDoc(e, o).Bytes_;
  Bytes records = Pattern(4500, 5);
  // Deleting the storage also removes what it contains: its child 4 and that entry's right sibling
  // 5, a regular stream and one from the mini stream.
  Bytes out = Rewrite(src, records, u"Workbook", {u"Stor"});
  // The root and five entries need two directory sectors. Plain offsets reach both because the
  // writer puts them one after the other.
  const size_t dir = SectorPos(U32(out, 48));
  for (size_t id : {1, 4, 5}) {
    EXPECT_EQ(U32(out, dir + 128 * id + 68), kNone);
    EXPECT_EQ(out[dir + 128 * id + 66], 0) << id;
    EXPECT_EQ(out[dir + 128 * id + 64], 0) << id;
  }
  EXPECT_EQ(U32(out, dir + 128 * 2 + 68), kNone);  // Keep lost its left sibling
  EXPECT_EQ(U32(out, dir + 128 * 2 + 72), 3u);
  EXPECT_OLEFILE(out, Listing({{u"Keep", e[1].Data}, {u"Workbook", records}}));
}

TEST(Ole2Writer, CreatesAMissingStreamInTheRoot) {
  // A free entry takes the new stream, or a directory sector is added; a name
  // already there is rewritten, not doubled; a deleted entry's place is reused.
  struct TCase {
    const char* What;
    std::vector<TEntry> Entries;
    uint32_t RootChild;
    std::u16string Name;
    std::vector<std::u16string> Delete;
    std::vector<std::pair<std::u16string, Bytes>> Kept;
  };
  const Bytes wb = Pattern(5000, 2), small = Pattern(100, 1), big = Pattern(6000, 3);
  // A directory sector holds four entries, so the root and two streams leave one free, while the
  // root and three streams fill it. RootChild and the sibling links put all streams directly under
  // the root.
  const std::vector<TCase> cases = {
      {"free entry",
       {{u"Keep", small, STGTY_STREAM, kNone, 2, kNone}, {u"Workbook", wb, STGTY_STREAM, kNone, kNone, kNone}},
       1, u"\x0005" u"SummaryInformation", {}, {{u"Keep", small}, {u"Workbook", wb}}},
      {"full directory",
       {{u"Keep", small, STGTY_STREAM, kNone, kNone, kNone},
        {u"Workbook", wb, STGTY_STREAM, 1, 3, kNone},
        {u"encryption", big, STGTY_STREAM, kNone, kNone, kNone}},
       2, u"\x0005" u"DocumentSummaryInformation", {}, {{u"Keep", small}, {u"Workbook", wb}, {u"encryption", big}}},
      {"deleted entry reused",
       {{u"Keep", small, STGTY_STREAM, kNone, kNone, kNone},
        {u"Workbook", wb, STGTY_STREAM, 1, 3, kNone},
        {u"encryption", big, STGTY_STREAM, kNone, kNone, kNone}},
       2, u"\x0005" u"SummaryInformation", {u"encryption"}, {{u"Keep", small}, {u"Workbook", wb}}},
      {"already there",
       {{u"Keep", small, STGTY_STREAM, kNone, 2, kNone}, {u"Workbook", wb, STGTY_STREAM, kNone, kNone, kNone}},
       1, u"KEEP", {}, {{u"Workbook", wb}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TBuildOptions o;
    o.RootChild = c.RootChild;
    const Bytes src = BuildDoc(c.Entries, o).Bytes_;
    const Bytes body = Pattern(300, 9);
    TMemoryViewStream in(src.data(), src.size());
    TMemoryStream out;
    TOle2File f(&in);
    // The last argument allows the target to be created. Without it an unknown name is refused, as
    // the reader tests show.
    f.PrepareForWrite(&out, c.Name, c.Delete, true);
    f.WriteMem(body.data(), static_cast<int64_t>(body.size()));
    f.Close();
    const Bytes doc = out.TakeData();
    TMemoryViewStream back(doc.data(), doc.size());
    TOle2File r(&back);
    r.SelectStream(c.Name);
    Bytes got(static_cast<size_t>(r.Length()));
    r.ReadMem(got.data(), r.Length());
    // A rewritten stream is padded up to the cutoff, as the workbook is.
    Bytes padded = body;
    padded.resize(4096);
    EXPECT_EQ(got, padded);
    auto listing = c.Kept;
    // Asking for KEEP rewrites the stream that is there, and its entry keeps the old spelling.
    listing.push_back({c.Name == u"KEEP" ? u"Keep" : c.Name, padded});
    EXPECT_OLEFILE(doc, Listing(listing));
  }
}

TEST(Ole2Writer, OverlappingChainsFailInsteadOfMultiplying) {
  std::vector<TEntry> e = {{u"Workbook", Pattern(5000, 1)}, {u"Big", Pattern(200 * 512, 2)}};
  for (int i = 0; i < 30; ++i) e.push_back({u"S" + std::u16string(1, char16_t(u'A' + i)), Pattern(4096, 3)});
  TDoc d = BuildDoc(e);
  // Every small stream shares Big's chain: copied again and again, still within the file's size.
  for (size_t id = 3; id <= e.size(); ++id) d.Set32(d.EntryPos(id) + 116, d.Start[2]);
  Bytes out;
  EXPECT_EQ(ErrorOf([&] { out = Rewrite(d.Bytes_, {}); }), "<no error>");
  // SC is entry 5. Its own data is gone from view, as its start now points to Big, and its size
  // still limits it to 4,096 bytes.
  EXPECT_EQ(ReadStream(out, u"SC"), Bytes(e[1].Data.begin(), e[1].Data.begin() + 4096));
  // 31 copies of 200 sectors are far more than the file holds.
  for (size_t id = 3; id <= e.size(); ++id) d.Set32(d.EntryPos(id) + 120, 200 * 512);
  // Big and the 30 streams that share its chain ask for 31 * 200 = 6,200 sectors, while the source
  // has 463.
  EXPECT_EQ(ErrorOf([&] { Rewrite(d.Bytes_, {}); }), kExcelInvalid);
}

// --- Corpus -----------------------------------------------------------------

TEST(Ole2Corpus, ReadsAndRewritesEveryFile) {
  namespace fs = std::filesystem;
  fs::path dir = ROWVAULT_CORPUS_DIR;
  if (!fs::exists(dir)) GTEST_SKIP() << "no corpus";
  int opened = 0, rewritten = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".xls") continue;
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream is(entry.path(), std::ios::binary);
    // The extra parentheses around the first argument keep the compiler from reading this line as
    // the declaration of a function.
    Bytes file((std::istreambuf_iterator<char>(is)), std::istreambuf_iterator<char>());
    TMemoryViewStream s(file.data(), file.size());
    std::unique_ptr<TOle2File> f;
    std::string err = ErrorOf([&] { f = std::make_unique<TOle2File>(&s); });
    // A file may be refused, but with no message other than these two. It then counts neither as
    // opened nor as rewritten.
    if (!f) {
      EXPECT_TRUE(err == kFileInvalid || err == kExcelInvalid) << err;
      continue;
    }
    Bytes whole;
    err = ErrorOf([&] { whole = ReadStream(*f, u"Workbook"); });
    if (err != "<no error>") {
      EXPECT_TRUE(err == kFileInvalid || err == kExcelInvalid) << err;
      continue;
    }
    ++opened;
    // Record by record, as the loader reads.
    f->SelectStream(u"Workbook");
    Bytes pieces;
    err = ErrorOf([&] {
      while (!f->NextEof(3)) {
        uint8_t h[4];
        f->ReadMem(h, 4);
        pieces.insert(pieces.end(), h, h + 4);
        // The length is the second word of the record header. If it goes past the end of the
        // stream, the read below fails and ends the loop.
        Bytes body(GetWord(h, 2));
        f->ReadMem(body.data(), static_cast<int64_t>(body.size()));
        pieces.insert(pieces.end(), body.begin(), body.end());
      }
    });
    if (err != "<no error>") {
      // The one failure accepted here is a record that is longer than what is left of the stream.
      EXPECT_EQ(err.rfind("End of stream reached with", 0), 0u) << err;
    }
    // Even if the loop ended early, what it collected must be the beginning of the stream as read
    // in one go.
    ASSERT_LE(pieces.size(), whole.size());
    EXPECT_TRUE(std::equal(pieces.begin(), pieces.end(), whole.begin()));

    // The other streams as the source shows them.
    std::vector<TOle2StreamInfo> list = f->ListStreams();
    // Streams are selected by their bare name, not by their path. Of several streams with the same
    // name one is therefore kept, and the others are skipped.
    std::map<std::u16string, Bytes> others;
    for (auto& i : list) {
      // Without a slash rfind returns npos, and npos + 1 wraps to 0, so the whole path is taken as
      // the name.
      std::u16string name = i.Path.substr(i.Path.rfind(u'/') + 1);
      if (name == u"Workbook" || others.count(name)) continue;
      Bytes b;
      // A stream that cannot be read from the source is left out, so the copy is not measured by
      // it.
      if (ErrorOf([&] { b = ReadStream(*f, name); }) == "<no error>") others[name] = b;
    }

    TMemoryStream out;
    err = ErrorOf([&] {
      f->PrepareForWrite(&out, u"Workbook", {});
      f->WriteMem(whole.data(), static_cast<int64_t>(whole.size()));
      f->Close();
    });
    if (err != "<no error>") {
      // Rewriting also copies the other streams, so a file whose workbook reads well can still be
      // refused here because of another chain.
      EXPECT_EQ(err, kExcelInvalid);
      continue;
    }
    ++rewritten;
    TMemoryViewStream rs(out.Data().data(), out.Data().size());
    TOle2File r(&rs);
    Bytes padded = whole;
    // A short workbook is expected to come back filled with zeros up to 4,096 bytes.
    if (padded.size() < 4096) padded.resize(4096, 0);
    EXPECT_EQ(ReadStream(r, u"Workbook"), padded);
    std::vector<TOle2StreamInfo> list2 = r.ListStreams();
    ASSERT_EQ(list2.size(), list.size());
    for (size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list2[i].Path, list[i].Path);
      // Padding may have changed the size of the workbook stream, so sizes are compared for the
      // other paths alone.
      if (Utf16ToUtf8(list[i].Path).find("Workbook") == std::string::npos) {
        EXPECT_EQ(list2[i].Size, list[i].Size);
      }
    }
    for (auto& [name, data] : others) EXPECT_EQ(ReadStream(r, name), data) << Utf16ToUtf8(name);
  }
  // Refused files are passed over in the loop, so without these limits the test would also pass if
  // no file could be read.
  EXPECT_GT(opened, 250);
  EXPECT_GT(rewritten, 250);
}

}  // namespace
}  // namespace rowvault
