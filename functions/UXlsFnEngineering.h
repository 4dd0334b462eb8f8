// The engineering and complex-number add-in functions of the Analysis ToolPak:
// base conversions, DELTA and GESTEP, ERF and ERFC, the Bessel functions,
// CONVERT, COMPLEX and the IM* functions.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "formula/UXlsEvalArgs.h"

namespace rowvault {

std::span<const TFnEntry> XlsFnEngineering();

// A complex number as the IM* functions read and write it ("3+4i", "-i", "2.5j").
struct TXlsComplex {
  double Re = 0, Im = 0;
  char16_t Suffix = 0;  // 'i' or 'j' when the text had an imaginary part, else 0
};
// False when the text is not a complex number.
bool XlsParseComplex(std::u16string_view Text, TXlsComplex& z);
// Both parts with up to 15 significant digits; a unit coefficient is left out.
std::u16string XlsFormatComplex(double Re, double Im, char16_t Suffix);

}  // namespace rowvault
