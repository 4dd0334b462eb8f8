// Extents that the font measurer gives on every platform (FreeType with the
// Liberation fonts on Linux, GDI on Windows with the same fonts): pixels at 96
// pixels per inch of "The quick brown fox 12345".
#pragma once

#include <cstdint>

#include "util/UQurFontMeasurer.h"

namespace rowvault {

// Name at Points, regular or bold.
inline TMeasureFont Font(const char16_t* Name, int Points, bool Bold = false) {
  TMeasureFont f;
  f.Name = Name;
  f.Size20 = static_cast<uint16_t>(Points * 20);
  f.Bold = Bold;
  return f;
}

struct TFontMeasurerCase {
  const char16_t* Name;
  int Points;
  bool Bold;
  int32_t Width, Height;
};

inline constexpr char16_t FontMeasurerCaseText[] = u"The quick brown fox 12345";

inline constexpr TFontMeasurerCase FontMeasurerCases[] = {
    {u"Arial", 10, false, 156, 15},           {u"Arial", 10, true, 166, 15},
    {u"Arial", 36, false, 579, 53},           {u"Arial", 36, true, 612, 53},
    {u"Times New Roman", 10, false, 151, 15}, {u"Times New Roman", 10, true, 154, 15},
    {u"Times New Roman", 36, false, 535, 53}, {u"Times New Roman", 36, true, 561, 53},
    {u"Courier New", 10, false, 200, 15},     {u"Courier New", 10, true, 200, 15},
    {u"Courier New", 36, false, 725, 54},     {u"Courier New", 36, true, 725, 54},
};

}  // namespace rowvault
