// Pictures through the facade and the contract: numbering by row after
// BeginSheet, anchors counted from 1, the pixel forms, the index errors.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "adapter/UQuireImport.h"
#include "adapter/XLSAdapter.h"
#include "records/UExcelRecords.h"
#include "util/UQurMessages.h"
#include "util/UQurUtils.h"

namespace rowvault {
namespace {

using TBytes = std::vector<uint8_t>;

// The tests compare whole byte sequences, so kPng and kJpeg must differ for a mix-up of two
// pictures to show.
const TBytes kPng = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 5, 5, 5};
const TBytes kJpeg = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3};

// Exception is caught by reference; another exception type passes through and fails the test. A
// call that does not throw gives "<no error>", which matches none of the expected messages.
std::string FailureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "<no error>";
}

// The corners come as row, column, row, column, counted from 1.
TImageProperties Props(int32_t Row1, int32_t Col1, int32_t Row2, int32_t Col2) {
  TImageProperties p;
  p.Row1 = Row1, p.Col1 = Col1, p.Row2 = Row2, p.Col2 = Col2, p.FileName = u"pic";
  return p;
}

class FacadePictures : public ::testing::Test {
protected:
  void SetUp() override { Q.NewFile(2); }
  // Declared before Q, which holds its address: members are destroyed in reverse order, so the
  // adapter outlives the facade.
  TXLSAdapter Adapter;
  TQuireImport Q{&Adapter};
};

TEST_F(FacadePictures, PicturesAreNumberedByTheirTopRow) {
  Q.AddImage(kPng, xli_Png, Props(3, 1, 5, 2), at_MoveAndResize);
  Q.AddPicture(kJpeg, xli_Jpeg, Props(1, 1, 2, 2), at_MoveAndResize);
  Q.AddImage(kPng, xli_Png, Props(3, 4, 5, 6), at_MoveAndResize);
  Q.BeginSheet();
  // Row 0 stands for the whole sheet: one picture in row 1 and two in row 3 make 3.
  EXPECT_EQ(Q.GetPicturesCount(0), 3);
  EXPECT_EQ(Q.GetPicturesCount(2), 0);
  EXPECT_EQ(Q.GetPicturesCount(3), 2);
  EXPECT_EQ(Q.GetPicturesCount(1), 1);
  EXPECT_EQ(Q.GetPictureName(1, 0), u"pic");
  TMemoryStream s;
  TXlsImgTypes kind = xli_Unknown;
  TClientAnchor a;
  // Positions within a row start at 0. The JPEG was added second but is the first of row 1, so the
  // order of adding does not decide.
  Q.GetPicture(1, 0, &s, kind, a);
  EXPECT_EQ(s.Data(), kJpeg);
  EXPECT_EQ(kind, xli_Jpeg);
  EXPECT_EQ(a.Row1, 1);
  EXPECT_EQ(a.Col2, 2);
  // Position 1 in row 3 is the picture added third, at column 4. A null stream leaves out the
  // bytes; kind and anchor are still filled.
  Q.GetPicture(3, 1, nullptr, kind, a);
  EXPECT_EQ(a.Col1, 4);
  // Row < 1: the position is the picture's index.
  Q.GetPicture(0, 2, nullptr, kind, a);
  EXPECT_EQ(a.Col1, 4);
  // Another sheet has none; a row without pictures counts 0.
  Q.SetActiveSheet(2);
  Q.BeginSheet();
  EXPECT_EQ(Q.GetPicturesCount(0), 0);
}

TEST_F(FacadePictures, PropertiesAndPicturesAreReplaced) {
  Q.AddImage(kPng, xli_Png, Props(3, 1, 5, 2), at_MoveAndResize);
  Q.BeginSheet();
  Q.AssignPictureProperties(3, 0, Props(1, 1, 4, 4), at_DontMoveAndDontResize);
  TXLSFile& f = static_cast<TXLSFile&>(*Q.GetWorkbook());
  // The stored anchor counts from 0: cell (1, 1) of the facade is (0, 0) here, and GetPicture
  // below gives 1 again.
  const TClientAnchor raw = f.GetTWorkbook()->GetWorkSheets(0)->FDrawing.GetAnchor(0);
  EXPECT_EQ(raw.Flag, 3);
  EXPECT_EQ(raw.Col1, 0);
  EXPECT_EQ(raw.Row1, 0);
  TXlsImgTypes kind;
  TClientAnchor a;
  Q.GetPicture(0, 0, nullptr, kind, a);
  EXPECT_EQ(a.Col1, 1);
  EXPECT_EQ(a.Row1, 1);
  Q.AssignPicture(0, 0, kJpeg, xli_Jpeg, Props(2, 2, 3, 3), at_MoveAndDontResize);
  TMemoryStream s;
  Q.GetPicture(0, 0, &s, kind, a);
  EXPECT_EQ(s.Data(), kJpeg);
  EXPECT_EQ(a.Flag, 2);
  EXPECT_EQ(a.Row2, 3);
  // Clearing keeps the picture in the list, so index 0 can still be read afterwards; DeletePicture
  // is what brings the count to 0.
  Q.ClearPicture(0);
  TMemoryStream cleared;
  Q.GetPicture(0, 0, &cleared, kind, a);
  EXPECT_EQ(kind, xli_Bmp);
  Q.DeletePicture(0);
  EXPECT_EQ(Q.GetPicturesCount(0), 0);
}

TEST_F(FacadePictures, ImageIndexOutsideThePicturesIsRefused) {
  Q.AddImage(kPng, xli_Png, Props(3, 1, 5, 2), at_MoveAndResize);
  Q.AddImage(kPng, xli_Png, Props(3, 1, 5, 2), at_MoveAndResize);
  // Two pictures make 0 and 1 the valid indexes; -1 and 2 lie just outside at either end.
  for (int32_t i : {-1, 2}) {
    const std::string msg = "The index \"" + std::to_string(i) + "\" of the property \"ImageIndex\" is not in the range 0-1";
    EXPECT_EQ(FailureOf([&] { Q.DeleteImage(i); }), msg);
    EXPECT_EQ(FailureOf([&] { Q.ClearImage(i); }), msg);
  }
  EXPECT_EQ(Q.GetPicturesCount(0), 2);
}

// The pixel forms: a picture 100 pixels wide from 10 pixels into B3. Columns
// are 64 pixels wide, rows 17 high.
TEST_F(FacadePictures, PixelFormsPlaceThePictureWithCalcImgCells) {
  TMemoryStream pic(kPng);
  Q.AddPicture(pic, xli_Png, 3, 2, 100, 40, 10, 5, at_MoveAndResize, u"logo.png");
  Q.BeginSheet();
  TXlsImgTypes kind;
  TClientAnchor a;
  TMemoryStream back;
  Q.GetPicture(0, 0, &back, kind, a);
  EXPECT_EQ(back.Data(), kPng);
  EXPECT_EQ(Q.GetPictureName(0, 0), u"logo.png");
  TImageProperties p;
  // CalcImgCells takes offsets and sizes vertical first, AddPicture horizontal first. 10 + 100 =
  // 110 pixels from column 2 end 46 pixels into column 3; 5 + 40 = 45 from row 3 end 11 pixels
  // into row 5.
  CalcImgCells(Q.GetWorkbook(), 3, 2, 5, 10, 40, 100, p);
  EXPECT_EQ(a.Col1, p.Col1);
  EXPECT_EQ(a.Row1, p.Row1);
  EXPECT_EQ(a.Col2, p.Col2);
  EXPECT_EQ(a.Dx2, p.dx2);
  EXPECT_EQ(a.Row2, p.Row2);
  Q.AssignPictureProperties(0, 10, at_MoveAndResize, 64, 17, 0, 0, 1);
  Q.GetPicture(0, 0, nullptr, kind, a);
  EXPECT_EQ(a.Row1, 10);
  EXPECT_EQ(a.Col1, 1);
}

// Row heights and column widths changed through the contract put the pictures
// that do not move with their cells back on their places.
TEST_F(FacadePictures, SizeChangesKeepPicturesThatDoNotMoveInPlace) {
  Q.AddImage(kPng, xli_Png, Props(6, 2, 9, 4), at_DontMoveAndDontResize);
  Q.AddImage(kPng, xli_Png, Props(6, 2, 9, 4), at_MoveAndResize);
  // Row 1 becomes as high as four default rows of 255. Five rows lay above the first picture: row
  // 1 now takes four of them and row 2 the fifth, so it starts at row 3. Column 1 shrinks to
  // nothing, so the picture shifts from column 2 to 3.
  Q.SetRowHeight(1, 4 * 255);
  Q.SetColumnWidth(1, 0);
  TXlsImgTypes kind;
  TClientAnchor a;
  Q.GetPicture(0, 0, nullptr, kind, a);
  EXPECT_EQ(a.Row1, 3);
  EXPECT_EQ(a.Row2, 6);
  EXPECT_EQ(a.Col1, 3);
  // The second picture moves with its cells, so its cell numbers stay although its place on the
  // page changes.
  Q.GetPicture(0, 1, nullptr, kind, a);
  EXPECT_EQ(a.Row1, 6);
  EXPECT_EQ(a.Col1, 2);
}

}  // namespace
}  // namespace rowvault
