// The engineering and complex-number add-in functions.
#pragma once

#include <span>

#include "formula/UXlsEvalArgs.h"

namespace rowvault {

std::span<const TFnEntry> XlsFnEngineering();

}  // namespace rowvault
