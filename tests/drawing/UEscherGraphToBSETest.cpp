/*
 * Turns pictures into blip store entries and back, first one entry at a time in memory, then
 * through a whole workbook. The in-memory test checks digests, sizes and header fields at fixed
 * offsets before it extracts the picture again. The workbook test adds three pictures to two
 * sheets, saves to a scratch directory, reopens the file and reads the pictures through the sheet
 * drawings. Where a Java compiler and the POI jar are found, POI reads the same file and its
 * digests are compared.
 */
#include "drawing/UEscherGraphToBSE.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "adapter/XLSAdapter.h"
#include "drawing/UXlsMD5.h"
#include "drawing/UXlsPictures.h"
#include "records/UExcelRecords.h"
#include "tests/TestScratchDir.h"
#include "tests/drawing/EscherTestUtil.h"

namespace rowvault {
namespace {

using namespace eschertest;
using recordtest::Fill;

std::vector<uint8_t> GiveBack(const TEscherBSERecord& e, TXlsImgTypes& kind) {
  std::vector<uint8_t> out;
  SaveGraphicToStream(e, out, kind);
  return out;
}

TEST(GraphToBSE, EntriesOfEachKindGiveTheirPictureBack) {
  const Bytes png = Concat({Bytes{0x89, 'P', 'N', 'G'}, Fill(300, 1)});
  const Bytes jpeg = Concat({Bytes{0xFF, 0xD8, 0xFF}, Fill(300, 2)});
  // A WMF with its placeable header: the box at 6..13, 96 units an inch.
  Bytes wmfHeader = Concat({Long(0x9AC6CDD7), Word(0), Word(1), Word(2), Word(301), Word(402), Word(96), Long(0), Word(0)});
  // The checksum is the last word of the 22-byte header, at offset 20, so it can only be filled in
  // once the fields before it are final.
  SetWord(wmfHeader.data(), 20, ComputeAldusChecksum(wmfHeader.data()));
  const Bytes wmf = Concat({wmfHeader, Fill(4000, 3)});
  const Bytes emf = Concat({Long(1), Long(100), Long(1), Long(2), Long(30), Long(40), Long(0), Long(0), Long(1000), Long(2000),
                            Fill(3000, 4)});
  const struct {
    Bytes data;
    TXlsImgTypes type;
  } cases[] = {{png, xli_Png}, {jpeg, xli_Jpeg}, {wmf, xli_Wmf}, {emf, xli_Emf}};
  for (const auto& c : cases) {
    std::unique_ptr<TEscherBSERecord> e = ConvertGraphicToBSE(c.data, c.type, nullptr, nullptr);
    const TMd5Digest md5 = TMd5Stream::Digest(c.data.data(), c.data.size());
    // An entry's data starts with two type bytes, then the 16-byte digest of the picture as it was
    // handed in.
    EXPECT_TRUE(std::equal(md5.begin(), md5.end(), e->Data.begin() + 2)) << c.type;
    EXPECT_EQ(e->TotalDataSize, e->Data.size());
    TXlsImgTypes kind = xli_Unknown;
    EXPECT_EQ(GiveBack(*e, kind), c.data) << c.type;
    EXPECT_EQ(kind, c.type);
  }
  // A WMF: the size counts the placeable header, the bounds come from it.
  std::unique_ptr<TEscherBSERecord> e = ConvertGraphicToBSE(wmf, xli_Wmf, nullptr, nullptr);
  // The entry's fixed part takes 36 bytes and the blip's own header 8, so the blip starts at 44.
  // Its digest fills 16 bytes and the metafile header follows: the uncompressed size at 60, then
  // left, top and right, which puts right (301) at 72.
  EXPECT_EQ(GetLongWord(e->Data.data(), 44 + 16), wmf.size());
  EXPECT_EQ(GetLongWord(e->Data.data(), 44 + 16 + 12), 301u);
  // The empty picture: 16 + 1 + 54 bytes of blip data.
  const Bytes dib(54, 0);
  e = ConvertGraphicToBSE(dib, xli_Bmp, nullptr, nullptr);
  // Offset 20 holds the blip's size with its 8-byte header: 8 + 16 + 1 + 54 = 79. The fixed 36
  // bytes come on top in TotalDataSize.
  EXPECT_EQ(GetLongWord(e->Data.data(), 20), 79u);
  EXPECT_EQ(e->TotalDataSize, 36u + 79u);
  EXPECT_EQ(e->Pre, 0x0072);
  // A metafile too short for its header fields.
  EXPECT_EQ(recordtest::FailureOf([] { ConvertGraphicToBSE(Bytes(13, 0), xli_Wmf, nullptr, nullptr); }),
            "Wmf file is invalid");
}

class AddedPictures : public TScratchDirTest {};

// Pictures added to a new workbook come back byte for byte, from the engine and
// from POI; the same picture on two sheets is stored once.
TEST_F(AddedPictures, AreStoredOnceAndComeBack) {
  const Bytes png = Concat({Bytes{0x89, 'P', 'N', 'G', 13, 10, 26, 10}, Fill(500, 1)});
  const Bytes jpeg = Concat({Bytes{0xFF, 0xD8, 0xFF, 0xE0}, Fill(700, 2)});
  const std::filesystem::path path = Dir / "pictures.xls";
  {
    // The writing file lives in its own block, so it is destroyed before the saved workbook is
    // opened below.
    TXLSAdapter adapter;
    TXLSFile file(&adapter, true);
    file.Connect();
    file.NewFile(2);
    TWorkbook& book = *file.GetTWorkbook();
    book.Globals().DrawingGroup().EnsureDwgGroup();
    TImageProperties p;
    p.Col1 = 1, p.Row1 = 2, p.Col2 = 4, p.Row2 = 9, p.FileName = u"logo";
    book.GetWorkSheets(0)->FDrawing.AddImage(png, xli_Png, p, at_MoveAndResize);
    const TEscherDggRecord& dgg = *book.Globals().DrawingGroup().RecordCache()->Dgg;
    // The patriarch takes 1024 and the picture 1025, so the group's next free shape id is 1026.
    EXPECT_EQ(dgg.MaxSpId(), 1026u);
    const TEscherDwgCache& c = *book.GetWorkSheets(0)->FDrawing.RecordCache();
    EXPECT_EQ(c.Dg->Instance(), 1);
    EXPECT_EQ(c.Shape[0]->ShapeId(), 1024u);
    EXPECT_EQ(c.Shape[1]->ShapeId(), 1025u);
    EXPECT_EQ(GetLongWord(c.Dg->Data.data(), 0), 2u);
    book.GetWorkSheets(0)->FDrawing.AddImage(jpeg, xli_Jpeg, p, at_DontMoveAndDontResize);
    book.GetWorkSheets(1)->FDrawing.AddImage(png, xli_Png, p, at_MoveAndDontResize);
    file.SaveAsXls(Utf8ToUtf16(path.string()), nullptr);
  }
  TXLSAdapter adapter;
  TXLSFile file(&adapter, true);
  file.Connect();
  file.OpenFile(Utf8ToUtf16(path.string()));
  TWorkbook& book = *file.GetTWorkbook();
  // Three pictures were added but the PNG is shared, so the store has two entries, in the order of
  // first use. The reference count sits at offset 24 of an entry.
  const std::vector<TEscherBSERecord*> store = book.Globals().DrawingGroup().Pictures();
  ASSERT_EQ(store.size(), 2u);
  EXPECT_EQ(GetLongWord(store[0]->Data.data(), 24), 2u);  // the PNG, used twice
  const struct {
    int32_t sheet, index;
    const Bytes& data;
    // The anchor flag that each placement option must leave: 0 for move and resize, 2 for move
    // only, 3 for neither.
    uint16_t flag;
  } expected[] = {{0, 0, png, 0}, {0, 1, jpeg, 3}, {1, 0, png, 2}};
  for (const auto& e : expected) {
    const TDrawing& d = book.GetWorkSheets(e.sheet)->FDrawing;
    std::vector<uint8_t> data;
    TXlsImgTypes kind;
    d.GetDrawingFromStream(e.index, data, kind);
    EXPECT_EQ(data, e.data);
    EXPECT_EQ(d.GetAnchor(e.index).Flag, e.flag);
    EXPECT_EQ(d.GetAnchor(e.index).Row2, 9);
    EXPECT_EQ(d.GetDrawingName(e.index), u"logo");
  }
  EXPECT_EQ(book.GetWorkSheets(1)->FDrawing.RecordCache()->Dg->Instance(), 2);

  // POI reads the two stored pictures.
  if (system("command -v javac >/dev/null && test -f /usr/share/java/poi.jar") != 0) GTEST_SKIP() << "no POI";
  // A skip leaves the test at once, so the POI part stands last and the checks above run on
  // machines without Java too.
  const std::string cp = "/usr/share/java/poi.jar:/usr/share/java/commons-collections4.jar:"
                         "/usr/share/java/commons-math3.jar:/usr/share/java/commons-codec.jar:"
                         "/usr/share/java/commons-logging.jar";
  const std::string classes = (Dir / "classes").string();
  ASSERT_EQ(system(("javac -nowarn -d '" + classes + "' -cp " + cp + " '" ROWVAULT_ORACLE_DIR "/PoiPictures.java'").c_str()), 0);
  FILE* p = popen(("java -cp '" + classes + "':" + cp + " PoiPictures '" + path.string() + "'").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
  pclose(p);
  auto hex = [](const Bytes& b) { return Hex(TMd5Stream::Digest(b.data(), b.size())); };
  // 6 and 5 are POI's picture type numbers for PNG and JPEG. Comparing digests keeps the expected
  // text short while still covering each byte of the pictures.
  EXPECT_EQ(out, "#FILE\t" + path.string() + "\n6\t" + hex(png) + "\n5\t" + hex(jpeg) + "\n");
}

}  // namespace
}  // namespace rowvault
