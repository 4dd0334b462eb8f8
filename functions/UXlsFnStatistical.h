// Statistical functions and the distributions with their inverses.
#pragma once

#include <span>

#include "formula/UXlsEvalArgs.h"

namespace rowvault {

std::span<const TFnEntry> XlsFnStatistical();

}  // namespace rowvault
