/*
 * Finds palette entries for colours and turns pixel rectangles into cell anchors, reading the
 * palette, column widths and row heights from the workbook. Colour matching first looks for an
 * exact entry, then for an unused one it may repaint, and falls back on the nearest. Anchoring
 * walks cell by cell from a start cell to the top left corner, from there to the bottom right one,
 * and finally shifts the result back onto the sheet.
 */
#include "util/UQurUtils.h"

#include <cmath>

#include "adapter/UExcelAdapter.h"
#include "util/UQurMessages.h"
#include "util/XlsMessages.h"

namespace rowvault {

namespace {

// The usual Windows values of the system colours, by identifier.
constexpr uint32_t kSystemColors[] = {
    0xC8D0D4, 0xA56E3A, 0x6A240A, 0x808080, 0xC8D0D4, 0xFFFFFF, 0x000000, 0x000000, 0x000000, 0xFFFFFF,
    0xC8D0D4, 0xC8D0D4, 0x808080, 0x6A240A, 0xFFFFFF, 0xC8D0D4, 0x808080, 0x808080, 0x000000, 0xC8D0D4,
    0xFFFFFF, 0x404040, 0xC8D0D4, 0x000000, 0xE1FFFF, 0xB5B5B5, 0x800000, 0xF0CAA6, 0xC0C0C0, 0xD77800,
    0xC8D0D4};

// A top byte of exactly 0x80 selects the table by the low byte: 0x8000000F is entry 15, 0xC8D0D4.
// An identifier past the table gives black; other values just lose their top byte.
uint32_t ResolveColor(uint32_t aColor) {
  if ((aColor & 0xFF000000u) == 0x80000000u) {
    const uint32_t id = aColor & 0xFF;
    return id < std::size(kSystemColors) ? kSystemColors[id] : 0;
  }
  return aColor & 0xFFFFFF;
}

// Sum of squared differences over the three 8-bit channels, unweighted: 0x0000FF against 0x0000F0
// gives 15 * 15 = 225.
int64_t Distance(uint32_t a, uint32_t b) {
  int64_t d = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const int64_t x = int64_t{(a >> shift) & 0xFF} - int64_t{(b >> shift) & 0xFF};
    d += x * x;
  }
  return d;
}

// Halves to even.
int32_t Round(double v) { return static_cast<int32_t>(std::nearbyint(v)); }

}  // namespace

int32_t MatchNearestColor(TExcelFile* Workbook, uint32_t aColor, std::vector<bool>* UsedColors) {
  if (Workbook == nullptr) RaiseMsg(msg::ErrNoOpenFile);
  const uint32_t color = ResolveColor(aColor);
  auto mark = [UsedColors](int32_t i) {
    if (UsedColors != nullptr && static_cast<size_t>(i) < UsedColors->size()) (*UsedColors)[static_cast<size_t>(i)] = true;
  };
  // The nearest of the entries 1 to 55 that Take allows, the first on a tie;
  // Exact tells whether it is the colour itself. -1 when none is allowed.
  auto nearest = [&](auto&& Take, bool& Exact) {
    int32_t best = -1;
    int64_t bestDist = -1;
    Exact = false;
    for (int32_t i = 1; i <= 55; ++i) {
      if (!Take(i)) continue;
      const int64_t d = Distance(color, Workbook->GetColorPalette(i) & 0xFFFFFF);
      if (d == 0) {
        Exact = true;
        return i;
      }
      if (bestDist < 0 || d < bestDist) {
        bestDist = d;
        best = i;
      }
    }
    return best;
  };
  bool exact = false;
  const int32_t best = nearest([](int32_t) { return true; }, exact);
  if (exact) {
    mark(best);
    return best;
  }
  if (UsedColors == nullptr) return best;
  // Entries 0 to 2 count as used from here on, so the search below cannot pick 1 or 2 and repaint
  // them.
  for (int32_t i = 0; i < 3; ++i) mark(i);
  const int32_t free = nearest(
      [UsedColors](int32_t i) { return static_cast<size_t>(i) < UsedColors->size() && !(*UsedColors)[static_cast<size_t>(i)]; },
      exact);
  if (free > 0) {
    // A free entry is made the colour itself.
    if (!exact) Workbook->SetColorPalette(free, color);
    mark(free);
    return free;
  }
  // No entry is free: the palette stays as it is and the nearest entry is shared.
  mark(best);
  return best;
}

void CalcImgCells(TExcelFile* Workbook, int32_t Row, int32_t Col, int32_t dh, int32_t dw, int32_t ImgHeightInPixels,
                  int32_t ImgWidthInPixels, TImageProperties& Props) {
  if (Workbook == nullptr) RaiseMsg(msg::ErrNoOpenFile);
  constexpr int32_t lastRow = Max_Rows + 1, lastCol = Max_Columns + 1;
  // Past the sheet, rows and columns are as wide as its last ones (at least a
  // pixel), so that every walk ends.
  const double lastCw = std::max(Workbook->GetColumnWidthHiddenIsZero(lastCol) / ColMult, 1.0);
  const double lastRh = std::max(Workbook->GetRowHeight(lastRow) / static_cast<double>(RowMult), 1.0);
  auto Cw = [&](int32_t c) {
    if (c < 1) return 0.0;
    return c <= lastCol ? Workbook->GetColumnWidthHiddenIsZero(c) / ColMult : lastCw;
  };
  auto Rh = [&](int32_t r) {
    if (r < 1) return 0.0;
    return r <= lastRow ? Workbook->GetRowHeight(r) / static_cast<double>(RowMult) : lastRh;
  };
  // A zero-width column or zero-height row as a corner cell gets offset 0.
  auto scale = [](double v, double size, double units) { return size > 0 ? Round(v * units / size) : 0; };

  int32_t col1 = Col, row1 = Row;
  double dx = dw, dy = dh;
  // The comparison is strict, so an offset equal to the column's width stays in that column, at
  // its far edge. Columns before 1 have width 0 and are stepped over while dx is positive.
  while (col1 <= lastCol && Cw(col1) < dx) {
    dx -= Cw(col1);
    ++col1;
  }
  while (row1 <= lastRow && Rh(row1) < dy) {
    dy -= Rh(row1);
    ++row1;
  }
  if (row1 < 1) {
    row1 = 1;
    dy = 0;
  }
  if (col1 < 1) {
    col1 = 1;
    dx = 0;
  }
  Props.Row1 = row1;
  Props.Col1 = col1;
  // Offsets are fractions of the cell, in 1024ths across and 255ths down. From column 2 with dw =
  // 100 and columns 64 pixels wide, the corner falls in column 3 with 36 left, so dx1 = 36 * 1024
  // / 64 = 576.
  Props.dx1 = scale(dx, Cw(col1), 1024);
  Props.dy1 = scale(dy, Rh(row1), 255);

  int32_t r = row1;
  // The part of the first row below the picture's top; whole rows are added until the picture
  // fits.
  double h = Rh(r) - dy;
  while (ImgHeightInPixels > Round(h) && r < 2 * lastRow) h += Rh(++r);
  Props.Row2 = r;
  Props.dy2 = scale(Rh(r) - (h - ImgHeightInPixels), Rh(r), 255);

  int32_t c = col1;
  double w = Cw(c) - dx;
  while (ImgWidthInPixels > Round(w) && c < 2 * lastCol) w += Cw(++c);
  Props.Col2 = c;
  // w - ImgWidthInPixels is the unused part of the last column. Continuing the example with a
  // width of 50: w grows from 28 to 92 in column 4, 42 are unused, and dx2 = 22 * 1024 / 64 = 352.
  Props.dx2 = scale(Cw(c) - (w - ImgWidthInPixels), Cw(c), 1024);

  // An anchor that runs off the sheet moves back by whole rows, keeping its row span; the offsets
  // within the cells are not recomputed.
  if (Props.Row2 > lastRow) {
    Props.Row1 += lastRow - Props.Row2;
    Props.Row2 = lastRow;
  }
  if (Props.Col2 > lastCol) {
    Props.Col1 += lastCol - Props.Col2;
    Props.Col2 = lastCol;
  }
  // A picture spanning more cells than the sheet has would otherwise start before the first one.
  Props.Row1 = std::max(Props.Row1, 1);
  Props.Col1 = std::max(Props.Col1, 1);
}

}  // namespace rowvault
