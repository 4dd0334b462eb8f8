// Math and trigonometry, including the matrix functions and the math add-ins
// of the Analysis ToolPak (GCD, LCM, MROUND, QUOTIENT, ...).
#pragma once

#include <span>
#include <string>

#include "formula/UXlsEvalArgs.h"

namespace rowvault {

std::span<const TFnEntry> XlsFnMath();

// ROMAN's numeral of 0..3999 in a form 0 (classic) to 4 (most concise).
std::u16string XlsRomanNumeral(int32_t Number, int32_t Form);

}  // namespace rowvault
