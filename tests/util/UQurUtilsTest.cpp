#include "util/UQurUtils.h"

#include <gtest/gtest.h>

#include <vector>

#include "adapter/XLSAdapter.h"
#include "records/UExcelRecords.h"

namespace rowvault {
namespace {

struct TBook {
  TXLSAdapter Adapter;
  TXLSFile File{&Adapter, true};
  TBook() {
    File.Connect();
    File.NewFile(1);
  }
  TWorkSheet& Sheet() { return *File.GetTWorkbook()->GetWorkSheets(0); }
};

TEST(CalcImgCells, PicturesArePlacedOnTheGrid) {
  TBook b;
  // Columns of 2560 units are 70 pixels (2560 / (256 / 7)), rows of 255 are 17.
  for (int32_t c = 0; c < 256; ++c) b.Sheet().SetColWidth(c, 2560);
  struct {
    int32_t row, col, dh, dw, h, w;
    TImageProperties want;
  } cases[] = {
      // Exactly one cell: the corner is on the far edges of it.
      {1, 1, 0, 0, 17, 70, {1, 0, 1, 0, 1, 1024, 1, 255, {}}},
      // Offsets move the start into later cells.
      {1, 1, 20, 80, 17, 70, {2, 146, 2, 45, 3, 146, 3, 45, {}}},
      {3, 2, 0, 0, 40, 100, {2, 0, 3, 0, 3, 439, 5, 90, {}}},
      // Taller than what lies below row 65536: the picture moves up.
      {65530, 1, 0, 0, 17 * 10, 70, {1, 0, 65527, 0, 1, 1024, 65536, 255, {}}},
      {1, 250, 0, 0, 17, 70 * 10, {247, 0, 1, 0, 256, 1024, 1, 255, {}}},
  };
  for (const auto& c : cases) {
    TImageProperties p;
    CalcImgCells(&b.File, c.row, c.col, c.dh, c.dw, c.h, c.w, p);
    SCOPED_TRACE(testing::Message() << "row " << c.row << " col " << c.col);
    EXPECT_EQ(p.Col1, c.want.Col1);
    EXPECT_EQ(p.dx1, c.want.dx1);
    EXPECT_EQ(p.Row1, c.want.Row1);
    EXPECT_EQ(p.dy1, c.want.dy1);
    EXPECT_EQ(p.Col2, c.want.Col2);
    EXPECT_EQ(p.dx2, c.want.dx2);
    EXPECT_EQ(p.Row2, c.want.Row2);
    EXPECT_EQ(p.dy2, c.want.dy2);
  }
  // Hidden columns take no room; a zero-width corner column gets offset 0.
  b.Sheet().SetColHidden(1, true);
  TImageProperties p;
  CalcImgCells(&b.File, 1, 1, 0, 0, 17, 100, p);
  EXPECT_EQ(p.Col2, 3);
  EXPECT_EQ(p.dx2, 439);
  TImageProperties none;
  try {
    CalcImgCells(nullptr, 1, 1, 0, 0, 1, 1, none);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "There is no open file");
  }
}

TEST(MatchNearestColor, ExactNearestAndFreeEntries) {
  TBook b;
  const uint32_t red = b.File.GetColorPalette(3);
  EXPECT_EQ(MatchNearestColor(&b.File, red, nullptr), 3);
  // Near red, no entries to give: the nearest entry, palette unchanged.
  const uint32_t nearRed = red ^ 0x000004;
  const int32_t nearest = MatchNearestColor(&b.File, nearRed, nullptr);
  EXPECT_EQ(b.File.GetColorPalette(nearest), red);
  // With entries to give, the first free one becomes the colour exactly.
  std::vector<bool> used(56, false);
  const int32_t given = MatchNearestColor(&b.File, 0x123456, &used);
  EXPECT_EQ(b.File.GetColorPalette(given), 0x123456u);
  EXPECT_TRUE(used[static_cast<size_t>(given)]);
  EXPECT_TRUE(used[0] && used[1] && used[2]);
  // Every entry from 3 on used: the nearest of the first pass, unchanged palette.
  std::vector<bool> full(56, true);
  const uint32_t before = b.File.GetColorPalette(nearest);
  EXPECT_EQ(MatchNearestColor(&b.File, nearRed, &full), nearest);
  EXPECT_EQ(b.File.GetColorPalette(nearest), before);
  // A system colour resolves before matching: the window colour is white.
  EXPECT_EQ(b.File.GetColorPalette(MatchNearestColor(&b.File, 0x80000005u, nullptr)) & 0xFFFFFF, 0xFFFFFFu);
}

}  // namespace
}  // namespace rowvault
