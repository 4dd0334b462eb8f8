// The IS functions, NA, ERROR.TYPE, TYPE, N, T, CELL, INFO, ISREF.
#pragma once

#include <span>

#include "formula/UXlsEvalArgs.h"

namespace rowvault {

std::span<const TFnEntry> XlsFnInformation();

}  // namespace rowvault
