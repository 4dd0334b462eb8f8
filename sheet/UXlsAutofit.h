// Autofit of a worksheet's row heights and column widths: each cell's text as
// its number format shows it, laid out in its font (UXlsTextLayout) and
// measured by the platform's font measurer at 96 pixels per inch.
#pragma once

#include <cstdint>

#include "util/UQurFontMeasurer.h"

namespace rowvault {

class TWorkSheet;

// Pixels around a cell's text that a width counts: the two-pixel inset on each
// side and the grid line, as a stored column width includes them. Rows get the
// same above and below the text.
inline constexpr double AutofitCellPadding = 5.0;
// The text margin of each side, in points.
inline constexpr double AutofitTextMargin = 0.72;

// Rows Row1..Row2 (from 0) that have a ROW record and an automatic height (any
// height with Forced) get the height of their highest cell, and at least that
// of the row's own format; times Adjustment when it is not negative and not 1;
// clamped to 32,767 twentieths of a point. Unless KeepAutofit, the new height
// is marked manual.
void RecalcRowHeights(TWorkSheet& Sheet, TFontMeasurer& Measurer, int32_t Row1, int32_t Row2, double Adjustment,
                      bool KeepAutofit, bool Forced);
// AutofitColumn for columns Col1..Col2 (from 0).
void RecalcColWidths(TWorkSheet& Sheet, TFontMeasurer& Measurer, int32_t Col1, int32_t Col2, double Adjustment,
                     bool IgnoreStrings);
// The column becomes as wide as its widest text (text cells left out with
// IgnoreStrings; a cell merged across columns counts nothing), times Adjustment
// as above, clamped to 65,535; a column without text keeps its width.
void AutofitColumn(TWorkSheet& Sheet, TFontMeasurer& Measurer, int32_t Col, double Adjustment, bool IgnoreStrings);

}  // namespace rowvault
