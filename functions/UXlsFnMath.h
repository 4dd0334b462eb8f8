// Math and trigonometry, including the matrix functions.
#pragma once

#include <span>

#include "formula/UXlsEvalArgs.h"

namespace rowvault {

std::span<const TFnEntry> XlsFnMath();

}  // namespace rowvault
