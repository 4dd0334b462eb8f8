// Colour and picture helpers over an open workbook: the palette entry nearest a
// colour, and the cell anchor of a picture given in pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "drawing/UXlsEscher.h"

namespace rowvault {

class TExcelFile;

// The palette entry (1 to 55) nearest aColor (0x00BBGGRR, or a system colour
// 0x80000000 + id). With UsedColors (one flag per entry, from 0), an entry not
// yet used is preferred and made exactly aColor; the entry returned is marked.
int32_t MatchNearestColor(TExcelFile* Workbook, uint32_t aColor, std::vector<bool>* UsedColors);

// The anchor (cells from 1) of a picture ImgWidthInPixels x ImgHeightInPixels
// whose top left corner lies dw pixels right of and dh pixels below the top left
// corner of cell (Row, Col) of the active sheet. "There is no open file"
// without Workbook.
void CalcImgCells(TExcelFile* Workbook, int32_t Row, int32_t Col, int32_t dh, int32_t dw, int32_t ImgHeightInPixels,
                  int32_t ImgWidthInPixels, TImageProperties& Props);

}  // namespace rowvault
