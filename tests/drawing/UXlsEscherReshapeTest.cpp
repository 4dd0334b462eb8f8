// Shapes of a sheet drawing following the sheet: anchors moved by inserted and
// deleted rows and columns, shapes copied with copied rows, sheets copied and
// deleted with their pictures, absolute places kept after size changes.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "adapter/XLSAdapter.h"
#include "drawing/UXlsClientData.h"
#include "drawing/UXlsEscher.h"
#include "records/UExcelRecords.h"
#include "tests/drawing/EscherTestUtil.h"
#include "util/UQurStreams.h"

namespace rowvault {
namespace {

using eschertest::Bytes;

const Bytes kPng = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 1, 2, 3, 4};
const Bytes kJpeg = {0xFF, 0xD8, 0xFF, 0xE0, 9, 8, 7};

struct TBook {
  TXLSAdapter Adapter;
  std::unique_ptr<TXLSFile> File = std::make_unique<TXLSFile>(&Adapter, true);
  explicit TBook(int32_t aSheets = 1) {
    File->Connect();
    File->NewFile(aSheets);
  }
  // A file of the corpus instead.
  explicit TBook(const char* aCorpusFile) {
    File->Connect();
    File->OpenFile(Utf8ToUtf16(std::string(ROWVAULT_CORPUS_DIR "/") + aCorpusFile));
  }
  TWorkbook& Book() { return *File->GetTWorkbook(); }
  TDrawing& Drawing(int32_t aSheet = 0) { return Book().GetWorkSheets(aSheet)->FDrawing; }
  TEscherDggRecord& Dgg() { return *Book().Globals().DrawingGroup().RecordCache()->Dgg; }
  // A picture from row r1 to r2 and column c1 to c2 (from 0) on the active sheet.
  void Add(int32_t r1, int32_t c1, int32_t r2, int32_t c2, TQurAnchorType aType = at_MoveAndResize,
           const Bytes& aData = kPng) {
    TImageProperties p;
    p.Row1 = r1 + 1, p.Col1 = c1 + 1, p.Row2 = r2 + 1, p.Col2 = c2 + 1;
    File->AddImage(aData, aData == kJpeg ? xli_Jpeg : xli_Png, p, aType);
  }
  // The workbook saved and opened again; its sizes agree with what it writes.
  void Reload() {
    TMemoryStream s;
    File->SaveAsXls(std::u16string(), &s);
    s.Seek(0);
    File = std::make_unique<TXLSFile>(&Adapter, true);
    File->Connect();
    File->LoadFromStream(s);
  }
};

struct TCells {
  int32_t Row1, Row2, Col1, Col2;
  bool operator==(const TCells&) const = default;
};
std::ostream& operator<<(std::ostream& o, const TCells& c) {
  return o << "rows " << c.Row1 << ".." << c.Row2 << " cols " << c.Col1 << ".." << c.Col2;
}
TCells CellsOf(const TDrawing& d, int32_t i) {
  const TClientAnchor a = d.GetAnchor(i);
  return {a.Row1, a.Row2, a.Col1, a.Col2};
}
std::vector<TCells> AllCells(const TDrawing& d) {
  std::vector<TCells> r;
  for (int32_t i = 0; i < d.DrawingCount(); ++i) r.push_back(CellsOf(d, i));
  return r;
}

// Anchors that move and size with their cells, after each kind of reshape.
TEST(DrawingReshape, AnchorsThatSizeWithTheirCellsFollowThem) {
  struct TCase {
    const char* name;
    void (*reshape)(TWorkbook&);
    std::vector<TCells> expected;
  } cases[] = {
      {"two rows inserted above", [](TWorkbook& b) { b.InsertRowsAndCols(0, 3, 2, 0, 0); }, {{7, 10, 1, 3}}},
      {"rows inserted inside", [](TWorkbook& b) { b.InsertRowsAndCols(0, 6, 2, 0, 0); }, {{5, 10, 1, 3}}},
      {"rows inserted below", [](TWorkbook& b) { b.InsertRowsAndCols(0, 9, 2, 0, 0); }, {{5, 8, 1, 3}}},
      // The first row deleted: the corner lands on the first row after, offset 0.
      {"rows 5 and 6 deleted", [](TWorkbook& b) { b.DeleteRowsAndCols(0, 5, 2, 0, 0); }, {{5, 6, 1, 3}}},
      {"all its rows deleted", [](TWorkbook& b) { b.DeleteRowsAndCols(0, 4, 6, 0, 0); }, {}},
      {"a column inserted before", [](TWorkbook& b) { b.InsertRowsAndCols(0, 0, 0, 0, 1); }, {{5, 8, 2, 4}}},
      {"columns deleted", [](TWorkbook& b) { b.DeleteRowsAndCols(0, 0, 0, 0, 2); }, {{5, 8, 0, 1}}},
      {"its rows copied below", [](TWorkbook& b) { b.InsertAndCopyRowsAndCols(0, 5, 8, 20, 2, 0, 0, 0, 0, false); },
       {{5, 8, 1, 3}, {20, 23, 1, 3}, {24, 27, 1, 3}}},
      // The source lies after the destination: it has moved when it is copied.
      {"its rows copied above", [](TWorkbook& b) { b.InsertAndCopyRowsAndCols(0, 5, 8, 1, 1, 0, 0, 0, 0, false); },
       {{9, 12, 1, 3}, {1, 4, 1, 3}}},
      {"rows that hold part of it copied", [](TWorkbook& b) { b.InsertAndCopyRowsAndCols(0, 5, 6, 20, 1, 0, 0, 0, 0, false); },
       {{5, 8, 1, 3}}},
      {"its columns copied", [](TWorkbook& b) { b.InsertAndCopyRowsAndCols(0, 0, 0, 0, 0, 1, 3, 10, 1, false); },
       {{5, 8, 1, 3}, {5, 8, 10, 12}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TBook b;
    b.Add(5, 1, 8, 3);
    ASSERT_EQ(CellsOf(b.Drawing(), 0), (TCells{5, 8, 1, 3}));
    c.reshape(b.Book());
    EXPECT_EQ(AllCells(b.Drawing()), c.expected);
    b.Reload();
    EXPECT_EQ(AllCells(b.Drawing()), c.expected);
  }
}

TEST(DrawingReshape, DeletedRowsClearTheOffsetOfACornerInsideThem) {
  TBook b;
  TImageProperties p;
  p.Row1 = 6, p.dy1 = 100, p.Col1 = 2, p.Row2 = 9, p.dy2 = 50, p.Col2 = 4;
  b.File->AddImage(kPng, xli_Png, p, at_MoveAndResize);
  b.Book().DeleteRowsAndCols(0, 5, 2, 0, 0);
  const TClientAnchor a = b.Drawing().GetAnchor(0);
  EXPECT_EQ(a.Row1, 5);
  EXPECT_EQ(a.Dy1, 0);
  EXPECT_EQ(a.Row2, 6);
  EXPECT_EQ(a.Dy2, 50);
}

// Shapes that do not size with their cells keep their size; shapes that do
// not move keep their place on the sheet.
TEST(DrawingReshape, ShapesThatDoNotSizeOrMoveKeepTheirPlace) {
  TBook b;
  b.Add(5, 1, 8, 3, at_MoveAndDontResize);
  b.Add(5, 1, 8, 3, at_DontMoveAndDontResize);
  TWorkSheet& sheet = *b.Book().GetWorkSheets(0);
  // Rows inserted inside: the first shape keeps its size, the second its place.
  b.Book().InsertRowsAndCols(0, 6, 2, 0, 0);
  EXPECT_EQ(AllCells(b.Drawing()), (std::vector<TCells>{{5, 8, 1, 3}, {5, 8, 1, 3}}));
  // Rows inserted above: the first moves as a whole, the second stays.
  b.Book().InsertRowsAndCols(0, 0, 3, 0, 0);
  EXPECT_EQ(AllCells(b.Drawing()), (std::vector<TCells>{{8, 11, 1, 3}, {5, 8, 1, 3}}));
  // A row above made four times as tall: the second shape goes back to its
  // place, three rows higher; the first keeps its cells and its height.
  sheet.SetRowHeight(0, 4 * 255);
  sheet.RestoreObjectCoords();
  EXPECT_EQ(AllCells(b.Drawing()), (std::vector<TCells>{{8, 11, 1, 3}, {2, 5, 1, 3}}));
  // The places survive a save: they are measured again when the sheet loads.
  b.Reload();
  b.Book().GetWorkSheets(0)->SetRowHeight(0, 255);
  b.Book().RestoreObjectCoords(0);
  EXPECT_EQ(AllCells(b.Drawing()), (std::vector<TCells>{{8, 11, 1, 3}, {5, 8, 1, 3}}));
}

TEST(DrawingReshape, CopiedShapesTakeNewShapeAndObjectIds) {
  TBook b;
  b.Add(2, 1, 3, 2);
  b.Add(10, 1, 12, 2, at_MoveAndResize, kJpeg);
  b.Book().InsertAndCopyRowsAndCols(0, 0, 20, 30, 3, 0, 0, 0, 0, false);
  ASSERT_EQ(b.Drawing().DrawingCount(), 8);
  b.Reload();
  const TEscherDwgCache& c = *b.Drawing().RecordCache();
  std::set<uint32_t> shapeIds;
  for (const TEscherSPRecord* s : c.Shape) shapeIds.insert(s->ShapeId());
  EXPECT_EQ(shapeIds.size(), 9u);  // with the patriarch
  std::set<int32_t> objIds;
  for (const TEscherClientDataRecord* o : c.Obj) objIds.insert(o->ClientData->GetId());
  EXPECT_EQ(objIds.size(), 8u);
  EXPECT_EQ(GetLongWord(c.Dg->Data.data(), 0), 9u);  // shapes of the drawing
  const std::vector<TEscherBSERecord*> store = b.Book().Globals().DrawingGroup().Pictures();
  ASSERT_EQ(store.size(), 2u);
  EXPECT_EQ(store[0]->RefCount(), 4u);
  EXPECT_EQ(store[1]->RefCount(), 4u);
}

// A copied sheet's drawing has its own drawing id and shape ids and shares the
// pictures; deleting a sheet gives all of that back.
TEST(DrawingReshape, SheetsCopiedAndDeletedCountTheirPicturesAndIds) {
  TBook b;
  b.Add(1, 1, 2, 2);
  b.Add(3, 1, 4, 2);
  b.Add(5, 1, 6, 2, at_MoveAndResize, kJpeg);
  const uint32_t shapes = b.Dgg().ShapesSaved();
  b.Book().InsertSheets(0, 1, 1);
  const TEscherDwgCache& copy = *b.Drawing(1).RecordCache();
  EXPECT_EQ(copy.Dg->Instance(), 2);
  ASSERT_EQ(copy.Shape.size(), 4u);
  EXPECT_EQ(copy.Shape[0]->ShapeId(), 2048u);
  EXPECT_EQ(copy.Shape[3]->ShapeId(), 2051u);
  EXPECT_EQ(b.Dgg().DwgSaved(), 2u);
  EXPECT_EQ(b.Dgg().ShapesSaved(), shapes + 4);
  std::vector<TEscherBSERecord*> store = b.Book().Globals().DrawingGroup().Pictures();
  ASSERT_EQ(store.size(), 2u);
  EXPECT_EQ(store[0]->RefCount(), 4u);
  EXPECT_EQ(store[1]->RefCount(), 2u);

  b.Book().DeleteSheets(0, 1);
  EXPECT_EQ(b.Dgg().DwgSaved(), 1u);
  EXPECT_EQ(b.Dgg().ShapesSaved(), 4u);
  store = b.Book().Globals().DrawingGroup().Pictures();
  ASSERT_EQ(store.size(), 2u);
  EXPECT_EQ(store[0]->RefCount(), 2u);
  // The first cluster is free again, and a new drawing takes it.
  EXPECT_EQ(GetLongWord(b.Dgg().Data.data(), 16), 0u);
  b.Book().InsertSheets(-1, 1, 1);
  b.File->SetActiveSheet(2);
  b.Add(1, 1, 2, 2, at_MoveAndResize, kJpeg);
  EXPECT_EQ(b.Drawing(1).RecordCache()->Dg->Instance(), 3);
  EXPECT_EQ(b.Drawing(1).RecordCache()->Shape[0]->ShapeId(), 1024u);
  b.Reload();
  EXPECT_EQ(b.Drawing(0).DrawingCount(), 3);
  EXPECT_EQ(b.Drawing(1).DrawingCount(), 1);
}

TEST(DrawingReshape, DeletingTheLastUseOfAPictureRemovesItFromTheStore) {
  TBook b;
  b.Add(1, 1, 2, 2, at_MoveAndResize, kJpeg);
  b.Add(3, 1, 4, 2);
  b.Add(5, 1, 6, 2, at_MoveAndResize, kJpeg);
  TDrawing& d = b.Drawing();
  d.DeleteImage(1);
  ASSERT_EQ(b.Book().Globals().DrawingGroup().Pictures().size(), 1u);
  d.DeleteImage(0);
  EXPECT_EQ(b.Book().Globals().DrawingGroup().Pictures()[0]->RefCount(), 1u);
  b.Reload();
  ASSERT_EQ(b.Drawing().DrawingCount(), 1);
  Bytes data;
  TXlsImgTypes kind;
  b.Drawing().GetDrawingFromStream(0, data, kind);
  EXPECT_EQ(data, kJpeg);
  EXPECT_EQ(CellsOf(b.Drawing(), 0), (TCells{5, 6, 1, 2}));
  EXPECT_EQ(b.Dgg().ShapesSaved(), 2u);
}

// A picture replaced keeps its shape; the old one leaves the store once unused.
TEST(DrawingReshape, AssignedPicturesMoveTheirReference) {
  TBook b;
  b.Add(1, 1, 2, 2);
  b.Add(3, 1, 4, 2);
  TDrawing& d = b.Drawing();
  d.AssignDrawing(0, kJpeg, xli_Jpeg);
  EXPECT_EQ(b.Book().Globals().DrawingGroup().Pictures().size(), 2u);
  d.AssignDrawing(1, kJpeg, xli_Jpeg);
  ASSERT_EQ(b.Book().Globals().DrawingGroup().Pictures().size(), 1u);
  d.ClearImage(0);
  b.Reload();
  Bytes data;
  TXlsImgTypes kind;
  b.Drawing().GetDrawingFromStream(0, data, kind);
  EXPECT_EQ(kind, xli_Bmp);
  EXPECT_EQ(data.size(), 14u + 54u);
  b.Drawing().GetDrawingFromStream(1, data, kind);
  EXPECT_EQ(data, kJpeg);
}

TEST(DrawingReshape, SheetMetricsConvertBothWays) {
  std::vector<int32_t> widths(256, 1024);
  widths[2] = 0;
  const TSheetMetrics m(widths, {255, 0, 510}, 255);
  EXPECT_EQ(m.X(1, 512), 1024 + 512);
  EXPECT_EQ(m.X(3, 0), 2048);
  EXPECT_EQ(m.Y(2, 255), 255 + 510);
  EXPECT_EQ(m.Y(5, 0), 255 + 510 + 2 * 255);
  struct {
    int64_t v;
    uint16_t cell, offset;
  } cols[] = {{-5, 0, 0}, {0, 0, 0}, {1536, 1, 512}, {2048, 3, 0}, {1 << 30, 255, 1024}},
    rows[] = {{-1, 0, 0}, {255, 2, 0}, {300, 2, 22}, {765 + 255 * 10, 13, 0}, {int64_t{1} << 40, 65535, 255}};
  for (const auto& c : cols) {
    uint16_t cell, offset;
    m.ColFromX(c.v, cell, offset);
    EXPECT_EQ(cell, c.cell) << c.v;
    EXPECT_EQ(offset, c.offset) << c.v;
  }
  for (const auto& r : rows) {
    uint16_t cell, offset;
    m.RowFromY(r.v, cell, offset);
    EXPECT_EQ(cell, r.cell) << r.v;
    EXPECT_EQ(offset, r.offset) << r.v;
  }
}

// A shape that cannot be copied stops the copy and leaves no trace of it.
TEST(DrawingReshape, AShapeThatCannotBeCopiedLeavesTheDrawingWhole) {
  TBook b;
  b.Add(2, 1, 3, 2, at_MoveAndResize, kJpeg);
  b.Add(4, 1, 5, 2);
  TEscherDwgCache& c = *b.Drawing().RecordCache();
  static_cast<TObjClientData*>(c.Obj[1]->ClientData.get())->HasPictFmla = true;
  const uint32_t shapes = b.Dgg().ShapesSaved();
  try {
    b.Book().InsertAndCopyRowsAndCols(0, 2, 5, 10, 1, 0, 0, 0, 0, false);
    ADD_FAILURE() << "an OLE object was copied";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Can't copy OLE objects embedded on a sheet");
  }
  // Refused before any shape was copied.
  EXPECT_EQ(b.Drawing().DrawingCount(), 2);
  EXPECT_EQ(b.Dgg().ShapesSaved(), shapes);
  const std::vector<TEscherBSERecord*> store = b.Book().Globals().DrawingGroup().Pictures();
  EXPECT_EQ(store[0]->RefCount(), 1u);
  EXPECT_EQ(store[1]->RefCount(), 1u);
  b.Reload();
  EXPECT_EQ(b.Drawing().DrawingCount(), 2);
}

// poi-47251.xls gives its drawing's container version 0: a copy of the sheet
// is still a drawing with a container, saved and read back whole.
TEST(DrawingReshape, ADrawingWhoseContainerHasAnotherVersionIsCopied) {
  TBook b("poi-47251.xls");
  TWorkbook& book = b.Book();
  int32_t withDrawing = -1;
  for (int32_t s = 0; s < book.SheetCount() && withDrawing < 0; ++s)
    if (book.GetWorkSheets(s) != nullptr && !book.GetWorkSheets(s)->FDrawing.Empty()) withDrawing = s;
  ASSERT_GE(withDrawing, 0);
  ASSERT_NE(b.Drawing(withDrawing).Container()->Pre & 0xF, 0xF);
  const size_t shapes = b.Drawing(withDrawing).RecordCache()->Shape.size();
  book.InsertSheets(withDrawing, withDrawing + 1, 1);
  EXPECT_EQ(b.Drawing(withDrawing + 1).RecordCache()->Shape.size(), shapes);
  b.Reload();
  EXPECT_EQ(b.Drawing(withDrawing + 1).RecordCache()->Shape.size(), shapes);
}

// A sheet with an embedded OLE object cannot be copied; the refusal leaves the
// workbook as it was, sheets and their BOUNDSHEET records alike.
TEST(DrawingReshape, ARefusedSheetCopyChangesNothing) {
  TBook b("poi-WithEmbeddedObjects.xls");
  const int32_t sheets = b.Book().SheetCount();
  try {
    b.Book().InsertSheets(0, 1, 1);
    ADD_FAILURE() << "an OLE object was copied";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Can't copy OLE objects embedded on a sheet");
  }
  EXPECT_EQ(b.Book().SheetCount(), sheets);
  EXPECT_EQ(b.Book().Globals().GetSheetCount(), sheets);
  b.Reload();
  EXPECT_EQ(b.Book().SheetCount(), sheets);
}

// Found by the fuzzer: a damaged file whose sheets outnumber its BOUNDSHEET
// records. Sheets can be neither copied nor deleted there; the engine says so.
TEST(DrawingReshape, SheetsWithoutBoundSheetRecordsAreNotCopiedOrDeleted) {
  TBook b(2);
  b.Add(1, 1, 2, 2);
  b.Book().Globals().DeleteSheets(1, 1);
  for (auto op : {+[](TWorkbook& w) { w.InsertSheets(0, 1, 1); }, +[](TWorkbook& w) { w.InsertSheets(-1, 0, 1); },
                  +[](TWorkbook& w) { w.DeleteSheets(0, 1); }}) {
    try {
      op(b.Book());
      ADD_FAILURE() << "a sheet operation went on";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Error reading Excel records. File invalid");
    }
    EXPECT_EQ(b.Book().SheetCount(), 2);
    EXPECT_EQ(b.Drawing().DrawingCount(), 1);
  }
}

}  // namespace
}  // namespace rowvault
