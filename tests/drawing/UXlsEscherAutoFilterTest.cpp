// The drop-down buttons of an autofilter in the sheet's drawing: their bytes,
// replaced when the filter changes, removed with it, shape ids unique.
#include <gtest/gtest.h>

#include <memory>
#include <set>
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

// Adapter is declared ahead of File, which is given its address, so it is built first and
// destroyed last. Reload replaces File, and any drawing, record or button fetched earlier then
// points into the destroyed workbook; the tests fetch them again after each reload.
struct TBook {
  TXLSAdapter Adapter;
  std::unique_ptr<TXLSFile> File = std::make_unique<TXLSFile>(&Adapter, true);
  TBook() {
    File->Connect();
    File->NewFile(1);
  }
  explicit TBook(const char* aCorpusFile) {
    File->Connect();
    File->OpenFile(Utf8ToUtf16(std::string(ROWVAULT_CORPUS_DIR "/") + aCorpusFile));
  }
  TWorkbook& Book() { return *File->GetTWorkbook(); }
  TDrawing& Drawing() { return Book().GetWorkSheets(0)->FDrawing; }
  // Saved and opened again: what the sizes announce is what is written.
  void Reload() {
    TMemoryStream s;
    File->SaveAsXls(std::u16string(), &s);
    // The stream is rewound so that loading starts at its first byte.
    s.Seek(0);
    File = std::make_unique<TXLSFile>(&Adapter, true);
    File->Connect();
    File->LoadFromStream(s);
  }
};

// Both pointers belong to the drawing and hold only until the filter changes or the book is
// reloaded.
struct TButton {
  const TEscherSpContainerRecord* Shape;
  const TObjClientData* Obj;
};

// The shapes under the patriarch whose OBJ is a filter's drop-down.
std::vector<TButton> Buttons(TDrawing& d) {
  std::vector<TButton> r;
  // A sheet that never had a drawing has no cache; it counts as having no buttons.
  if (d.RecordCache() == nullptr) return r;
  for (const TEscherClientDataRecord* c : d.RecordCache()->Obj) {
    const auto* obj = dynamic_cast<const TObjClientData*>(c->ClientData.get());
    if (obj == nullptr || !obj->Get_IsAutoFilter()) continue;
    r.push_back({dynamic_cast<const TEscherSpContainerRecord*>(c->FParent), obj});
  }
  return r;
}

// Builds the 18 bytes of a client anchor, low byte first. Each of the four cell positions is
// followed by a zero offset, so the edges lie exactly on cell borders.
Bytes Anchor(uint16_t aFlag, uint16_t aCol1, uint16_t aRow1, uint16_t aCol2, uint16_t aRow2) {
  Bytes b;
  for (uint16_t v : {aFlag, aCol1, uint16_t{0}, aRow1, uint16_t{0}, aCol2, uint16_t{0}, aRow2, uint16_t{0}})
    b.insert(b.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
  return b;
}

std::set<uint32_t> ShapeIds(TDrawing& d) {
  // Reports each duplicate id as a failure while collecting, so a call that ignores the result is
  // a check too. The sheet must have a drawing.
  std::set<uint32_t> ids;
  for (const TEscherSPRecord* s : d.RecordCache()->Shape) EXPECT_TRUE(ids.insert(s->ShapeId()).second) << s->ShapeId();
  return ids;
}

TEST(DrawingAutoFilter, ButtonsAreExcelsHostControls) {
  TBook b;
  b.File->SetAutoFilter(2, 2, 4);  // B2:D2, as the access layer counts
  b.Reload();
  const std::vector<TButton> buttons = Buttons(b.Drawing());
  ASSERT_EQ(buttons.size(), 3u);
  const Bytes opt = {0x7F, 0x00, 0x04, 0x01, 0x04, 0x01, 0xBF, 0x00, 0x08, 0x00, 0x08, 0x00,
                     0xFF, 0x01, 0x00, 0x00, 0x08, 0x00, 0xBF, 0x03, 0x00, 0x00, 0x02, 0x00};
  // The expected OBJ body is the same for each button except for the object id in bytes 6 and 7,
  // which is zero here and filled in inside the loop.
  Bytes obj = {0x15, 0x00, 0x12, 0x00, 0x14, 0x00, 0x00, 0x00, 0x01, 0x21, 0,    0,    0,    0,    0,    0,    0,    0,
               0,    0,    0,    0,    0x0C, 0x00, 0x14, 0x00, 0,    0,    0,    0,    0,    0,    0,    0,    0x64, 0x00,
               0x01, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x10, 0x00, 0x01, 0x00, 0x13, 0x00, 0xEE, 0x1F, 0x00, 0x00, 0x00, 0x00,
               0x04, 0x00, 0x01, 0x03, 0x00, 0x00, 0x02, 0x00, 0x08, 0x00, 0x6C, 0x00, 0,    0,    0,    0};
  std::set<uint16_t> objIds;
  for (size_t i = 0; i < buttons.size(); ++i) {
    SCOPED_TRACE(i);
    const TEscherSpContainerRecord& sp = *buttons[i].Shape;
    ASSERT_NE(sp.SP, nullptr);
    EXPECT_EQ(sp.SP->Pre, 0x0C92);  // version 2, host control
    // The first four bytes are the shape id, which differs per button, so only the flags behind it
    // are compared.
    EXPECT_EQ(Bytes(sp.SP->Data.begin() + 4, sp.SP->Data.end()), recordtest::Long(0xA00));
    ASSERT_NE(sp.Opt, nullptr);
    EXPECT_EQ(sp.Opt->Pre, 0x0043);
    EXPECT_EQ(sp.Opt->Data, opt);
    ASSERT_NE(sp.ClientAnchor, nullptr);
    // The filter starts in column 2 counted from 1, which the anchor stores as 1. The first button
    // spans columns 1 to 2 and rows 1 to 2, one cell.
    const uint16_t col = static_cast<uint16_t>(1 + i);
    EXPECT_EQ(sp.ClientAnchor->Data, Anchor(1, col, 1, col + 1, 2));
    const uint16_t id = buttons[i].Obj->GetId();
    EXPECT_TRUE(objIds.insert(id).second);
    obj[6] = static_cast<uint8_t>(id);
    obj[7] = static_cast<uint8_t>(id >> 8);
    EXPECT_EQ(Bytes(buttons[i].Obj->FObjRecord->Data.data(),
                    buttons[i].Obj->FObjRecord->Data.data() + buttons[i].Obj->FObjRecord->DataSize()),
              obj);
  }
  // Buttons are no pictures.
  EXPECT_EQ(b.Drawing().DrawingCount(), 0);
  ShapeIds(b.Drawing());
}

TEST(DrawingAutoFilter, ANewFilterReplacesTheButtonsAndRemovalTakesThem) {
  TBook b;
  // A picture shares the drawing and stays through every change of the filter.
  TImageProperties p;
  p.Row1 = 5, p.Col1 = 5, p.Row2 = 8, p.Col2 = 7;
  b.Book().Globals().DrawingGroup().EnsureDwgGroup();
  b.File->AddImage({}, xli_Bmp, p, at_MoveAndResize);
  b.File->SetAutoFilter(1, 1, 4);
  // The first filter had four buttons over columns 1 to 4. Two must remain after the second one,
  // not six.
  b.File->SetAutoFilter(3, 2, 3);
  b.Reload();
  std::vector<TButton> buttons = Buttons(b.Drawing());
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[0].Shape->ClientAnchor->Data, Anchor(1, 1, 2, 2, 3));
  EXPECT_EQ(buttons[1].Shape->ClientAnchor->Data, Anchor(1, 2, 2, 3, 3));
  EXPECT_EQ(b.Drawing().DrawingCount(), 1);
  const TEscherDgRecord& dg = *b.Drawing().RecordCache()->Dg;
  // The patriarch, the picture and two buttons.
  EXPECT_EQ(dg.ShapeCount(), 4u);
  EXPECT_EQ(ShapeIds(b.Drawing()).size(), 4u);
  const TEscherDggRecord& dgg = *b.Book().Globals().DrawingGroup().RecordCache()->Dgg;
  EXPECT_GT(dgg.MaxSpId(), *ShapeIds(b.Drawing()).rbegin());

  // Rows inserted above move the buttons with the filter row.
  b.File->InsertRows(1, 2);
  buttons = Buttons(b.Drawing());
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[0].Shape->ClientAnchor->Data, Anchor(1, 1, 4, 2, 5));

  b.File->RemoveAutoFilter();
  EXPECT_TRUE(Buttons(b.Drawing()).empty());
  // The patriarch and the picture are left, so the drawing's shape count went down along with the
  // buttons.
  EXPECT_EQ(b.Drawing().RecordCache()->Dg->ShapeCount(), 2u);
  // Removing again changes nothing.
  b.File->RemoveAutoFilter();
  b.Reload();
  EXPECT_TRUE(Buttons(b.Drawing()).empty());
  EXPECT_EQ(b.Drawing().DrawingCount(), 1);
  EXPECT_FALSE(b.File->HasAutoFilter());
}

TEST(DrawingAutoFilter, AFilterOnTheLastRowAndColumnStaysInsideTheSheet) {
  TBook b;
  b.File->SetAutoFilter(65536, 255, 256);
  b.Reload();
  const std::vector<TButton> buttons = Buttons(b.Drawing());
  ASSERT_EQ(buttons.size(), 2u);
  // The last row is 65535 counted from 0. The lower edge would be 65536, which no longer fits the
  // anchor's 16-bit field, so it stays at 65535 while the right edge is 256.
  EXPECT_EQ(buttons[1].Shape->ClientAnchor->Data, Anchor(1, 255, 65535, 256, 65535));
}

TEST(DrawingAutoFilter, ExcelsButtonsAreRecognisedAndReplaced) {
  TBook b("poi-SimpleWithAutofilter.xls");
  ASSERT_EQ(Buttons(b.Drawing()).size(), 2u);
  // Three columns give three buttons. Had the two from the file not been recognised as filter
  // buttons, they would have stayed beside the new ones.
  b.File->SetAutoFilter(1, 1, 3);
  b.Reload();
  EXPECT_EQ(Buttons(b.Drawing()).size(), 3u);
  ShapeIds(b.Drawing());
}

}  // namespace
}  // namespace rowvault
