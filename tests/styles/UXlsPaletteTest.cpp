/*
 * Checks how palette records store, return and refuse colours, first with hand-built bodies, then
 * against real workbooks. Refusals are compared by their exact message, which RaisedMessage
 * catches as text, and LoadPalette builds records from raw body bytes. The corpus test runs a
 * Python script that saves workbook streams and prints the colours xlrd sees; FindPalette takes
 * the record out of each saved stream, and GetPaletteColor, given that record or null, must agree.
 * The script's output has to be read in order, because a FILE line selects the palette for the
 * COLOR lines after it.
 */
#include "styles/UXlsPalette.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <unistd.h>

#include "styles/UXlsXF.h"
#include "tests/TestPython.h"
#include "util/UQurMessages.h"

namespace rowvault {
namespace {

using Bytes = std::vector<uint8_t>;

// Catches Exception alone, so any other type escapes to the test. The fallback text equals none of
// the expected messages, so a call that wrongly succeeds fails the comparison.
std::string RaisedMessage(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return Utf16ToUtf8(e.Message());
  }
  return "(nothing raised)";
}

std::unique_ptr<TPaletteRecord> LoadPalette(const Bytes& aBody) {
  return std::make_unique<TPaletteRecord>(xlr_PALETTE, TRecordData(aBody.data(), aBody.size()));
}

TEST(Palette, StandardPaletteRecord) {
  auto p = TPaletteRecord::CreateStandard();
  EXPECT_EQ(p->Id, xlr_PALETTE);
  // 2 bytes of count + 56 colours x 4 bytes = 226; the record header adds 4 more.
  EXPECT_EQ(p->DataSize(), 226);
  EXPECT_EQ(p->TotalSize(), 230);
  EXPECT_EQ(p->Count(), 56);
  for (int32_t i = 0; i < 56; ++i) EXPECT_EQ(p->GetColor(i), StandardPalette(i)) << i;
  // The body is the count and the colours, little-endian 0x00BBGGRR.
  EXPECT_EQ(Bytes(p->Data.data(), p->Data.data() + 10), (Bytes{56, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0}));
  // Blue is the high byte, so 0xFF9999 means red 0x99, green 0x99, blue 0xFF.
  EXPECT_EQ(StandardPalette(16), 0xFF9999u);
  EXPECT_EQ(StandardPalette(55), 0x333333u);
}

TEST(Palette, IndexesOutsideThePalette) {
  auto p = TPaletteRecord::CreateStandard();
  struct Case {
    std::function<void()> Call;
    const char* Message;
  };
  // The wording tells which check refused: the record's getter, its setter, or the standard table.
  // With a null record GetPaletteColor gives the standard table's message.
  const Case cases[] = {
      {[&] { p->GetColor(56); }, "The index \"56\" of the property \"Palette Color Index\" is not in the range 0-55"},
      {[&] { p->GetColor(-1); }, "The index \"-1\" of the property \"Palette Color Index\" is not in the range 0-55"},
      {[&] { p->SetColor(56, 0); }, "Too many entries for this kind of record (56 out of a maximum of 55)"},
      {[&] { p->SetColor(-1, 0); }, "Too many entries for this kind of record (-1 out of a maximum of 55)"},
      {[] { StandardPalette(56); }, "The index \"56\" of the property \"Palette index\" is not in the range 0-55"},
      {[] { StandardPalette(-1); }, "The index \"-1\" of the property \"Palette index\" is not in the range 0-55"},
      {[] { GetPaletteColor(nullptr, 56); },
       "The index \"56\" of the property \"Palette index\" is not in the range 0-55"},
  };
  for (const Case& c : cases) EXPECT_EQ(RaisedMessage(c.Call), c.Message);
  const Bytes before(p->Data.data(), p->Data.data() + p->DataSize());
  RaisedMessage([&] { p->SetColor(56, 0x123456); });
  EXPECT_EQ(Bytes(p->Data.data(), p->Data.data() + p->DataSize()), before) << "a refused colour changes nothing";
}

TEST(Palette, LoadedRecordKeepsItsCount) {
  // Ten bytes: count 2, then two colours. 44 55 66 00 reads as 0x665544, and the upper limit in
  // the message comes from this count, not from 56.
  auto p = LoadPalette({2, 0, 0x11, 0x22, 0x33, 0, 0x44, 0x55, 0x66, 0});
  EXPECT_EQ(p->Count(), 2);
  EXPECT_EQ(p->GetColor(1), 0x665544u);
  EXPECT_EQ(RaisedMessage([&] { p->GetColor(2); }),
            "The index \"2\" of the property \"Palette Color Index\" is not in the range 0-1");
  p->SetColor(0, 0xABCDEF);
  EXPECT_EQ(Bytes(p->Data.data(), p->Data.data() + 6), (Bytes{2, 0, 0xEF, 0xCD, 0xAB, 0}));

  // The fourth byte of a colour is reserved, whatever a writer put there.
  auto filled = LoadPalette({1, 0, 0x38, 0x38, 0x38, 0xFF});
  EXPECT_EQ(filled->GetColor(0), 0x383838u);
  // The top byte of the given value is dropped and the reserved byte, loaded as 0xFF, is written
  // as 0.
  filled->SetColor(0, 0xFF0000FF);
  EXPECT_EQ(Bytes(filled->Data.data(), filled->Data.data() + 6), (Bytes{1, 0, 0xFF, 0, 0, 0}));

  auto empty = LoadPalette({0, 0});
  // The upper limit is printed as count - 1, so an empty palette gives "0--1".
  EXPECT_EQ(RaisedMessage([&] { empty->GetColor(0); }),
            "The index \"0\" of the property \"Palette Color Index\" is not in the range 0--1");
}

TEST(Palette, BodiesShorterThanTheirCountAreRefused) {
  // The first two bodies cannot hold the count itself. The others announce more than they carry:
  // count 2 needs 2 + 2 x 4 = 10 bytes but has 9, and 0xFFFF colours come with 4 bytes.
  const Bytes cases[] = {{}, {1}, {1, 0}, {2, 0, 1, 2, 3, 4, 5, 6, 7}, {0xFF, 0xFF, 0, 0, 0, 0}};
  for (const Bytes& b : cases)
    EXPECT_EQ(RaisedMessage([&] { LoadPalette(b); }), "Record with ID 0x92 is invalid") << b.size();
  Bytes full(226, 0);
  full[0] = 56;
  full.push_back(0);  // a longer body is kept as it is
  EXPECT_EQ(LoadPalette(full)->Count(), 56);
}

TEST(Palette, WorkbookColoursWithAndWithoutPaletteRecord) {
  auto p = TPaletteRecord::CreateStandard();
  p->SetColor(3, 0x010203);
  for (int32_t i = 0; i < 56; ++i) {
    EXPECT_EQ(GetPaletteColor(nullptr, i), StandardPalette(i));
    EXPECT_EQ(GetPaletteColor(p.get(), i), i == 3 ? 0x010203u : StandardPalette(i));
  }
}

TEST(Palette, ColourIndexOneIsTheFirstPaletteColour) {
  // Index 1 of a format description is BIFF colour index 8, position 0 of the palette.
  TQurFont font;
  font.Name = u"Arial";
  font.ColorIndex = 1;
  auto r = TFontRecord::CreateFromFont(font);
  // The record stores the BIFF index, 1 + 7 = 8, while ColorIndex() returns the palette position,
  // 8 - 8 = 0, which GetPaletteColor takes directly.
  EXPECT_EQ(GetWord(r->Data.data(), 4), 8);
  EXPECT_EQ(r->ColorIndex(), 0);
  EXPECT_EQ(GetPaletteColor(nullptr, r->ColorIndex()), 0x000000u);

  TFontRecordList fonts;
  TFormatRecordList formats;
  TQurFormat f;
  f.Font = font;
  f.FillPattern = {TQurPatternStyle_Solid, 1, 56};
  f.Borders.Left = {fbs_Thin, 1};
  auto xf = TXFRecord::Create(f, formats, fonts);
  EXPECT_EQ(xf->CellFgColorIndex(), 8);
  // Format index 56 becomes 56 + 7 = 63, the last BIFF palette index.
  EXPECT_EQ(xf->CellBgColorIndex(), 63);
  EXPECT_EQ(xf->LeftBorderColorIndex(), 8);
  TXFRecordList xfs;
  xfs.Add(std::move(xf));
  // The result is indexed by the 1-based format colour, so 57 slots are needed to reach index 56.
  const std::vector<bool> used = xfs.GetUsedColors(57, fonts);
  EXPECT_TRUE(used[1]);
  EXPECT_FALSE(used[56]) << "the background of a solid fill is not shown";
}

// --- Corpus: colours against xlrd -------------------------------------------------------

constexpr const char* OracleScript = R"PY(
import sys, os, xlrd, olefile
corpus, outdir = sys.argv[1], sys.argv[2]
n = 0
for line in open(os.path.join(corpus, 'MANIFEST.tsv')).read().splitlines()[1:]:
    name, size, sha, kind = line.split('\t')
    if kind != 'biff8': continue
    path = os.path.join(corpus, name)
    try:
        b = xlrd.open_workbook(path, formatting_info=True, on_demand=True, logfile=open(os.devnull, 'w'))
        data = olefile.OleFileIO(path).openstream('Workbook').read()
    except Exception:
        continue
    open(os.path.join(outdir, '%d.bin' % n), 'wb').write(data)
    print('FILE %d %s' % (n, name))
    for i in range(8, 64):
        c = b.colour_map.get(i)
        if c: print('COLOR %d %d %d %d' % (i, c[0], c[1], c[2]))
    n += 1
)PY";

// The PALETTE record of the globals section of a workbook stream, if any.
std::unique_ptr<TPaletteRecord> FindPalette(const Bytes& stream) {
  for (size_t pos = 0; pos + 4 <= stream.size();) {
    const uint16_t id = GetWord(stream.data(), pos);
    // Clipping the announced size to what is left keeps a torn last record inside the stream; the
    // loop condition guarantees that the subtraction cannot wrap.
    const size_t size = std::min<size_t>(GetWord(stream.data(), pos + 2), stream.size() - pos - 4);
    if (id == xlr_PALETTE) return LoadPalette(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                                                    stream.begin() + static_cast<std::ptrdiff_t>(pos + 4 + size)));
    // The first EOF ends the globals, so the sheets behind it are not searched.
    if (id == xlr_EOF) break;
    pos += 4 + size;
  }
  // Null is what GetPaletteColor takes as "use the standard colours".
  return nullptr;
}

TEST(PaletteCorpus, ColoursMatchXlrd) {
  // The process id keeps test processes running at the same time out of each other's files.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("rowvault-palette-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const testpython::TPythonRun oracle =
      testpython::RunPython(dir, "oracle.py", OracleScript, {ROWVAULT_CORPUS_DIR, dir.string()});
  ASSERT_EQ(oracle.Status, 0) << "the xlrd oracle failed";
  const std::string& out = oracle.Out;

  std::istringstream lines(out);
  std::string line, file;
  std::unique_ptr<TPaletteRecord> palette;
  int withPalette = 0, withoutPalette = 0, colours = 0;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    if (kind == "FILE") {
      int n;
      in >> n >> file;
      std::ifstream bin(dir / (std::to_string(n) + ".bin"), std::ios::binary);
      // Replaces the previous file's palette, with null if this stream has none.
      palette = FindPalette(Bytes((std::istreambuf_iterator<char>(bin)), std::istreambuf_iterator<char>()));
      ++(palette ? withPalette : withoutPalette);
    } else if (kind == "COLOR") {
      int i, r, g, b;
      in >> i >> r >> g >> b;
      // xlrd's map is read from index 8 to 63, which are palette positions 0 to 55.
      const uint32_t c = GetPaletteColor(palette.get(), i - 8);
      // Red goes in the low byte: 255, 153, 0 becomes 0x0099FF.
      EXPECT_EQ(c, static_cast<uint32_t>(r | (g << 8) | (b << 16))) << file << " colour " << i;
      ++colours;
    }
  }
  std::filesystem::remove_all(dir);
  // The lower bounds make sure that the corpus really exercised both cases, with a record and
  // without.
  EXPECT_GT(withPalette, 40);
  EXPECT_GT(withoutPalette, 200);
  // The script skips colours xlrd does not know, so a missing one shows up here as a short total.
  EXPECT_EQ(colours, 56 * (withPalette + withoutPalette));
}

}  // namespace
}  // namespace rowvault
