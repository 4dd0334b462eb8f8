// Formula tokens back to the text a user would type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "formula/XlsFormulaMessages.h"

namespace rowvault {

// Rpn holds the 16-bit token length at atPos - 2, then the tokens from atPos,
// then any array constant data. Returns the text starting with "=" ("{=...}"
// for an array or table formula). Raises the catalogue message on a token it
// does not know, an unbalanced sequence or data that runs past Rpn.
std::u16string RPNToString(std::span<const uint8_t> Rpn, size_t atPos, TFormulaContext& Context);

// The shortest decimal text that reads back as Value, or Value rounded to 15
// significant digits when no such text has 15 or fewer ("." as decimal point);
// exponent form ("1.5E+20") outside 1E-5..1E+15; "#NUM!" for a value that is
// not finite.
std::u16string FmFloatToStr(double Value);

}  // namespace rowvault
